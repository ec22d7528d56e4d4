// Jobs against grblHAL's own code: the simulator on a pseudo-terminal. The
// programs move relatively, so the step log's end position sums every move
// the machine ran: a lost or repeated line shows there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "grbl_machine.h"
#include "raster_program.h"
#include "simulated_grbl.h"

using namespace velmora::machine;
using namespace std::chrono_literals;

namespace {

// The simulator is slow to take bytes on a busy host: patient deadlines.
constexpr Timeouts kPatient{2500ms, 30000ms, 30000ms, 30000ms, 30000ms, 30000ms};

GrblMachine Connected(const SimulatedGrbl& simulator) {
  GrblMachine machine(OpenSerialPort(simulator.Port(), 115200), kPatient);
  machine.Connect();
  return machine;
}

class MachineSimulator : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!SimulatedGrbl::Available(&why)) GTEST_SKIP() << why;
  }

  // The simulator's last position must be the program's end, with the laser off.
  static void ExpectEndedAt(const std::string& stepLog, const RasterProgram& program) {
    const auto last = SimulatedGrbl::LastPosition(stepLog);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->steps[0], program.endX);
    EXPECT_EQ(last->steps[1], program.endY);
    EXPECT_EQ(last->pwm, 0) << "the laser is on at the end";
  }
};

}  // namespace

// The simulator takes a few hundred to a few thousand lines a second,
// depending on how busy the host is: this one runs when
// VELMORA_LONG_SIMULATOR_TESTS is set (bench/sender_bench.sh sets it).
TEST_F(MachineSimulator, StreamsAHundredThousandLinesCompletely) {
  if (std::getenv("VELMORA_LONG_SIMULATOR_TESTS") == nullptr) GTEST_SKIP() << "VELMORA_LONG_SIMULATOR_TESTS is not set";
  // 100,022 lines: 100 short moves, each followed by 999 power lines.
  const RasterProgram program = MakeRaster(20, 5, 999);
  ASSERT_EQ(program.lines.size(), 100022u);
  SimulatedGrbl simulator("5");
  GrblMachine machine = Connected(simulator);
  EXPECT_TRUE(machine.Info().grblHal);
  EXPECT_EQ(machine.Info().receiveBuffer, 1024);

  const LinesSource source(program.lines, "raster.nc");
  const JobResult result = machine.Send(PlanJob(source), {});
  EXPECT_EQ(result.outcome, JobOutcome::kDone) << result.message;
  EXPECT_EQ(result.linesDone, program.lines.size());
  EXPECT_EQ(machine.Info().status.state, MachineState::kIdle);
  ExpectEndedAt(simulator.Finish(), program);
}

