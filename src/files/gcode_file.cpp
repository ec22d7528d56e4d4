/*
 * Saves a document as a single output whose content the document writes itself.
 */
#include "gcode_file.h"

namespace velmora {

void SaveProgram(const ProgramDocument& document, const std::string& path) {
  OutputFiles files;
  files.Add(path, document.TextSize(), [&document](const ByteSink& sink) { document.WriteTo(sink); });
  files.Save();
}

}  // namespace velmora
