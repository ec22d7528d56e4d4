// Jobs against the stand-in machine: the stream, the faults, the refusals and
// the warnings, each ending with the laser off where the link still works.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <thread>

#include "grbl_machine.h"
#include "grbl_stand_in.h"
#include "job_summary.h"
#include "raster_program.h"
#include "send_and_wait.h"

using namespace velmora::machine;
using namespace std::chrono_literals;

namespace {

// Short deadlines: the stand-in answers at once or never.
constexpr Timeouts kQuick{300ms, 1000ms, 1000ms, 1000ms, 1000ms, 2000ms};

// "job.nc" with its writer's full power when `fullPower` is given (Velmora's
// own program), else a program from elsewhere (no facts).
class FactsSource final : public LinesSource {
 public:
  FactsSource(std::vector<std::string> lines, std::optional<double> fullPower)
      : LinesSource(std::move(lines), "job.nc"), fullPower_(fullPower) {}
  std::optional<velmora::ProgramFacts> Facts() const override {
    if (!fullPower_) return std::nullopt;
    // What a writer knows of these lines, and the full power it made them for.
    velmora::ProgramFacts facts = ScanProgram(*this);
    facts.fullPower = fullPower_;
    return facts;
  }

 private:
  std::optional<double> fullPower_;
};

GrblMachine Connected(const GrblStandIn& standIn) {
  GrblMachine machine(OpenSerialPort(standIn.Port(), 115200), kQuick);
  machine.Connect();
  return machine;
}

// The program lines the stand-in took, without our commands and the final M5.
std::vector<std::string> ProgramLinesTaken(const GrblStandIn& standIn) {
  std::vector<std::string> lines;
  for (const std::string& event : standIn.Events()) {
    if (event.empty() || event[0] == '$' || event[0] == '<') continue;
    lines.push_back(event);
  }
  if (!lines.empty() && lines.back() == "M5") lines.pop_back();
  return lines;
}

}  // namespace

TEST(MachineJob, StreamsEveryLineInOrderWithTheBufferFull) {
  GrblStandIn standIn;
  GrblMachine machine = Connected(standIn);
  EXPECT_EQ(machine.Info().welcome, "Grbl 1.1h ['$' for help]");
  EXPECT_FALSE(machine.Info().grblHal);
  EXPECT_EQ(machine.Info().receiveBuffer, 128);
  EXPECT_EQ(machine.Info().Setting(130), 200);

  const RasterProgram program = MakeRaster(6, 10, 4);
  const LinesSource source(program.lines, "raster.nc");
  std::vector<JobProgress> reports;
  JobOptions options;
  options.progress = [&reports](const JobProgress& p) { reports.push_back(p); };
  const JobResult result = machine.Send(PlanJob(source), options);

  EXPECT_EQ(result.outcome, JobOutcome::kDone) << result.message;
  EXPECT_THAT(result.message, testing::MatchesRegex("raster\\.nc: 308 lines sent in 0:0[0-9]; the machine is idle"));
  EXPECT_TRUE(result.laserOff);
  EXPECT_EQ(result.linesDone, program.lines.size());
  EXPECT_EQ(ProgramLinesTaken(standIn), program.lines);
  EXPECT_EQ(standIn.Events().back(), "M5");
  EXPECT_LE(standIn.MostBytesHeld(), GrblStandIn::kReceiveBuffer - 1);
  EXPECT_GE(standIn.MostBytesHeld(), GrblStandIn::kReceiveBuffer - 16) << "the buffer was not kept full";

  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().linesDone, 308u);
  EXPECT_EQ(reports.back().linesTotal, 308u);
  EXPECT_EQ(reports.back().bytesSent, reports.back().bytesTotal);
  EXPECT_EQ(reports.back().secondsLeft, 0);
}

TEST(MachineJob, StreamsAHundredThousandLinesWithoutLosingOne) {
  const RasterProgram program = MakeRaster(20, 5, 999);
  ASSERT_EQ(program.lines.size(), 100022u);
  GrblStandIn standIn({.lineTime = 0us});
  GrblMachine machine = Connected(standIn);
  const LinesSource source(program.lines, "raster.nc");
  const JobResult result = machine.Send(PlanJob(source), {});
  EXPECT_EQ(result.outcome, JobOutcome::kDone) << result.message;
  EXPECT_EQ(result.linesDone, program.lines.size());
  EXPECT_TRUE(ProgramLinesTaken(standIn) == program.lines);
  EXPECT_LE(standIn.MostBytesHeld(), GrblStandIn::kReceiveBuffer - 1);
}

