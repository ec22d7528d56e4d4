/*
 * Carries out the picture steps and the arithmetic behind their sizes and messages. SteppedPicture
 * runs a decoded bitmap through turn, mirror, negative, resample, tone source and tone adjustment
 * in that order, each step changing the bitmap it is given. When one side of a size is missing,
 * ResolvedSize fills it in through FollowingSide. When that side does not fit, it scans every
 * length of the given side for the range that would, which MillimetreRangeText states with the
 * same ties-to-even rounding that PixelsOf uses. A tone adjustment is first turned into a
 * 256-entry byte table, then looked up for every colour byte.
 */
#include "picture_steps.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <utility>

#include "design.h"
#include "number_text.h"

namespace velmora {

namespace {

bool Fits(std::int64_t side) { return side >= 1 && side <= kMaxPictureSide; }

// n / d (n >= 0, d > 0) in decimals, exactly when they end within seven
// places, else cut to four followed by "...": 3 / 2 -> "1.5", 1 / 6 -> "0.1666...".
std::string QuotientText(std::int64_t n, std::int64_t d) {
  constexpr int kExactPlaces = 7;
  constexpr int kShownPlaces = 4;
  std::string text = IntegerText(n / d);
  std::string decimals;
  std::int64_t rest = n % d;
  // Long division: each pass moves the remainder one place and takes the next digit, and it stops
  // early once the remainder is 0, so 3 / 2 stops after one digit while 1 / 6 still has a
  // remainder after seven.
  for (int i = 0; i < kExactPlaces && rest != 0; ++i) {
    rest *= 10;
    decimals += static_cast<char>('0' + rest / d);
    rest %= d;
  }
  if (rest != 0) return text + "." + decimals.substr(0, kShownPlaces) + "...";
  return decimals.empty() ? text : text + "." + decimals;
}

// The millimetres half a pixel below (`side` -1) or above (+1) `pixels`, with
// the comparison it is reached by: a tie rounds to the even neighbour.
std::string MillimetreBoundText(int pixels, int scale, int side) {
  // A half-pixel tie rounds to the even neighbour, so the bound belongs to `pixels` only when it
  // is even. Pixels 1 at scale 10 gives 1 / 20 = 0.05, which rounds to 0, hence "more than 0.05";
  // pixels 2 gives 3 / 20 = 0.15, which rounds to 2, hence "at least 0.15".
  const bool kept = pixels % 2 == 0;
  const std::string bound = QuotientText(2LL * pixels + side, 2LL * scale);
  if (side < 0) return (kept ? "at least " : "more than ") + bound;
  return (kept ? "at most " : "less than ") + bound;
}

std::string SizeMessage(int width, int height) {
  return "The size makes the picture " + IntegerText(width) + " x " + IntegerText(height) +
         " pixels; each side must be 1 to " + IntegerText(kMaxPictureSide) + " pixels";
}

// Rec. 709 weights in ten-thousandths; they add up to 10000, so 255 stays 255.
std::uint8_t Luminance(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  // The + 5000 rounds halves up. Red 255 alone gives (542130 + 5000) / 10000 = 54.
  return static_cast<std::uint8_t>((2126 * red + 7152 * green + 722 * blue + 5000) / 10000);
}

}  // namespace

bool PictureSteps::SamePicture(const PictureSteps& other) const {
  // Copies this one with the other's dither method, so the member-wise comparison ignores only
  // dithering.
  PictureSteps a = *this;
  a.dither = other.dither;
  return a == other;
}

PictureSteps Turned(PictureSteps steps, int quarterTurns) {
  // Brings any count, negative ones included, into 0..3: -1 becomes 3, a clockwise three-quarter
  // turn.
  const int turns = ((quarterTurns % 4) + 4) % 4;
  steps.quarterTurns = (steps.quarterTurns + turns) % 4;
  // Turning a mirrored picture a quarter equals mirroring the turned one on the
  // other axis; a width asked for becomes the height of the turned picture.
  if (turns % 2 == 1) {
    std::swap(steps.mirrorLeftRight, steps.mirrorTopBottom);
    std::swap(steps.size.width, steps.size.height);
  }
  return steps;
}

RasterSizeError::RasterSizeError(int madeWidth, int madeHeight, bool widthGiven, int least, int most)
    : Error(SizeMessage(madeWidth, madeHeight)),
      madeWidth_(madeWidth),
      madeHeight_(madeHeight),
      widthGiven_(widthGiven),
      least_(least),
      most_(most) {}

std::int64_t FollowingSide(std::int64_t pixels, std::int64_t side, std::int64_t other) {
  // Rounds with integers only: q is the truncated quotient and twice the doubled remainder, which
  // is compared with side to tell below, above or exactly half. 3 of a 2 x 1 picture: q = 1, twice
  // = 2 = side, q odd, so 2.
  const std::int64_t q = pixels * other / side;
  const std::int64_t twice = 2 * (pixels * other % side);
  return twice > side || (twice == side && q % 2 == 1) ? q + 1 : q;
}

long long PixelsOf(const std::string& mm, int scale) {
  constexpr long long kBeyondAnySide = 1'000'000'000'000LL;
  const std::size_t point = mm.find('.');
  std::string whole = mm.substr(0, point);
  std::string fraction = point == std::string::npos ? std::string() : mm.substr(point + 1);
  // Leading zeros are dropped so that the length test counts only significant digits; at most nine
  // whole digits keep wholeValue * scale well within long long.
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.size() > 9) return kBeyondAnySide;
  long long wholeValue = 0;
  // An empty whole part (".5" or "") parses nothing and leaves wholeValue at 0.
  std::from_chars(whole.data(), whole.data() + whole.size(), wholeValue);
  // fraction x scale, digit by digit from the right: "05" x 10 -> carry 0, "50".
  int carry = 0;
  // Afterwards fraction holds the fractional digits of fraction x scale and carry its whole part:
  // "15" at 10 becomes "50" with carry 1.
  for (std::size_t i = fraction.size(); i-- > 0;) {
    const int digit = (fraction[i] - '0') * scale + carry;
    fraction[i] = static_cast<char>('0' + digit % 10);
    carry = digit / 10;
  }
  const long long truncated = wholeValue * scale + carry;
  // Compare the fraction left over with one half.
  int sign = -1;
  // The first leftover digit and whether any later digit is non-zero decide. Above 5 rounds up, 5
  // followed only by zeros is a tie, and anything else (an empty fraction included) rounds down.
  // "0.15" at 10: truncated 1, a tie, odd, so 2.
  if (!fraction.empty() && fraction[0] > '5') sign = 1;
  if (!fraction.empty() && fraction[0] == '5') sign = fraction.find_first_not_of('0', 1) == std::string::npos ? 0 : 1;
  if (sign > 0 || (sign == 0 && truncated % 2 == 1)) return truncated + 1;
  return truncated;
}