TEST_F(MachineSimulator, PauseAndResumeLoseAndRepeatNoLine) {
  const RasterProgram program = MakeRaster(8, 6, 8);
  SimulatedGrbl simulator;
  GrblMachine machine = Connected(simulator);

  JobControl control;
  std::atomic<std::size_t> done{0};
  std::atomic<bool> held{false};
  JobOptions options;
  options.control = &control;
  options.progress = [&](const JobProgress& p) {
    done = p.linesDone;
    if (p.state == MachineState::kHold) held = true;
  };
  std::thread pauser([&] {
    const auto deadline = Clock::now() + 30s;
    while (done < program.lines.size() / 3 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    control.pause = true;
    while (!held && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(500ms);
    control.pause = false;
  });
  const LinesSource source(program.lines, "raster.nc");
  const JobResult result = machine.Send(PlanJob(source), options);
  pauser.join();
  EXPECT_TRUE(held) << "the machine never reported the hold";
  EXPECT_EQ(result.outcome, JobOutcome::kDone) << result.message;
  EXPECT_EQ(result.linesDone, program.lines.size());
  ExpectEndedAt(simulator.Finish(), program);
}

TEST_F(MachineSimulator, StopMidJobLeavesTheLaserOffAndTheMachineIdle) {
  const RasterProgram program = MakeRaster(8, 6, 8);
  SimulatedGrbl simulator;
  GrblMachine machine = Connected(simulator);
  JobControl control;
  JobOptions options;
  options.control = &control;
  options.progress = [&](const JobProgress& p) {
    if (p.linesDone >= program.lines.size() / 3) control.stop = true;
  };
  const LinesSource source(program.lines, "raster.nc");
  const JobResult result = machine.Send(PlanJob(source), options);
  EXPECT_EQ(result.outcome, JobOutcome::kStopped);
  EXPECT_THAT(result.message, testing::MatchesRegex("stopped after [0-9]+ of 442 lines; laser off"));
  EXPECT_TRUE(result.laserOff);
  EXPECT_EQ(machine.Info().status.state, MachineState::kIdle);
  const auto last = SimulatedGrbl::LastPosition(simulator.Finish());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->pwm, 0);
  EXPECT_LT(last->steps[1], program.endY) << "the job was not stopped";
}

TEST_F(MachineSimulator, CheckModeRunsTheWholeProgramWithoutMoving) {
  const RasterProgram program = MakeRaster(8, 6, 8);
  SimulatedGrbl simulator;
  GrblMachine machine = Connected(simulator);
  const LinesSource source(program.lines, "raster.nc");
  const JobResult result = machine.Check(PlanJob(source), {});
  EXPECT_EQ(result.outcome, JobOutcome::kDone) << result.message;
  EXPECT_THAT(result.message, testing::MatchesRegex("raster\\.nc: 442 lines checked in [0-9:]+, no errors"));
  EXPECT_EQ(result.linesDone, program.lines.size());
  EXPECT_EQ(simulator.Finish().find("# block"), std::string::npos) << "check mode moved the machine";
}

TEST_F(MachineSimulator, AnErrorStopsTheJobWithGrblsText) {
  RasterProgram program = MakeRaster(4, 6, 8);
  program.lines[100] = "G1X1Y";
  SimulatedGrbl simulator;
  GrblMachine machine = Connected(simulator);
  const LinesSource source(program.lines, "raster.nc");
  const JobResult result = machine.Send(PlanJob(source), {});
  EXPECT_EQ(result.outcome, JobOutcome::kFailed);
  EXPECT_EQ(result.message, "line 101 (G1X1Y): error:2 (a number is missing or badly formed); laser off");
  EXPECT_EQ(machine.Info().status.state, MachineState::kIdle);
  const auto last = SimulatedGrbl::LastPosition(simulator.Finish());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->pwm, 0);
}

namespace {

// The step log's samples, in steps: from each one on, the laser is at `pwm`.
std::vector<SimulatedPosition> Samples(const std::string& stepLog) {
  std::vector<SimulatedPosition> samples;
  std::istringstream lines(stepLog);
  for (std::string line; std::getline(lines, line);) {
    if (const auto position = SimulatedGrbl::LastPosition(line)) samples.push_back(*position);
  }
  return samples;
}

// The samples from the first one at (x, y) steps on; empty when none is there.
std::vector<SimulatedPosition> From(const std::vector<SimulatedPosition>& samples, long x, long y) {
  const auto at = std::find_if(samples.begin(), samples.end(),
                               [&](const SimulatedPosition& p) { return p.steps[0] == x && p.steps[1] == y; });
  return {at, samples.end()};
}

struct StepBox {
  long left = LONG_MAX, bottom = LONG_MAX, right = LONG_MIN, top = LONG_MIN;
  void Add(const SimulatedPosition& p) {
    left = std::min(left, p.steps[0]);
    right = std::max(right, p.steps[0]);
    bottom = std::min(bottom, p.steps[1]);
    top = std::max(top, p.steps[1]);
  }
};

// A raster that burns X 10 to 20 and Y 10 to 20 (program coordinates), with
// 2 mm of run-up and run-out: its centre is (15, 15).
const std::vector<std::string> kSquareJob = {"G21",   "G90",   "F3000", "M4S0",    "G0X8Y10", "G1X10", "X20S500",
                                             "X22S0", "G0Y20", "G1X20", "X10S800", "X8S0",    "M5",    "G0X0Y0"};

}  // namespace

