// Saving the program document to a file.
#pragma once

#include <string>

#include "output_file.h"
#include "program_document.h"

namespace velmora {

// Writes the document's text form (ASCII, CR LF after each line, no byte-order
// mark) to `path`, through the one save of output_file.h: an existing file
// keeps its old content on any failure (replaced by rename where that is safe,
// otherwise rewritten in place, locked, after its space was reserved and its
// old content backed up), a new file appears only complete, FIFOs and devices
// are written as they are.
// Throws CannotCreateError ("Cannot create file "<path>". <reason>", e.g.
// "No such file or directory", "Permission denied") when the file cannot be
// created or opened (or is locked by another save, or has a backup that an
// interrupted save left), StreamWriteError ("Stream write error", with a note
// where the old content was put back) when the bytes cannot all be written or
// their space cannot be had, Error(kOutOfMemory).
void SaveProgram(const ProgramDocument& document, const std::string& path);

}  // namespace velmora
