// What the machine worker is asked to run: a job, and the program a Send or
// a Frame reads.
//
// The program is a snapshot of the program document's text and facts taken on the
// window's thread when Send or Frame is chosen; it never changes afterwards,
// so a job may read it on the worker's thread while the window loads another
// picture or makes another program.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "job_origin.h"
#include "program_source.h"

namespace velmora {

class ProgramDocument;

class ProgramSnapshot final : public machine::ProgramSource {
 public:
  // Copies the text form of `document` (in pieces of about a megabyte, as
  // ProgramDocument::WriteTo gives them). `picture` is the file name of the
  // picture the program was made from ("" when it is not known): messages
  // name the program "the program of photo.png", or "the program".
  static std::shared_ptr<const ProgramSnapshot> Take(const ProgramDocument& document, const std::string& picture);

  std::string Name() const override { return name_; }
  void ForEachLine(const machine::LineVisitor& each) const override;
  std::optional<ProgramFacts> Facts() const override { return facts_; }
  std::size_t LineCount() const { return lines_; }

 private:
  ProgramSnapshot() = default;

  std::string name_;
  std::vector<std::string> pieces_;
  std::size_t lines_ = 0;
  std::optional<ProgramFacts> facts_;  // the document's, taken with its text
};

// One job for the worker. Send and Frame read `program`; Home and Unlock
// need none.
struct MachineJob {
  enum class Kind { kSend, kFrame, kHome, kUnlock };
  Kind kind = Kind::kSend;
  std::shared_ptr<const ProgramSnapshot> program;
  JobPlacement placement;
  double framePower = 0;  // Frame: S while tracing, 0 for the laser off
};

}  // namespace velmora
