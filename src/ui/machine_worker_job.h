// What the machine worker is asked to run: a job, and the program a Send or
// a Frame reads.
//
// The program is the session's program document of the last "Create Gcode",
// shared, not copied: a document never changes after its run, and the next
// run writes a new one, so a job reads its own on the worker's thread while
// the window saves it, loads another picture or makes another program
// (reading a document from several threads at once is safe: it is const).
#pragma once

#include <memory>
#include <string>

#include "job_origin.h"
#include "program_source.h"

namespace velmora {

class ProgramDocument;

// The program of `document` (not null) for a job, with its facts. `picture`
// is the file name of the picture the program was made from ("" when it is
// not known): messages name the program "the program of photo.png", or "the
// program".
std::shared_ptr<const machine::DocumentSource> JobProgram(std::shared_ptr<const ProgramDocument> document,
                                                          const std::string& picture);

// One job for the worker. Send and Frame read `program`; Home and Unlock
// need none.
struct MachineJob {
  enum class Kind { kSend, kFrame, kHome, kUnlock };
  Kind kind = Kind::kSend;
  std::shared_ptr<const machine::DocumentSource> program;
  JobPlacement placement;
  double framePower = 0;  // Frame: S while tracing, 0 for the laser off
};

}  // namespace velmora