std::string MillimetreRangeText(int least, int most, int scale) {
  return MillimetreBoundText(least, scale, -1) + " and " + MillimetreBoundText(most, scale, +1) + " mm";
}

RasterSize ResolvedSize(const RasterSize& size, int width, int height) {
  // Sizes with both sides given are returned unchecked; only a follower is tested for fitting.
  if (size.width > 0 && size.height > 0) return size;
  const bool widthGiven = size.width > 0;
  const int pixels = widthGiven ? size.width : size.height;
  const int side = widthGiven ? width : height;
  const int other = widthGiven ? height : width;
  // 400 wide of a 4032 x 3024 picture gives 300 high.
  const std::int64_t follower = FollowingSide(pixels, side, other);
  if (Fits(follower)) {
    RasterSize resolved = size;
    (widthGiven ? resolved.height : resolved.width) = static_cast<int>(follower);
    return resolved;
  }
  // The sizes of the given side whose follower fits too.
  int least = 0;
  int most = 0;
  // FollowingSide never falls as p grows, so the sizes that fit form one run from least to most;
  // both stay 0 when none fits.
  for (int p = 1; p <= kMaxPictureSide; ++p) {
    if (!Fits(FollowingSide(p, side, other))) continue;
    if (least == 0) least = p;
    most = p;
  }
  const int made = static_cast<int>(follower);
  // The error gets the sizes in width, height order, whichever side was given.
  throw RasterSizeError(widthGiven ? pixels : made, widthGiven ? made : pixels, widthGiven, least, most);
}

void ApplyToneSource(Bitmap& picture, ToneSource source) {
  // kBlue returns before the format check, so any bitmap passes unchanged.
  if (source == ToneSource::kBlue) return;
  if (picture.PixelFormat() != TPixelFormat::pf24bit) throw Error("Only a 24-bit picture can take its tone");
  const std::size_t width = static_cast<std::size_t>(picture.Width() > 0 ? picture.Width() : 0);
  for (int y = 0; y < picture.Height(); ++y) {
    std::uint8_t* p = picture.ScanLine(y);
    for (std::size_t x = 0; x < width; ++x, p += 3) {
      std::uint8_t tone = 0;
      switch (source) {
        case ToneSource::kLuminance: tone = Luminance(p[0], p[1], p[2]); break;
        case ToneSource::kRed: tone = p[2]; break;
        case ToneSource::kGreen: tone = p[1]; break;
        case ToneSource::kBlue: break;
      }
      // Pixels are stored blue, green, red; writing the tone into all three makes a gray that also
      // keeps it in byte 0.
      p[0] = p[1] = p[2] = tone;
    }
  }
}

