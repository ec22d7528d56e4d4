// "Create Gcode": turns the pixel buffer into a raster G-code program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bitmap.h"
#include "converter_state.h"
#include "design.h"
#include "gcode_dialect.h"
#include "program_document.h"
#include "session_view.h"

namespace velmora {

enum class GcodeOutcome { kCreated, kTooBig };

// The checks of the run's first step: false when picW or picH is above
// kMaxPictureSide; throws Error(kPictureIncomplete) for sizes that the pixel
// buffer does not cover (a failed load).
bool FitsGcode(const ConverterState& state);

// The preview of a run: the bitmap of Image2 when "Preview" is checked (null:
// not checked), drawn at `pixelsPerMM` (the window's kPreviewPixelsPerMM unless
// a face asks for another, kPreviewScale); `intensity` is "Preview shows
// laser intensity".
struct PreviewPlot {
  Bitmap* bitmap = nullptr;
  std::int32_t pixelsPerMM = kPreviewPixelsPerMM;
  bool intensity = false;
};

// What a run writes: the dialect (the exact one by default), the picture
// named in the GRBL dialect's comment, whether the tone bytes are dithered (0
// or 255; the GRBL dialect leaves their light dots unburned, the exact dialect
// writes every pixel's power all the same), and the preview it plots.
struct GcodeJob {
  GcodeDialect dialect;
  std::string picture;
  bool dithered = false;
  PreviewPlot preview;
};

// What a finished run reports besides the document.
struct GcodeRun {
  GcodeOutcome outcome = GcodeOutcome::kCreated;
  // What the program warns of, one line each: the working area
  // (WorkingAreaWarning) in the exact dialect, the GRBL writer's own
  // (GrblWriter::Warnings) in the GRBL dialect.
  std::vector<std::string> warnings;
};

// Button2Click's work as `job` asks. Reads the state, replaces `document`,
// updates min/max of `state` and the view: the status texts (not repainted at
// once) and a repaint of the preview every fifth row.
// Numbers are written with "." whatever the number settings say; setting
// them to "." as the window's run does is the caller's part (the session's).
//  - picW or picH above kMaxPictureSide: returns kTooBig and changes nothing
//    (the window then shows kImageTooBig in a plain message box).
//  - Sizes that the pixel buffer does not cover (a failed load): throws
//    Error(kPictureIncomplete) before anything changes.
//  - An arithmetic error (e.g. "Invalid floating point operation" when the
//    preview is on before any picture is loaded) or Error(kOutOfMemory) ends
//    the run where it arises: in the exact dialect the document holds the
//    four header lines (in the GRBL dialect it is empty), the status text its
//    last "Writing row" text, min/max the powers written so far.
GcodeRun CreateGcode(ConverterState& state, ProgramDocument& document, SessionView& view, const GcodeJob& job = {});

}  // namespace velmora
