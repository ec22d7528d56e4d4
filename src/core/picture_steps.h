// The picture steps: what both faces may do to a decoded picture before the
// session's load takes it, and to the pixel buffer before "Create Gcode". In
// this fixed order:
//
//   decode -> turn -> mirror -> negative -> resample to a size -> tone source
//   -> tone adjustment -> (the load: placement, buffer fill, levels graph;
//       levels points, grayscale) -> dithering -> "Create Gcode"
//
// With every step at its default the picture goes to the load exactly as
// decoded, as the window's own load takes it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "bitmap.h"
#include "design.h"
#include "dither.h"
#include "numeric.h"
#include "picture_transforms.h"

namespace velmora {

// Where a pixel's tone value (byte 0 of the pixel buffer) comes from.
enum class ToneSource {
  kBlue,       // the blue byte, as the picture is decoded: nothing changes
  kLuminance,  // Rec. 709 luminance, Round(0.2126 R + 0.7152 G + 0.0722 B)
  kRed,
  kGreen,
};

// The raster size that the picture is resampled to, in pixels, and the scale
// (pixels per millimetre) it was asked at, which the engraving then uses.
// A side of 0 follows the picture's aspect; both 0: no resampling.
struct RasterSize {
  int width = 0;
  int height = 0;
  int scale = 0;

  bool Given() const { return width > 0 || height > 0; }
  bool operator==(const RasterSize&) const = default;
};

// Brightness, contrast and gamma of the tone. Each colour byte v of the
// picture (so the tone byte whatever its source) goes through these three in
// this order; every result is clamped to 0..255, and Round takes halves up:
//   brightness b (-100..100):  v + Round(255 b / 100)
//   contrast c (-100..100):    Round(127.5 + (v - 127.5) f), with f = (100 + c) / 100
//                              for c <= 0 and f = 100 / (100 - c) for c > 0;
//                              c = 100 makes 0..127 black and 128..255 white
//   gamma g (0.2..5, kept as G = 100 g): Round(255 (v / 255)^(1 / g)), in
//                              double precision; above 1 it lightens the mid tones
// The first two are exact integer arithmetic. At their defaults (0, 0, 1)
// nothing changes: v -> v. Worked examples (b, c, g: v -> result):
//   (20, 0, 1): 100 -> 151;  (0, 50, 1): 100 -> 73, 200 -> 255;
//   (0, -50, 1): 100 -> 114 (113.75);  (0, 0, 2.2): 100 -> 167 (166.63), 10 -> 59.
struct ToneAdjustment {
  int brightness = kBrightnessRange.start;
  int contrast = kContrastRange.start;
  int gammaHundredths = kGammaHundredths.start;

  bool ChangesNothing() const { return *this == ToneAdjustment{}; }
  bool operator==(const ToneAdjustment&) const = default;
};

// What the adjustment makes of each byte value: table[v]. Throws Error for a
// value outside its range:
// "The brightness must be -100 to 100", "The contrast must be -100 to 100",
// "The gamma must be 0.2 to 5".
std::array<std::uint8_t, 256> ToneAdjustmentTable(const ToneAdjustment& adjustment);

struct PictureSteps {
  int quarterTurns = 0;          // clockwise, 0..3
  bool mirrorLeftRight = false;  // after the turn
  bool mirrorTopBottom = false;
  bool negative = false;  // every colour byte v becomes 255 - v
  RasterSize size;
  ToneSource tone = ToneSource::kBlue;
  ToneAdjustment adjustment;                  // after the tone source
  DitherMethod dither = DitherMethod::kNone;  // on the pixel buffer, at "Create Gcode"

  // The steps that make the picture the load takes (all but dithering).
  bool SamePicture(const PictureSteps& other) const;
  bool operator==(const PictureSteps&) const = default;
};

// The steps after the picture, as it is shown, is turned clockwise by
// `quarterTurns` (negative: anticlockwise): the turns add up, and an odd turn
// swaps the two mirrors and the two sides of the size, so the result is the
// shown picture turned (40 x 30 mm becomes 30 x 40 mm).
PictureSteps Turned(PictureSteps steps, int quarterTurns);

// A resampler: `picture` resampled to width x height pixels (each 1 or more);
// the picture itself when the size is its own. The session's seam for the
// size step, chosen once per program (imaging's SmoothResampled).
using Resampler = std::function<Bitmap(const Bitmap& picture, int width, int height)>;

// A size whose side that follows the aspect comes out 0 or over
// kMaxPictureSide: what it made, and the range of the given side whose
// follower fits (least = most = 0: none fits).
class RasterSizeError : public Error {
 public:
  RasterSizeError(int madeWidth, int madeHeight, bool widthGiven, int least, int most);
  int MadeWidth() const { return madeWidth_; }
  int MadeHeight() const { return madeHeight_; }
  bool WidthGiven() const { return widthGiven_; }
  int Least() const { return least_; }
  int Most() const { return most_; }

 private:
  int madeWidth_, madeHeight_;
  bool widthGiven_;
  int least_, most_;
};

// Round(pixels x other / side), ties to even: the side that follows the
// aspect of a side x other picture when that side becomes `pixels`
// (all >= 0, side > 0). 400 of 4032 x 3024 -> 300.
std::int64_t FollowingSide(std::int64_t pixels, std::int64_t side, std::int64_t other);

// Round(mm x scale), ties to even, computed exactly from the decimal digits of
// `mm` (digits, optionally "." and digits); a value too large to matter gives
// a number above any picture side. "400.05" x 10 -> 4000, "0.05" x 10 -> 0.
long long PixelsOf(const std::string& mm, int scale);

// The sizes in millimetres that PixelsOf turns into least..most pixels at
// `scale` (1 <= least <= most, scale 1..100), stated exactly: each bound is
// half a pixel beyond its end, kept when the tie rounds to that end (an even
// one). A bound whose decimals do not end shows four and "...":
// 1..4000 at 10 -> "more than 0.05 and at most 400.05 mm",
// 1..4000 at 3 -> "more than 0.1666... and at most 1333.5 mm",
// 2..3 at 10 -> "at least 0.15 and less than 0.35 mm".
std::string MillimetreRangeText(int least, int most, int scale);

// The raster size that `size` gives a width x height picture: both sides as
// given, or the missing one following the aspect. Throws RasterSizeError when
// the follower is 0 or over kMaxPictureSide.
RasterSize ResolvedSize(const RasterSize& size, int width, int height);

// `picture` through the steps before the load, in the order above (dithering
// is not a picture step). A picture without pixels is only turned. Throws
// Error for a picture that is not 24-bit, RasterSizeError, Error(kOutOfMemory)
// from the resampler; a size step without a resampler throws Error.
Bitmap SteppedPicture(Bitmap picture, const PictureSteps& steps, const Resampler& resample);

// The tone step alone: every pixel's three bytes become its tone from
// `source`, so the picture shows the grays it engraves; kBlue changes nothing.
// Pure red (0, 0, 255 as blue, green, red) -> 54 by luminance, green -> 182,
// blue -> 18.
void ApplyToneSource(Bitmap& picture, ToneSource source);

// The tone adjustment alone, on every colour byte of `picture` (24-bit);
// nothing at its defaults. Throws as ToneAdjustmentTable.
void ApplyToneAdjustment(Bitmap& picture, const ToneAdjustment& adjustment);

}  // namespace velmora