// The streaming bench's yardstick: every line, one at a time.
TEST(SendAndWait, KeepsOneLineInFlight) {
  GrblStandIn standIn;
  GrblLink link(OpenSerialPort(standIn.Port(), 115200), 1000ms);
  const std::vector<std::string> lines = MakeRaster(2, 5, 2).lines;
  SendAndWait(link, lines, 2000ms);
  EXPECT_EQ(standIn.LinesRun(), lines.size());
  EXPECT_EQ(standIn.Events(), lines) << "every line as it is, and nothing else";
  EXPECT_LE(standIn.MostBytesHeld(), std::string("G21G91M4F6000\n").size()) << "more than the longest line";
}

TEST(MachineJob, SettingsGoAloneWithNothingElseInTheBuffer) {
  GrblStandIn standIn;
  GrblMachine machine = Connected(standIn);
  std::vector<std::string> lines = MakeRaster(2, 5, 2).lines;
  lines.insert(lines.begin() + 10, "$32=1");
  lines.insert(lines.begin() + 20, "G10 L20 P1 X0");
  const LinesSource source(lines, "raster.nc");
  EXPECT_EQ(machine.Send(PlanJob(source), {}).outcome, JobOutcome::kDone);
  EXPECT_FALSE(standIn.DollarLineShared());
  const std::vector<std::string> events = standIn.Events();
  EXPECT_NE(std::find(events.begin(), events.end(), "$32=1"), events.end());
}

