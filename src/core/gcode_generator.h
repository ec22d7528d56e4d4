// "Create Gcode": turns the pixel buffer into a raster G-code program.
#pragma once

#include <string>

#include "bitmap.h"
#include "converter_state.h"
#include "design.h"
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
  virtual void RepaintPreview() = 0;  // repaint Image2 now
};

// The text of the plain message box that refuses a picture over kMaxPictureSide.
inline constexpr const char* kImageTooBig = "Image too big; please use a smaller image.";

enum class GcodeOutcome { kCreated, kTooBig };

// Button2Click's work. Reads the state, replaces `document`, updates min/max
// of `state`, the number settings' separator and the view.
//  - picW or picH above kMaxPictureSide: returns kTooBig and changes nothing
//    (the window then shows kImageTooBig in a plain message box).
//  - Sizes that the pixel buffer does not cover (a failed load): throws
//    Error(kPictureIncomplete) before anything changes.
//  - An arithmetic error (e.g. "Invalid floating point operation" when the
//    preview is on before any picture is loaded) or Error(kOutOfMemory) ends
//    the run where it arises: the document holds the four header lines, the
//    status text its last "Writing row" text, min/max the powers written so far.
GcodeOutcome CreateGcode(ConverterState& state, ProgramDocument& document, GcodeView& view);

}  // namespace velmora
