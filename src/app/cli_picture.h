// The picture that velmora-cli hands to the session's load, made from PICTURE
// by the options, in this order:
//
//   decode -> --rotate -> --mirror -> --negative -> resample to --width/--height
//
// The load then takes the result exactly as if it had been the file.
#pragma once

#include "bitmap.h"
#include "cli_options.h"

namespace velmora_cli {

// Decodes options.picture (IntakePicture) and applies the steps above.
// Resampling uses Qt's smooth scaling (area averaging when shrinking,
// bilinear when enlarging); with one size given, the other side is
// Round(pixels x other side / this side) of the turned picture, ties to even.
// A JPEG may be decoded at 1/2, 1/4 or 1/8 of its size first when that still
// covers the size asked for (PictureLimits::reduce_to_at_least).
//
// Throws velmora::Error: the intake's errors; for a side that follows the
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
