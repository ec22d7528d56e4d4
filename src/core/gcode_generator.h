// "Create Gcode": turns the pixel buffer into a raster G-code program.
#pragma once

#include <string>

#include "bitmap.h"
#include "converter_state.h"
#include "program_document.h"

namespace velmora {

// What the generator needs of the window, and nothing more.
class GcodeView {
 public:
  virtual ~GcodeView() = default;
  virtual bool PreviewChecked() const = 0;    // CheckBox1 "Preview"
  virtual bool IntensityChecked() const = 0;  // CheckBox2 "Preview shows laser intensity"
  virtual Bitmap& PreviewBitmap() = 0;        // the bitmap shown by Image2
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void ShowMessage(const std::string& text) = 0;  // plain message box
  virtual void RepaintPreview() = 0;                      // repaint Image2 now
};

inline constexpr const char* kImageTooBig = "Image too big; please use a smaller image.";

// Button2Click's work. Reads the state, replaces `document`, updates min/max
// of `state`, the number settings' separator and the view. Throws Error (for
// example "Invalid floating point operation" when the preview is on before any
// picture is loaded); the document then holds the four header lines.
void CreateGcode(ConverterState& state, ProgramDocument& document, GcodeView& view);

}  // namespace velmora