TEST(MachineJob, EachFaultEndsWithAMessageAndTheLaserOffWhereTheLinkWorks) {
  const RasterProgram program = MakeRaster(4, 10, 2);
  ASSERT_EQ(program.lines[19], "G1X0.5S66");
  ASSERT_EQ(program.lines[41], "G1X-0.5S70");
  struct Row {
    const char* name;
    StandInScript script;
    const char* message;  // "PORT" stands for the port's name
    bool laserOff;
    bool stopSequenceTaken;  // the stand-in took the hold, the reset and M5
    // The answers still on their way are lost with the link: which line was
    // answered last before a hang-up varies.
    bool lastAnswerVaries = false;
  } rows[] = {
      {"error",
       {.errorOn = "G1X0.5S66", .errorCode = 22},
       "line 20 (G1X0.5S66): error:22 (the feed rate has not been set); laser off",
       true,
       true},
      {"alarm",
       {.alarmOn = "G1X-0.5S70", .alarmCode = 1},
       "ALARM:1 (hard limit triggered; the position is probably lost, home the machine again) after line 42; laser off",
       true,
       true},
      {"hang-up",
       {.hangUpOn = "G1X0.5S66"},
       "the link to PORT is lost: the device hung up after line 19; the laser may still be on: the link is lost: "
       "switch the machine off",
       false,
       false,
       true},
      {"silence",
       {.silentFrom = "G1X0.5S66"},
       "the machine stopped answering (nothing for 1 s) after line 19; the laser may still be on: the machine stopped "
       "answering (no status report within 1 s)",
       false,
       true},
      {"garbled answer",
       {.garbleOn = "G1X-0.5S70"},
       "the machine went idle without answering line 126 (M5) within 1 s: an answer was lost or garbled; laser off",
       true,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GrblStandIn standIn(row.script);
    GrblMachine machine = Connected(standIn);
    const LinesSource source(program.lines, "raster.nc");
    const auto started = Clock::now();
    const JobResult result = machine.Send(PlanJob(source), {});
    EXPECT_LT(Clock::now() - started, 6s) << "every wait has a deadline";
    EXPECT_EQ(result.outcome, JobOutcome::kFailed);
    std::string message = row.message;
    if (const std::size_t at = message.find("PORT"); at != std::string::npos) message.replace(at, 4, standIn.Port());
    std::string got = result.message;
    if (row.lastAnswerVaries) {
      const std::regex where("after line [0-9]+|before the first line was answered");
      got = std::regex_replace(got, where, "after line N");
      message = std::regex_replace(message, where, "after line N");
    }
    EXPECT_EQ(got, message);
    EXPECT_EQ(result.laserOff, row.laserOff);
    // A silent machine gets the reset and M5 all the same, unconfirmed: the
    // stand-in may take them after the job has returned.
    const auto taken = Clock::now() + 5s;
    while (row.stopSequenceTaken && !standIn.StopSequenceSeen() && Clock::now() < taken) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(standIn.StopSequenceSeen(), row.stopSequenceTaken);
  }
}

TEST(MachineJob, AnErrorStopsTheSendingAtOnce) {
  const RasterProgram program = MakeRaster(20, 10, 2);
  GrblStandIn standIn({.errorOn = "G1X0.5S66", .errorCode = 20, .lineTime = 2ms});
  GrblMachine machine = Connected(standIn);
  const LinesSource source(program.lines, "raster.nc");
  EXPECT_EQ(machine.Send(PlanJob(source), {}).outcome, JobOutcome::kFailed);
  // Only what was already in the buffer follows the failed line: at most 127 bytes.
  const std::vector<std::string> taken = ProgramLinesTaken(standIn);
  const auto failed = std::find(taken.begin(), taken.end(), "G1X0.5S66");
  ASSERT_NE(failed, taken.end());
  std::size_t after = 0;
  for (auto line = failed + 1; line != taken.end(); ++line) after += line->size() + 1;
  EXPECT_LE(after, 127u);
}

TEST(MachineJob, StopsOnRequestWithTheLaserOff) {
  GrblStandIn standIn({.lineTime = 2ms});
  GrblMachine machine = Connected(standIn);
  const LinesSource source(MakeRaster(10, 10, 2).lines, "raster.nc");
  JobControl control;
  JobOptions options;
  options.control = &control;
  options.progress = [&control](const JobProgress& p) {
    if (p.linesDone >= 50) control.stop = true;
  };
  const JobResult result = machine.Send(PlanJob(source), options);
  EXPECT_EQ(result.outcome, JobOutcome::kStopped);
  EXPECT_THAT(result.message, testing::MatchesRegex("stopped after [0-9]+ of 312 lines; laser off"));
  EXPECT_TRUE(standIn.StopSequenceSeen());
}

TEST(MachineJob, RefusesWhatDoesNotFitTheMachineAndSendsNothing) {
  struct Row {
    std::vector<std::string> lines;
    const char* message;
  } rows[] = {
      {{"G21G90", "G0X-10Y5", "G1X195S100"},
       "job.nc spans 205 mm in X but the machine travels 200 mm ($130=200); nothing sent"},
      {{"G21G91", "G1Y150", "G1Y60", "G1X-20Y-10"},
       "job.nc spans 210 mm in Y but the machine travels 200 mm ($131=200); nothing sent"},
      {{"G1X1", "G1X1" + std::string(130, '0')},
       "line 2 of job.nc has 134 characters, more than the machine takes on a line (79); nothing sent"},
      // GRBL 1.1's line buffer: 79 characters and the LF. Spaces and comments do not count.
      {{"G21", "G1 X1 (to the edge)", "G1X1" + std::string(76, '0')},
       "line 3 of job.nc has 80 characters, more than the machine takes on a line (79); nothing sent"},
  };
  for (const Row& row : rows) {
    GrblStandIn standIn;
    GrblMachine machine = Connected(standIn);
    const LinesSource source(row.lines, "job.nc");
    const JobResult result = machine.Send(PlanJob(source), {});
    EXPECT_EQ(result.outcome, JobOutcome::kRefused) << row.message;
    EXPECT_EQ(result.message, row.message);
    EXPECT_TRUE(ProgramLinesTaken(standIn).empty()) << row.message;
  }
}

// Send and check warn alike.
TEST(MachineJob, WarnsAboutLaserModeFullPowerTravelAndSteps) {
  const std::vector<std::string> lines{"G21G90M4F1000", "G1X1S255", "G1X2S12", "M5"};
  std::vector<std::string> declaring = lines;
  declaring.insert(declaring.begin(), "(power 255 = S255; pixels of power 0 or less are not burned)");
  std::vector<std::string> fine = lines;
  fine.insert(fine.begin(), "(picture 4 x 3 px at 100 px/mm: 0.04 x 0.03 mm)");
  const std::string finer =
      "the program's 100 pixels per mm are finer than the machine's steps: more than 80 pixels "
      "per mm is below the step size of 0.0125 mm in ";
  struct Row {
    std::map<int, std::string> settings;
    std::vector<std::string> lines;
    std::optional<double> fullPower;
    std::vector<std::string> warnings;
  } rows[] = {
      {{{30, "1000"}, {32, "1"}}, lines, std::nullopt, {}},  // a light picture: its highest S is not its full power
      {{{30, "1000"}}, lines, 1000, {}},
      {{{30, "1000.000"}, {32, "0"}},
       declaring,
       std::nullopt,
       {"laser mode is off on the machine ($32=0): it stops at every power change and the laser burns while it "
        "stops; set $32=1",
        "the program's full power S255 is not the machine's ($30=1000): it burns at up to 26% of full power"}},
      {{{30, "1000"}},
       lines,
       300,
       {"the program's full power S300 is not the machine's ($30=1000): it burns at up to "
        "30% of full power"}},
      {{{30, "100"}},
       lines,
       std::nullopt,
       {"the program's power reaches S255, over the machine's full power ($30=100): "
        "powers above S100 burn as S100"}},
      {{{30, "100"}},
       declaring,
       std::nullopt,
       {"the program's power reaches S255, over the machine's full power "
        "($30=100): powers above S100 burn as S100"}},
      {{}, lines, std::nullopt, {}},
      {{{30, "1000"}},
       {"G21G90M4F1000", "G0X-3Y0.25", "G1X1S255", "M5", "G0X0Y0"},
       std::nullopt,
       {"the program travels below 0 (X -3 to 1, Y 0 to 0.25 mm): a machine homed at 0 with soft limits stops with "
        "an alarm"}},
      {{{30, "1000"}},
       {"G21G90", "G0Y-0.5", "G0X0Y0"},
       std::nullopt,
       {"the program travels below 0 (X 0, Y -0.5 to 0 mm): a machine homed at 0 with soft limits stops with an "
        "alarm"}},
      {{{100, "80.000"}, {101, "80.000"}}, fine, std::nullopt, {finer + "X and Y ($100=80, $101=80)"}},
      {{{100, "250"}, {101, "80"}}, fine, std::nullopt, {finer + "Y ($101=80)"}},
      {{{100, "100"}, {101, "100"}}, fine, std::nullopt, {}},
      {{{100, "80"}}, lines, std::nullopt, {}},  // no declared scale
      {{{30, "1000"}, {32, "1"}},
       {"G21G90F1000", "M3S0", "G1X1S255", "M5"},
       std::nullopt,
       {"line 2 turns the laser on with M3 (constant power): it stays on while the machine stands still, and if the "
        "sender is killed or the cable pulled it stays on until the machine is reset or switched off"}},
  };
  for (const Row& row : rows) {
    for (const bool check : {false, true}) {
      GrblStandIn standIn({.settings = row.settings});
      GrblMachine machine = Connected(standIn);
      // The program's full power, when known, comes from its writer.
      const FactsSource source(row.lines, row.fullPower);
      std::vector<std::string> warnings;
      JobOptions options;
      options.warning = [&warnings](const std::string& text) { warnings.push_back(text); };
      const JobPlan plan = PlanJob(source);
      EXPECT_EQ((check ? machine.Check(plan, options) : machine.Send(plan, options)).outcome, JobOutcome::kDone);
      EXPECT_EQ(warnings, row.warnings) << (check ? "check " : "send ") << row.lines.front() << " "
                                        << row.fullPower.value_or(0);
    }
  }
}

// A program that counts how often it is read, with facts as its writer would
// give them (its lines' summary and moves) when `own`.
class CountedSource final : public LinesSource {
 public:
  CountedSource(std::vector<std::string> lines, bool own) : LinesSource(std::move(lines), "job.nc") {
    if (!own) return;
    velmora::ProgramFacts facts = ScanProgram(*this);
    auto moves = std::make_shared<std::vector<velmora::GrblMove>>();
    ScanMoves(*this, [&moves](const velmora::GrblMove& move) { moves->push_back(move); });
    facts.motion.moves = std::move(moves);
    facts_ = std::move(facts);
    readings = 0;
  }
  void ForEachLine(const LineVisitor& each) const override {
    ++readings;
    LinesSource::ForEachLine(each);
  }
  std::optional<velmora::ProgramFacts> Facts() const override { return facts_; }
  mutable int readings = 0;

 private:
  std::optional<velmora::ProgramFacts> facts_;
};

// Velmora's own program is planned and summarized from its writer's facts,
// without reading a line; a file is read to plan it and once more for its
// moves. Either way the estimate is GRBL's planner on the machine's $110,
// $120 (and the Y's), each GRBL's default when the machine has none above 0:
// one 10 mm burn at 3000 mm/min (50 mm/s).
TEST(MachineJob, EstimatesFromTheFactsOrTheFileWithTheMachinesRatesAndAccelerations) {
  const std::vector<std::string> lines{"G21G90M4F3000", "G1X10S500", "M5"};
  struct Row {
    std::map<int, std::string> settings;
    double seconds;
  } rows[] = {
      // 0.05 s up to speed over 1.25 mm, 7.5 mm at speed, 0.05 s down.
      {{}, 0.05 + 7.5 / 50 + 0.05},
      {{{110, "6000.000"}, {120, "1000.000"}}, 0.05 + 7.5 / 50 + 0.05},
      {{{110, "0"}, {120, "-1"}}, 0.05 + 7.5 / 50 + 0.05},
      // 100 mm/s^2 never reaches the feed: 5 mm up, 5 mm down.
      {{{120, "100.000"}}, 2 * std::sqrt(2 * 5.0 / 100)},
      // 1200 mm/min caps it at 20 mm/s: 0.02 s and 0.2 mm each way.
      {{{110, "1200"}}, 0.02 + 9.6 / 20 + 0.02},
      {{{111, "1200"}, {121, "100"}}, 0.05 + 7.5 / 50 + 0.05},  // Y's limits: no Y motion
  };
  for (const Row& row : rows) {
    MachineInfo machine;
    machine.settings = row.settings;
    for (const bool own : {true, false}) {
      SCOPED_TRACE(testing::PrintToString(row.settings) + (own ? " own" : " file"));
      const CountedSource source(lines, own);
      const JobPlan plan = PlanJob(source);
      EXPECT_EQ(source.readings, own ? 0 : 1);
      const JobSummary summary = SummarizeJob(machine, plan, {});
      EXPECT_EQ(source.readings, own ? 0 : 2);
      EXPECT_NEAR(summary.seconds, row.seconds, 1e-9);
    }
  }
  // $11: a wider junction deviation takes a corner faster.
  const CountedSource corner({"G21G90M4F3000", "G1X10S500", "G1Y10", "M5"}, false);
  MachineInfo tight, wide;
  tight.settings = {{11, "0.002"}};
  wide.settings = {{11, "0.2"}};
  EXPECT_GT(SummarizeJob(tight, PlanJob(corner), {}).seconds, SummarizeJob(wide, PlanJob(corner), {}).seconds);
}

// The travel below 0 is warned of once, and only where the program's
// coordinates are where it burns: not after the conversion that made it
// warned already, nor with Current position (the work offset moves it).
TEST(MachineJob, TravelBelowZeroWarnedOnceAndOnlyWithAbsolute) {
  const LinesSource source({"G21G90M4F1000", "G0X-3Y0.25", "G1X1S255", "M5", "G0X0Y0"}, "job.nc");
  struct Row {
    velmora::JobOrigin origin;
    bool travelWarned;
    std::size_t warnings;
  } rows[] = {{velmora::JobOrigin::kAbsolute, false, 1},
              {velmora::JobOrigin::kAbsolute, true, 0},
              {velmora::JobOrigin::kCurrentPosition, false, 0}};
  for (const Row& row : rows) {
    GrblStandIn standIn({.settings = {{30, "1000"}}});
    GrblMachine machine = Connected(standIn);
    std::vector<std::string> warnings;
    JobOptions options;
    options.placement.origin = row.origin;
    options.travelWarned = row.travelWarned;
    options.warning = [&warnings](const std::string& text) { warnings.push_back(text); };
    EXPECT_EQ(machine.Send(PlanJob(source), options).outcome, JobOutcome::kDone);
    EXPECT_EQ(warnings.size(), row.warnings) << static_cast<int>(row.origin) << " " << row.travelWarned;
  }
}

TEST(MachineJob, HomesAndFrames) {
  GrblStandIn standIn;
  GrblMachine machine = Connected(standIn);
  const JobResult homed = machine.Home({});
  EXPECT_EQ(homed.outcome, JobOutcome::kDone);
  EXPECT_EQ(homed.message, "homed; the machine is Idle");

  const LinesSource source({"G21G90", "G0X10Y5", "M4", "G1X30.5S100", "G1Y20", "M5"}, "job.nc");
  const JobResult framed = machine.Frame(PlanJob(source), {});
  EXPECT_EQ(framed.outcome, JobOutcome::kDone) << framed.message;
  const std::vector<std::string> events = standIn.Events();
  const auto start = std::find(events.begin(), events.end(), "G0X10Y5");
  ASSERT_NE(start, events.end());
  EXPECT_EQ(
      std::vector<std::string>(start - 3, start + 5),
      (std::vector<std::string>{"G21", "G90", "M5", "G0X10Y5", "G0X30.5Y5", "G0X30.5Y20", "G0X10Y20", "G0X10Y5"}));
}

TEST(MachineJob, NoMachineOnThePortIsAClearErrorInTime) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string port = ::ptsname(master);
  GrblMachine machine(OpenSerialPort(port, 115200), kQuick);
  try {
    machine.Connect();
    FAIL() << "connected to nothing";
  } catch (const MachineError& e) {
    EXPECT_EQ(std::string(e.what()), "no GRBL machine answered on " + port + " (no welcome line within 1 s)");
  }
  ::close(master);

  try {
    OpenSerialPort("/nonexistent/ttyUSB9", 115200);
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_STREQ(e.what(), "cannot open /nonexistent/ttyUSB9: No such file or directory");
  }
}

