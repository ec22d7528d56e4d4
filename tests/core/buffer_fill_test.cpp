#include "buffer_fill.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "converter_state.h"
#include "dither.h"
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

// The bytes a bitmap's views are made from, and how many were made.
struct ViewSource {
  std::vector<std::uint8_t> bytes;
  mutable int views = 0;
};

// A copy of the source's bytes, standing in for a second mapping of a decoder's pages.
PixelMemory ViewOf(const void* origin, std::size_t size) {
  const auto& source = *static_cast<const ViewSource*>(origin);
  ++source.views;
  PixelMemory view(size, 0);
  std::memcpy(view.data(), source.bytes.data(), size);
  return view;
}

// A 24-bit bitmap of `width` x `height` over `source`'s bytes, giving views of them.
Bitmap ViewingBitmap(int width, int height, const std::shared_ptr<ViewSource>& source) {
  PixelMemory memory(source->bytes.size(), 0);
  std::memcpy(memory.data(), source->bytes.data(), source->bytes.size());
  memory.SetViewer(source, ViewOf);
  return Bitmap::Adopting(width, height, std::move(memory));
}

std::shared_ptr<ViewSource> Counting(std::size_t size) {
  auto source = std::make_shared<ViewSource>();
  for (std::size_t i = 0; i < size; ++i) source->bytes.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  return source;
}

TEST(BitmapToBytesTest, UnpaddedRowsTakeOverAViewOfThePixels) {
  const auto source = Counting(4 * 2 * 3);  // 4 pixels of 3 bytes: rows of 12, no padding
  const Bitmap bitmap = ViewingBitmap(4, 2, source);
  TMyByteArray bytes = {9};
  std::int32_t bpp = 0;
  BitmapToBytes(bitmap, bytes, bpp);
  EXPECT_EQ(bpp, 3);
  EXPECT_EQ(source->views, 1);
  EXPECT_TRUE(bytes.get_allocator().HoldsView());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), source->bytes);
  // A copy of the buffer is a block of its own.
  const TMyByteArray copy = bytes;
  EXPECT_FALSE(copy.get_allocator().HoldsView());
  EXPECT_EQ(copy, bytes);
}

TEST(BitmapToBytesTest, PaddedOrWrittenPixelsAreCopied) {
  const struct {
    const char* what;
    int width;
    std::size_t stored;   // bytes of the bitmap's rows
    bool written;         // a byte of row 1 written after the bitmap was made
    std::size_t checked;  // a byte of the buffer, and the bitmap byte it must be
    std::size_t from;
  } cases[] = {
      {"5 pixels: rows of 15 bytes padded to 16", 5, 32, false, 15, 16},
      {"4 pixels, written since", 4, 24, true, 12, 12},
  };
  for (const auto& c : cases) {
    const auto source = Counting(c.stored);
    Bitmap bitmap = ViewingBitmap(c.width, 2, source);
    if (c.written) bitmap.ScanLine(1)[0] = 0xEE;  // the view no longer shows these pixels
    TMyByteArray bytes;
    std::int32_t bpp = 0;
    BitmapToBytes(bitmap, bytes, bpp);
    EXPECT_EQ(source->views, 0) << c.what;
    EXPECT_FALSE(bytes.get_allocator().HoldsView()) << c.what;
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(c.width) * 2 * 3) << c.what;
    EXPECT_EQ(bytes[c.checked], std::as_const(bitmap).Pixels().data()[c.from]) << c.what;
  }
}

TEST(BitmapToBytesTest, AViewTakenOverIsDitheredInABlockOfItsOwn) {
  const auto source = Counting(4 * 4 * 3);
  ConverterState viewed = NewWindowState();
  viewed.picW = viewed.picH = 4;
  BitmapToBytes(ViewingBitmap(4, 4, source), viewed.MyBytes, viewed.globalBPP);
  ASSERT_TRUE(viewed.MyBytes.get_allocator().HoldsView());
  ConverterState copied = NewWindowState();
  copied.picW = copied.picH = 4;
  copied.globalBPP = viewed.globalBPP;
  copied.MyBytes = viewed.MyBytes;
  ASSERT_FALSE(copied.MyBytes.get_allocator().HoldsView());
  DitherTones(viewed, DitherMethod::kFloydSteinberg);
  DitherTones(copied, DitherMethod::kFloydSteinberg);
  EXPECT_FALSE(viewed.MyBytes.get_allocator().HoldsView());
  EXPECT_EQ(viewed.MyBytes, copied.MyBytes);
}

}  // namespace
}  // namespace velmora
