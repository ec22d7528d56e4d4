// Jobs against grblHAL's own code: the simulator on a pseudo-terminal. The
// programs move relatively, so the step log's end position sums every move
// the machine ran: a lost or repeated line shows there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <optional>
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
  const bool heldBack = std::any_of(reports.begin(), reports.end(), [](const JobProgress& r) {
    return r.linesExecuted < r.linesDone;
  });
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