// Jogged to (100, 80), a job anchored at its centre there burns X 95 to 105,
// Y 75 to 85 on the machine; its frame traces exactly that rectangle with the
// laser off and comes back to (100, 80). 80 steps a millimetre.
TEST_F(MachineSimulator, CurrentPositionBurnsAroundTheJoggedSpotAndTheFrameShowsIt) {
  const velmora::JobPlacement centre{velmora::JobOrigin::kCurrentPosition, velmora::Anchor::kCentre};
  const LinesSource source(kSquareJob, "square.nc");
  for (const bool frame : {true, false}) {
    SCOPED_TRACE(frame ? "frame" : "burn");
    SimulatedGrbl simulator;
    GrblMachine machine = Connected(simulator);
    const JobResult jogged = machine.Jog(100, 80, 6000);
    ASSERT_EQ(jogged.outcome, JobOutcome::kDone) << jogged.message;
    EXPECT_THAT(jogged.message, testing::StartsWith("jogged to MPos X100 Y80"));
    JobOptions options;
    options.placement = centre;
    const JobResult result = frame ? machine.Frame(PlanJob(source), options) : machine.Send(PlanJob(source), options);
    EXPECT_EQ(result.outcome, JobOutcome::kDone) << result.message;
    const std::vector<SimulatedPosition> after = From(Samples(simulator.Finish()), 8000, 6400);
    ASSERT_FALSE(after.empty()) << "the jog never reached (100, 80)";
    StepBox box;
    for (std::size_t i = 0; i + 1 < after.size(); ++i) {
      if (frame) {
        EXPECT_EQ(after[i].pwm, 0) << "the frame fired the laser";
        box.Add(after[i]);
      } else if (after[i].pwm > 0) {
        box.Add(after[i]);
        box.Add(after[i + 1]);
      }
    }
    EXPECT_EQ(box.left, 7600);
    EXPECT_EQ(box.right, 8400);
    EXPECT_EQ(box.bottom, 6000);
    EXPECT_EQ(box.top, 6800);
    if (frame) {
      EXPECT_EQ(after.back().steps[0], 8000);
      EXPECT_EQ(after.back().steps[1], 6400);
    }
  }
}

// A jog moves by its distance; a stop cancels it on the way (jog cancel).
TEST_F(MachineSimulator, JogMovesByTheStepAndStopsOnCancel) {
  SimulatedGrbl simulator;
  GrblMachine machine = Connected(simulator);
  const JobResult step = machine.Jog(0.1, -0.1, 1000);
  ASSERT_EQ(step.outcome, JobOutcome::kDone) << step.message;
  EXPECT_THAT(step.message, testing::StartsWith("jogged to MPos X0.1 Y-0.1"));
  EXPECT_EQ(machine.Jog(0, 0, 1000).outcome, JobOutcome::kRefused);

  // 300 mm at 300 mm/min take a simulated minute, six seconds or more here:
  // cancelled after half a second.
  JobControl control;
  std::thread canceller([&control] {
    std::this_thread::sleep_for(500ms);
    control.stop = true;
  });
  const JobResult cancelled = machine.Jog(300, 0, 300, &control);
  canceller.join();
  EXPECT_EQ(cancelled.outcome, JobOutcome::kStopped) << cancelled.message;
  EXPECT_THAT(cancelled.message, testing::StartsWith("jog cancelled at MPos X"));
  EXPECT_EQ(machine.Info().status.state, MachineState::kIdle);
  const auto last = SimulatedGrbl::LastPosition(simulator.Finish());
  ASSERT_TRUE(last);
  EXPECT_GT(last->steps[0], 8);
  EXPECT_LT(last->steps[0], 8 + 300 * 80) << "the jog was not cancelled";
  EXPECT_EQ(last->pwm, 0);
}

