/*
 * BuildLevelsGraph counts byte 0 of every pixel into s.tonals, scaled so the largest count is 100,
 * then draws bars, a frame and a gray ramp into a 300 x 61 bitmap. LevelsMouseMove stores a
 * column, and LevelsClick turns it into a black or white point and returns the caption.
 * ExpectedGraph restates the whole layout pixel by pixel, and SamePixels compares against it, so
 * each test states only the tone heights. A buffer that is empty or shorter than picW x picH x
 * globalBPP must throw, leave the graph and the statuses alone, and either zero or keep tonals as
 * each test shows.
 */
#include "levels_graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"
#include "converter_state.h"
#include "numeric.h"

namespace velmora {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Red sits in the lowest byte. It is no gray and neither black nor white, so any pixel the build
// leaves alone still reads red.
constexpr TColor kRed = 0x0000FF;

// A one-row picture of the given tone values. Bytes 1 and 2 differ from the
// tone so that reading the wrong byte shows.
ConverterState PictureOfTones(const std::vector<std::uint8_t>& tones) {
  // A default state, not the window start-up one. Byte 0 holds the tone, and bytes 1 and 2 wrap:
  // tone 200 gives byte 1 = 21 and byte 2 = 55.
  ConverterState s;
  s.picW = static_cast<std::int32_t>(tones.size());
  s.picH = 1;
  s.globalBPP = 3;
  for (std::uint8_t t : tones) {
    s.MyBytes.push_back(t);
    s.MyBytes.push_back(static_cast<std::uint8_t>(t + 77));
    s.MyBytes.push_back(static_cast<std::uint8_t>(255 - t));
  }
  return s;
}

// into is taken by value, so the caller's vector is unchanged. The appended copy is returned.
std::vector<std::uint8_t> Repeat(std::uint8_t tone, int count, std::vector<std::uint8_t> into = {}) {
  into.insert(into.end(), static_cast<std::size_t>(count), tone);
  return into;
}

// The graph as the layout describes it, drawn pixel by pixel over `before`.
Bitmap ExpectedGraph(const Bitmap& before, const std::array<std::int32_t, 256>& heights) {
  Bitmap g = before;
  // Rows 0..49 are cleared across all 300 columns. Row 50 keeps what it had, so the feet of
  // earlier bars survive.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 300; ++x) g.SetPixel(x, y, kWhite);
  for (int v = 0; v < 256; ++v) {
    // Integer halving. A bar runs from row 51 - k down to 50: height 100 gives rows 1..50, 33
    // gives k 16 and rows 35..50, and heights 0 and 1 draw nothing.
    const int k = heights[v] / 2;
    for (int y = 51 - k; y <= 50; ++y) g.SetPixel(v + 22, y, kBlack);
  }
  // The top and bottom lines span x 21..277. The side lines stop at row 59, so (278, 60) is never
  // painted.
  for (int x = 21; x <= 277; ++x) {
    g.SetPixel(x, 52, kBlack);
    g.SetPixel(x, 60, kBlack);
  }
  for (int y = 52; y <= 59; ++y) {
    g.SetPixel(21, y, kBlack);
    g.SetPixel(278, y, kBlack);
  }
  // Column v + 22 holds Gray(v) in rows 53..59, under the tone's bar. Row 51 is a gap that is
  // never drawn.
  for (int v = 0; v < 256; ++v)
    for (int y = 53; y <= 59; ++y) g.SetPixel(v + 22, y, Gray(v));
  return g;
}

// The check stops at the first differing pixel and prints both colours in hex, so a failure names
// one place.
testing::AssertionResult SamePixels(const Bitmap& got, const Bitmap& want) {
  if (got.Width() != want.Width() || got.Height() != want.Height())
    return testing::AssertionFailure() << "size " << got.Width() << "x" << got.Height() << ", want " << want.Width()
                                       << "x" << want.Height();
  for (int y = 0; y < want.Height(); ++y)
    for (int x = 0; x < want.Width(); ++x)
      if (got.Pixel(x, y) != want.Pixel(x, y))
        return testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex << got.Pixel(x, y)
                                           << ", want " << want.Pixel(x, y);
  return testing::AssertionSuccess();
}

class LevelsGraphTest : public testing::Test {
 protected:
  void Build(ConverterState& s) {
    // Status texts are recorded in order.
    BuildLevelsGraph(s, graph_, [this](const std::string& text) { statuses_.push_back(text); });
  }

