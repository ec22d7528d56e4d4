// Where a job's lines come from: a G-code file, a program document made in
// memory, or a list of lines. A job reads its source twice (once to check it,
// once to send it), so a source gives its lines again on every call.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "program_facts.h"

namespace velmora {
class ProgramDocument;
}

namespace velmora::machine {

// Gets each line without its line end (LF, CR, CR LF, or the end of the
// source after a last line), in order, with its 1-based number in the source. Exceptions pass through and
// end the reading.
using LineVisitor = std::function<void(std::string_view line, std::size_t number)>;

class ProgramSource {
 public:
  virtual ~ProgramSource() = default;
  // Shown in messages: the file name, or what the program is.
  virtual std::string Name() const = 0;
  // Gives every line to `each`. Throws SourceError when the lines cannot be read.
  virtual void ForEachLine(const LineVisitor& each) const = 0;
  // What the program's writer knows of it; none for a program from elsewhere,
  // whose comments are read instead.
  virtual std::optional<velmora::ProgramFacts> Facts() const { return std::nullopt; }
};

// "cannot read job.nc: No such file or directory"
class SourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The lines of a file, read in pieces as they are sent (a file of any size).
// The first reading notes the file's identity (device, inode, size,
// modification time); every later piece, of that reading and of the next
// ones, must come from the same file unchanged, or the reading ends with
// SourceError: "job.nc changed after it was checked (its size, inode or
// modification time); the rest is not sent".
class FileSource : public ProgramSource {
 public:
  explicit FileSource(std::string path) : path_(std::move(path)) {}
  std::string Name() const override { return path_; }
  void ForEachLine(const LineVisitor& each) const override;

  struct Identity {
    unsigned long long device = 0, inode = 0;
    long long size = 0, seconds = 0, nanoseconds = 0;
    bool operator==(const Identity&) const = default;
  };

 private:
  std::string path_;
  mutable std::optional<Identity> identity_;  // from the first reading
};

// The text form of a program document (CR LF lines), written piece by piece
// from the document itself: its text is never copied. The document must not
// change while the source is read; the first form needs it to outlive the
// source, the second (not null) holds it for as long as the source lives.
class DocumentSource : public ProgramSource {
 public:
  DocumentSource(const ProgramDocument& document, std::string name) : document_(document), name_(std::move(name)) {}
  DocumentSource(std::shared_ptr<const ProgramDocument> document, std::string name)
      : holder_(std::move(document)), document_(*holder_), name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  void ForEachLine(const LineVisitor& each) const override;
  std::optional<velmora::ProgramFacts> Facts() const override;
  const ProgramDocument& Document() const { return document_; }

 private:
  std::shared_ptr<const ProgramDocument> holder_;  // null in the first form
  const ProgramDocument& document_;
  std::string name_;
};

// A program of a few lines held as they are (frames, tests), with its
// maker's facts when it has them.
class LinesSource : public ProgramSource {
 public:
  LinesSource(std::vector<std::string> lines, std::string name, std::optional<velmora::ProgramFacts> facts = {})
      : lines_(std::move(lines)), name_(std::move(name)), facts_(std::move(facts)) {}
  std::string Name() const override { return name_; }
  void ForEachLine(const LineVisitor& each) const override;
  std::optional<velmora::ProgramFacts> Facts() const override { return facts_; }

 private:
  std::vector<std::string> lines_;
  std::string name_;
  std::optional<velmora::ProgramFacts> facts_;
};

// The longest line a source may have, comments included: longer ones are no
// G-code program a machine takes (GRBL takes 79 characters, grblHAL 256).
inline constexpr std::size_t kLongestSourceLine = 4096;

// Splits text given in pieces into lines for `each` (shared by the sources):
// LF, CR and CR LF each end a line. A line longer than kLongestSourceLine
// throws SourceError as soon as it is seen, so memory stays bounded: "line 1
// of job.nc is longer than 4096 bytes: not a G-code program".
class LineSplitter {
 public:
  LineSplitter(const LineVisitor& each, std::string name) : each_(each), name_(std::move(name)) {}
  void Add(std::string_view piece);
  void Finish();  // gives a last line without a line end, if there is one

 private:
  void Grow(std::string_view part);

  const LineVisitor& each_;
  std::string name_;
  std::string partial_;
  std::size_t number_ = 0;
  bool afterCr_ = false;  // the last byte ended a line with CR: an LF next belongs to it
};

}  // namespace velmora::machine
