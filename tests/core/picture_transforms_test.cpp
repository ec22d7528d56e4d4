#include "picture_transforms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "numeric.h"

namespace velmora {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// A picture whose pixel (x, y) has blue x + 10 y, green 100 + x, red 200 + y;
// the blue bytes are its tones.
Bitmap Picture(int width, int height) {
  Bitmap b(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = b.ScanLine(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(x + 10 * y);
      p[1] = static_cast<std::uint8_t>(100 + x);
      p[2] = static_cast<std::uint8_t>(200 + y);
    }
  return b;
}

// The blue bytes, rows from the top.
std::vector<std::vector<int>> Blues(const Bitmap& b) {
  std::vector<std::vector<int>> rows(b.Height(), std::vector<int>(b.Width()));
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) rows[y][x] = b.ScanLine(y)[3 * x];
  return rows;
}

TEST(PictureTransformsTest, RotateAndMirror) {
  // Tones of the 3 x 2 picture: 0 1 2 / 10 11 12.
  using Rows = std::vector<std::vector<int>>;
  struct Case {
    const char* what;
    Bitmap (*apply)(const Bitmap&);
    Rows tones;
  };
  const Case cases[] = {
      {"0", [](const Bitmap& b) { return RotatedClockwise(b, 0); }, {{0, 1, 2}, {10, 11, 12}}},
      {"90", [](const Bitmap& b) { return RotatedClockwise(b, 1); }, {{10, 0}, {11, 1}, {12, 2}}},
      {"180", [](const Bitmap& b) { return RotatedClockwise(b, 2); }, {{12, 11, 10}, {2, 1, 0}}},
      {"270", [](const Bitmap& b) { return RotatedClockwise(b, 3); }, {{2, 12}, {1, 11}, {0, 10}}},
      {"-90", [](const Bitmap& b) { return RotatedClockwise(b, -1); }, {{2, 12}, {1, 11}, {0, 10}}},
      {"horizontal",
       [](const Bitmap& b) {
         Bitmap m = b;
         Mirror(m, MirrorAxis::kHorizontal);
         return m;
       },
       {{2, 1, 0}, {12, 11, 10}}},
      {"vertical",
       [](const Bitmap& b) {
         Bitmap m = b;
         Mirror(m, MirrorAxis::kVertical);
         return m;
       },
       {{10, 11, 12}, {0, 1, 2}}},
      {"none",
       [](const Bitmap& b) {
         Bitmap m = b;
         Mirror(m, MirrorAxis::kNone);
         return m;
       },
       {{0, 1, 2}, {10, 11, 12}}},
  };
  const Bitmap picture = Picture(3, 2);
  for (const Case& c : cases) {
    const Bitmap result = c.apply(picture);
    EXPECT_EQ(Blues(result), c.tones) << c.what;
    EXPECT_EQ(result.PixelFormat(), TPixelFormat::pf24bit) << c.what;
  }

  // Whole pixels move: a quarter turn takes (x, y) to (H - 1 - y, x).
  const Bitmap big = Picture(5, 3);
  const Bitmap turned = RotatedClockwise(big, 1);
  ASSERT_EQ(turned.Width(), 3);
  ASSERT_EQ(turned.Height(), 5);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(turned.Pixel(3 - 1 - y, x), big.Pixel(x, y)) << x << ", " << y;
  // Four quarter turns, two mirrors: the picture again, padding included.
  EXPECT_EQ(RotatedClockwise(RotatedClockwise(turned, 2), 1), big);
  Bitmap twice = big;
  Mirror(twice, MirrorAxis::kHorizontal);
  Mirror(twice, MirrorAxis::kHorizontal);
  EXPECT_EQ(twice, big);
}

TEST(PictureTransformsTest, Negate) {
  Bitmap b(2, 1);
  b.SetPixel(0, 0, 0x000000);
  b.SetPixel(1, 0, 0x0A8040);  // red 0x40, green 0x80, blue 0x0A
  Negate(b);
  EXPECT_EQ(b.Pixel(0, 0), 0xFFFFFFu);
  EXPECT_EQ(b.Pixel(1, 0), 0xF57FBFu);
  // Padding bytes of the 6-byte row stay 0: a negated picture negated again is the picture.
  const Bitmap picture = Picture(5, 3);
  Bitmap again = picture;
  Negate(again);
  Negate(again);
  EXPECT_EQ(again, picture);
}

TEST(PictureTransformsTest, EmptyAndOtherFormats) {
  Bitmap empty;
  EXPECT_EQ(RotatedClockwise(empty, 1).Width(), 0);
  Mirror(empty, MirrorAxis::kVertical);
  Negate(empty);
  Bitmap wide(0, 3);
  const Bitmap turned = RotatedClockwise(wide, 1);
  EXPECT_EQ(turned.Width(), 3);
  EXPECT_EQ(turned.Height(), 0);

  Bitmap other(2, 2, TPixelFormat::pf32bit);
  for (auto apply : {+[](Bitmap& b) { RotatedClockwise(b, 1); }, +[](Bitmap& b) { Mirror(b, MirrorAxis::kVertical); },
                     +[](Bitmap& b) { Negate(b); }}) {
    EXPECT_THAT([&] { apply(other); }, ThrowsMessage<Error>(StrEq("Only a 24-bit picture can be turned or mirrored")));
  }
}

}  // namespace
}  // namespace velmora
