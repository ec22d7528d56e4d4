#include "buffer_fill.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "numeric.h"

namespace velmora {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

TEST(BytesPerPixelTest, KnownFormatsAndTheRest) {
  const struct {
    TPixelFormat format;
    std::int32_t bytes;
  } cases[] = {
      {TPixelFormat::pfDevice, -1}, {TPixelFormat::pf1bit, -1},  {TPixelFormat::pf4bit, -1},
      {TPixelFormat::pf8bit, 1},    {TPixelFormat::pf15bit, -1}, {TPixelFormat::pf16bit, 2},
      {TPixelFormat::pf24bit, 3},   {TPixelFormat::pf32bit, 4},  {TPixelFormat::pfCustom, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BytesPerPixel(c.format), c.bytes) << "format " << static_cast<int>(c.format);
  }
}

TEST(BitmapToBytesTest, RowsFromTheTopWithoutTheirPadding) {
  // 5 pixels of 3 bytes = 15 bytes per row, stored in rows of 16.
  Bitmap bitmap(5, 3);
  ASSERT_EQ(bitmap.Stride(), 16u);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) bitmap.SetPixel(x, y, static_cast<TColor>(0x010203 * (y * 5 + x)));
    bitmap.ScanLine(y)[15] = 0xAA;  // padding
  }
  TMyByteArray bytes = {9, 9, 9};
  std::int32_t bpp = 0;
  BitmapToBytes(bitmap, bytes, bpp);
  EXPECT_EQ(bpp, 3);
  ASSERT_EQ(bytes.size(), 45u);
  for (int i = 0; i < 15; ++i) {
    // Colour n * 0x010203 is red 3n, green 2n, blue n; stored blue first.
    EXPECT_EQ(bytes[static_cast<std::size_t>(i) * 3], i) << "pixel " << i;
    EXPECT_EQ(bytes[static_cast<std::size_t>(i) * 3 + 1], 2 * i) << "pixel " << i;
    EXPECT_EQ(bytes[static_cast<std::size_t>(i) * 3 + 2], 3 * i) << "pixel " << i;
  }
}

TEST(BitmapToBytesTest, OtherByteFormatsCopyTheirOwnWidth) {
  const struct {
    TPixelFormat format;
    std::int32_t bpp;
  } cases[] = {{TPixelFormat::pf8bit, 1}, {TPixelFormat::pf16bit, 2}, {TPixelFormat::pf32bit, 4}};
  for (const auto& c : cases) {
    const Bitmap bitmap(3, 2, c.format);
    TMyByteArray bytes;
    std::int32_t bpp = 0;
    BitmapToBytes(bitmap, bytes, bpp);
    EXPECT_EQ(bpp, c.bpp);
    EXPECT_EQ(bytes, TMyByteArray(static_cast<std::size_t>(3 * 2 * c.bpp), 0xFF)) << "bpp " << c.bpp;
  }
}

TEST(BitmapToBytesTest, UnknownFormatsLeaveTheBufferEmpty) {
  for (TPixelFormat format : {TPixelFormat::pfDevice, TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf15bit,
                              TPixelFormat::pfCustom}) {
    const Bitmap bitmap(4, 4, format);
    TMyByteArray bytes = {1, 2, 3};
    std::int32_t bpp = 3;
    EXPECT_THAT([&] { BitmapToBytes(bitmap, bytes, bpp); }, ThrowsMessage<Error>(StrEq("Unknown pixel format")))
        << "no error for format " << static_cast<int>(format);
    EXPECT_TRUE(bytes.empty()) << "format " << static_cast<int>(format);
    EXPECT_EQ(bpp, -1);
  }
}

TEST(BitmapToBytesTest, EmptyBitmapGivesAnEmptyBuffer) {
  TMyByteArray bytes = {1};
  std::int32_t bpp = 0;
  BitmapToBytes(Bitmap(0, 7), bytes, bpp);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(bpp, 3);
}

}  // namespace
}  // namespace velmora
