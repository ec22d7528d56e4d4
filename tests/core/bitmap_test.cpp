/*
 * Checks the Bitmap pixel buffer: rows stored blue, green, red and padded to four bytes, resizing
 * that keeps pixels and whitens new area, adopted memory drawn on in place and released once,
 * pixels outside that are ignored, and rectangles and lines that leave out their far edges. Each
 * test builds small bitmaps, which start white, and compares their non-white pixels as text made
 * by Painted.
 */
#include "bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace velmora {
namespace {

// TColor keeps red in its low byte, as 0x030201 (red 1, blue 3) shows below.
constexpr TColor kRed = 0x0000FF;

// The painted (non-white) pixels, row by row: "1,0 2,0".
std::string Painted(const Bitmap& b) {
  std::string out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (b.Pixel(x, y) != kWhite) {
        if (!out.empty()) out += ' ';
        out += std::to_string(x) + "," + std::to_string(y);
      }
  return out;
}

TEST(Bitmap, RowsAreBlueGreenRedAndPaddedToFourBytes) {
  Bitmap b(3, 2);
  // Three pixels of three bytes make 9, rounded up to 12.
  EXPECT_EQ(b.Stride(), 12u);
  b.SetPixel(1, 1, 0x030201);  // red 1, green 2, blue 3
  const std::uint8_t* row = b.ScanLine(1);
  // Pixel 1 starts at byte 3 of its row, blue first.
  EXPECT_EQ(row[3], 3);
  EXPECT_EQ(row[4], 2);
  EXPECT_EQ(row[5], 1);
  EXPECT_EQ(b.Pixel(1, 1), TColor{0x030201});
  EXPECT_EQ(b.Pixel(0, 0), kWhite);
  EXPECT_EQ(Gray(128), TColor{0x808080});
}

TEST(Bitmap, ResizingKeepsPixelsInPlaceAndWhitensTheNewArea) {
  Bitmap b(2, 2);
  b.SetPixel(0, 0, kRed);
  b.SetPixel(1, 1, kBlack);
  b.SetWidth(4);
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(b.Height(), 2);
  EXPECT_EQ(Painted(b), "0,0 1,1");
  EXPECT_EQ(b.Pixel(0, 0), kRed);
  b.SetHeight(3);
  EXPECT_EQ(Painted(b), "0,0 1,1");
  b.SetHeight(1);  // crops row 1
  EXPECT_EQ(Painted(b), "0,0");
  b.SetHeight(2);
  EXPECT_EQ(Painted(b), "0,0");
  // Zero and negative widths both give an empty width, so widening to 2 again brings back only
  // white.
  b.SetWidth(0);
  EXPECT_EQ(b.Width(), 0);
  b.SetWidth(-5);
  EXPECT_EQ(b.Width(), 0);
  b.SetWidth(2);
  EXPECT_EQ(Painted(b), "");
}

// Memory handed over with its own release: the bitmap draws on it as it is,
// a copy or a resize goes to a block of the bitmap's own, and the memory is
// given back once, when the last bitmap holding it lets go of it.
TEST(Bitmap, AdoptedPixelsAreUsedInPlaceAndReleasedOnce) {
  static int releases;
  releases = 0;
  const auto release = [](std::uint8_t* data, std::size_t) {
    ++releases;
    delete[] data;
  };
  // 3 x 2: rows of 9 bytes padded to 12, blue first.
  auto* bytes = new std::uint8_t[24];
  std::memset(bytes, 0xFF, 24);
  bytes[12 + 3] = 3;  // pixel (1, 1): blue 3
  {
    Bitmap b = Bitmap::Adopting(3, 2, PixelMemory(bytes, 24, release));
    EXPECT_EQ(b.Stride(), 12u);
    EXPECT_EQ(b.ScanLine(0), bytes);
    EXPECT_EQ(b.Pixel(1, 1), TColor{0x03FFFF});
    b.SetPixel(0, 0, 0x000001);
    EXPECT_EQ(bytes[2], 1);  // red 1, in place

    // The copy gets a block of its own, so b's growth to three rows releases the adopted memory,
    // once.
    Bitmap copy = b;
    EXPECT_NE(copy.ScanLine(0), bytes);
    EXPECT_EQ(copy, b);
    b.SetHeight(3);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(Painted(b), "0,0 1,1");
  }
  EXPECT_EQ(releases, 1);

  for (std::size_t size : {std::size_t{0}, std::size_t{23}, std::size_t{36}}) {
    releases = 0;
    // Sizes 0, 23 and 36 all differ from the 24 bytes that 3 x 2 needs; Adopting throws and still
    // releases the memory once.
    EXPECT_THROW(Bitmap::Adopting(3, 2, PixelMemory(new std::uint8_t[36], size, release)), std::length_error) << size;
    EXPECT_EQ(releases, 1) << size;
  }
}

TEST(Bitmap, PixelsOutsideAreIgnored) {
  Bitmap b(3, 3);
  // The last point pairs the lowest and highest int, so the index arithmetic must not overflow.
  const int outside[][2] = {{-1, 0}, {0, -1}, {3, 0}, {0, 3}, {-2147483647 - 1, 2147483647}};
  for (const auto& p : outside) b.SetPixel(p[0], p[1], kBlack);
  EXPECT_EQ(b, Bitmap(3, 3));
  EXPECT_EQ(b.Pixel(-1, 0), kWhite);
}

TEST(Bitmap, FillRectCoversLeftAndTopEdgesOnly) {
  struct Row {
    int left, top, right, bottom;
    const char* painted;
  };
  const Row rows[] = {
      {1, 1, 3, 3, "1,1 2,1 1,2 2,2"}, {-5, -5, 1, 1, "0,0"}, {3, 3, 9, 9, "3,3"}, {2, 2, 2, 4, ""}, {3, 1, 1, 3, ""},
  };
  for (const Row& row : rows) {
    Bitmap b(4, 4);
    b.FillRect(row.left, row.top, row.right, row.bottom, kBlack);
    EXPECT_EQ(Painted(b), row.painted) << row.left << "," << row.top << " - " << row.right << "," << row.bottom;
  }
}

TEST(Bitmap, LinePaintsTheStartButNotTheEnd) {
  struct Row {
    int x0, y0, x1, y1;
    const char* painted;
  };
  const Row rows[] = {
      {0, 0, 3, 0, "0,0 1,0 2,0"}, {3, 0, 0, 0, "1,0 2,0 3,0"}, {1, 0, 1, 3, "1,0 1,1 1,2"},
      {0, 0, 3, 3, "0,0 1,1 2,2"}, {3, 3, 0, 0, "1,1 2,2 3,3"}, {2, 2, 2, 2, ""},
      {-2, 1, 2, 1, "0,1 1,1"},    {0, 0, 3, 1, "0,0 1,0 2,1"},
  };
  for (const Row& row : rows) {
    Bitmap b(4, 4);
    b.Line(row.x0, row.y0, row.x1, row.y1, kBlack);
    EXPECT_EQ(Painted(b), row.painted) << row.x0 << "," << row.y0 << " -> " << row.x1 << "," << row.y1;
  }
}

}  // namespace
}  // namespace velmora
