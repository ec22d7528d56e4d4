// Small GRBL-dialect programs run by grblHAL's simulator (its parser, planner
// and stepper timing, laser mode on): no error or alarm, the burn map replayed
// from its step log equals the raster we meant to write, and our time
// estimate is within 5 % of its motion time.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "dither.h"
#include "grbl_dialect.h"
#include "grbl_sim.h"
#include "grbl_test_support.h"

namespace velmora {
namespace {

using grbl_test::BurnMap;
using grbl_test::kSimStepsPerMM;

// What the step log shows was burned: from each line to the next the head
// runs straight at the first line's power, so each stretch at a power above 0
// burns the pixels whose centres it passes. An error for a burn while Y
// moves, off the picture's rows or beyond its sides, or two powers on one pixel.
BurnMap LoggedBurn(const std::vector<grbl_test::SimSample>& samples, const grbl_test::Placement& at,
                   std::string& error) {
  BurnMap map{at.width, at.height, std::vector<std::int64_t>(static_cast<std::size_t>(at.width) * at.height, 0)};
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const grbl_test::SimSample& a = samples[i - 1];
    const grbl_test::SimSample& b = samples[i];
    if (a.power <= 0 || (a.x == b.x && a.y == b.y)) continue;
    // In pixel widths from the picture's left side, exact at the edges.
    const auto column = [&at](std::int64_t x) {
      return (static_cast<double>(x) - at.xoffset * kSimStepsPerMM) * at.scale / kSimStepsPerMM;
    };
    const double c0 = column(std::min(a.x, b.x)), c1 = column(std::max(a.x, b.x));
    const std::int32_t row = at.RowAt(a.y / kSimStepsPerMM);
    const std::string where = "from " + std::to_string(a.time) + " s, X " + std::to_string(a.x / kSimStepsPerMM) +
                              " Y " + std::to_string(a.y / kSimStepsPerMM) + ": ";
    if (a.y != b.y)
      error = where + "burning while Y moves";
    else if (row < 0)
      error = where + "a burn off the picture's rows";
    else if (c0 < 0 || c1 > at.width)
      error = where + "a burn beyond the picture's sides";
    if (!error.empty()) return map;
    for (std::int32_t x = static_cast<std::int32_t>(std::floor(c0 - 0.5)); x <= c1 - 0.5; ++x) {
      if (x < 0 || x + 0.5 < c0) continue;
      std::int64_t& pixel = map.At(x, row);
      if (pixel != 0 && pixel != a.power) {
        error = where + "pixel (" + std::to_string(x) + ", " + std::to_string(row) + ") burned at S " +
                std::to_string(pixel) + " and S " + std::to_string(a.power);
        return map;
      }
      pixel = a.power;
    }
  }
  return map;
}

// Seconds from the first sample that moved to the last.
double MotionSeconds(const std::vector<grbl_test::SimSample>& samples) {
  double first = -1, last = -1;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i].x == samples[i - 1].x && samples[i].y == samples[i - 1].y) continue;
    if (first < 0) first = samples[i - 1].time;
    last = samples[i].time;
  }
  return first < 0 ? 0 : last - first;
}

// The estimate the status text gives, "... estimated time about 6.6 s".
double EstimatedSeconds(const std::string& status) {
  const std::string key = "estimated time about ";
  const std::size_t at = status.find(key);
  double seconds = -1;
  if (at != std::string::npos) {
    const char* p = status.data() + at + key.size();
    std::from_chars(p, status.data() + status.size(), seconds);
  }
  return seconds;
}