Bitmap SteppedPicture(Bitmap picture, const PictureSteps& steps, const Resampler& resample) {
  // Skipped for a multiple of four turns, so no 24-bit check is made here then.
  if (steps.quarterTurns % 4 != 0) picture = RotatedClockwise(picture, steps.quarterTurns);
  // A picture without pixels goes to the load as it is, which refuses it.
  if (picture.Width() <= 0 || picture.Height() <= 0) return picture;
  if (steps.mirrorLeftRight) Mirror(picture, MirrorAxis::kHorizontal);
  if (steps.mirrorTopBottom) Mirror(picture, MirrorAxis::kVertical);
  if (steps.negative) Negate(picture);
  if (steps.size.Given()) {
    // The resampler is checked before the size is resolved, so its absence is reported even for a
    // size that would not fit.
    if (!resample) throw Error("This program cannot resample a picture");
    const RasterSize size = ResolvedSize(steps.size, picture.Width(), picture.Height());
    picture = resample(picture, size.width, size.height);
  }
  ApplyToneSource(picture, steps.tone);
  ApplyToneAdjustment(picture, steps.adjustment);
  return picture;
}

std::array<std::uint8_t, 256> ToneAdjustmentTable(const ToneAdjustment& a) {
  const auto within = [](int v, SliderRange r) { return v >= r.minimum && v <= r.maximum; };
  // Checked in this order, so when several values are out of range only the brightness message is
  // seen.
  if (!within(a.brightness, kBrightnessRange)) throw Error("The brightness must be -100 to 100");
  if (!within(a.contrast, kContrastRange)) throw Error("The contrast must be -100 to 100");
  if (!within(a.gammaHundredths, kGammaHundredths)) throw Error("The gamma must be 0.2 to 5");
  // n / d (d > 0) rounded, halves up.
  const auto round = [](std::int64_t n, std::int64_t d) {
    const std::int64_t twice = 2 * n + d;
    const std::int64_t q = twice / (2 * d);
    return twice % (2 * d) < 0 ? q - 1 : q;
  };
  const auto clamp = [](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, 255)); };
  // The contrast factor f = p / q.
  const std::int64_t p = a.contrast <= 0 ? 100 + a.contrast : 100;
  const std::int64_t q = a.contrast <= 0 ? 100 : 100 - a.contrast;
  const double exponent = 100.0 / a.gammaHundredths;
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    int t = clamp(v + round(255 * std::int64_t{a.brightness}, 100));
    // 127.5 + (t - 127.5) p / q = ((2 t - 255) p + 255 q) / (2 q).
    if (q == 0)
      t = t >= 128 ? 255 : 0;
    else
      t = clamp(round((2 * std::int64_t{t} - 255) * p + 255 * q, 2 * q));
    // Skipped at the default gamma, so that the table is exact integer arithmetic there. Gamma 2.2
    // (220) uses the exponent 100 / 220, which turns 100 into 167.
    if (a.gammaHundredths != kGammaHundredths.start)
      t = clamp(static_cast<std::int64_t>(std::floor(255.0 * std::pow(t / 255.0, exponent) + 0.5)));
    table[v] = static_cast<std::uint8_t>(t);
  }
  return table;
}

void ApplyToneAdjustment(Bitmap& picture, const ToneAdjustment& adjustment) {
  // At the defaults nothing is checked, not even the pixel format.
  if (adjustment.ChangesNothing()) return;
  // The table is built before the format check, so a value out of range is reported ahead of a
  // wrong format.
  const std::array<std::uint8_t, 256> table = ToneAdjustmentTable(adjustment);
  if (picture.PixelFormat() != TPixelFormat::pf24bit) throw Error("Only a 24-bit picture can take a tone adjustment");
  const std::size_t bytes = static_cast<std::size_t>(picture.Width()) * 3;
  for (std::int32_t y = 0; y < picture.Height(); ++y) {
    std::uint8_t* row = picture.ScanLine(y);
    // All three colour bytes go through the same table; the row padding beyond width x 3 bytes is
    // untouched.
    for (std::size_t i = 0; i < bytes; ++i) row[i] = table[row[i]];
  }
}

}  // namespace velmora