// Progress counts what the machine has run: lines it has answered but still
// holds in its planner are not done. While paused the time left stands still.
TEST_F(MachineSimulator, ProgressCountsLinesRunAndTimeLeftStandsStillWhilePaused) {
  std::vector<std::string> lines{"G21G91M4F600"};
  for (int i = 0; i < 12; ++i) lines.push_back(std::string(i % 2 == 0 ? "G1X5" : "G1X-5") + "S100");
  lines.push_back("M5");
  SimulatedGrbl simulator;
  GrblMachine machine = Connected(simulator);
  JobControl control;
  std::vector<JobProgress> reports;
  std::optional<double> leftWhenHeld;
  bool changedWhileHeld = false;
  JobOptions options;
  options.control = &control;
  options.progress = [&](const JobProgress& p) {
    reports.push_back(p);
    if (p.linesExecuted >= 4 && !control.pause && !leftWhenHeld) control.pause = true;
    if (p.paused && p.state == MachineState::kHold) {
      if (!leftWhenHeld) {
        leftWhenHeld = p.secondsLeft;
      } else if (p.secondsLeft != leftWhenHeld) {
        changedWhileHeld = true;
      }
      if (std::count_if(reports.begin(), reports.end(), [](const JobProgress& r) { return r.paused; }) > 10) {
        control.pause = false;
      }
    }
  };
  const LinesSource source(lines, "moves.nc");
  const JobResult result = machine.Send(PlanJob(source), options);
  EXPECT_EQ(result.outcome, JobOutcome::kDone) << result.message;
  ASSERT_TRUE(leftWhenHeld) << "the machine never reported the hold";
  EXPECT_FALSE(changedWhileHeld) << "the time left moved while paused";
  const bool heldBack =
      std::any_of(reports.begin(), reports.end(), [](const JobProgress& r) { return r.linesExecuted < r.linesDone; });
  std::string shown;
  for (const JobProgress& r : reports) {
    shown += std::to_string(r.linesExecuted) + "/" + std::to_string(r.linesDone) + StateName(r.state).data() + " ";
  }
  EXPECT_TRUE(heldBack) << "every line answered was counted as run: " << shown;
  EXPECT_EQ(reports.back().linesExecuted, lines.size());
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].linesExecuted, reports[i - 1].linesExecuted) << "progress went back at report " << i;
  }
}

