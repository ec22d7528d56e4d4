// The job's origin, its anchors and its frame, as pure functions.
#include "job_origin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

// 40 x 30 mm burned at X 10..50, Y 20..50 in the program.
constexpr BurnRect kBurn{10, 20, 50, 50};

// Every anchor: its name, its point, the offset line that puts it at the
// laser, and where the burn lies when the laser stands at (100, 80).
TEST(JobOrigin, EveryAnchor) {
  struct Row {
    Anchor anchor;
    const char* name;
    Point point;
    const char* line;
    BurnRect onMachine;
  };
  const Row rows[] = {
      {Anchor::kTopLeft, "top-left", {10, 50}, "G10L20P1X10Y50", {100, 50, 140, 80}},
      {Anchor::kTop, "top", {30, 50}, "G10L20P1X30Y50", {80, 50, 120, 80}},
      {Anchor::kTopRight, "top-right", {50, 50}, "G10L20P1X50Y50", {60, 50, 100, 80}},
      {Anchor::kLeft, "left", {10, 35}, "G10L20P1X10Y35", {100, 65, 140, 95}},
      {Anchor::kCentre, "centre", {30, 35}, "G10L20P1X30Y35", {80, 65, 120, 95}},
      {Anchor::kRight, "right", {50, 35}, "G10L20P1X50Y35", {60, 65, 100, 95}},
      {Anchor::kBottomLeft, "bottom-left", {10, 20}, "G10L20P1X10Y20", {100, 80, 140, 110}},
      {Anchor::kBottom, "bottom", {30, 20}, "G10L20P1X30Y20", {80, 80, 120, 110}},
      {Anchor::kBottomRight, "bottom-right", {50, 20}, "G10L20P1X50Y20", {60, 80, 100, 110}},
  };
  ASSERT_EQ(std::size(rows), kAnchors.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(kAnchors[i], row.anchor);
    EXPECT_EQ(AnchorName(row.anchor), row.name);
    EXPECT_EQ(AnchorNamed(row.name), row.anchor);
    EXPECT_EQ(AnchorPoint(kBurn, row.anchor), row.point);
    const JobPlacement here{JobOrigin::kCurrentPosition, row.anchor};
    EXPECT_EQ(OriginLine(here, kBurn), row.line);
    // The work offset as it stood does not matter: the laser decides.
    EXPECT_EQ(MachineRect(here, kBurn, {100, 80}, {-7, 3}), row.onMachine);
    // Absolute ignores the anchor: no line, the burn shifted by the work offset.
    const JobPlacement absolute{JobOrigin::kAbsolute, row.anchor};
    EXPECT_EQ(OriginLine(absolute, kBurn), "");
    EXPECT_EQ(MachineRect(absolute, kBurn, {100, 80}, {-7, 3}), (BurnRect{3, 23, 43, 53}));
  }
}

TEST(JobOrigin, Names) {
  EXPECT_EQ(AnchorNamed("center"), Anchor::kCentre);
  for (const char* bad : {"", "middle", "Centre", "top left", "topleft"})
    EXPECT_EQ(AnchorNamed(bad), std::nullopt) << bad;
  EXPECT_EQ(OriginNamed("absolute"), JobOrigin::kAbsolute);
  EXPECT_EQ(OriginNamed("current"), JobOrigin::kCurrentPosition);
  EXPECT_EQ(OriginNamed("here"), std::nullopt);
  EXPECT_EQ(OriginName(JobOrigin::kCurrentPosition), "current");
}

// Decimals of the program's own kind: 3 at most, trailing zeros dropped.
TEST(JobOrigin, OddSizes) {
  const BurnRect odd{5, 0.05, 5.4, 0.25};
  EXPECT_EQ(OriginLine({JobOrigin::kCurrentPosition, Anchor::kCentre}, odd), "G10L20P1X5.2Y0.15");
  const BurnRect thirds{0, 0, 1.0 / 3, 2.0 / 3};
  EXPECT_EQ(OriginLine({JobOrigin::kCurrentPosition, Anchor::kTopRight}, thirds), "G10L20P1X0.333Y0.667");
}

// The frame is the burn rectangle only, ends where the job starts, and lights
// the laser only when asked.
TEST(JobOrigin, Frame) {
  struct Row {
    const char* name;
    FrameRequest request;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"absolute, laser off, ends at the job's first point",
       {{JobOrigin::kAbsolute, Anchor::kCentre}, kBurn, Point{7, 49.95}, 0, 0},
       {"G21", "G90", "M5", "G0X10Y20", "G0X50Y20", "G0X50Y50", "G0X10Y50", "G0X10Y20", "G0X7Y49.95"}},
      {"absolute without a first point: ends at the first corner",
       {{JobOrigin::kAbsolute, Anchor::kTopLeft}, kBurn, std::nullopt, 0, 0},
       {"G21", "G90", "M5", "G0X10Y20", "G0X50Y20", "G0X50Y50", "G0X10Y50", "G0X10Y20"}},
      {"current position, centre: back to the laser's place",
       {{JobOrigin::kCurrentPosition, Anchor::kCentre}, kBurn, Point{7, 49.95}, 0, 0},
       {"G21", "G90", "M5", "G10L20P1X30Y35", "G0X10Y20", "G0X50Y20", "G0X50Y50", "G0X10Y50", "G0X10Y20", "G0X30Y35"}},
      {"current position, bottom-left: the anchor is the first corner",
       {{JobOrigin::kCurrentPosition, Anchor::kBottomLeft}, kBurn, std::nullopt, 0, 0},
       {"G21", "G90", "M5", "G10L20P1X10Y20", "G0X10Y20", "G0X50Y20", "G0X50Y50", "G0X10Y50", "G0X10Y20"}},
      {"low power",
       {{JobOrigin::kAbsolute, Anchor::kCentre}, kBurn, std::nullopt, 10, 3000},
       {"G21", "G90", "M5", "G0X10Y20", "F3000", "M3S10", "G1X50Y20", "G1X50Y50", "G1X10Y50", "G1X10Y20", "M5"}},
  };
  for (const Row& row : rows) EXPECT_EQ(FrameLines(row.request), row.lines) << row.name;
}

TEST(JobOrigin, FramePowerCap) {
  struct Row {
    double fullPower;
    double cap;
  };
  for (const Row& row : {Row{1000, 50}, Row{255, 12}, Row{100, 5}, Row{10, 1}, Row{1, 1}})
    EXPECT_EQ(FramePowerCap(row.fullPower), row.cap) << row.fullPower;
}

}  // namespace
}  // namespace velmora