TEST(MachineJob, BetweenJobsAStatusAndSingleCommandsWithEveryLineLogged) {
  GrblStandIn standIn({.errorOn = "G1X9", .errorCode = 22});
  GrblMachine machine(OpenSerialPort(standIn.Port(), 115200), kQuick);
  std::vector<std::string> log;
  machine.SetLog([&log](LinkDirection direction, std::string_view line) {
    log.push_back((direction == LinkDirection::kSent ? "> " : "< ") + std::string(line));
  });
  machine.Connect();
  EXPECT_THAT(log, testing::IsSupersetOf({"< Grbl 1.1h ['$' for help]", "> $I", "< [OPT:V,15,128]", "> $$",
                                          "< $130=200.000", "> ?", "< <Idle|MPos:0.000,0.000,0.000|FS:0,0>"}));
  EXPECT_EQ(std::count(log.begin(), log.end(), "< "), 0) << "an empty line logged";
  EXPECT_EQ(machine.Status().state, MachineState::kIdle);

  log.clear();
  EXPECT_EQ(machine.Execute("G4P0 \t"), 0);
  EXPECT_EQ(machine.Execute("G1X9"), 22);
  EXPECT_EQ(log, (std::vector<std::string>{"> G4P0", "< ok", "> G1X9", "< error:22"}));
  try {
    machine.Execute("G4P0\nM3");
    ADD_FAILURE() << "two lines were taken";
  } catch (const MachineError& e) {
    EXPECT_STREQ(e.what(), "a command is a single line");
  }
}

