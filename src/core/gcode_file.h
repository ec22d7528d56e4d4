// Saving the program document to a file.
#pragma once

#include <string>

#include "program_document.h"

namespace velmora {

inline constexpr const char* kStreamWriteError = "Stream write error";

// Writes the document's text form (ASCII, CR LF after each line, no byte-order
// mark) to `path`.
//  - A regular file, or a name that does not exist yet, is written through a
//    temporary file in the same folder that is then renamed over the target:
//    on any failure an existing file keeps its old content and no temporary
//    file is left. A replaced file keeps its permission bits (and its owner
//    where the process may set it).
//  - A symbolic link is followed: the file it points to is replaced, the link stays.
//  - An existing target that is neither a regular file nor a folder (a FIFO,
//    a device) is opened and written in place.
// Throws Error with "Cannot create file "<path>". <reason>" when the file
// cannot be created (reason: the system's text for the cause, e.g. "No such
// file or directory"), or "Stream write error" when writing fails part way.
void SaveProgram(const ProgramDocument& document, const std::string& path);

}  // namespace velmora
