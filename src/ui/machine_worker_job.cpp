#include "machine_worker_job.h"

#include "program_document.h"

namespace velmora {

std::shared_ptr<const ProgramSnapshot> ProgramSnapshot::Take(const ProgramDocument& document,
                                                             const std::string& picture) {
  std::shared_ptr<ProgramSnapshot> snapshot(new ProgramSnapshot);
  snapshot->name_ = picture.empty() ? std::string("the program") : "the program of " + picture;
  snapshot->lines_ = document.LineCount();
  snapshot->facts_ = document.Facts();
  document.WriteTo([&snapshot](std::string_view piece) { snapshot->pieces_.emplace_back(piece); });
  return snapshot;
}

void ProgramSnapshot::ForEachLine(const machine::LineVisitor& each) const {
  machine::LineSplitter splitter(each, name_);
  for (const std::string& piece : pieces_) splitter.Add(piece);
  splitter.Finish();
}

}  // namespace velmora
