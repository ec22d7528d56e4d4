#include "cli_picture.h"

#include <QSize>
#include <string>
#include <utility>

#include "design.h"
#include "number_text.h"
#include "numeric.h"
#include "picture_intake.h"

namespace velmora_cli {

namespace {

using velmora::Bitmap;
using velmora::Error;

// The intake; a failure carries what the picture libraries said about the
// file, unless -q asks for quiet.
Bitmap IntakeExplained(const CliOptions& options, const velmora::PictureLimits& limits) {
  std::string notes;
  try {
    return velmora::IntakePicture(options.picture, limits, &notes);
  } catch (const Error& e) {
    if (options.quiet || notes.empty()) throw;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < notes.size();) {
      std::size_t end = notes.find('\n', at);
      if (end == std::string::npos) end = notes.size();
      if (end > at) lines.push_back(notes.substr(at, end - at));
      at = end + 1;
    }
    throw ExplainedError(e.what(), std::move(lines));
  }
}

}  // namespace

Bitmap DecodePicture(const CliOptions& o) {
  const bool sized = o.widthPixels > 0 || o.heightPixels > 0;
  velmora::PictureLimits limits;
  if (sized) {
    // The decoded picture must keep at least the asked size, on the sides it
    // has before the turn.
    const bool across = o.rotate % 2 == 1;
    limits.reduce_to_at_least = across ? QSize(o.heightPixels, o.widthPixels) : QSize(o.widthPixels, o.heightPixels);
    // More than any engraving needs: refused from the header before decoding.
    limits.max_pixels = velmora::kMaxResampledSourcePixels;
  } else {
    // Without resampling a picture over kMaxPictureSide cannot be engraved:
    // refused from its header where the header tells the size, before it is decoded.
    limits.max_usable_side = velmora::kMaxPictureSide;
  }
  Bitmap picture = IntakeExplained(o, limits);
  // The window would load it and refuse it at "Create Gcode"; it is not
  // worth the pixel buffer, nor turning it first.
  if (!sized && (picture.Width() > velmora::kMaxPictureSide || picture.Height() > velmora::kMaxPictureSide))
    throw Error(velmora::kImageTooBig);
  return picture;
}

velmora::PictureSteps StepsOf(const CliOptions& o) {
  velmora::PictureSteps steps;
  steps.quarterTurns = o.rotate;
  steps.mirrorLeftRight = o.mirror == velmora::MirrorAxis::kHorizontal;
  steps.mirrorTopBottom = o.mirror == velmora::MirrorAxis::kVertical;
  steps.negative = o.negative;
  if (o.widthPixels > 0 || o.heightPixels > 0) steps.size = {o.widthPixels, o.heightPixels, *o.scale};
  steps.tone = o.tone;
  steps.dither = o.dither;
  return steps;
}

std::string SizeRefusal(const CliOptions& o, const velmora::RasterSizeError& error) {
  const std::string name = error.WidthGiven() ? "width" : "height";
  const std::string& mm = error.WidthGiven() ? o.width : o.height;
  const int scale = *o.scale;
  std::string message = "--" + name + " " + mm + " mm makes the picture " + velmora::IntegerText(error.MadeWidth()) +
                        " x " + velmora::IntegerText(error.MadeHeight()) + " pixels at " + velmora::IntegerText(scale) +
                        " pixels per mm; ";
  if (error.Least() == 0) return message + "no --" + name + " fits this picture at this scale";
  return message + "for this picture --" + name + " must be from " + velmora::MillimetresFor(error.Least(), scale) + " to " +
         velmora::MillimetresFor(error.Most(), scale) + " mm";
}

}  // namespace velmora_cli
