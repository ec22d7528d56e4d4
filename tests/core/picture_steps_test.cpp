/*
 * Tests the picture steps and the engraving helpers on tiny pictures and worked numbers. The tone
 * sources set what a pixel becomes, and turning the step settings is checked to equal turning the
 * picture as shown. SteppedPicture turns before it mirrors. The tone-adjustment table is checked
 * value by value against a slow exact model built from NearestByTrial and SlowAdjusted. Size
 * resolution, millimetre-to-pixel rounding and the millimetre range texts are checked against one
 * another. The engraving tests cover laser powers, one drawn raster row and two warning texts.
 */
#include "picture_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "converter_state.h"
#include "engraving.h"

namespace velmora {
namespace {

// A 3 x 2 picture whose pixels all differ: pixel (x, y) is gray x + 10 y.
Bitmap Numbered() {
  Bitmap picture(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) picture.SetPixel(x, y, Gray(x + 10 * y));
  return picture;
}

TEST(PictureStepsTest, ToneSources) {
  struct Row {
    TColor colour;  // red + 256 green + 65536 blue
    ToneSource source;
    int tone;  // all three bytes afterwards; -1: unchanged
  };
  // The luminance rows fit weights of 0.2126 for red, 0.7152 for green and 0.0722 for blue: 255 ·
  // 0.2126 = 54.2 gives 54.
  const Row rows[] = {
      {0x0000FF, ToneSource::kLuminance, 54}, {0x00FF00, ToneSource::kLuminance, 182},
      {0xFF0000, ToneSource::kLuminance, 18}, {0xFFFFFF, ToneSource::kLuminance, 255},
      {0x000000, ToneSource::kLuminance, 0},  {0x102030, ToneSource::kLuminance, 34},  // 10.2 + 22.9 + 1.2
      {0x102030, ToneSource::kRed, 0x30},     {0x102030, ToneSource::kGreen, 0x20},
      {0x102030, ToneSource::kBlue, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.colour) + " source " + std::to_string(static_cast<int>(row.source)));
    Bitmap picture(1, 1);
    picture.SetPixel(0, 0, row.colour);
    ApplyToneSource(picture, row.source);
    // For kBlue the expected pixel is the colour itself, not a gray.
    EXPECT_EQ(picture.Pixel(0, 0), row.tone < 0 ? row.colour : Gray(row.tone));
  }
}

// Turning the shown picture gives the picture of the turned steps, whatever
// mirrors it had: the menus turn what the user sees.
TEST(PictureStepsTest, TurnsApplyToThePictureAsShown) {
  for (int turns = 0; turns < 4; ++turns) {
    for (int mirrors = 0; mirrors < 4; ++mirrors) {
      for (int turn : {1, -1, 2}) {
        SCOPED_TRACE(std::to_string(turns) + " turns, mirrors " + std::to_string(mirrors) + ", then " +
                     std::to_string(turn));
        // Bit 0 of mirrors sets left-right and bit 1 sets top-bottom, so the loop covers all four
        // combinations.
        PictureSteps steps;
        steps.quarterTurns = turns;
        steps.mirrorLeftRight = (mirrors & 1) != 0;
        steps.mirrorTopBottom = (mirrors & 2) != 0;
        const Bitmap shown = SteppedPicture(Numbered(), steps, {});
        // A turn of turn + 4 is the same rotation as turn, because four quarter turns change
        // nothing; it also makes -1 into 3.
        EXPECT_EQ(SteppedPicture(Numbered(), Turned(steps, turn), {}), RotatedClockwise(shown, turn + 4));
      }
    }
  }
  PictureSteps sized;
  sized.size = {400, 0, 10};
  // A quarter turn swaps the width and the height of the size and keeps its third field; a half
  // turn leaves the size as it was.
  EXPECT_EQ(Turned(sized, 1).size, (RasterSize{0, 400, 10}));
  EXPECT_EQ(Turned(sized, 2).size, sized.size);
}

TEST(PictureStepsTest, StepsInTheirOrder) {
  PictureSteps steps;
  steps.quarterTurns = 1;  // 2 x 3: (x, y) <- (y, 1 - x)
  steps.mirrorLeftRight = true;
  steps.negative = true;
  const Bitmap picture = SteppedPicture(Numbered(), steps, {});
  ASSERT_EQ(picture.Width(), 2);
  EXPECT_EQ(picture.Pixel(0, 0), Gray(255 - 0));   // mirrored: (1, 0) of the turned picture, (0, 0)
  EXPECT_EQ(picture.Pixel(1, 0), Gray(255 - 10));  // (0, 0) of the turned picture, (0, 1)
  // Pixel (0, 2) takes (1, 2) of the turned picture, which is (2, 0) of the original, tone 2,
  // negated.
  EXPECT_EQ(picture.Pixel(0, 2), Gray(255 - 2));
  // SamePicture ignores the dither method, so steps that differ only in dither count as the same
  // picture.
  EXPECT_TRUE(steps.SamePicture([&] {
    PictureSteps other = steps;
    other.dither = DitherMethod::kAtkinson;
    return other;
  }()));
}

// The integer in 0..255 nearest to n / d (d > 0), halves up, found by trying
// every one: the clamped rounding of the tone adjustment, done the slow way.
int NearestByTrial(std::int64_t n, std::int64_t d) {
  int best = 0;
  // Each r is scored by |r·d − n|, and on a tie the larger r wins. For example, n = 51 and d = 2
  // (25.5) give 26. A negative n leaves best at 0, and n above 255·d ends at 255, which is the
  // clamp.
  for (int r = 1; r < 256; ++r) {
    const std::int64_t now = r * d - n, was = best * d - n;
    if (std::abs(now) < std::abs(was) || (std::abs(now) == std::abs(was) && r > best)) best = r;
  }
  return best;
}

// The adjustment of one value from its written formulas, in exact fractions
// and (for gamma) long double; fails on a gamma result too near a half to
// tell which way it rounds.
int SlowAdjusted(int v, const ToneAdjustment& a) {
  // Brightness adds 2.55·b, scaled by 100 to stay in integers: b = 20 and v = 100 give 15100 / 100
  // = 151.
  int t = NearestByTrial(100 * std::int64_t{v} + 255 * std::int64_t{a.brightness}, 100);
  if (a.contrast == 100) {
    // Full contrast is a threshold at 128.
    t = t >= 128 ? 255 : 0;
  } else if (a.contrast <= 0) {  // 127.5 + (t - 127.5) (100 + c) / 100
    // The formula doubled to stay in integers: c = −50 and t = 100 give (25500 − 55·50) / 200 =
    // 113.75, which rounds to 114.
    t = NearestByTrial(255 * 100 + (2 * std::int64_t{t} - 255) * (100 + a.contrast), 200);
  } else {  // 127.5 + (t - 127.5) 100 / (100 - c)
    // For c = 50 and t = 100: (255·50 − 55·100) / 100 = 72.5, and the half goes up to 73.
    t = NearestByTrial(255 * std::int64_t{100 - a.contrast} + (2 * std::int64_t{t} - 255) * 100,
                       2 * std::int64_t{100 - a.contrast});
  }
  if (a.gammaHundredths == 100) return t;
  // The exponent is 100 / g, so g = 50 squares: 255·(128 / 255)^2 = 64.25 gives 64.
  const long double exact = 255.0L * std::pow(static_cast<long double>(t) / 255.0L, 100.0L / a.gammaHundredths);
  const long double fraction = exact - std::floor(exact);
  EXPECT_GT(std::fabs(fraction - 0.5L), 1e-9L) << "a tie at " << t << ", gamma " << a.gammaHundredths;
  // floor(x + 0.5) rounds halves up, as NearestByTrial does.
  return std::clamp(static_cast<int>(std::floor(exact + 0.5L)), 0, 255);
}

TEST(PictureStepsTest, ToneAdjustmentEqualsItsFormulas) {
  // The loops cover 8 brightnesses, 8 contrasts and 7 gammas, 448 settings of 256 values each.
  // ASSERT_EQ ends the test at the first mismatch.
  for (const int b : {-100, -50, -10, -1, 0, 10, 33, 100}) {
    for (const int c : {-100, -60, -1, 0, 1, 50, 99, 100}) {
      for (const int g : {20, 45, 99, 100, 180, 220, 500}) {
        const ToneAdjustment a{b, c, g};
        const std::array<std::uint8_t, 256> table = ToneAdjustmentTable(a);
        for (int v = 0; v < 256; ++v)
          ASSERT_EQ(table[v], SlowAdjusted(v, a))
              << "brightness " << b << ", contrast " << c << ", gamma " << g << ": " << v;
      }
    }
  }
}

TEST(PictureStepsTest, ToneAdjustmentWorkedExamples) {
  struct Row {
    ToneAdjustment a;
    int v;
    int result;
  };
  // Further worked rows: contrast −100 flattens every value to 127.5, which rounds up to 128.
  // Brightness −20 takes 30 to −21, which clamps to 0.
  const Row rows[] = {
      {{20, 0, 100}, 100, 151}, {{-20, 0, 100}, 30, 0},    {{10, 0, 100}, 100, 126},  // 25.5 rounds up
      {{-10, 0, 100}, 100, 75},                                                       // -25.5 rounds up to -25
      {{0, 50, 100}, 100, 73},  {{0, 50, 100}, 200, 255},  {{0, -50, 100}, 100, 114}, {{0, -100, 100}, 0, 128},
      {{0, 100, 100}, 127, 0},  {{0, 100, 100}, 128, 255}, {{0, 0, 220}, 100, 167},   {{0, 0, 220}, 10, 59},
      {{0, 0, 50}, 128, 64},    {{20, 50, 180}, 100, 207},  // 151, then 174.5 -> 175, then 255 (175 / 255)^(1 / 1.8) =
                                                            // 206.87
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.a.brightness) + ", " + std::to_string(row.a.contrast) + ", " +
                 std::to_string(row.a.gammaHundredths) + ": " + std::to_string(row.v));
    EXPECT_EQ(ToneAdjustmentTable(row.a)[row.v], row.result);
  }
}

