/*
 * Checks the placement rules by their expected numbers. InitialScale gives the pixels per
 * millimetre that make the longer picture side 60 mm, EngravedMM divides a pixel count by a scale
 * and rounds ties to even, and a zero scale must raise Error with the arithmetic message. The
 * label tests pin the area text, the scale text and the red flag. The preview tests check that
 * RenewPreview resizes the bitmap, writes the new control size back through its arguments and
 * repaints only inside the old control.
 */
#include "placement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "numeric.h"

namespace velmora {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

struct PlacementRow {
  int picW, picH;
  float scale;  // InitialScale
  int widthMM, heightMM;
};

TEST(Placement, InitialScaleAndEngravedSize) {
  // 1000 x 3000: 3000 / 60 = 50, so the width is 1000 / 50 = 20 mm; 610 x 400: 610 / 60 ≈ 10.1667,
  // so the height is 400 / 10.1667 ≈ 39.3, which gives 39.
  const PlacementRow rows[] = {
      {600, 400, 10.0f, 60, 40},
      {650, 650, 10.833333015441895f, 60, 60},  // square: picH / 60
      {640, 480, 10.666666984558105f, 60, 45},
      {1600, 1200, 26.666666030883789f, 60, 45},
      {1000, 3000, 50.0f, 20, 60},
      {90, 60, 1.5f, 60, 40},
      {150, 100, 2.5f, 60, 40},
      {30, 20, 0.5f, 60, 40},
      {610, 400, 10.166666984558105f, 60, 39},
      {7000, 5000, 116.66666412353516f, 60, 43},
      {1, 1, 0.01666666753590107f, 60, 60},
  };
  for (const PlacementRow& row : rows) {
    // The ratio is narrowed to float as InitialScale receives it, and each expected scale is the
    // float result written out in full, so the == below compares exactly.
    const float ratio = StoreSingle(static_cast<Real>(row.picW) / row.picH);
    const float scale = InitialScale(row.picW, row.picH, ratio);
    EXPECT_EQ(scale, row.scale) << row.picW << " x " << row.picH;
    EXPECT_EQ(EngravedMM(row.picW, scale), row.widthMM) << row.picW << " x " << row.picH;
    EXPECT_EQ(EngravedMM(row.picH, scale), row.heightMM) << row.picW << " x " << row.picH;
  }
}

// Ties go to the even neighbour, not away from zero.
TEST(Placement, EngravedSizeRoundsTiesToEven) {
  EXPECT_EQ(EngravedMM(5, 2.0f), 2);  // 2.5
  EXPECT_EQ(EngravedMM(7, 2.0f), 4);  // 3.5
  EXPECT_EQ(EngravedMM(0, 1.0f), 0);  // before any load
}

TEST(Placement, ZeroScaleIsAnArithmeticError) {
  EXPECT_THAT([&] { EngravedMM(0, 0.0f); }, ThrowsMessage<Error>(StrEq("Invalid floating point operation")))
      << "0 / 0 must raise";
  EXPECT_THAT([&] { EngravingAreaText(640, 480, 0.0f, "."); },
              ThrowsMessage<Error>(StrEq("Floating point division by zero")))
      << "640 / 0 must raise";
}

struct LabelRow {
  int picW, picH;
  float scale;
  const char* separator;
  const char* area;
  const char* scaleText;
  bool red;
};

TEST(Placement, LabelTexts) {
  // 650 / 11 ≈ 59.0909 and 1600 / 27 ≈ 59.2593; in these rows the flag is red up to 19 pixel/mm
  // and off from 20.
  const LabelRow rows[] = {
      {600, 400, 10, ".", "Engraving area ~ 60 x 40 mm", "10 pixel/mm", true},
      {650, 650, 11, ".", "Engraving area ~ 59.0909 x 59.0909 mm", "11 pixel/mm", true},
      {640, 480, 11, ".", "Engraving area ~ 58.1818 x 43.6364 mm", "11 pixel/mm", true},
      {640, 480, 11, ",", "Engraving area ~ 58,1818 x 43,6364 mm", "11 pixel/mm", true},
      {1600, 1200, 27, ".", "Engraving area ~ 59.2593 x 44.4444 mm", "27 pixel/mm", false},
      {0, 0, 1, ".", "Engraving area ~ 0 x 0 mm", "1 pixel/mm", true},
      {7000, 5000, 100, ".", "Engraving area ~ 70 x 50 mm", "100 pixel/mm", false},
      {1, 3, 19, ".", "Engraving area ~ 0.0526316 x 0.157895 mm", "19 pixel/mm", true},
      {1, 3, 20, ".", "Engraving area ~ 0.05 x 0.15 mm", "20 pixel/mm", false},
  };
  for (const LabelRow& row : rows) {
    EXPECT_EQ(EngravingAreaText(row.picW, row.picH, row.scale, row.separator), row.area)
        << row.picW << " x " << row.picH << " at " << row.scale;
    EXPECT_EQ(ScaleLabelText(row.scale), row.scaleText) << row.scale;
    EXPECT_EQ(ScaleLabelIsRed(row.scale), row.red) << row.scale;
  }
  // Both are ties and go to the even 10 and 12.
  EXPECT_EQ(ScaleLabelText(10.5f), "10 pixel/mm");
  EXPECT_EQ(ScaleLabelText(11.5f), "12 pixel/mm");
}

// The bitmap that window creation makes: 89 x 41, white, with its diagonal.
Bitmap StartPreview() {
  Bitmap b(89, 41);
  b.Line(0, 0, 89, 41, kBlack);
  return b;
}

int CountBlack(const Bitmap& b) {
  int n = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) n += b.Pixel(x, y) == kBlack;
  return n;
}

TEST(Placement, RenewPreviewDrawsOneDiagonalOverWhite) {
  Bitmap b = StartPreview();
  int cw = 105, ch = 105;  // the control's design size
  RenewPreview(b, 174, 132, cw, ch);
  EXPECT_EQ(b.Width(), 174);
  EXPECT_EQ(b.Height(), 132);
  EXPECT_EQ(cw, 174);
  EXPECT_EQ(ch, 132);
  Bitmap want(174, 132);
  want.Line(0, 0, 174, 132, kBlack);
  // No trace of the old 89 x 41 diagonal may remain.
  EXPECT_EQ(b, want);

  RenewPreview(b, 0, 0, cw, ch);  // scale slider moved before any load
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
  EXPECT_EQ(cw, 0);
  EXPECT_EQ(ch, 0);
}

TEST(Placement, RenewPreviewKeepsGcodePreviewOutsideTheOldControl) {
  // A G-code preview grew the bitmap to 30 x 30 and painted it gray while the
  // control stayed 10 x 10; the renewal fills only the control's rectangle.
  Bitmap b(30, 30);
  b.FillRect(0, 0, 30, 30, Gray(128));
  int cw = 10, ch = 10;
  RenewPreview(b, 30, 30, cw, ch);
  // (5, 0) lies inside the old 10 x 10 control and off the diagonal, so it turns white; (20, 5)
  // and (29, 0) lie outside it and keep the gray.
  EXPECT_EQ(b.Pixel(5, 0), kWhite);
  EXPECT_EQ(b.Pixel(5, 5), kBlack);
  EXPECT_EQ(b.Pixel(20, 5), Gray(128));
  EXPECT_EQ(b.Pixel(20, 20), kBlack);  // diagonal over the survivor
  EXPECT_EQ(b.Pixel(29, 0), Gray(128));
  // The diagonal blackens one pixel per row, so a count of 30 means nothing else is black.
  EXPECT_EQ(CountBlack(b), 30);
}

}  // namespace
}  // namespace velmora
