#include "cli_picture.h"

#include <QImage>
#include <QSize>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "design.h"
#include "number_text.h"
#include "numeric.h"
#include "picture_intake.h"
#include "picture_transforms.h"

namespace velmora_cli {

namespace {

using velmora::Bitmap;
using velmora::Error;

// Round(a x b / c), ties to even, for a, b >= 0 and c > 0.
std::int64_t RoundRatio(std::int64_t a, std::int64_t b, std::int64_t c) {
  const std::int64_t q = a * b / c;
  const std::int64_t twice = 2 * (a * b % c);
  return twice > c || (twice == c && q % 2 == 1) ? q + 1 : q;
}

// The side that follows the aspect: Round(pixels x other / side).
std::pair<int, int> FollowAspect(const CliOptions& o, const char* name, const std::string& mm, int pixels, int side,
                                 int other, bool widthGiven) {
  const auto follow = [&](int p) { return RoundRatio(p, other, side); };
  const std::int64_t result = follow(pixels);
  if (result >= 1 && result <= velmora::kMaxPictureSide) {
    const int r = static_cast<int>(result);
    return widthGiven ? std::pair{pixels, r} : std::pair{r, pixels};
  }
  // The sizes of this side whose follower fits too.
  int least = 0;
  int most = 0;
  for (int p = 1; p <= velmora::kMaxPictureSide; ++p) {
    const std::int64_t f = follow(p);
    if (f < 1 || f > velmora::kMaxPictureSide) continue;
    if (least == 0) least = p;
    most = p;
  }
  const int scale = *o.scale;
  const std::string made = velmora::IntegerText(widthGiven ? pixels : result) + " x " +
                           velmora::IntegerText(widthGiven ? result : pixels);
  std::string message = std::string("--") + name + " " + mm + " mm makes the picture " + made + " pixels at " +
                        velmora::IntegerText(scale) + " pixels per mm; ";
  if (least == 0) throw Error(message + "no --" + name + " fits this picture at this scale");
  throw Error(message + "for this picture --" + name + " must be from " + MillimetresFor(least, scale) + " to " +
              MillimetresFor(most, scale) + " mm");
}

// The raster size of the turned picture (width x height pixels).
std::pair<int, int> TargetSize(const CliOptions& o, int width, int height) {
  if (o.widthPixels > 0 && o.heightPixels > 0) return {o.widthPixels, o.heightPixels};
  if (o.widthPixels > 0) return FollowAspect(o, "width", o.width, o.widthPixels, width, height, true);
  return FollowAspect(o, "height", o.height, o.heightPixels, height, width, false);
}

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

Bitmap Resampled(const Bitmap& picture, int width, int height) {
  if (picture.Width() == width && picture.Height() == height) return picture;
  // Rows top first, blue first, padded to 4 bytes: Format_BGR888 over the same memory.
  const QImage view(picture.ScanLine(0), picture.Width(), picture.Height(), static_cast<qsizetype>(picture.Stride()),
                    QImage::Format_BGR888);
  const QImage scaled = view.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_BGR888);
  if (scaled.size() != QSize(width, height)) throw Error(velmora::kOutOfMemory);
  Bitmap result(width, height);
  for (int y = 0; y < height; ++y) std::memcpy(result.ScanLine(y), scaled.constScanLine(y), 3 * std::size_t(width));
  return result;
}

Bitmap TakePicture(const CliOptions& o) {
  const bool sized = o.widthPixels > 0 || o.heightPixels > 0;
  velmora::PictureLimits limits;
  if (sized) {
    // The decoded picture must keep at least the asked size, on the sides it
    // has before the turn.
    const bool across = o.rotate % 2 == 1;
    limits.reduce_to_at_least = across ? QSize(o.heightPixels, o.widthPixels) : QSize(o.widthPixels, o.heightPixels);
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
  if (o.rotate % 4 != 0) picture = velmora::RotatedClockwise(picture, o.rotate);
  velmora::Mirror(picture, o.mirror);
  if (o.negative) velmora::Negate(picture);
  // A picture without pixels goes to the load as it is, which refuses it as
  // the window would.
  if (sized && picture.Width() > 0 && picture.Height() > 0) {
    const auto [width, height] = TargetSize(o, picture.Width(), picture.Height());
    picture = Resampled(picture, width, height);
  }
  return picture;
}

}  // namespace velmora_cli