// Good jobs that a wrong timing rule used to abort: a machine at rest while it
// dwells, a line that waits for the motion before it (M5, G4) and is
// answered a moment after the machine reports Idle, a "$" line after a move
// (GRBL answers error:8 to it while moving), and the longest line GRBL 1.1
// takes. Each runs to its end.
TEST(MachineJob, TimingRulesLetGoodJobsRun) {
  const Timeouts timeouts{300ms, 2000ms, 2000ms, 2000ms, 2000ms, 2000ms};
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    StandInScript script;
  } rows[] = {
      {"a dwell longer than the answer deadline", {"G21", "G90", "G0X1", "G4P4", "G0X0", "M5"}, {}},
      {"a dwell after a long move", {"G21", "G90", "G1X50F500", "G4P0.5", "G0X0", "M5"}, {.moveTime = 3000ms}},
      {"a long last move", {"G21", "G90", "G1X50F500", "M5"}, {.moveTime = 3000ms, .syncedAnswerDelay = 500ms}},
      {"$I after a move", {"G21", "G90", "G1X20F600", "$I", "G0X0"}, {.moveTime = 1500ms}},
      {"a line of 79 characters", {"G21", "G4P" + std::string(76, '0')}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GrblStandIn standIn(row.script);
    GrblMachine machine(OpenSerialPort(standIn.Port(), 115200), timeouts);
    machine.Connect();
    const LinesSource source(row.lines, "job.nc");
    const JobResult result = machine.Send(PlanJob(source), {});
    EXPECT_EQ(result.outcome, JobOutcome::kDone) << result.message;
    std::vector<std::string> program;
    std::copy_if(row.lines.begin(), row.lines.end(), std::back_inserter(program),
                 [](const std::string& line) { return line[0] != '$'; });
    EXPECT_EQ(ProgramLinesTaken(standIn), program) << "every line taken once";
  }
}

