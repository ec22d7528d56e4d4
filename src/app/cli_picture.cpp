#include "cli_picture.h"

#include <cstdint>
#include <limits>
#include <optional>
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

// The size the intake refused for a side over PictureLimits::max_side
// ("Picture too big: 4032 x 3024 pixels; the limit is 4000 pixels on a side"),
// when both sides are ints; nothing for other refusals.
std::optional<std::pair<int, int>> RefusedSize(const velmora::PictureTooBig& refusal) {
  constexpr std::int64_t kMost = std::numeric_limits<int>::max();
  if (refusal.Which() != velmora::PictureTooBig::Limit::kSide || refusal.Width() > kMost || refusal.Height() > kMost)
    return std::nullopt;
  return std::pair{static_cast<int>(refusal.Width()), static_cast<int>(refusal.Height())};
}

// Throws the error being handled again, with what the picture libraries said
// about the file (`notes`) unless -q asks for quiet.
[[noreturn]] void ThrowExplained(const Error& e, const std::string& notes, bool quiet) {
  if (quiet || notes.empty()) throw;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < notes.size();) {
    std::size_t end = notes.find('\n', at);
    if (end == std::string::npos) end = notes.size();
    if (end > at) lines.push_back(notes.substr(at, end - at));
    at = end + 1;
  }
  throw ExplainedError(e.what(), std::move(lines));
}

// The intake; a failure carries what the picture libraries said about the
// file, unless -q asks for quiet. With `fitting`, a picture refused for a
// side over the limit is refused with the sizes that fit it (TooBigRefusal).
Bitmap IntakeExplained(const CliOptions& options, const velmora::PictureLimits& limits, bool fitting) {
  std::string notes;
  try {
    return velmora::IntakePicture(options.picture, limits, &notes);
  } catch (const velmora::PictureTooBig& e) {
    const auto size = fitting ? RefusedSize(e) : std::nullopt;
    if (size) throw Error(TooBigRefusal(options, size->first, size->second));
    ThrowExplained(e, notes, options.quiet);
  } catch (const Error& e) {
    ThrowExplained(e, notes, options.quiet);
  }
}

// The pixels that --width (`widthGiven`) or --height may give a width x
// height picture with the other side following its aspect: {least, most},
// {0, 0} when none fits (ResolvedSize).
std::pair<int, int> FittingPixels(bool widthGiven, int width, int height) {
  const auto sized = [widthGiven](int pixels) {
    return widthGiven ? velmora::RasterSize{pixels, 0, 1} : velmora::RasterSize{0, pixels, 1};
  };
  try {
    velmora::ResolvedSize(sized(1), width, height);
  } catch (const velmora::RasterSizeError& e) {
    return {e.Least(), e.Most()};
  }
  try {
    velmora::ResolvedSize(sized(velmora::kMaxPictureSide), width, height);
  } catch (const velmora::RasterSizeError& e) {
    return {1, e.Most()};
  }
  return {1, velmora::kMaxPictureSide};
}

}  // namespace

std::string TooBigRefusal(const CliOptions& o, int width, int height) {
  std::string message = "Image too big: " + velmora::IntegerText(width) + " x " + velmora::IntegerText(height) +
                        " pixels, the limit is " + velmora::IntegerText(velmora::kMaxPictureSide) + " on a side; ";
  // Resampling takes at most kMaxResampledSourcePixels.
  if (static_cast<std::int64_t>(width) * height > velmora::kMaxResampledSourcePixels)
    return message + "over " + velmora::IntegerText(velmora::kMaxResampledSourcePixels) +
           " pixels in all, it cannot be resampled with --width or --height either";
  // The size step comes after the turn.
  if (o.rotate % 2 == 1) std::swap(width, height);
  const int scale = o.scale.value_or(velmora::kSizedScale);
  std::string fits;
  for (const bool widthGiven : {true, false}) {
    const auto [least, most] = FittingPixels(widthGiven, width, height);
    if (most == 0) continue;
    fits += std::string(fits.empty() ? "" : " or ") + (widthGiven ? "--width (" : "--height (") +
            velmora::MillimetreRangeText(least, most, scale) + ")";
  }
  if (fits.empty()) return message + "no --width or --height alone fits its aspect; give both to stretch it";
  return message + fits + " resamples it to fit at " + velmora::IntegerText(scale) + " pixels per mm";
}

Bitmap DecodePicture(const CliOptions& o) {
  const bool sized = o.widthPixels > 0 || o.heightPixels > 0;
  velmora::PictureLimits limits;
  limits.keep_orientation = o.keepOrientation;
  if (sized) {
    // Decoded whole, as the window decodes it, so that both resample the same
    // pixels. More than any engraving needs is refused from the header
    // before decoding.
    limits.max_pixels = velmora::kMaxResampledSourcePixels;
    // When the size step comes first, the decoder process makes it, with the
    // same code on the same pixels (PictureLimits::resample_to): a 36 MB
    // photo need not come here to make a 40 mm raster.
    if (o.rotate % 4 == 0 && o.mirror == velmora::MirrorAxis::kNone && !o.negative)
      limits.resample_to = velmora::RasterSize{o.widthPixels, o.heightPixels, *o.scale};
  } else {
    // Without resampling a picture over kMaxPictureSide cannot be engraved:
    // refused from its header where the header tells the size, before it is
    // decoded, with the size named.
    limits.max_side = velmora::kMaxPictureSide;
  }
  Bitmap picture = IntakeExplained(o, limits, !sized);
  // The window would load it and refuse it at "Create Gcode"; it is not
  // worth the pixel buffer, nor turning it first.
  if (!sized && (picture.Width() > velmora::kMaxPictureSide || picture.Height() > velmora::kMaxPictureSide))
    throw Error(TooBigRefusal(o, picture.Width(), picture.Height()));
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
  steps.adjustment = {o.brightness, o.contrast, o.gammaHundredths};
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
  return message + "for this picture --" + name + " must be " +
         velmora::MillimetreRangeText(error.Least(), error.Most(), scale);
}

}  // namespace velmora_cli
