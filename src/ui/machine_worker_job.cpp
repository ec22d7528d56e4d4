/*
 * Wraps a shared program document as a job source, whose messages name either the picture's file
 * or just "the program".
 */
#include "machine_worker_job.h"

#include "program_document.h"

namespace velmora {

std::shared_ptr<const machine::DocumentSource> JobProgram(std::shared_ptr<const ProgramDocument> document,
                                                          const std::string& picture) {
  return std::make_shared<const machine::DocumentSource>(
      std::move(document), picture.empty() ? std::string("the program") : "the program of " + picture);
}

}  // namespace velmora