// Every anchor on one simulator: jogged to a spot of its own (a 3 x 3 grid,
// 50 mm apart, so that the jobs' burns are told apart by where they lie), the
// same program burns its rectangle (X 10 to 20, Y 10 to 20 in the program)
// with that anchor on the spot, as MachineRect says, and nowhere else. Each
// job ends at the program's zero under its own work offset; the next jog
// goes from there.
TEST_F(MachineSimulator, EveryAnchorBurnsItsRectangleAtTheJoggedSpot) {
  const velmora::BurnRect program{10, 10, 20, 20};
  const LinesSource source(kSquareJob, "square.nc");
  SimulatedGrbl simulator;
  GrblMachine machine = Connected(simulator);
  std::vector<velmora::BurnRect> expected;
  velmora::Point head{0, 0};
  for (std::size_t i = 0; i < velmora::kAnchors.size(); ++i) {
    const velmora::Anchor anchor = velmora::kAnchors[i];
    SCOPED_TRACE(std::string(velmora::AnchorName(anchor)));
    const velmora::Point spot{40.0 + 50.0 * static_cast<double>(i % 3), 140.0 - 50.0 * static_cast<double>(i / 3)};
    const JobResult jogged = machine.Jog(spot.x - head.x, spot.y - head.y, 6000);
    ASSERT_EQ(jogged.outcome, JobOutcome::kDone) << jogged.message;
    EXPECT_THAT(jogged.message, testing::StartsWith("jogged to MPos X" + std::to_string(static_cast<int>(spot.x)) +
                                                    " Y" + std::to_string(static_cast<int>(spot.y)) + ","));
    JobOptions options;
    options.placement = {velmora::JobOrigin::kCurrentPosition, anchor};
    const JobResult result = machine.Send(PlanJob(source), options);
    ASSERT_EQ(result.outcome, JobOutcome::kDone) << result.message;
    expected.push_back(velmora::MachineRect(options.placement, program, spot, {}));
    const velmora::Point anchored = velmora::AnchorPoint(program, anchor);
    head = {spot.x - anchored.x, spot.y - anchored.y};  // "G0X0Y0" under the job's offset
  }
  const std::vector<SimulatedPosition> samples = Samples(simulator.Finish());
  std::vector<StepBox> boxes(expected.size());
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
    if (samples[i].pwm <= 0) continue;
    const double x = (samples[i].steps[0] + samples[i + 1].steps[0]) / 160.0;
    const double y = (samples[i].steps[1] + samples[i + 1].steps[1]) / 160.0;
    const auto job = std::find_if(expected.begin(), expected.end(), [&](const velmora::BurnRect& r) {
      return x >= r.left && x <= r.right && y >= r.bottom && y <= r.top;
    });
    ASSERT_NE(job, expected.end()) << "a burn outside every job's rectangle, at X " << x << " Y " << y;
    boxes[static_cast<std::size_t>(job - expected.begin())].Add(samples[i]);
    boxes[static_cast<std::size_t>(job - expected.begin())].Add(samples[i + 1]);
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(std::string(velmora::AnchorName(velmora::kAnchors[i])));
    EXPECT_EQ(boxes[i].left, std::lround(expected[i].left * 80));
    EXPECT_EQ(boxes[i].right, std::lround(expected[i].right * 80));
    EXPECT_EQ(boxes[i].bottom, std::lround(expected[i].bottom * 80));
    EXPECT_EQ(boxes[i].top, std::lround(expected[i].top * 80));
  }
}

// The low-power frame asked above its cap: traced at the cap (5 % of $30,
// S 50), the laser lit along the burn rectangle only, off again at the end,
// where the job starts.
TEST_F(MachineSimulator, LowPowerFrameTracesTheRectangleAtItsCap) {
  const LinesSource source(kSquareJob, "square.nc");
  SimulatedGrbl simulator;
  GrblMachine machine = Connected(simulator);
  ASSERT_EQ(machine.Jog(100, 80, 6000).outcome, JobOutcome::kDone);
  JobOptions options;
  options.placement = {velmora::JobOrigin::kCurrentPosition, velmora::Anchor::kCentre};
  options.framePower = 200;
  std::vector<std::string> warnings;
  options.warning = [&warnings](const std::string& text) { warnings.push_back(text); };
  const JobResult result = machine.Frame(PlanJob(source), options);
  EXPECT_EQ(result.outcome, JobOutcome::kDone) << result.message;
  // grblHAL reports $30 as "1000.000", which the warning quotes as reported.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], testing::StartsWith("the frame's power S200 is over its cap, 5% of $30=1000"));
  EXPECT_THAT(warnings[0], testing::EndsWith(": it traces at S50"));
  const std::vector<SimulatedPosition> after = From(Samples(simulator.Finish()), 8000, 6400);
  ASSERT_FALSE(after.empty()) << "the jog never reached (100, 80)";
  StepBox lit;
  long most = 0;
  for (std::size_t i = 0; i + 1 < after.size(); ++i) {
    most = std::max(most, after[i].pwm);
    if (after[i].pwm > 0) {
      lit.Add(after[i]);
      lit.Add(after[i + 1]);
    }
  }
  EXPECT_EQ(most, 50);
  EXPECT_EQ(lit.left, 7600);
  EXPECT_EQ(lit.right, 8400);
  EXPECT_EQ(lit.bottom, 6000);
  EXPECT_EQ(lit.top, 6800);
  EXPECT_EQ(after.back().steps[0], 8000);
  EXPECT_EQ(after.back().steps[1], 6400);
  EXPECT_EQ(after.back().pwm, 0);
}