TEST(PictureStepsTest, ToneAdjustmentDefaultsAndLimits) {
  // The default adjustment maps each byte to itself.
  const std::array<std::uint8_t, 256> table = ToneAdjustmentTable({});
  for (int v = 0; v < 256; ++v) EXPECT_EQ(table[v], v);
  // At its defaults the step leaves every byte, colour included.
  Bitmap picture(2, 1);
  picture.SetPixel(0, 0, 0x102030);
  picture.SetPixel(1, 0, 0xFFFEFD);
  Bitmap adjusted = picture;
  ApplyToneAdjustment(adjusted, {});
  EXPECT_EQ(adjusted, picture);
  // After the tone source, on all three bytes.
  PictureSteps steps;
  steps.tone = ToneSource::kRed;
  steps.adjustment = {20, 0, 100};
  // The red byte 0x30 is 48, and brightness 20 adds 255·20 / 100 = 51, giving 99 on all three
  // bytes.
  EXPECT_EQ(SteppedPicture(picture, steps, {}).Pixel(0, 0), Gray(0x30 + 51));
  PictureSteps unadjusted;
  unadjusted.tone = ToneSource::kRed;
  // Unlike the dither method, the adjustment is part of SamePicture.
  EXPECT_FALSE(steps.SamePicture(unadjusted));

  const struct {
    ToneAdjustment a;
    const char* message;
  } wrong[] = {
      {{101, 0, 100}, "The brightness must be -100 to 100"},
      {{0, -101, 100}, "The contrast must be -100 to 100"},
      {{0, 0, 19}, "The gamma must be 0.2 to 5"},
      {{0, 0, 501}, "The gamma must be 0.2 to 5"},
  };
  // ADD_FAILURE runs only if no Error is thrown. Gamma is held in hundredths, so 19 and 501 lie
  // just outside 0.2 to 5.
  for (const auto& row : wrong) {
    try {
      ToneAdjustmentTable(row.a);
      ADD_FAILURE() << row.message;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
  }
}

TEST(PictureStepsTest, SizesFollowTheAspect) {
  struct Row {
    RasterSize size;
    int width, height;  // of the picture
    int resolvedWidth, resolvedHeight;
  };
  // A zero side comes from the other side and the picture's aspect, rounded with ties to even:
  // 400·3024 / 4032 = 300, and 5·3 / 10 = 1.5 gives 2. When both sides are given, the aspect is
  // not used.
  const Row rows[] = {
      {{400, 0, 10}, 4032, 3024, 400, 300},
      {{0, 300, 10}, 4032, 3024, 400, 300},
      {{5, 0, 1}, 10, 3, 5, 2},  // 1.5 rounds to even
      {{7, 0, 1}, 10, 3, 7, 2},  // 2.1
      {{3, 0, 1}, 2, 1, 3, 2},   // 1.5 -> 2
      {{5, 7, 1}, 1, 1, 5, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.size.width) + " / " + std::to_string(row.size.height) + " of " +
                 std::to_string(row.width) + " x " + std::to_string(row.height));
    const RasterSize resolved = ResolvedSize(row.size, row.width, row.height);
    EXPECT_EQ(resolved.width, row.resolvedWidth);
    EXPECT_EQ(resolved.height, row.resolvedHeight);
  }
  try {
    // A height of 4000 on a 2 x 1 picture derives a width of 8000, which is rejected. The error
    // carries that width, marks it as not given and reports the range 1 to 2000.
    ResolvedSize({0, 4000, 10}, 2, 1);
    ADD_FAILURE() << "no RasterSizeError";
  } catch (const RasterSizeError& e) {
    EXPECT_EQ(e.MadeWidth(), 8000);
    EXPECT_FALSE(e.WidthGiven());
    EXPECT_EQ(e.Least(), 1);
    EXPECT_EQ(e.Most(), 2000);
  }
}

