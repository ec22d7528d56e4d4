#include "bitmap.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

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
  EXPECT_EQ(b.Stride(), 12u);
  b.SetPixel(1, 1, 0x030201);  // red 1, green 2, blue 3
  const std::uint8_t* row = b.ScanLine(1);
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
  b.SetWidth(0);
  EXPECT_EQ(b.Width(), 0);
  b.SetWidth(-5);
  EXPECT_EQ(b.Width(), 0);
  b.SetWidth(2);
  EXPECT_EQ(Painted(b), "");
}

TEST(Bitmap, PixelsOutsideAreIgnored) {
  Bitmap b(3, 3);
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
      {1, 1, 3, 3, "1,1 2,1 1,2 2,2"},
      {-5, -5, 1, 1, "0,0"},
      {3, 3, 9, 9, "3,3"},
      {2, 2, 2, 4, ""},
      {3, 1, 1, 3, ""},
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
      {0, 0, 3, 0, "0,0 1,0 2,0"},
      {3, 0, 0, 0, "1,0 2,0 3,0"},
      {1, 0, 1, 3, "1,0 1,1 1,2"},
      {0, 0, 3, 3, "0,0 1,1 2,2"},
      {3, 3, 0, 0, "1,1 2,2 3,3"},
      {2, 2, 2, 2, ""},
      {-2, 1, 2, 1, "0,1 1,1"},
      {0, 0, 3, 1, "0,0 1,0 2,1"},
  };
  for (const Row& row : rows) {
    Bitmap b(4, 4);
    b.Line(row.x0, row.y0, row.x1, row.y1, kBlack);
    EXPECT_EQ(Painted(b), row.painted) << row.x0 << "," << row.y0 << " -> " << row.x1 << "," << row.y1;
  }
}

}  // namespace
}  // namespace velmora