// A stop asked for while connecting (Ctrl-C) sends no line of the program.
TEST(MachineJob, AStopBeforeTheFirstLineSendsNothing) {
  GrblStandIn standIn;
  {
    JobControl control;
    control.stop = true;
    GrblMachine machine(OpenSerialPort(standIn.Port(), 115200), kQuick);
    try {
      machine.Connect(&control);
      ADD_FAILURE() << "connected";
    } catch (const MachineError& e) {
      EXPECT_STREQ(e.what(), "stopped while connecting; nothing sent");
    }
  }
  GrblMachine machine = Connected(standIn);
  JobControl control;
  control.stop = true;
  JobOptions options;
  options.control = &control;
  const LinesSource source({"G21", "G90", "G1X1F100S100", "M5"}, "job.nc");
  const JobResult result = machine.Send(PlanJob(source), options);
  EXPECT_EQ(result.outcome, JobOutcome::kStopped);
  EXPECT_EQ(result.message, "stopped before the first line; nothing sent");
  EXPECT_TRUE(ProgramLinesTaken(standIn).empty());
}

TEST(MachineJob, UnlocksAfterAnAlarm) {
  GrblStandIn standIn({.alarmOn = "G1X1", .alarmCode = 2});
  GrblMachine machine = Connected(standIn);
  EXPECT_EQ(machine.Execute("G1X1"), 0);
  EXPECT_EQ(machine.Status().state, MachineState::kAlarm);
  const JobResult unlocked = machine.Unlock();
  EXPECT_EQ(unlocked.outcome, JobOutcome::kDone);
  EXPECT_EQ(unlocked.message, "unlocked; the machine is Idle");
  EXPECT_EQ(standIn.Events().back(), "$X");
}

