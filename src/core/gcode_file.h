// Saving the program document to a file.
#pragma once

#include <string>

#include "program_document.h"

namespace velmora {

// Writes the document's text form (ASCII, CR LF after each line, no byte-order
// mark) to `path`. A regular file is replaced atomically through a temporary
// file in the same folder, so a failure leaves any existing file as it was.
// Throws Error with "Cannot create file "<path>". <reason>" when the file
// cannot be created, or "Stream write error" when writing fails part way.
void SaveProgram(const ProgramDocument& document, const std::string& path);

}  // namespace velmora
