// The material test program: its exact bytes, GRBL 1.1h's parser over it,
// and a replay that finds each square where the grid puts it, filled at its
// power and speed, with only the labels' strokes besides.
#include "material_test.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "grbl_test_support.h"

namespace velmora {
namespace {

// The lines of a 2 x 2 grid: powers 10 and 100 %, speeds 500 and 3000 mm/min,
// squares filled by lines 1 mm apart.
constexpr const char* kTinyGrid = R"((Velmora material test for GRBL laser mode)
(powers 10 to 100 % of S1000 in 2 columns, left to right)
(speeds 500 to 3000 mm/min in 2 rows, bottom to top)
(squares 5 mm, 1 mm apart, filled by lines 1 mm apart, M4 dynamic power)
(labels at 20 % power and 1000 mm/min; burns X 0 to 19.1, Y 0 to 14.5 mm)
(machine: max rate 6000 mm/min, acceleration 1000 mm/s2)
(estimated time about 15 s)
G21
G90
F3000
M4S0
G0X8.1Y0.5
G1X13.1S100F500
G0Y1.5
G1X8.1
G0Y2.5
G1X13.1
G0Y3.5
G1X8.1
G0Y4.5
G1X13.1
G0X14.1Y0.5
G1X19.1S1000
G0Y1.5
G1X14.1
G0Y2.5
G1X19.1
G0Y3.5
G1X14.1
G0Y4.5
G1X19.1
G0X8.1Y6.5
G1X13.1S100F3000
G0Y7.5
G1X8.1
G0Y8.5
G1X13.1
G0Y9.5
G1X8.1
G0Y10.5
G1X13.1
G0X14.1Y6.5
G1X19.1S1000
G0Y7.5
G1X14.1
G0Y8.5
G1X19.1
G0Y9.5
G1X14.1
G0Y10.5
G1X19.1
G0X10.3Y12.5
G1Y14.5S200F1000
G0X10.9Y12.5
G1X12.1
G1Y14.5
G1X10.9
G1Y12.5
G0X15.4
G1Y14.5
G0X16Y12.5
G1X17.2
G1Y14.5
G1X16
G1Y12.5
G0X17.8
G1X19
G1Y14.5
G1X17.8
G1Y12.5
G0X3Y3.5
G1X1.8
G1Y2.5
G1X3
G1Y1.5
G1X1.8
G0X3.6
G1X4.8
G1Y3.5
G1X3.6
G1Y1.5
G0X5.4
G1X6.6
G1Y3.5
G1X5.4
G1Y1.5
G0X0Y9.5
G1X1.2
G1Y7.5
G1X0
G0Y8.5
G1X1.2
G0X1.8Y7.5
G1X3
G1Y9.5
G1X1.8
G1Y7.5
G0X3.6
G1X4.8
G1Y9.5
G1X3.6
G1Y7.5
G0X5.4
G1X6.6
G1Y9.5
G1X5.4
G1Y7.5
M5
G0X0Y0
)";

// The grid of kTinyGrid: two powers and two speeds with 1 mm fill lines. Cell and gap keep their
// defaults, which kTinyGrid expects to give 5 mm squares 1 mm apart.
MaterialTestGrid Tiny() {
  MaterialTestGrid grid;
  grid.powers = {10, 100};
  grid.speeds = {500, 3000};
  grid.interval = 1;
  return grid;
}

// Byte for byte, comment lines included. Width and height are the burn's extent that the fifth
// comment line states: X 0 to 19.1, Y 0 to 14.5.
TEST(MaterialTest, TinyGridExactly) {
  const MaterialTestProgram program = MaterialTest(Tiny(), GrblSettings{});
  EXPECT_EQ(program.document.Text(), kTinyGrid);
  EXPECT_EQ(program.estimate, "about 15 s");
  EXPECT_EQ(program.width, 19.1);
  EXPECT_EQ(program.height, 14.5);
}

// What the machine's settings change in the tiny grid: line number (from 1)
// and its text; the other lines as above, except the S of the squares.
TEST(MaterialTest, SettingsChangeTheirLines) {
  // `lines` pairs a 1-based line number with its expected text. Only those lines are checked for a
  // case.
  struct Case {
    const char* name;
    GrblSettings settings;
    std::vector<std::pair<std::size_t, std::string>> lines;
  };
  GrblSettings sMax255;
  sMax255.sMax = 255;
  GrblSettings air;
  air.airAssist = true;
  GrblSettings constant;
  constant.constantPower = true;  // the test always burns with M4
  GrblSettings machine;
  machine.maxRate = {12000, 8000};
  machine.acceleration = {500, 500};
  // S is a rounded percent of sMax. With sMax 255, 10 % gives (5100 + 100) / 200 = 26, and 20 %
  // gives (10200 + 100) / 200 = 51, the labels' S. In the air case, the added comment and M8 push
  // later lines down by one, then by two, so the tiny grid's M5 and G0X0Y0 land at 110 and 112
  // with M9 between them.
  const std::vector<Case> cases = {
      {"S max 255",
       sMax255,
       {{2, "(powers 10 to 100 % of S255 in 2 columns, left to right)"},
        {13, "G1X13.1S26F500"},
        {23, "G1X19.1S255"},
        {53, "G1Y14.5S51F1000"}}},
      {"air assist",
       air,
       {{7, "(air assist: M8 at the start, M9 at the end)"},
        {12, "M4S0"},
        {13, "M8"},
        {110, "M5"},
        {111, "M9"},
        {112, "G0X0Y0"}}},
      {"constant power", constant, {{11, "M4S0"}}},
      {"machine",
       machine,
       {{6, "(machine: max rate 12000/8000 mm/min, acceleration 500 mm/s2)"}, {7, "(estimated time about 17 s)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = MaterialTest(Tiny(), c.settings).document.Text();
    std::vector<std::string> lines;
    // Splits on LF; `start` moves past each LF.
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    for (const auto& [number, line] : c.lines) {
      // Stops the case before indexing past the last line.
      ASSERT_LE(number, lines.size());
      EXPECT_EQ(lines[number - 1], line) << "line " << number;
    }
  }
}

TEST(MaterialTest, Steps) {
  struct Case {
    const char* text;
    SliderRange range;
    std::optional<std::vector<int>> steps;
  };
  std::vector<int> oneTo20;
  for (int k = 1; k <= 20; ++k) oneTo20.push_back(k);
  // The cases show the rules. Text is START:END:STEP or one value, whole digits only (no sign, no
  // point, nothing empty). Values run from START up to END, and END need not fall on a step
  // ("10:95:20" ends at 90). START must not exceed END, STEP must be above 0, and values must lie
  // in the range. At most 20 values are allowed, so "1:21:1" fails and "1:100000:5000" gives
  // exactly 20. A number too big for int, as in the 99999999999 case, also gives nullopt.
  const std::vector<Case> cases = {
      {"10:100:10", kMaterialTestPower, std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
      {"500:3000:500", kMaterialTestSpeed, std::vector<int>{500, 1000, 1500, 2000, 2500, 3000}},
      {"10:95:20", kMaterialTestPower, std::vector<int>{10, 30, 50, 70, 90}},  // the end off the steps
      {"50", kMaterialTestPower, std::vector<int>{50}},
      {"50:50:7", kMaterialTestPower, std::vector<int>{50}},
      {"1:20:1", kMaterialTestPower, oneTo20},  // the most values
      {"1:21:1", kMaterialTestPower, std::nullopt},
      {"0:100:10", kMaterialTestPower, std::nullopt},
      {"10:101:10", kMaterialTestPower, std::nullopt},
      {"100:10:10", kMaterialTestPower, std::nullopt},
      {"10:100:0", kMaterialTestPower, std::nullopt},
      {"10:100", kMaterialTestPower, std::nullopt},
      {"10:100:10:1", kMaterialTestPower, std::nullopt},
      {"-10:100:10", kMaterialTestPower, std::nullopt},
      {"+10:100:10", kMaterialTestPower, std::nullopt},
      {"10.5:100:10", kMaterialTestPower, std::nullopt},
      {"", kMaterialTestPower, std::nullopt},
      {"10::10", kMaterialTestPower, std::nullopt},
      {"99999999999:1:1", kMaterialTestSpeed, std::nullopt},
      {"1:100000:5000", kMaterialTestSpeed,
       std::vector<int>{1,     5001,  10001, 15001, 20001, 25001, 30001, 35001, 40001, 45001,
                        50001, 55001, 60001, 65001, 70001, 75001, 80001, 85001, 90001, 95001}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MaterialTestSteps(c.text, c.range), c.steps);
  }
}

// The choices as both faces take them: the values, or what the choice takes
// (after its name) and nothing changed.
TEST(MaterialTest, TakeChoice) {
  // `problem` is the text TakeMaterialTestChoice must return. A text starting with a quote gets
  // the long powers or speeds message put in front at 1000.
  struct Case {
    MaterialTestChoice choice;
    const char* text;
    const char* problem;  // "": taken
  };
  const std::string powers =
      "must be START:END:STEP or one value, whole numbers from 1 to 100 (START up to END), at most 20 values, such as "
      "10:100:10, got ";
  const std::string speeds =
      "must be START:END:STEP or one value, whole numbers from 1 to 100000 (START up to END), at most 20 values, such "
      "as 500:3000:500, got ";
  const Case cases[] = {
      {MaterialTestChoice::kPowers, "20:60:20", ""},
      {MaterialTestChoice::kPowers, "1:100:1", "\"1:100:1\""},
      {MaterialTestChoice::kPowers, " 10", "\" 10\""},
      {MaterialTestChoice::kSpeeds, "800", ""},
      {MaterialTestChoice::kSpeeds, "0:500:100", "\"0:500:100\""},
      {MaterialTestChoice::kCell, "7.5", ""},
      {MaterialTestChoice::kCell, "50.001", "must be a number of mm from 5 to 50, got \"50.001\""},
      // The range against the digits as typed: these round to 50 and to 5 as doubles.
      {MaterialTestChoice::kCell, "50.0000000000000000001",
       "must be a number of mm from 5 to 50, got \"50.0000000000000000001\""},
      {MaterialTestChoice::kCell, "4.99999999999999999999",
       "must be a number of mm from 5 to 50, got \"4.99999999999999999999\""},
      {MaterialTestChoice::kInterval, "0.00999999999999999999999",
       "must be a number of mm from 0.01 to 1, got \"0.00999999999999999999999\""},
      {MaterialTestChoice::kGap, "0", ""},
      {MaterialTestChoice::kGap, "", "must be a number of mm from 0 to 20, got \"\""},
      {MaterialTestChoice::kInterval, "0.01", ""},
      {MaterialTestChoice::kInterval, "1e-1", "must be a number of mm from 0.01 to 1, got \"1e-1\""},
      {MaterialTestChoice::kSMax, "255", ""},
      {MaterialTestChoice::kSMax, "+255", "must be a whole number from 1 to 100000, got \"+255\""},
      {MaterialTestChoice::kSMax, "100001", "must be a whole number from 1 to 100000, got \"100001\""},
  };
  // The grid and settings start fresh for each case, so a failed case cannot leave changes for the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MaterialTestGrid grid = Tiny();
    GrblSettings settings;
    const std::string problem = TakeMaterialTestChoice(c.choice, c.text, grid, settings);
    std::string expected = c.problem;
    if (!expected.empty() && expected.front() == '"')
      expected = (c.choice == MaterialTestChoice::kPowers ? powers : speeds) + expected;
    EXPECT_EQ(problem, expected);
    // Only a taken choice may change its own field, to the value parsed from its text; for example
    // "20:60:20" becomes 20, 40, 60. A refused choice must leave everything as Tiny() gives it.
    MaterialTestGrid unchanged = Tiny();
    if (problem.empty()) {
      switch (c.choice) {
        case MaterialTestChoice::kPowers: unchanged.powers = {20, 40, 60}; break;
        case MaterialTestChoice::kSpeeds: unchanged.speeds = {800}; break;
        case MaterialTestChoice::kCell: unchanged.cell = 7.5; break;
        case MaterialTestChoice::kGap: unchanged.gap = 0; break;
        case MaterialTestChoice::kInterval: unchanged.interval = 0.01; break;
        case MaterialTestChoice::kSMax: break;
      }
    }
    EXPECT_EQ(grid.powers, unchanged.powers);
    EXPECT_EQ(grid.speeds, unchanged.speeds);
    EXPECT_EQ(grid.cell, unchanged.cell);
    EXPECT_EQ(grid.gap, unchanged.gap);
    EXPECT_EQ(grid.interval, unchanged.interval);
    // sMax changes only when the kSMax choice was taken; otherwise it keeps GrblSettings' default.
    EXPECT_EQ(settings.sMax, problem.empty() && c.choice == MaterialTestChoice::kSMax ? 255 : GrblSettings{}.sMax);
  }
}

// A burning move of a replayed program.
struct Burn {
  double x0, y0, x1, y1;
  std::int64_t s;
  double feed;
};

// The G1 moves with the laser on (M3 or M4, S above 0) of `program`, as a
// laser-mode GRBL runs it: G0 never burns.
std::vector<Burn> Burns(const std::string& program) {
  std::vector<Burn> burns;
  double x = 0, y = 0, feed = 0;
  int motion = 0;
  bool laser = false;
  std::int64_t s = 0;
  std::size_t start = 0;
  while (start < program.size()) {
    const std::size_t end = program.find('\n', start);
    const std::string line = program.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("(")) continue;
    std::map<char, double> words;
    for (std::size_t i = 0; i < line.size();) {
      const char letter = line[i++];
      double value = 0;
      const auto [stop, ec] = std::from_chars(line.data() + i, line.data() + line.size(), value);
      // EXPECT, not ASSERT: a bad word is reported and the scan goes on.
      EXPECT_EQ(ec, std::errc()) << line;
      i = static_cast<std::size_t>(stop - line.data());
      // Only G0/G1 and M3/M4/M5 change state; other G and M codes, such as G21, G90, M8 and M9,
      // are dropped rather than stored as words.
      if (letter == 'G' && (value == 0 || value == 1))
        motion = static_cast<int>(value);
      else if (letter == 'M' && (value == 3 || value == 4))
        laser = true;
      else if (letter == 'M' && value == 5)
        laser = false;
      else if (letter != 'G' && letter != 'M')
        words[letter] = value;
    }
    if (words.count('S')) s = std::llround(words['S']);
    if (words.count('F')) feed = words['F'];
    const double nx = words.count('X') ? words['X'] : x, ny = words.count('Y') ? words['Y'] : y;
    // A line that names X or Y without changing either is no move and records no burn.
    if ((nx != x || ny != y) && motion == 1 && laser && s > 0) burns.push_back({x, y, nx, ny, s, feed});
    x = nx;
    y = ny;
  }
  return burns;
}

struct GridCase {
  const char* name;
  MaterialTestGrid grid;
  GrblSettings settings;
};

std::vector<GridCase> Grids() {
  MaterialTestGrid standard;
  standard.powers = *MaterialTestSteps("10:100:10", kMaterialTestPower);
  standard.speeds = *MaterialTestSteps("500:3000:500", kMaterialTestSpeed);
  MaterialTestGrid odd;
  odd.powers = {7, 33, 99};
  odd.speeds = {120, 45000};
  odd.cell = 7.5;
  odd.gap = 0;
  odd.interval = 0.25;
  GrblSettings sMax255;
  sMax255.sMax = 255;
  MaterialTestGrid one;
  one.powers = {100};
  one.speeds = {1};
  one.cell = 50;
  one.gap = 20;
  one.interval = 0.3;  // 166 lines, 0.1 mm left over, half of it below the first
  return {{"default 10 x 6", standard, GrblSettings{}},
          {"3 x 2, no gap, S max 255", odd, sMax255},
          {"one square", one, GrblSettings{}}};
}

// Three decimals, as the program writes its coordinates. Gvalidate also checks that every line
// gets exactly one "ok".
TEST(MaterialTest, ParserTakesEveryLine) {
  for (const GridCase& c : Grids()) {
    SCOPED_TRACE(c.name);
    const std::string text = MaterialTest(c.grid, c.settings).document.Text();
    EXPECT_EQ(grbl_test::LineRuleBreach(text, 3), "");
    EXPECT_EQ(grbl_test::Gvalidate(text), "");
  }
}

// Each square: lines of its power and speed, the whole width of its cell,
// `interval` apart, filling it; everything else burned is a label stroke, at
// the labels' power and speed, outside every square and inside the burn's
// stated extent.
TEST(MaterialTest, ReplayFindsEachSquareAtItsPowerAndSpeed) {
  for (const GridCase& c : Grids()) {
    SCOPED_TRACE(c.name);
    const MaterialTestGrid& grid = c.grid;
    const MaterialTestProgram program = MaterialTest(grid, c.settings);
    const std::vector<Burn> burns = Burns(program.document.Text());
    const double pitch = grid.cell + grid.gap;
    // Square columns are placed from the right edge, which is at program.width. In the tiny grid,
    // 19.1 - 2 * 6 + 1 = 8.1 and column 1 starts at 14.1, as in its G0X8.1 and G0X14.1.
    const double left = program.width - static_cast<double>(grid.powers.size()) * pitch + grid.gap;
    // The 1e-9 keeps an exact quotient such as 7.5 / 0.25 = 30 from flooring to 29 through
    // rounding. `margin` splits what is left over evenly above and below the lines.
    const int fills = static_cast<int>(std::floor(grid.cell / grid.interval + 1e-9));
    const double margin = (grid.cell - fills * grid.interval) / 2;
    // (column, row) -> the Y of its lines
    std::map<std::pair<std::size_t, std::size_t>, std::vector<double>> filled;
    const double tolerance = 0.0006;  // 3 decimals
    for (const Burn& b : burns) {
      bool inSquare = false;
      for (std::size_t column = 0; column < grid.powers.size(); ++column) {
        for (std::size_t row = 0; row < grid.speeds.size(); ++row) {
          const double x0 = left + static_cast<double>(column) * pitch, y0 = static_cast<double>(row) * pitch;
          const auto inside = [&](double x, double y) {
            return x > x0 + tolerance && x < x0 + grid.cell - tolerance && y > y0 + tolerance &&
                   y < y0 + grid.cell - tolerance;
          };
          // A label stroke may not touch a square: its ends and its middle stay out.
          if (!inside((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2)) {
            EXPECT_FALSE(inside(b.x0, b.y0) || inside(b.x1, b.y1))
                << "a burn into a square from " << b.x0 << ", " << b.y0;
            continue;
          }
          inSquare = true;
          const std::string where =
              "square of power " + std::to_string(grid.powers[column]) + ", speed " + std::to_string(grid.speeds[row]);
          // The square's percent of sMax, rounded to nearest: 10 % of the default S1000 gives 100,
          // as in the tiny grid's S100.
          EXPECT_EQ(b.s, (2 * grid.powers[column] * c.settings.sMax + 100) / 200) << where;
          EXPECT_EQ(b.feed, grid.speeds[row]) << where;
          EXPECT_EQ(b.y0, b.y1) << where;
          EXPECT_NEAR(std::min(b.x0, b.x1), x0, tolerance) << where;
          EXPECT_NEAR(std::max(b.x0, b.x1), x0 + grid.cell, tolerance) << where;
          // Y values are stored relative to the square's bottom, in program order. At 1161 the
          // k-th must be the k-th line from the bottom, so lines have to be burned bottom up.
          filled[{column, row}].push_back(b.y0 - y0);
        }
      }
      if (inSquare) continue;
      const std::string where = "stroke from (" + std::to_string(b.x0) + ", " + std::to_string(b.y0) + ")";
      // Anything outside every square is a label stroke: at the labels' S and speed, within the
      // burn's stated width and height.
      EXPECT_EQ(b.s, (2 * kMaterialTestLabelPercent * c.settings.sMax + 100) / 200) << where;
      EXPECT_EQ(b.feed, kMaterialTestLabelSpeed) << where;
      for (double v : {b.x0, b.x1}) EXPECT_TRUE(v >= 0 && v <= program.width + tolerance) << where;
      for (double v : {b.y0, b.y1}) EXPECT_TRUE(v >= 0 && v <= program.height + tolerance) << where;
    }
    // Each square must have received at least one fill line.
    ASSERT_EQ(filled.size(), grid.powers.size() * grid.speeds.size());
    for (const auto& [cell, ys] : filled) {
      SCOPED_TRACE("square " + std::to_string(cell.first) + ", " + std::to_string(cell.second));
      // Exactly `fills` lines, so a line burned twice or missed shows up here.
      ASSERT_EQ(ys.size(), static_cast<std::size_t>(fills));
      for (int k = 0; k < fills; ++k) EXPECT_NEAR(ys[k], margin + (k + 0.5) * grid.interval, tolerance);
    }
  }
}

}  // namespace
}  // namespace velmora