// A program that turns the air on gets M9 after M5 whichever way it ends: done,
// stopped, an error, an alarm, a machine that falls silent (unconfirmed: the
// stand-in may take it after the job returned).
TEST(MachineJob, AirAssistGoesOffOnEveryEnd) {
  RasterProgram program = MakeRaster(4, 10, 2);
  program.lines.insert(program.lines.begin() + 1, "M8");
  program.lines.push_back("M9");
  struct Row {
    const char* name;
    StandInScript script;
    bool stop;  // a stop asked halfway
    JobOutcome outcome;
  } rows[] = {
      {"done", {}, false, JobOutcome::kDone},
      {"stopped", {.lineTime = 2ms}, true, JobOutcome::kStopped},
      {"error", {.errorOn = "G1X0.5S66", .errorCode = 22}, false, JobOutcome::kFailed},
      {"alarm", {.alarmOn = "G1X-0.5S70", .alarmCode = 1}, false, JobOutcome::kFailed},
      {"silence", {.silentFrom = "G1X0.5S66"}, false, JobOutcome::kFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GrblStandIn standIn(row.script);
    GrblMachine machine = Connected(standIn);
    const LinesSource source(program.lines, "air.nc");
    JobControl control;
    JobOptions options;
    options.control = &control;
    options.progress = [&](const JobProgress& p) {
      if (row.stop && p.linesDone >= 20) control.stop = true;
    };
    const JobResult result = machine.Send(PlanJob(source), options);
    EXPECT_EQ(result.outcome, row.outcome) << result.message;
    // The last M5, then M9 after it.
    const auto ended = [&standIn] {
      const std::vector<std::string> events = standIn.Events();
      const auto m5 = std::find(events.rbegin(), events.rend(), "M5");
      return m5 != events.rend() && std::find(events.rbegin(), m5, "M9") != m5;
    };
    const auto deadline = Clock::now() + 5s;
    while (!ended() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended()) << testing::PrintToString(standIn.Events());
  }

  // Without air, no M9 of ours.
  GrblStandIn standIn;
  GrblMachine machine = Connected(standIn);
  const RasterProgram plain = MakeRaster(4, 10, 2);
  const LinesSource source(plain.lines, "plain.nc");
  EXPECT_EQ(machine.Send(PlanJob(source), {}).outcome, JobOutcome::kDone);
  const std::vector<std::string> events = standIn.Events();
  EXPECT_EQ(std::find(events.begin(), events.end(), "M9"), events.end());
}

// Current position: the work offset goes alone before the program's first
// line; the program's lines go as they are. Absolute sends none.
TEST(MachineJob, CurrentPositionSendsTheWorkOffsetFirst) {
  const std::vector<std::string> lines = {"G21",   "G90",   "F3000", "M4S0",    "G0X8Y10", "G1X10", "X20S500",
                                          "X22S0", "G0Y20", "G1X20", "X10S800", "X8S0",    "M5",    "G0X0Y0"};
  for (const velmora::JobOrigin origin : {velmora::JobOrigin::kAbsolute, velmora::JobOrigin::kCurrentPosition}) {
    GrblStandIn standIn;
    GrblMachine machine = Connected(standIn);
    const LinesSource source(lines, "job.nc");
    JobOptions options;
    options.placement = {origin, velmora::Anchor::kTopRight};
    EXPECT_EQ(machine.Send(PlanJob(source), options).outcome, JobOutcome::kDone);
    std::vector<std::string> expected = lines;
    if (origin == velmora::JobOrigin::kCurrentPosition) expected.insert(expected.begin(), "G10L20P1X20Y20");
    EXPECT_EQ(ProgramLinesTaken(standIn), expected);
  }
  // A program that burns nothing has no rectangle to put anywhere.
  GrblStandIn standIn;
  GrblMachine machine = Connected(standIn);
  const LinesSource blank({"G21", "G0X5Y5", "M5"}, "blank.nc");
  JobOptions options;
  options.placement = {velmora::JobOrigin::kCurrentPosition, velmora::Anchor::kCentre};
  const JobResult result = machine.Send(PlanJob(blank), options);
  EXPECT_EQ(result.outcome, JobOutcome::kRefused);
  EXPECT_EQ(result.message, "blank.nc burns nothing, so there is nothing to put at the laser; nothing sent");
}

// The frame's low power: as asked up to 5 % of $30, capped there with a warning.
TEST(MachineJob, LowPowerFrameIsCapped) {
  const LinesSource source({"G21G90", "F2000", "G0X10Y5", "M4", "G1X30.5S100", "G1Y20", "M5"}, "job.nc");
  struct Row {
    double power;
    std::vector<std::string> lit;  // the lines between the first corner and the second
    std::vector<std::string> warnings;
  } rows[] = {
      {0, {}, {}},
      {20, {"F2000", "M3S20"}, {}},
      {50, {"F2000", "M3S50"}, {}},
      {200, {"F2000", "M3S50"}, {"the frame's power S200 is over its cap, 5% of $30=1000: it traces at S50"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.power);
    // grblHAL writes its settings with three decimals: the message names the number.
    GrblStandIn standIn(
        {.settings = {{30, "1000.000"}, {32, "1"}, {110, "6000.000"}, {130, "200.000"}, {131, "200.000"}}});
    GrblMachine machine = Connected(standIn);
    std::vector<std::string> warnings;
    JobOptions options;
    options.framePower = row.power;
    options.warning = [&warnings](const std::string& text) { warnings.push_back(text); };
    EXPECT_EQ(machine.Frame(PlanJob(source), options).outcome, JobOutcome::kDone);
    EXPECT_EQ(warnings, row.warnings);
    const std::vector<std::string> events = standIn.Events();
    const auto first = std::find(events.begin(), events.end(), "G0X10Y5");
    ASSERT_NE(first, events.end());
    const char* motion = row.power > 0 ? "G1" : "G0";
    std::vector<std::string> expected = {"G0X10Y5"};
    expected.insert(expected.end(), row.lit.begin(), row.lit.end());
    for (const char* corner : {"X30.5Y5", "X30.5Y20", "X10Y20", "X10Y5"})
      expected.push_back(motion + std::string(corner));
    if (row.power > 0) expected.push_back("M5");
    ASSERT_GE(events.end() - first, static_cast<std::ptrdiff_t>(expected.size()));
    EXPECT_EQ(std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(expected.size())), expected);
  }
}

// One port, one sender: a second open is refused, naming the program that holds it.
TEST(MachineJob, APortIsOpenedByOneSenderOnly) {
  GrblStandIn standIn;
  auto first = OpenSerialPort(standIn.Port(), 115200);
  std::string self;
  std::getline(std::ifstream("/proc/self/comm"), self);
  try {
    OpenSerialPort(standIn.Port(), 115200);
    ADD_FAILURE() << "opened twice";
  } catch (const LinkError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open " + standIn.Port() + ": it is in use by " + self + " (process " +
                                         std::to_string(::getpid()) + "); close it first");
  }
  first.reset();
  EXPECT_NO_THROW(OpenSerialPort(standIn.Port(), 115200)) << "free again once closed";
}
