// The picture that velmora-cli hands to the session's load, made from PICTURE
// by the options, in this order:
//
//   decode -> --rotate -> --mirror -> --negative -> resample to --width/--height
//
// The load then takes the result exactly as if it had been the file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bitmap.h"
#include "cli_options.h"
#include "numeric.h"

namespace velmora_cli {

// A picture that failed to load, with what the picture libraries said about
// the file: one note a line, "photo.png: libpng error: Read Error".
class ExplainedError : public velmora::Error {
 public:
  ExplainedError(const std::string& message, std::vector<std::string> notes)
      : velmora::Error(message), notes_(std::move(notes)) {}
  const std::vector<std::string>& Notes() const { return notes_; }

 private:
  std::vector<std::string> notes_;
};

// Decodes options.picture (IntakePicture) and applies the steps above.
// Resampling uses Qt's smooth scaling (area averaging when shrinking,
// bilinear when enlarging); with one size given, the other side is
// Round(pixels x other side / this side) of the turned picture, ties to even.
// A JPEG may be decoded at 1/2, 1/4 or 1/8 of its size first when that still
// covers the size asked for (PictureLimits::reduce_to_at_least).
//
// Throws velmora::Error: the intake's errors (as ExplainedError when the
// libraries said something and options.quiet is not set); for a side that follows the
// aspect and comes out 0 or over kMaxPictureSide pixels, "--width 10 mm makes
// the picture 100 x 0 pixels at 10 pixels per mm; for this picture --width
// must be from 200.1 to 400 mm" (or "... no --width fits this picture at this
// scale"); without a size, velmora::kImageTooBig for a picture over
// kMaxPictureSide on a side (the window would refuse it at "Create Gcode").
velmora::Bitmap TakePicture(const CliOptions& options);

// `picture` resampled to width x height by Qt's smooth scaling; the picture
// itself when the size is its own. Throws Error(kOutOfMemory).
velmora::Bitmap Resampled(const velmora::Bitmap& picture, int width, int height);

}  // namespace velmora_cli