  // The size the layout assumes.
  Bitmap graph_{300, 61};
  std::vector<std::string> statuses_;
};

TEST_F(LevelsGraphTest, OneTonePicture) {
  for (int v : {0, 1, 128, 254, 255}) {
    SCOPED_TRACE(v);
    graph_ = Bitmap(300, 61);
    statuses_.clear();
    ConverterState s = PictureOfTones(Repeat(static_cast<std::uint8_t>(v), 12));
    // The 12 pixels are laid out as 4 x 3, so the count must cover picW x picH rather than one
    // row.
    s.picW = 4;
    s.picH = 3;
    Build(s);

    std::array<std::int32_t, 256> heights{};
    heights[static_cast<std::size_t>(v)] = 100;
    EXPECT_EQ(s.tonals, heights);
    EXPECT_TRUE(SamePixels(graph_, ExpectedGraph(Bitmap(300, 61), heights)));
    EXPECT_EQ(graph_.Pixel(v + 22, 0), kWhite);  // k = 50 reaches row 1, not row 0
    EXPECT_EQ(graph_.Pixel(v + 22, 1), kBlack);
    EXPECT_EQ(statuses_, std::vector<std::string>{"Graph built"});
  }
}

TEST_F(LevelsGraphTest, ThreeTensAndOneTwoHundred) {
  // Counts are 3 and 1, and 1 x 100 / 3 = 33.33 gives 33.
  ConverterState s = PictureOfTones({10, 200, 10, 10});
  s.picW = 2;
  s.picH = 2;
  Build(s);

  std::array<std::int32_t, 256> heights{};
  heights[10] = 100;
  heights[200] = 33;  // 33.33
  EXPECT_EQ(s.tonals, heights);
  EXPECT_TRUE(SamePixels(graph_, ExpectedGraph(Bitmap(300, 61), heights)));
  // Bars of 50 and 16 pixels.
  EXPECT_EQ(graph_.Pixel(32, 1), kBlack);
  EXPECT_EQ(graph_.Pixel(222, 35), kBlack);
  EXPECT_EQ(graph_.Pixel(222, 34), kWhite);
}

TEST_F(LevelsGraphTest, HeightsRoundTiesToEvenAndLowBarsPaintLittle) {
  struct Row {
    std::uint8_t tone;
    int count;   // of a largest count of 200
    int height;  // Round(count * 100 / 200)
  };
  // Tone 0's count of 200 is the largest. Ties round to even: 5 gives 2.5 and then 2, while 7
  // gives 3.5 and then 4.
  const Row rows[] = {
      {0, 200, 100}, {1, 1, 0},                        // 0.5
      {2, 3, 2},                                       // 1.5
      {3, 5, 2},                                       // 2.5
      {4, 2, 1},     {5, 4, 2}, {6, 6, 3}, {7, 7, 4},  // 3.5
      {8, 199, 100},                                   // 99.5
      {9, 197, 98},                                    // 98.5
  };
  std::vector<std::uint8_t> tones;
  for (const Row& row : rows) tones = Repeat(row.tone, row.count, tones);
  // picW is the total of the counts, 624, with picH 1.
  ConverterState s = PictureOfTones(tones);
  Build(s);

  std::array<std::int32_t, 256> heights{};
  for (const Row& row : rows) {
    EXPECT_EQ(s.tonals[row.tone], row.height) << "tone " << int{row.tone};
    heights[row.tone] = row.height;
  }
  EXPECT_EQ(s.tonals, heights);
  EXPECT_TRUE(SamePixels(graph_, ExpectedGraph(Bitmap(300, 61), heights)));
  // Heights 0 and 1 paint nothing; 2 and 3 paint the foot pixel only; 4 paints two.
  for (int tone : {1, 4}) EXPECT_EQ(graph_.Pixel(tone + 22, 50), kWhite) << tone;
  for (int tone : {2, 3, 5, 6}) {
    EXPECT_EQ(graph_.Pixel(tone + 22, 50), kBlack) << tone;
    EXPECT_EQ(graph_.Pixel(tone + 22, 49), kWhite) << tone;
  }
  EXPECT_EQ(graph_.Pixel(7 + 22, 49), kBlack);
  EXPECT_EQ(graph_.Pixel(7 + 22, 48), kWhite);
}

TEST_F(LevelsGraphTest, SecondBuildClearsBarsButKeepsFeet) {
  ConverterState s = PictureOfTones({10, 200, 10, 10});
  Build(s);
  const Bitmap after_first = graph_;

  // The second picture gives tone 200 height 1 (no pixel) and tone 10 none.
  std::vector<std::uint8_t> tones = Repeat(50, 150);
  tones.push_back(200);
  ConverterState second = PictureOfTones(tones);
  // graph_ still holds the first build's bars.
  Build(second);

  std::array<std::int32_t, 256> heights{};
  heights[50] = 100;
  heights[200] = 1;  // 0.67
  EXPECT_EQ(second.tonals, heights);
  EXPECT_TRUE(SamePixels(graph_, ExpectedGraph(after_first, heights)));
  // Rows 0..49 were cleared but row 50 was not, so the old feet at x 32 and 222 stay black.
  EXPECT_EQ(graph_.Pixel(32, 50), kBlack);
  EXPECT_EQ(graph_.Pixel(222, 50), kBlack);
  EXPECT_EQ(graph_.Pixel(32, 49), kWhite);
  EXPECT_EQ(graph_.Pixel(222, 49), kWhite);
  // Tone 50 gets a full bar at x 72.
  EXPECT_EQ(graph_.Pixel(72, 1), kBlack);
}

TEST_F(LevelsGraphTest, PaintsOnlyItsOwnPixels) {
  // Filling with red makes every pixel the build leaves alone visible.
  graph_.FillRect(0, 0, 300, 61, kRed);
  const Bitmap before = graph_;
  ConverterState s = PictureOfTones({7});
  Build(s);

  std::array<std::int32_t, 256> heights{};
  heights[7] = 100;
  EXPECT_TRUE(SamePixels(graph_, ExpectedGraph(before, heights)));
  EXPECT_EQ(graph_.Pixel(0, 50), kRed);    // row 50 is never cleared
  EXPECT_EQ(graph_.Pixel(100, 51), kRed);  // the gap is never drawn
  EXPECT_EQ(graph_.Pixel(278, 60), kRed);  // the frame's unpainted corner
  // Clearing reaches column 299, past the ramp's last column 277.
  EXPECT_EQ(graph_.Pixel(299, 0), kWhite);
}

TEST_F(LevelsGraphTest, FrameAndRamp) {
  ConverterState s = PictureOfTones({0});
  Build(s);
  struct Row {
    int x, y;
    TColor color;
  };
  // Frame corners, the pixels just outside it, and ramp samples: (23, 56) is Gray(1) and (150, 56)
  // is Gray(128).
  const Row rows[] = {
      {21, 52, kBlack},  {277, 52, kBlack}, {278, 52, kBlack},  {279, 52, kWhite},   {20, 52, kWhite},
      {21, 60, kBlack},  {277, 60, kBlack}, {278, 60, kWhite},  {21, 59, kBlack},    {278, 59, kBlack},
      {22, 53, Gray(0)}, {22, 59, Gray(0)}, {23, 56, 0x010101}, {150, 56, 0x808080}, {277, 53, 0xFFFFFF},
      {277, 59, kWhite}, {150, 51, kWhite}, {150, 52, kBlack},  {150, 60, kBlack},
  };
  for (const Row& row : rows) EXPECT_EQ(graph_.Pixel(row.x, row.y), row.color) << "(" << row.x << ", " << row.y << ")";
}

TEST_F(LevelsGraphTest, EmptyBufferFailsAndChangesNothing) {
  ConverterState loaded = PictureOfTones({10, 200, 10, 10});
  Build(loaded);
  const Bitmap before = graph_;
  statuses_.clear();

  struct Row {
    int w, h;
  };
  // A zero on either side means there are no pixels to count.
  for (const Row& row : {Row{0, 0}, Row{4, 0}, Row{0, 4}}) {
    SCOPED_TRACE(testing::Message() << row.w << "x" << row.h);
    ConverterState s;
    s.picW = row.w;
    s.picH = row.h;
    s.globalBPP = 3;
    // tonals is preset to the loaded counts yet must come back all zero. The counts are cleared
    // before the failure, while the graph and the statuses stay untouched.
    s.tonals = loaded.tonals;
    EXPECT_THAT([&] { Build(s); }, ThrowsMessage<Error>(StrEq("Invalid floating point operation"))) << "no error";
    EXPECT_EQ(s.tonals, (std::array<std::int32_t, 256>{}));
    EXPECT_TRUE(SamePixels(graph_, before));
    EXPECT_TRUE(statuses_.empty());
  }
}

TEST_F(LevelsGraphTest, HalfLoadedBufferFailsBeforeAnyChange) {
  ConverterState loaded = PictureOfTones({10, 200, 10, 10});
  Build(loaded);
  const Bitmap before = graph_;
  statuses_.clear();

  ConverterState s = PictureOfTones({1, 2, 3});
  // The buffer holds 9 bytes against the 921600 that 640 x 480 needs.
  s.picW = 640;
  s.picH = 480;
  s.tonals = loaded.tonals;
  EXPECT_THAT([&] { Build(s); }, ThrowsMessage<Error>(StrEq("The picture is not fully loaded; please load it again")));
  // Unlike the empty case, the old counts are kept here.
  EXPECT_EQ(s.tonals, loaded.tonals);
  EXPECT_TRUE(SamePixels(graph_, before));
  EXPECT_TRUE(statuses_.empty());
}

TEST_F(LevelsGraphTest, LargeOneTonePictureCountsBeyondInt32Products) {
  // 25 000 000 pixels: count * 100 leaves the int32 range. One byte per pixel
  // keeps the buffer at 25 MB.
  ConverterState s;
  // Here 25 000 000 x 100 = 2.5e9 exceeds 2147483647.
  s.picW = 5000;
  s.picH = 5000;
  // With one byte per pixel, the tone is byte 0 of each single-byte pixel.
  s.globalBPP = 1;
  s.MyBytes.assign(25'000'000, 99);
  Build(s);
  std::array<std::int32_t, 256> heights{};
  heights[99] = 100;
  EXPECT_EQ(s.tonals, heights);
  EXPECT_EQ(graph_.Pixel(99 + 22, 1), kBlack);
}

TEST(LevelsPicking, StrictComparisons) {
  // Every click starts from the points (50, 200), so a column that changes
  // nothing is told apart from one that sets 0 or 255.
  struct Row {
    std::int32_t mx;
    std::int32_t black, white;
  };
  // Column mx shows tone mx - 22. A value 22 < mx < 150 sets startBlack (100 gives 78), and 150 <
  // mx < 277 sets endWhite (230 gives 208). Columns 22, 150, 277 and any outside change nothing,
  // so 0 and 255 are never picked.
  const Row rows[] = {
      {0, 50, 200},   {-3, 50, 200},   {21, 50, 200},  {22, 50, 200},  {23, 1, 200},
      {100, 78, 200}, {149, 127, 200}, {150, 50, 200}, {151, 50, 129}, {230, 50, 208},
      {276, 50, 254}, {277, 50, 200},  {278, 50, 200}, {299, 50, 200}, {5000, 50, 200},
  };
  for (const Row& row : rows) {
    ConverterState s;
    s.startBlack = 50;
    s.endWhite = 200;
    LevelsMouseMove(s, row.mx);
    EXPECT_EQ(s.mx, row.mx);
    // A caption is returned on every click, even one that changes nothing.
    const std::string caption = LevelsClick(s);
    EXPECT_EQ(s.startBlack, row.black) << "mx " << row.mx;
    EXPECT_EQ(s.endWhite, row.white) << "mx " << row.mx;
    EXPECT_EQ(caption, "Min: " + std::to_string(row.black) + " ; Max: " + std::to_string(row.white) +
                           " (Click on graph to pick values)")
        << "mx " << row.mx;
  }
}

TEST(LevelsPicking, ClickBeforeAnyMoveAndRepeatedClicks) {
  ConverterState s = NewWindowState();
  // The start-up points are 0 and 255. A click before any move leaves them as they are.
  EXPECT_EQ(LevelsClick(s), "Min: 0 ; Max: 255 (Click on graph to pick values)");

  LevelsMouseMove(s, 40);
  // Column 40 gives 40 - 22 = 18.
  EXPECT_EQ(LevelsClick(s), "Min: 18 ; Max: 255 (Click on graph to pick values)");
  LevelsMouseMove(s, 230);
  EXPECT_EQ(LevelsClick(s), "Min: 18 ; Max: 208 (Click on graph to pick values)");
  LevelsMouseMove(s, 150);  // changes neither point; the caption is still given
  EXPECT_EQ(LevelsClick(s), "Min: 18 ; Max: 208 (Click on graph to pick values)");
  EXPECT_EQ(s.startBlack, 18);
  EXPECT_EQ(s.endWhite, 208);
}

}  // namespace
}  // namespace velmora
