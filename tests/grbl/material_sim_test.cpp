// The material test program run by grblHAL's simulator (laser mode, simulated
// time): from its step log, each square burned where the grid puts it, line by
// line, at its power (M4: never above it, at it once up to speed) and at its
// speed; everything else burned is a label stroke outside the squares, at the
// labels' power or less.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "grbl_sim.h"
#include "material_test.h"

namespace velmora {
namespace {

using grbl_test::kSimStepsPerMM;

std::int64_t Steps(double mm) { return std::llround(mm * kSimStepsPerMM); }

// Power of `percent` of `sMax`, as the program writes it.
std::int64_t SOf(int percent, int sMax) { return (std::int64_t{2} * percent * sMax + 100) / 200; }

// What a square's burns came to: per fill line (its Y in steps) the X it
// burned from and to, the most power, and the speed at that power.
struct Line {
  std::int64_t left = INT64_MAX, right = INT64_MIN;
  std::int64_t power = 0;
  double speedAtPower = 0;  // mm/min
};

TEST(GrblHalSim, MaterialTestBurnsEachSquareAtItsPowerAndSpeed) {
  MaterialTestGrid grid;
  grid.powers = {20, 60, 100};
  grid.speeds = {600, 1800};
  grid.interval = 1;
  GrblSettings settings;
  const MaterialTestProgram program = MaterialTest(grid, settings);
  constexpr double kHangDeadline = 600;
  const grbl_test::SimRun run = grbl_test::RunGrblHalSim(program.document.Text(), kHangDeadline);
  ASSERT_EQ(run.failure, "");
  for (const std::string& answer : run.answers)
    ASSERT_FALSE(answer.starts_with("error:") || answer.starts_with("ALARM:")) << answer;
  ASSERT_GT(run.samples.size(), 2u);

  // The grid's geometry, in steps (every number falls on a step here).
  const double pitch = grid.cell + grid.gap;
  const double left = program.width - static_cast<double>(grid.powers.size()) * pitch + grid.gap;
  ASSERT_EQ(Steps(left), Steps(8.1));  // "1800": four digits, 1.5 mm from the squares
  const int fills = static_cast<int>(std::floor(grid.cell / grid.interval + 1e-9));
  const double margin = (grid.cell - fills * grid.interval) / 2;
  const auto squareLeft = [&](std::size_t column) { return Steps(left + static_cast<double>(column) * pitch); };
  const auto squareBottom = [&](std::size_t row) { return Steps(static_cast<double>(row) * pitch); };
  const std::int64_t side = Steps(grid.cell);
  const std::int64_t labelS = SOf(kMaterialTestLabelPercent, settings.sMax);

  std::map<std::pair<std::size_t, std::size_t>, std::map<std::int64_t, Line>> squares;  // (column, row) -> Y -> line
  for (std::size_t i = 1; i < run.samples.size(); ++i) {
    const grbl_test::SimSample& a = run.samples[i - 1];
    const grbl_test::SimSample& b = run.samples[i];
    if (a.power <= 0 || (a.x == b.x && a.y == b.y)) continue;
    const std::string where = "from " + std::to_string(a.time) + " s, X " + std::to_string(a.x / kSimStepsPerMM) +
                              " Y " + std::to_string(a.y / kSimStepsPerMM) + " to X " +
                              std::to_string(b.x / kSimStepsPerMM) + " Y " + std::to_string(b.y / kSimStepsPerMM) +
                              " at S " + std::to_string(a.power);
    // Twice the steps, so that the middle of a stretch is whole.
    const std::int64_t mx = a.x + b.x, my = a.y + b.y;
    bool inSquare = false;
    for (std::size_t column = 0; column < grid.powers.size(); ++column) {
      for (std::size_t row = 0; row < grid.speeds.size(); ++row) {
        const std::int64_t x0 = squareLeft(column), y0 = squareBottom(row);
        const auto inside = [&](std::int64_t x2, std::int64_t y2) {
          return x2 > 2 * x0 && x2 < 2 * (x0 + side) && y2 > 2 * y0 && y2 < 2 * (y0 + side);
        };
        if (!inside(mx, my)) {
          EXPECT_FALSE(inside(2 * a.x, 2 * a.y) || inside(2 * b.x, 2 * b.y)) << "a burn into a square " << where;
          continue;
        }
        inSquare = true;
        const std::int64_t s = SOf(grid.powers[column], settings.sMax);
        EXPECT_EQ(a.y, b.y) << "a square burned while Y moves " << where;
        EXPECT_LE(a.power, s) << where;
        Line& line = squares[{column, row}][a.y];
        line.left = std::min({line.left, a.x, b.x});
        line.right = std::max({line.right, a.x, b.x});
        const double speed = std::abs(static_cast<double>(b.x - a.x)) / kSimStepsPerMM / (b.time - a.time) * 60;
        if (a.power > line.power || (a.power == line.power && speed > line.speedAtPower)) {
          line.power = a.power;
          line.speedAtPower = speed;
        }
      }
    }
    if (!inSquare) {
      EXPECT_LE(a.power, labelS) << "a label stroke " << where;
      for (const std::int64_t x : {a.x, b.x}) EXPECT_TRUE(x >= 0 && x <= Steps(program.width)) << where;
      for (const std::int64_t y : {a.y, b.y}) EXPECT_TRUE(y >= 0 && y <= Steps(program.height)) << where;
    }
  }

  ASSERT_EQ(squares.size(), grid.powers.size() * grid.speeds.size());
  for (const auto& [cell, lines] : squares) {
    const auto [column, row] = cell;
    const std::int64_t s = SOf(grid.powers[column], settings.sMax);
    const double feed = grid.speeds[row];
    SCOPED_TRACE("square of " + std::to_string(grid.powers[column]) + " % (S " + std::to_string(s) + "), " +
                 std::to_string(grid.speeds[row]) + " mm/min");
    std::set<std::int64_t> ys;
    for (int k = 0; k < fills; ++k) ys.insert(squareBottom(row) + Steps(margin + (k + 0.5) * grid.interval));
    std::set<std::int64_t> burnedYs;
    for (const auto& [y, line] : lines) {
      burnedYs.insert(y);
      EXPECT_EQ(line.left, squareLeft(column)) << "line at Y " << y / kSimStepsPerMM;
      EXPECT_EQ(line.right, squareLeft(column) + side) << "line at Y " << y / kSimStepsPerMM;
      EXPECT_EQ(line.power, s) << "line at Y " << y / kSimStepsPerMM;
      // The step rate of the simulator's timer, within 1 % of the feed.
      EXPECT_NEAR(line.speedAtPower, feed, feed / 100) << "line at Y " << y / kSimStepsPerMM;
    }
    EXPECT_EQ(burnedYs, ys);
  }

  const grbl_test::SimSample& last = run.samples.back();
  EXPECT_EQ(last.power, 0);
  EXPECT_EQ(last.x, 0);
  EXPECT_EQ(last.y, 0);
}

}  // namespace
}  // namespace velmora
