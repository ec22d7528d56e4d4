/*
 * Tests CreateGcode, which turns a ConverterState picture into G-code lines in a ProgramDocument
 * and reports status texts, repaints and an optional preview bitmap through a GcodeView. The fixed
 * cases pin the exact document text, the power values, coordinate formatting, serpentine order,
 * the 4000-pixel limit and the errors raised partway through the raster. FakeView records every
 * view call in order. ReferenceCreate restates the generator one pixel at a time with its lines
 * held as strings. The last test runs both on 400 seeded random inputs through Observe and
 * compares their text, events, bitmaps, statistics and error message.
 */
#include "gcode_generator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap.h"
#include "converter_state.h"
#include "number_text.h"
#include "numeric.h"
#include "program_document.h"
#include "gcode_test_support.h"

namespace velmora {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The value s.min is reset to before any pixel is read, so a run that writes no pixel, or fails on
// its first pixel, leaves it here.
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// A picture of width x height tone values (rows from the top) under the
// start-up settings. Bytes 1 and 2 of a pixel differ from its tone value so
// that reading the wrong byte shows.
ConverterState Picture(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& tones,
                       float scale = 10.0f, std::int32_t xoffset = 0, std::int32_t yoffset = 0) {
  // The start-up state supplies the header defaults (minwhite 0, maxblack 255) and the level
  // points, so only size, bytes and placement change here.
  ConverterState s = NewWindowState();
  s.picW = width;
  s.picH = height;
  s.globalBPP = 3;
  for (std::uint8_t t : tones) {
    s.MyBytes.push_back(t);
    // With tone 0 the three bytes are 0, 77 and 255. If the generator read byte 1 or 2 instead of
    // byte 0, the powers would change visibly.
    s.MyBytes.push_back(static_cast<std::uint8_t>(t + 77));
    s.MyBytes.push_back(static_cast<std::uint8_t>(255 - t));
  }
  s.scale = scale;
  s.Xoffset = xoffset;
  s.Yoffset = yoffset;
  return s;
}

// The generator must end every line with CR LF. A trailing fragment without one is kept with a
// marker so that a comparison fails instead of silently dropping it.
std::vector<std::string> Lines(const ProgramDocument& document) {
  std::vector<std::string> lines;
  const std::string text = document.Text();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back("<no CR LF>" + text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The powers of the M03 lines in document order, footer excluded.
std::vector<int> Powers(const ProgramDocument& document) {
  std::vector<int> powers;
  for (const std::string& line : Lines(document))
    if (line.rfind("M03 S", 0) == 0 && line != "M03 S00") powers.push_back(std::stoi(line.substr(5)));
  return powers;
}

class GcodeGeneratorTest : public ::testing::Test {
 protected:
  FakeView view_;
  ProgramDocument document_;
};

TEST_F(GcodeGeneratorTest, WorkedExample) {
  // Positions are column / 10 + 5. Column 1 gives 5.1, which as a float32 prints as 5.0999999. Row
  // 1 runs right to left, so its pixels come out in the order 64 then 128.
  ConverterState s = Picture(2, 2, {0, 255, 128, 64}, 10.0f, 5, 0);
  CreateGcode(s, document_, view_);

  EXPECT_EQ(document_.Text(),
            "G1 X0 Y0\r\nW0 10\r\nW1 0\r\nW2 255\r\n"
            "G1 X5 Y0\r\nM03 S255\r\nG1 X5.0999999 Y0\r\nM03 S1\r\n"
            "G1 X5.0999999 Y0.1\r\nM03 S191\r\nG1 X5 Y0.1\r\nM03 S127\r\n"
            "M03 S00\r\nM05\r\nG1 X0 Y0\r\n");
  // There are 4 header lines, 2 lines for each of the 4 pixels and 3 footer lines, so 15 in all.
  EXPECT_EQ(document_.LineCount(), 15u);
  EXPECT_EQ(document_.TextSize(), 153u);
  // Two rows give one "Writing row" status (every 50 rows) and one repaint (every 5 rows), both
  // sent before row 0 is written.
  EXPECT_EQ(view_.events, (std::vector<std::string>{
                              "status Writing row 0 of 2",
                              "repaint",
                              "status Generating GCODE file...",
                              "status Done Writing; laser min 1 , max 255; range 5, 0 to 5.1, 0.1",
                          }));
  EXPECT_EQ(s.min, 1);
  EXPECT_EQ(s.max, 255);
  // With the preview unchecked, the bitmap keeps its initial 89 x 41 size and content.
  EXPECT_EQ(view_.bitmap, Bitmap(89, 41)) << "the preview is off";
}

TEST_F(GcodeGeneratorTest, SecondRunReplacesTheDocument) {
  ConverterState s = Picture(2, 2, {0, 255, 128, 64}, 10.0f, 5, 0);
  CreateGcode(s, document_, view_);
  ConverterState one = Picture(1, 1, {0});
  // The second run clears the document instead of appending to it. Its one pixel of tone 0 lands
  // at the origin with power 255.
  CreateGcode(one, document_, view_);
  EXPECT_EQ(document_.Text(),
            "G1 X0 Y0\r\nW0 10\r\nW1 0\r\nW2 255\r\nG1 X0 Y0\r\nM03 S255\r\nM03 S00\r\nM05\r\nG1 X0 Y0\r\n");
}

TEST_F(GcodeGeneratorTest, NoPictureWithoutPreview) {
  ConverterState s = NewWindowState();
  // The start-up state has no pixels and scale 0, so the header reads W0 0. The loop never runs,
  // and the range prints the untouched float starts, where 2147483648 is shown with 6 digits.
  CreateGcode(s, document_, view_);
  EXPECT_EQ(document_.Text(), "G1 X0 Y0\r\nW0 0\r\nW1 0\r\nW2 255\r\nM03 S00\r\nM05\r\nG1 X0 Y0\r\n");
  EXPECT_EQ(view_.LastStatus(), "Done Writing; laser min 2147483647 , max 0; range 2.14748E09, 2.14748E09 to 0, 0");
  EXPECT_EQ(s.min, kInt32Max);
  EXPECT_EQ(s.max, 0);
}

TEST_F(GcodeGeneratorTest, NoPictureWithPreviewStopsAfterTheHeader) {
  ConverterState s = NewWindowState();
  // These values are set so that the test can show they are reset before the failure.
  s.min = 5;
  s.max = 6;
  view_.preview = true;
  // The preview size divides the width by scale 0, which gives 0 / 0. This throws after the header
  // is written and min/max are reset, but before any status text.
  EXPECT_THAT([&] { CreateGcode(s, document_, view_); },
              ThrowsMessage<Error>(StrEq("Invalid floating point operation")))
      << "no error";
  EXPECT_EQ(document_.Text(), "G1 X0 Y0\r\nW0 0\r\nW1 0\r\nW2 255\r\n");
  EXPECT_TRUE(view_.events.empty()) << "the status text stays as it was";
  EXPECT_EQ(s.min, kInt32Max);
  EXPECT_EQ(s.max, 0);
}

TEST_F(GcodeGeneratorTest, SizeLimit) {
  struct Row {
    std::int32_t width, height;
    bool accepted;
  };
  // Both sides are accepted at 4000. The check is per side, not on the pixel count, and one side
  // over 4000 is enough to refuse the picture.
  const Row rows[] = {{4000, 1, true}, {1, 4000, true}, {4001, 1, false}, {1, 4001, false}, {4001, 4001, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
    ConverterState s =
        Picture(row.width, row.height, std::vector<std::uint8_t>(static_cast<std::size_t>(row.width) * row.height, 9));
    s.min = 5;
    s.max = 6;
    ProgramDocument document;
    FakeView view;
    view.preview = true;
    const GcodeOutcome outcome = CreateGcode(s, document, view);
    EXPECT_EQ(outcome, row.accepted ? GcodeOutcome::kCreated : GcodeOutcome::kTooBig);
    if (row.accepted) {
      // There are 4 header lines, 3 footer lines and 2 lines per pixel. Tone 9 gives power 255 - 9
      // = 246 for every pixel.
      EXPECT_EQ(document.LineCount(), 7u + 2u * static_cast<std::size_t>(row.width) * row.height);
      EXPECT_EQ(view.LastStatus().rfind("Done Writing; laser min 246 , max 246; range 0, 0 to ", 0), 0u)
          << view.LastStatus();
    } else {
      EXPECT_TRUE(view.events.empty());
      // A refused picture leaves the document as it was before the run ("Memo1"), with no events,
      // statistics or bitmap change.
      EXPECT_EQ(document.Text(), "Memo1\r\n");
      EXPECT_EQ(s.min, 5);
      EXPECT_EQ(s.max, 6);
      EXPECT_EQ(view.bitmap, Bitmap(89, 41));
    }
  }
}

TEST_F(GcodeGeneratorTest, HalfLoadedPictureIsRefusedBeforeAnythingChanges) {
  // The picture needs 10 * 10 * 3 = 300 bytes but has 297. The check runs before the document, the
  // statistics or the bitmap are touched.
  ConverterState s = Picture(10, 10, std::vector<std::uint8_t>(99, 0));  // 297 of 300 bytes
  s.min = 5;
  s.max = 6;
  view_.preview = true;
  EXPECT_THAT([&] { CreateGcode(s, document_, view_); }, ThrowsMessage<Error>(StrEq(kPictureIncomplete))) << "no error";
  EXPECT_EQ(document_.Text(), "Memo1\r\n");
  EXPECT_TRUE(view_.events.empty());
  EXPECT_EQ(s.min, 5);
  EXPECT_EQ(s.max, 6);
  EXPECT_EQ(view_.bitmap, Bitmap(89, 41));
}

TEST_F(GcodeGeneratorTest, Powers) {
  struct Row {
    std::int32_t black, white, minwhite, maxblack;
    std::vector<std::uint8_t> tones;
    std::vector<int> powers;
  };
  // The power is 255 - (Round((maxblack - minwhite) * stretched / 255) + minwhite). In the row
  // with limits 50 and 100, tone 128 has stretched value 128, and Round(50 * 128 / 255) = 25 gives
  // 255 - 75 = 180. The row with range 1.5 shows that ties round to the even neighbour.
  const Row rows[] = {
      {0, 255, 0, 255, {0, 128, 254, 255}, {255, 127, 1, 1}},
      {10, 200, 20, 200, {0, 5, 10, 11, 100, 199, 200, 255}, {235, 235, 235, 234, 150, 56, 56, 56}},
      {1, 171, 0, 255, {2, 3, 4, 5, 6}, {253, 252, 251, 249, 247}},  // range 1.5: 4.5 -> 4, 7.5 -> 8
      {0, 130, 0, 255, {13, 65}, {230, 128}},                        // float32 range: 25 and 127, not 26 and 128
      {0, 255, 50, 100, {0, 128, 255}, {205, 180, 155}},
      {127, 129, 0, 255, {0, 127, 128, 255}, {255, 255, 127, 127}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("black " + std::to_string(row.black) + " white " + std::to_string(row.white) + " minwhite " +
                 std::to_string(row.minwhite) + " maxblack " + std::to_string(row.maxblack));
    // A single row runs left to right, so the powers come out in tone order.
    ConverterState s = Picture(static_cast<std::int32_t>(row.tones.size()), 1, row.tones);
    s.startBlack = row.black;
    s.endWhite = row.white;
    s.minwhite = row.minwhite;
    s.maxblack = row.maxblack;
    CreateGcode(s, document_, view_);
    EXPECT_EQ(Powers(document_), row.powers);
  }
}

TEST_F(GcodeGeneratorTest, ScaleLine) {
  struct Row {
    float scale;
    const char* line;
  };
  // The W0 line holds Round(scale). Ties go to the even neighbour (10.5 gives 10, 11.5 gives 12,
  // 0.5 gives 0), and 640 / 60 = 10.67 gives 11.
  const Row rows[] = {{10.5f, "W0 10"}, {11.5f, "W0 12"}, {640.0f / 60.0f, "W0 11"}, {0.5f, "W0 0"}, {67.0f, "W0 67"}};
  for (const Row& row : rows) {
    ConverterState s = Picture(0, 0, {}, row.scale);
    CreateGcode(s, document_, view_);
    EXPECT_EQ(Lines(document_).at(1), row.line) << "scale " << row.scale;
  }
}

TEST_F(GcodeGeneratorTest, CoordinateTexts) {
  struct Row {
    float scale;
    std::int32_t xoffset, yoffset, width, column;
    const char* line;
  };
  // Each X value is column / scale + offset, stored as a float32 and printed with 8 significant
  // digits. The second row should give exactly 0 but comes out as a tiny negative value, printed
  // with a four-digit exponent.
  const Row rows[] = {
      {10.0f, 5, 0, 2, 1, "G1 X5.0999999 Y0"},
      {640.0f / 60.0f, -3, 0, 33, 32, "G1 X-8.9406967E-0008 Y0"},  // xval = -8.940696716308594e-8
      {3.0f, 0, -7, 2, 1, "G1 X0.33333334 Y-7"},
      {67.0f, -3, 7, 4000, 3999, "G1 X56.686565 Y7"},
  };
  for (const Row& row : rows) {
    ConverterState s = Picture(row.width, 1, std::vector<std::uint8_t>(static_cast<std::size_t>(row.width), 0),
                               row.scale, row.xoffset, row.yoffset);
    CreateGcode(s, document_, view_);
    EXPECT_EQ(Lines(document_).at(4 + 2 * static_cast<std::size_t>(row.column)), row.line)
        << "scale " << row.scale << " column " << row.column;
  }
}

TEST_F(GcodeGeneratorTest, SerpentineOrder) {
  ConverterState s = Picture(3, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 1.0f);
  CreateGcode(s, document_, view_);
  std::vector<std::string> moves;
  for (const std::string& line : Lines(document_))
    if (line.rfind("G1 X", 0) == 0 && line != "G1 X0 Y0") moves.push_back(line.substr(3));
  // The first pixel is at the origin too; it is the line after the header.
  moves.insert(moves.begin(), "X0 Y0");
  EXPECT_EQ(moves, (std::vector<std::string>{"X0 Y0", "X1 Y0", "X2 Y0", "X2 Y1", "X1 Y1", "X0 Y1", "X0 Y2", "X1 Y2",
                                             "X2 Y2"}));
  // Power is 255 - tone at the default points. Row 1 runs right to left, so it reads tones 5, 4,
  // 3.
  EXPECT_EQ(Powers(document_), (std::vector<int>{255, 254, 253, 250, 251, 252, 249, 248, 247}));
}

TEST_F(GcodeGeneratorTest, StatisticsWhenAllPositionsAreNegative) {
  // All positions lie between -100 and -99.9. The maxima start at 0.0f and never drop, so the
  // reported upper corner stays at 0, 0.
  ConverterState s = Picture(2, 2, {0, 255, 128, 64}, 10.0f, -100, -100);
  CreateGcode(s, document_, view_);
  EXPECT_EQ(view_.LastStatus(), "Done Writing; laser min 1 , max 255; range -100, -100 to 0, 0");
}

TEST_F(GcodeGeneratorTest, StatusTextsAndRepaintsFor120Rows) {
  ConverterState s = Picture(1, 120, std::vector<std::uint8_t>(120, 7));
  CreateGcode(s, document_, view_);
  std::vector<std::string> statuses;
  int repaints = 0;
  // Repaints are counted separately and the status texts are kept in order.
  for (const std::string& e : view_.events) (e == "repaint" ? (void)++repaints : statuses.push_back(e));
  EXPECT_EQ(statuses,
            (std::vector<std::string>{"status Writing row 0 of 120", "status Writing row 50 of 120",
                                      "status Writing row 100 of 120", "status Generating GCODE file...",
                                      "status Done Writing; laser min 248 , max 248; range 0, 0 to 0, 11.9"}));
  // One repaint is sent for each row divisible by 5: 120 / 5 = 24.
  EXPECT_EQ(repaints, 24);
  EXPECT_EQ(view_.events[0], "status Writing row 0 of 120");
  EXPECT_EQ(view_.events[1], "repaint");
  // Index 0 is the row-0 status. Indices 1 to 10 are the repaints before rows 0, 5, ..., 45.
  EXPECT_EQ(view_.events[11], "status Writing row 50 of 120");  // after the repaints of rows 0 to 45
  // The rows as numbers, one report before each "Writing row" text.
  EXPECT_EQ(view_.rows, (std::vector<std::pair<int, int>>{{0, 120}, {50, 120}, {100, 120}}));
}

TEST_F(GcodeGeneratorTest, PreviewMappingAtScale10) {
  // 8 x 5 at scale 10: the bitmap becomes Round(2.4) x Round(1.5) = 2 x 2.
  // Columns 0-1 -> preview column 0, 2-4 -> 1, 5-7 -> 2 (outside). Rows 0-1 ->
  // preview row 0, rows 2-4 -> 1. The last pixel plotted stays: row 1 runs
  // right to left (columns 0 and 2 stay), row 4 left to right (1 and 4 stay).
  std::vector<std::uint8_t> tones;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) tones.push_back(static_cast<std::uint8_t>(10 * y + x));
  // Both modes use the same mapping, so only the gray level differs between the two passes.
  for (bool intensity : {false, true}) {
    SCOPED_TRACE(intensity ? "intensity" : "power");
    ConverterState s = Picture(8, 5, tones, 10.0f, 0, 0);
    FakeView view;
    view.preview = true;
    view.intensity = intensity;
    CreateGcode(s, document_, view);
    ASSERT_EQ(view.bitmap.Width(), 2);
    ASSERT_EQ(view.bitmap.Height(), 2);
    // Power = 255 - tone; without intensity the gray is the power, with it 255 - power.
    auto gray = [intensity](int tone) { return Gray(intensity ? tone : 255 - tone); };
    EXPECT_EQ(view.bitmap.Pixel(0, 0), gray(10));
    EXPECT_EQ(view.bitmap.Pixel(1, 0), gray(12));
    EXPECT_EQ(view.bitmap.Pixel(0, 1), gray(41));
    EXPECT_EQ(view.bitmap.Pixel(1, 1), gray(44));
  }
}

TEST_F(GcodeGeneratorTest, PreviewIntensity) {
  struct Row {
    std::uint8_t tone;
    bool intensity;
    TColor color;
  };
  // Power 255 times 65793 (0x010101) copies the byte into all three channels, which gives white.
  // Intensity mode plots 255 - power instead.
  const Row rows[] = {{0, false, kWhite}, {0, true, kBlack}, {255, false, Gray(1)}, {255, true, Gray(254)}};
  for (const Row& row : rows) {
    // The bitmap is Round(1 / 1 * 3) = 3 on each side, and the one pixel is mapped to (0, 0).
    ConverterState s = Picture(1, 1, {row.tone}, 1.0f);  // a 3 x 3 bitmap, the pixel at (0, 0)
    FakeView view;
    view.preview = true;
    view.intensity = row.intensity;
    // Filling the whole bitmap first shows which pixels the run leaves alone, since resizing and
    // plotting touch only what they reach.
    view.bitmap.FillRect(0, 0, 89, 41, 0x0000FF);
    CreateGcode(s, document_, view);
    EXPECT_EQ(view.bitmap.Pixel(0, 0), row.color) << "tone " << int{row.tone} << " intensity " << row.intensity;
    EXPECT_EQ(view.bitmap.Pixel(2, 2), TColor{0x0000FF}) << "the run does not clear the bitmap";
  }
}

TEST_F(GcodeGeneratorTest, PreviewGrowsAsRowsAreWritten) {
  // Scale 3 maps row y to preview row y; each repaint (every fifth row) shows
  // the rows written before it.
  ConverterState s = Picture(1, 12, std::vector<std::uint8_t>(12, 100), 3.0f);
  view_.preview = true;
  // The bitmap starts empty and is sized by the run to Round(1 / 3 * 3) x Round(12 / 3 * 3) = 1 x
  // 12.
  view_.bitmap = Bitmap();
  CreateGcode(s, document_, view_);
  ASSERT_EQ(view_.repainted.size(), 3u);
  for (std::size_t k = 0; k < view_.repainted.size(); ++k) {
    for (int y = 0; y < 12; ++y) {
      // Repaints happen before rows 0, 5 and 10 are written, so repaint k shows exactly rows below
      // 5k. Tone 100 gives power 155. The test expects rows not yet written to read as white.
      const TColor expected = y < static_cast<int>(5 * k) ? Gray(155) : kWhite;
      EXPECT_EQ(view_.repainted[k].Pixel(0, y), expected) << "repaint " << k << " row " << y;
    }
  }
  for (int y = 0; y < 12; ++y) EXPECT_EQ(view_.bitmap.Pixel(0, y), Gray(155)) << "row " << y;
}

TEST_F(GcodeGeneratorTest, ErrorsDuringTheRaster) {
  struct Row {
    const char* name;
    std::int32_t width, height;
    float scale;
    std::int32_t black, white;
    const char* message;
    const char* status;
    std::int32_t min, max;
  };
  // Tones 0, 1, 2, ... so the power of the pixel at index i is 255 - i.
  const Row rows[] = {
      {"equal levels points", 3, 2, 10.0f, 100, 100, "Floating point division by zero", "Writing row 0 of 2", kInt32Max,
       0},
      // 4 / 1e-38 does not fit a float32: the fifth pixel of row 0 fails.
      {"X beyond float32", 5, 2, 1e-38f, 0, 255, "Floating point overflow", "Writing row 0 of 2", 252, 255},
      // Rows 0-3 fit, row 4 does not: 8 pixels are written first.
      {"Y beyond float32", 2, 5, 1e-38f, 0, 255, "Floating point overflow", "Writing row 0 of 5", 248, 255},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> tones;
    for (int i = 0; i < row.width * row.height; ++i) tones.push_back(static_cast<std::uint8_t>(i));
    ConverterState s = Picture(row.width, row.height, tones, row.scale);
    s.startBlack = row.black;
    s.endWhite = row.white;
    ProgramDocument document;
    FakeView view;
    EXPECT_THAT([&] { CreateGcode(s, document, view); }, ThrowsMessage<Error>(StrEq(row.message))) << "no error";
    // Lines that had been generated before the error are discarded, and only the header remains.
    EXPECT_EQ(Lines(document).size(), 4u) << document.Text();
    EXPECT_EQ(view.LastStatus(), row.status);
    EXPECT_EQ(s.min, row.min);
    EXPECT_EQ(s.max, row.max);
  }
}

// ---------------------------------------------------------------------------
// A slow, literal reference: one pixel at a time, every value recomputed, the
// lines held as strings. The generator must agree with it on the document,
// the view, the statistics and the error.

struct Outcome {
  // The fields hold everything a run can leave behind, including what was there when an error cut
  // it short.
  std::string text;
  std::vector<std::string> events;
  std::vector<Bitmap> repainted;
  Bitmap bitmap;
  std::int32_t min = 0, max = 0;
  std::string error;
};

void ReferenceCreate(ConverterState& s, std::vector<std::string>& memo, FakeView& view) {
  // The size is checked before the buffer, so an oversized picture is refused even when its bytes
  // do not match.
  if (s.picW > 4000 || s.picH > 4000) {
    // This line appears after the untouched "Memo1", matching the generator path, which appends
    // "(refused)" to its unchanged document.
    memo.push_back("(refused)");
    return;
  }
  if (!s.BufferMatchesSize()) throw Error(kPictureIncomplete);
  memo.clear();
  memo.push_back("G1 X0 Y0");
  memo.push_back("W0 " + IntegerText(Round(s.scale)));
  memo.push_back("W1 " + IntegerText(s.minwhite));
  memo.push_back("W2 " + IntegerText(s.maxblack));
  // The minima start at 2^31 and the maxima at 0. The range's upper corner therefore never drops
  // below 0, and an empty picture prints these start values.
  float miny = 2147483648.0f, minx = 2147483648.0f, maxy = 0.0f, maxx = 0.0f;
  // The statistics are reset only once the picture has passed both checks.
  s.min = 2147483647;
  s.max = 0;
  if (view.PreviewChecked()) {
    // The preview spans three bitmap pixels per output unit: picW / scale * 3, rounded.
    view.PreviewBitmap().SetWidth(RoundInt32(Divide(s.picW, s.scale) * 3));
    view.PreviewBitmap().SetHeight(RoundInt32(Divide(s.picH, s.scale) * 3));
  }
  std::vector<std::string> ss;
  for (std::int32_t yy = 0; yy < s.picH; ++yy) {
    // Both the status and the repaint are sent before the row's pixels, so the repaint shows only
    // rows already written.
    if (yy % 50 == 0) view.SetStatusText("Writing row " + IntegerText(yy) + " of " + IntegerText(s.picH));
    if (yy % 5 == 0) view.RepaintPreview();
    for (std::int32_t i = 0; i < s.picW; ++i) {
      // Even rows run left to right and odd rows right to left, so the head moves in a serpentine
      // path.
      const std::int32_t xx = yy % 2 == 0 ? i : s.picW - 1 - i;
      // Storing to float32 is where a quotient too large for a float raises the overflow error.
      const float xval = StoreSingle(Divide(xx, s.scale) + s.Xoffset);
      const float yval = StoreSingle(Divide(yy, s.scale) + s.Yoffset);
      // Only the first byte of each pixel is read, whatever the bytes per pixel.
      std::int32_t laserVal = s.MyBytes[static_cast<std::size_t>((yy * s.picW + xx) * s.globalBPP)];
      laserVal = LevelsStretch(laserVal, s.startBlack, s.endWhite, LevelsRange(s.startBlack, s.endWhite));
      laserVal = static_cast<std::int32_t>(
          255 - (Round(static_cast<Real>((s.maxblack - s.minwhite) * laserVal) / 255) + s.minwhite));
      ss.push_back("G1 X" + RealText(xval, 8, 4, ".") + " Y" + RealText(yval, 8, 4, "."));
      ss.push_back("M03 S" + IntegerText(laserVal));
      const std::int32_t coll = view.IntensityChecked() ? 255 - laserVal : laserVal;
      if (view.PreviewChecked()) {
        // The pixel is placed from the stored float position minus the offset, not from the column
        // directly. Float rounding can therefore move it to a different bitmap pixel.
        view.PreviewBitmap().SetPixel(RoundInt32((static_cast<Real>(xval) - s.Xoffset) * 3),
                                      RoundInt32((static_cast<Real>(yval) - s.Yoffset) * 3),
                                      static_cast<TColor>(coll * 65793));
      }
      // The statistics update after the pixel's lines and preview point, so a later failing pixel
      // leaves the earlier pixels counted.
      if (laserVal < s.min) s.min = laserVal;
      if (laserVal > s.max) s.max = laserVal;
      if (xval > maxx) maxx = xval;
      if (yval > maxy) maxy = yval;
      if (xval < minx) minx = xval;
      if (yval < miny) miny = yval;
    }
  }
  view.SetStatusText("Generating GCODE file...");
  // The pixel lines enter the memo only after the whole raster succeeds. An error therefore leaves
  // just the header.
  memo.insert(memo.end(), ss.begin(), ss.end());
  memo.push_back("M03 S00");
  memo.push_back("M05");
  memo.push_back("G1 X0 Y0");
  view.SetStatusText("Done Writing; laser min " + IntegerText(s.min) + " , max " + IntegerText(s.max) + "; range " +
                     RealText(minx, 6, 2, ".") + ", " + RealText(miny, 6, 2, ".") + " to " + RealText(maxx, 6, 2, ".") +
                     ", " + RealText(maxy, 6, 2, "."));
}

template <typename Run>
Outcome Observe(const ConverterState& start_state, const FakeView& start, Run run) {
  // Each run gets its own copy of the state and the view, so both runs start from identical
  // inputs.
  ConverterState s = CopyState(start_state);
  FakeView view = start;
  Outcome out;
  try {
    // The run writes its text in a destructor, so out.text is filled even when Error escapes.
    run(s, view, out.text);
  } catch (const Error& e) {
    out.error = e.what();
  }
  out.events = view.events;
  out.repainted = view.repainted;
  out.bitmap = view.bitmap;
  out.min = s.min;
  out.max = s.max;
  return out;
}

TEST_F(GcodeGeneratorTest, AgreesWithTheLiteralReference) {
  // A fixed seed makes any failing run reproducible from the trace text.
  std::mt19937 random(20240611);
  auto pick = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const float scales[] = {10.0f, 640.0f / 60.0f, 2.5f, 0.37f, 3.0f, 1.0f, 67.0f, 1e-38f, -4.0f, 0.0f};
  for (int run = 0; run < 400; ++run) {
    // In a quarter of the runs one side is -1, 0 or 1, to cover empty and negative sizes.
    const std::int32_t width = pick(0, 3) == 0 ? pick(-1, 1) : pick(1, 14);
    const std::int32_t height = pick(0, 3) == 0 ? pick(-1, 1) : pick(1, 13);
    ConverterState s;
    s.picW = width;
    s.picH = height;
    s.globalBPP = pick(0, 3) == 0 ? 4 : 3;
    // The buffer matches max(width, 0) * max(height, 0) * bpp. A negative side therefore yields an
    // empty buffer, and the buffer check gives the verdict there.
    s.MyBytes.resize(static_cast<std::size_t>(std::max(width, 0) * std::max(height, 0) * s.globalBPP));
    // A quarter of the bytes are exactly 0 or 255, to cover the extremes of the levels stretch.
    for (auto& b : s.MyBytes) b = static_cast<std::uint8_t>(pick(0, 3) == 0 ? pick(0, 1) * 255 : pick(0, 255));
    // Scale 1e-38 produces overflow, scale 0 makes the preview and position divisions fail, and -4
    // gives negative positions.
    s.scale = scales[pick(0, std::size(scales) - 1)];
    s.Xoffset = pick(-100, 100);
    s.Yoffset = pick(-100, 100);
    s.startBlack = pick(0, 8) == 0 ? 0 : pick(1, 127);
    // In one run in nine the white point equals the black point, which forces the division-by-zero
    // error.
    s.endWhite = pick(0, 8) == 0 ? s.startBlack : pick(129, 255);
    s.minwhite = pick(0, 255);
    s.maxblack = pick(0, 255);
    FakeView start;
    start.preview = pick(0, 2) != 0;
    start.intensity = pick(0, 1) == 1;
    // A random starting size, partly filled with a marker colour, shows whether the preview resize
    // and plotting agree outside the plotted pixels.
    start.bitmap = Bitmap(pick(0, 60), pick(0, 60));
    start.bitmap.FillRect(0, 0, 30, 20, 0x123456);

    std::ostringstream input;
    input << "run " << run << ": " << width << " x " << height << " bpp " << s.globalBPP << " scale " << s.scale
          << " offsets " << s.Xoffset << ", " << s.Yoffset << " points " << s.startBlack << ", " << s.endWhite
          << " limits " << s.minwhite << ", " << s.maxblack << " preview " << start.preview << " intensity "
          << start.intensity;
    SCOPED_TRACE(input.str());

    const Outcome fast = Observe(s, start, [](ConverterState& st, FakeView& v, std::string& text) {
      ProgramDocument document;
      struct Keep {
        ProgramDocument& d;
        std::string& t;
        // The destructor also runs during unwinding, so the document text is recorded when
        // CreateGcode throws.
        ~Keep() { t = d.Text(); }
      } keep{document, text};
      // Appending the same marker the reference uses lets the refused case be compared as text.
      if (CreateGcode(st, document, v) == GcodeOutcome::kTooBig) document.AppendLine("(refused)");
    });
    const Outcome slow = Observe(s, start, [](ConverterState& st, FakeView& v, std::string& text) {
      // The memo starts with the same single line as a new ProgramDocument, so refusals and early
      // errors compare equal.
      std::vector<std::string> memo{"Memo1"};
      struct Keep {
        std::vector<std::string>& m;
        std::string& t;
        ~Keep() {
          for (const std::string& line : m) t += line + "\r\n";
        }
      } keep{memo, text};
      ReferenceCreate(st, memo, v);
    });
    EXPECT_EQ(fast.error, slow.error);
    EXPECT_EQ(fast.text, slow.text);
    EXPECT_EQ(fast.events, slow.events);
    EXPECT_EQ(fast.min, slow.min);
    EXPECT_EQ(fast.max, slow.max);
    EXPECT_TRUE(fast.bitmap == slow.bitmap);
    EXPECT_TRUE(fast.repainted == slow.repainted);
    // Stopping at the first failing run keeps its trace readable instead of repeating failures for
    // 400 runs.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace velmora