// Runs a program through the simulator and checks what it did. The simulator
// runs on simulated time, so a run is the same on a busy host: it passes or
// fails on what the firmware did, once. The deadline only ends a run that
// hangs. `before` runs first (a jog away from the origin): the estimate, which
// starts at the origin, is then not compared. `litSteps`, when given, gets the
// steps run along X with the laser on.
void RunAndCheck(const ConverterState& state, const GrblSettings& settings, const std::string& before = "",
                 std::int64_t* litSteps = nullptr) {
  const grbl_test::Program program = grbl_test::GrblProgram(state, settings);
  const BurnMap planned = grbl_test::PlannedBurn(state, settings);
  const double estimate = EstimatedSeconds(program.status);
  ASSERT_GT(estimate, 0) << program.status;
  ASSERT_LT(estimate, 10) << "a few seconds of motion: " << program.status;
  constexpr double kHangDeadline = 600;
  const grbl_test::SimRun run = grbl_test::RunGrblHalSim(before + program.text, kHangDeadline);
  std::string failure = run.failure;
  for (const std::string& answer : run.answers)
    if (failure.empty() && (answer.starts_with("error:") || answer.starts_with("ALARM:")))
      failure = "grblHAL answered " + answer;
  std::string error;
  const BurnMap burned = LoggedBurn(run.samples, grbl_test::PlacementOf(state, settings), error);
  if (failure.empty() && !error.empty()) failure = "burn map: " + error;
  if (failure.empty()) failure = grbl_test::Difference(burned, planned);
  // Both in simulated seconds: the step log's own time stamps.
  const double motion = MotionSeconds(run.samples);
  if (failure.empty() && before.empty() && std::abs(estimate - motion) > 0.05 * motion)
    failure = "estimate " + std::to_string(estimate) + " s, motion " + std::to_string(motion) + " s";
  ASSERT_EQ(failure, "") << program.text.substr(0, 2000);
  if (litSteps != nullptr) {
    *litSteps = 0;
    for (std::size_t i = 1; i < run.samples.size(); ++i)
      if (run.samples[i - 1].power > 0) *litSteps += std::abs(run.samples[i].x - run.samples[i - 1].x);
  }
}

// About 60 x 40 pixels at 20 pixels per mm (4 steps a pixel), 1 mm from the
// origin, at 2400 mm/min with 1 mm of overscan (up to speed in 0.8 mm).
GrblSettings SimSettings() {
  GrblSettings g;
  g.feed = 2400;
  g.overscan = 1;
  return g;
}

TEST(GrblHalSim, PhotoCrop) {
  const ConverterState photo = grbl_test::Picture(60, 40, grbl_test::PhotoTones(60, 40, 3), 20.0f, 1, 1);
  RunAndCheck(photo, SimSettings());
}

TEST(GrblHalSim, Dithered) {
  ConverterState dithered = grbl_test::Picture(60, 40, grbl_test::PhotoTones(60, 40, 5), 20.0f, 1, 1);
  DitherTones(dithered, DitherMethod::kFloydSteinberg);
  RunAndCheck(dithered, SimSettings());
}

// Blank rows skipped and rows trimmed; Y toward the user and M3 for a change.
TEST(GrblHalSim, BlankMargins) {
  const ConverterState margins = grbl_test::Picture(60, 40, grbl_test::MarginTones(60, 40, 12), 20.0f, 2, 1);
  GrblSettings settings = SimSettings();
  settings.yDown = true;
  settings.constantPower = true;
  RunAndCheck(margins, settings);
}

// The head left where a user jogged it to focus: the program's first rapid
// gives both axes, so no row starts with a burn from there. Without overscan
// the rows start from rest, so constant power (M3) keeps each pixel's power
// whatever the speed while the head speeds up.
TEST(GrblHalSim, HeadMovedBeforeTheProgram) {
  const ConverterState photo = grbl_test::Picture(60, 40, grbl_test::PhotoTones(60, 40, 9), 20.0f);
  GrblSettings settings = SimSettings();
  settings.overscan = 0;
  settings.constantPower = true;
  RunAndCheck(photo, settings, "G21\nG90\nG0X20Y10\n");
}

// Two passes burn the same raster twice over, each pixel at its own power
// (the burn map), twice the length with the laser on, with air assist on; the
// estimate of both passes within 5 % of the simulator's motion.
TEST(GrblHalSim, PassesBurnTheRasterAgain) {
  const ConverterState photo = grbl_test::Picture(30, 20, grbl_test::PhotoTones(30, 20, 9), 20.0f, 1, 1);
  std::int64_t once = 0, twice = 0;
  RunAndCheck(photo, SimSettings(), "", &once);
  if (HasFailure()) return;
  GrblSettings settings = SimSettings();
  settings.passes = 2;
  settings.airAssist = true;
  RunAndCheck(photo, settings, "", &twice);
  if (HasFailure()) return;
  ASSERT_GT(once, 0);
  EXPECT_EQ(twice, 2 * once);
}

}  // namespace
}  // namespace velmora
