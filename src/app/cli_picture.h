// The picture of velmora-cli: PICTURE decoded for the session's load, and the
// picture steps its options ask for (picture_steps.h), which the load applies:
//
//   decode -> --rotate -> --mirror -> --negative -> resample to --width/--height
//   -> --tone -> the load ... --dither -> "Create Gcode"
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bitmap.h"
#include "cli_options.h"
#include "numeric.h"
#include "picture_steps.h"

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

// Decodes options.picture (IntakePicture) for the load. With a size asked,
// the picture is decoded whole, as the window decodes it; when no turn,
// mirror or negative comes before the size step, the decoder process
// resamples it too, the same pixels as the load's size step would make
// (PictureLimits::resample_to). Without one, a picture over kMaxPictureSide
// on a side is refused with TooBigRefusal (the window would refuse it at
// "Create Gcode"), from its header where the header tells the size.
//
// Throws velmora::Error: the intake's errors (as ExplainedError when the
// libraries said something and options.quiet is not set).
velmora::Bitmap DecodePicture(const CliOptions& options);

// The refusal of a width x height picture (as decoded) over kMaxPictureSide
// on a side, with the sizes that would fit it at --scale (kSizedScale when
// not given), on the sides the picture has after --rotate:
// "Image too big: 4032 x 3024 pixels, the limit is 4000 on a side; --width
// (more than 0.05 and at most 400.05 mm) or --height (more than 0.05 and at
// most 300.05 mm) resamples it to fit at 10 pixels per mm" (or "...; no
// --width or --height alone fits its aspect; give both to stretch it", or
// over kMaxResampledSourcePixels "...; over 120000000 pixels in all, it
// cannot be resampled with --width or --height either").
std::string TooBigRefusal(const CliOptions& options, int width, int height);

// The picture steps of the options; the size step at --scale.
velmora::PictureSteps StepsOf(const CliOptions& options);

// The message for a size whose side that follows the aspect does not fit:
// "--width 10 mm makes the picture 100 x 0 pixels at 10 pixels per mm; for
// this picture --width must be from 200.1 to 400 mm" (or "... no --width fits
// this picture at this scale").
std::string SizeRefusal(const CliOptions& options, const velmora::RasterSizeError& error);

}  // namespace velmora_cli