TEST(PictureStepsTest, MillimetresAndPixels) {
  struct Row {
    const char* mm;
    int scale;
    long long pixels;
  };
  // The pixels are millimetres times scale, rounded with ties to even: 400.05·10 = 4000.5 gives
  // 4000, 0.25·10 = 2.5 gives 2 and 12.5·3 = 37.5 gives 38. "12." reads as 12.
  const Row rows[] = {{"40", 10, 400}, {"400.05", 10, 4000}, {"0.05", 10, 0}, {"0.15", 10, 2},
                      {"12.5", 3, 38}, {"0.25", 10, 2},      {"12.", 10, 120}};
  for (const Row& row : rows) EXPECT_EQ(PixelsOf(row.mm, row.scale), row.pixels) << row.mm << " at " << row.scale;
}

TEST(PictureStepsTest, MillimetreRangesAreWhatPixelsOfAccepts) {
  struct Row {
    int least, most, scale;
    const char* text;
  };
  // The bounds are (least − 0.5) / scale and (most + 0.5) / scale. A bound is inclusive only when
  // its half rounds into the range: 0.5 rounds to 0, so "more than"; 1.5 rounds to 2, so "at
  // least". Repeating decimals are cut after four places and marked "...".
  const Row rows[] = {
      {1, 4000, 10, "more than 0.05 and at most 400.05 mm"},
      {1, 4000, 3, "more than 0.1666... and at most 1333.5 mm"},
      {2, 3, 10, "at least 0.15 and less than 0.35 mm"},
      {1, 4000, 64, "more than 0.0078125 and at most 62.5078125 mm"},
      {1001, 4000, 10, "more than 100.05 and at most 400.05 mm"},
      {1, 3000, 7, "more than 0.0714... and at most 428.6428... mm"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(MillimetreRangeText(row.least, row.most, row.scale), row.text)
        << row.least << ".." << row.most << " at " << row.scale;

  // Every bound that ends in decimals, against PixelsOf: the bound itself
  // counts as the text says, a ten-millionth beyond it never does.
  for (int scale = 1; scale <= 100; ++scale) {
    for (int pixels : {1, 2, 999, 4000}) {
      const std::string text = MillimetreRangeText(pixels, pixels, scale);
      // The loop skips texts marked "..." because their cut bounds are not exact.
      if (text.find("...") != std::string::npos) continue;
      // Both openings, "at least" and "more than", are two words, so the lower bound starts after
      // the second space.
      const std::size_t low = text.find(' ', text.find(' ') + 1) + 1;  // after "at least" or "more than"
      const std::string lower = text.substr(low, text.find(' ', low) - low);
      // The search starts before the trailing " mm", so upper ends at the number.
      const std::size_t high = text.rfind(' ', text.size() - 4) + 1;
      const std::string upper = text.substr(high, text.size() - 3 - high);
      // The bound is padded to seven decimals and read as ten-millionths, step is added, and the
      // result is written back with zeros in front. For example, "0.05" becomes 500000 + 1, which
      // gives "0.0500001".
      const auto beyond = [](std::string mm, int step) {
        // mm +- 0.0000001, on a value of at most seven decimals
        const std::size_t point = mm.find('.');
        if (point == std::string::npos) mm += ".";
        mm.resize(mm.find('.') + 8, '0');
        long long units = std::stoll(mm.substr(0, mm.find('.')) + mm.substr(mm.find('.') + 1)) + step;
        std::string digits = std::to_string(units);
        digits.insert(0, digits.size() < 8 ? 8 - digits.size() : 0, '0');
        return digits.substr(0, digits.size() - 7) + "." + digits.substr(digits.size() - 7);
      };
      SCOPED_TRACE(text + " at " + std::to_string(scale));
      EXPECT_EQ(PixelsOf(lower, scale) == pixels, text.rfind("at least", 0) == 0);
      EXPECT_EQ(PixelsOf(upper, scale) == pixels, text.find("at most") != std::string::npos);
      // Just inside a bound gives pixels, and just outside it gives the neighbouring count.
      EXPECT_EQ(PixelsOf(beyond(lower, 1), scale), pixels);
      EXPECT_EQ(PixelsOf(beyond(lower, -1), scale), pixels - 1);
      EXPECT_EQ(PixelsOf(beyond(upper, -1), scale), pixels);
      EXPECT_EQ(PixelsOf(beyond(upper, 1), scale), pixels + 1);
    }
  }
}

TEST(EngravingTest, PowersAndTheRasterAsItBurns) {
  ConverterState s = NewWindowState();
  const auto powers = LaserPowers(s);
  // At the defaults the power falls as the tone rises: 255 at tone 0 and 1 at tone 255.
  EXPECT_EQ(powers[0], 255);
  EXPECT_EQ(powers[128], 127);
  EXPECT_EQ(powers[255], 1);
  s.minwhite = 40;
  s.maxblack = 200;
  EXPECT_EQ(LaserPowers(s)[0], 215);

  s.picW = 2;
  s.picH = 1;
  s.globalBPP = 3;
  // There are three bytes per pixel, and the first byte of each is its tone (0 and 255); the 9s
  // are other bytes.
  s.MyBytes = {0, 9, 9, 255, 9, 9};
  std::uint8_t rows[4] = {7, 7, 7, 7};
  // DrawEngraving writes 255 minus the power for each of the picW pixels, and rows[2] keeps its 7.
  DrawEngraving(s, rows, 4);
  EXPECT_EQ(rows[0], 255 - 215);
  EXPECT_EQ(rows[1], 255 - LaserPowers(s)[255]);
  EXPECT_EQ(rows[2], 7);
}

TEST(EngravingTest, DitherPowerWarning) {
  struct Row {
    DitherMethod method;
    Dialect dialect;
    int minWhite, maxBlack;
    const char* warning;
  };
  // Only the Floyd-Steinberg and threshold rows, in the exact dialect with "Max value for White"
  // below 255, expect a warning.
  const Row rows[] = {
      {DitherMethod::kFloydSteinberg, Dialect::kExact, 0, 230,
       "dithering: the light dots burn at power 26 of 255 in the exact dialect, since \"Max value for White\" is 230 "
       "(255 gives them the least power; the GRBL dialect leaves them unburned)"},
      {DitherMethod::kThreshold, Dialect::kExact, 100, 150,
       "dithering: the light dots burn at power 105 of 255 in the exact dialect, since \"Max value for White\" is 150 "
       "(255 gives them the least power; the GRBL dialect leaves them unburned)"},
      {DitherMethod::kAtkinson, Dialect::kExact, 0, 255, ""},
      {DitherMethod::kNone, Dialect::kExact, 0, 230, ""},
      {DitherMethod::kOrdered, Dialect::kGrbl, 0, 230, ""},
  };
  for (const Row& row : rows) {
    ConverterState s = NewWindowState();
    s.minwhite = row.minWhite;
    s.maxblack = row.maxBlack;
    EXPECT_EQ(DitherPowerWarning(s, row.method, row.dialect), row.warning) << row.minWhite << ".." << row.maxBlack;
  }
}

TEST(EngravingTest, WorkingAreaWarning) {
  struct Row {
    int picW, picH;
    float scale;
    int x, y;
    const char* warning;
  };
  // The job ends at the last column, offset + (picW − 1) / scale. For example, 601 at scale 10
  // reaches 60, and 640 at 25 reaches −3 + 25.56 = 22.56. The last row warns only because X starts
  // at −3, and the empty picture expects no warning.
  const Row rows[] = {
      {600, 400, 10, 0, 0, ""},
      {601, 400, 10, 0, 0, ""},  // the last column at 60 mm
      {602, 400, 10, 0, 0, "the job reaches beyond the 60 x 60 mm working area (X 0 to 60.1 mm, Y 0 to 39.9 mm)"},
      {150, 100, 2, 0, 0, "the job reaches beyond the 60 x 60 mm working area (X 0 to 74.5 mm, Y 0 to 49.5 mm)"},
      {640, 480, 25, -3, 7, "the job reaches beyond the 60 x 60 mm working area (X -3 to 22.56 mm, Y 7 to 26.16 mm)"},
      {0, 0, 0, 0, 0, ""},
  };
  for (const Row& row : rows) {
    ConverterState s = NewWindowState();
    s.picW = row.picW;
    s.picH = row.picH;
    s.scale = row.scale;
    s.Xoffset = row.x;
    s.Yoffset = row.y;
    EXPECT_EQ(WorkingAreaWarning(s), row.warning) << row.picW << " x " << row.picH << " at " << row.scale;
  }
}

}  // namespace
}  // namespace velmora
