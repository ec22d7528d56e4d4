// velmora-cli's machine commands as a user runs them, against the stand-in
// machine: exit statuses, the one-line messages, progress, and signals that
// stop a job with the laser off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <thread>

#include "cli_process.h"
#include "grbl_stand_in.h"
#include "raster_program.h"
#include "simulated_grbl.h"

using namespace std::chrono_literals;

namespace {

// Fixture for running velmora-cli as a separate process: each test gets a scratch directory for
// programs and outputs, created before the test and deleted after it.
class CliMachine : public testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test binaries that run at the same time from sharing or
    // deleting each other's directory. The name stays the same within one process, so TearDown
    // must empty it before the next test reuses it.
    dir_ = std::filesystem::temp_directory_path() / ("velmora-cli-machine-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  // Removes the directory and everything tests wrote into it, including converted outputs, so a
  // test sees an empty directory at start; ConvertsAndSendsWithoutAFile depends on that when it
  // checks that the directory is empty.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes text to name inside dir_ and returns the full path, which tests pass to velmora-cli as
  // the PROGRAM argument.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is returned. Binary mode writes the bytes exactly as given, so CRLF
    // endings in a test program reach the file unchanged.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Scratch directory for this test, set in SetUp; paths built from it appear in expected error
  // messages.
  std::filesystem::path dir_;
};

// 8 x 4 pixels, red and blue halves: at 10 pixels per mm about a second of motion.
const std::string kPicture = VELMORA_TEST_DATA_DIR "/halves.gif";

// "velmora-cli PICTURE ... --send DEVICE": the conversion's status, then the job's result.
const char* const kConvertedAndSent =
    "Done Writing; S 1000 to 1000; burns X 0 to 0.4, Y 0 to 0.4 mm; travels X -3 to 3.4, Y 0.05 to 0.35 mm; "
    "estimated time about 0.9 s\n"
    ".*/halves\\.gif: 22 lines sent in 0:0[0-9]; the machine is idle\n";
// The run-up of a picture at X 0, once: the conversion warns, the job does not again.
const std::string kBelowZero =
    "velmora-cli: warning: the job travels below 0 (X -3 to 3.4, Y 0.05 to 0.35 mm with the run-up and run-out): a "
    "machine homed at 0 with soft limits stops with an alarm\n";

}  // namespace

// Usage errors end with exit status 2, one message line on stderr prefixed "velmora-cli: ", and
// nothing on stdout. The rows also pin down which error wins when a command line has several, for
// example a bad --baud before --help.
TEST_F(CliMachine, BadCommandLinesAreRefusedWithUsageStatus) {
  // One bad command line and the exact message expected for it, without the "velmora-cli: " prefix
  // or the newline, which the loop adds.
  struct Row {
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {{"send"}, "send needs a PROGRAM"},
      {{"send", "job.nc"}, "send needs --port DEVICE"},
      {{"send", "job.nc", "--port"}, "--port needs a value"},
      {{"send", "job.nc", "--port", "/dev/ttyUSB0", "--baud", "12"},
       "--baud must be an integer from 1200 to 4000000, got \"12\""},
      {{"check", "job.nc", "--port=/dev/ttyUSB0", "--baud=fast"},
       "--baud must be an integer from 1200 to 4000000, got \"fast\""},
      {{"home", "extra", "--port", "/dev/ttyUSB0"}, "unexpected argument \"extra\""},
      {{"home", "--port", "/dev/ttyUSB0", "--quiet"}, "unknown option --quiet for home (see velmora-cli home --help)"},
      {{"ports", "--port", "/dev/ttyUSB0"}, "unknown option --port for ports (see velmora-cli ports --help)"},
      {{"send", "a.nc", "b.nc", "--port", "/dev/ttyUSB0"}, "unexpected argument \"b.nc\""},
      {{"jog", "10", "--port", "/dev/ttyUSB0"}, "jog needs X and Y, in mm (0 for an axis that stays)"},
      {{"jog", "-5", "x", "--port", "/dev/ttyUSB0"},
       "Y must be a number from -10000 to 10000, such as 12 or 2.5, got \"x\""},
      {{"jog", "1", "2", "--port", "/dev/ttyUSB0", "--feed", "0"},
       "--feed must be a number from 1 to 100000, such as 12 or 2.5, got \"0\""},
      {{"jog", "1", "2", "3", "--port", "/dev/ttyUSB0"}, "unexpected argument \"3\""},
      {{"send", "job.nc", "--port", "/dev/ttyUSB0", "--anchor", "centre"}, "--anchor needs --origin current"},
      {{"send", "job.nc", "--port", "/dev/ttyUSB0", "--origin", "here"},
       "--origin must be absolute or current, got \"here\""},
      {{"frame", "job.nc", "--port", "/dev/ttyUSB0", "--origin=current", "--anchor", "middle"},
       "--anchor must be top-left, top, top-right, left, centre, right, bottom-left, bottom or bottom-right, got "
       "\"middle\""},
      {{"frame", "job.nc", "--port", "/dev/ttyUSB0", "--power", "-1"},
       "--power must be a number from 0 to 100000, such as 12 or 2.5, got \"-1\""},
      {{"check", "job.nc", "--port", "/dev/ttyUSB0", "--yes"},
       "unknown option --yes for check (see velmora-cli check --help)"},
      // Values: attached or the next word, whatever it starts with.
      {{"home", "--port="}, "--port needs a device name"},
      {{"home", "--port", ""}, "--port needs a device name"},
      {{"home", "--port", "/dev/ttyUSB0", "--baud"}, "--baud needs a value"},
      {{"home", "--port", "/dev/ttyUSB0", "--baud="}, "--baud must be an integer from 1200 to 4000000, got \"\""},
      {{"unlock", "--port", "/dev/ttyUSB0", "--baud", "4000001"},
       "--baud must be an integer from 1200 to 4000000, got \"4000001\""},
      {{"unlock", "--port", "/dev/ttyUSB0", "--baud", "9600.0"},
       "--baud must be an integer from 1200 to 4000000, got \"9600.0\""},
      {{"home", "--baud", "--port", "/dev/ttyUSB0"}, "--baud must be an integer from 1200 to 4000000, got \"--port\""},
      {{"send", "job.nc", "--port", "/dev/ttyUSB0", "--origin"}, "--origin needs a value"},
      {{"frame", "job.nc", "--port", "/dev/ttyUSB0", "--origin", "current", "--anchor"}, "--anchor needs a value"},
      {{"frame", "job.nc", "--port", "/dev/ttyUSB0", "--power"}, "--power needs a value"},
      {{"jog", "1", "2", "--port", "/dev/ttyUSB0", "--feed"}, "--feed needs a value"},
      {{"frame", "job.nc", "--port", "/dev/ttyUSB0", "--power=100001"},
       "--power must be a number from 0 to 100000, such as 12 or 2.5, got \"100001\""},
      {{"jog", "1", "2", "--port", "/dev/ttyUSB0", "--feed=100001"},
       "--feed must be a number from 1 to 100000, such as 12 or 2.5, got \"100001\""},
      {{"jog", "1", "2", "--port", "/dev/ttyUSB0", "--feed", "1e3"},
       "--feed must be a number from 1 to 100000, such as 12 or 2.5, got \"1e3\""},
      // Options of other commands, unknown ones, short forms, flags given a value.
      {{"send", "job.nc", "--port", "/dev/ttyUSB0", "--power", "10"},
       "unknown option --power for send (see velmora-cli send --help)"},
      {{"send", "job.nc", "--port", "/dev/ttyUSB0", "--feed", "10"},
       "unknown option --feed for send (see velmora-cli send --help)"},
      {{"frame", "job.nc", "--port", "/dev/ttyUSB0", "--yes"},
       "unknown option --yes for frame (see velmora-cli frame --help)"},
      {{"home", "--port", "/dev/ttyUSB0", "--progress"},
       "unknown option --progress for home (see velmora-cli home --help)"},
      {{"check", "job.nc", "--port", "/dev/ttyUSB0", "--origin", "current"},
       "unknown option --origin for check (see velmora-cli check --help)"},
      {{"jog", "1", "2", "--port", "/dev/ttyUSB0", "--quiet"},
       "unknown option --quiet for jog (see velmora-cli jog --help)"},
      {{"unlock", "--port", "/dev/ttyUSB0", "--anchor=top"},
       "unknown option --anchor for unlock (see velmora-cli unlock --help)"},
      {{"ports", "--baud", "9600"}, "unknown option --baud for ports (see velmora-cli ports --help)"},
      {{"send", "job.nc", "--port", "/dev/ttyUSB0", "--progress=yes"},
       "unknown option --progress for send (see velmora-cli send --help)"},
      {{"send", "job.nc", "--port", "/dev/ttyUSB0", "--yes=1"},
       "unknown option --yes for send (see velmora-cli send --help)"},
      {{"send", "job.nc", "--port", "/dev/ttyUSB0", "--bogus=3"},
       "unknown option --bogus for send (see velmora-cli send --help)"},
      {{"send", "job.nc", "--port", "/dev/ttyUSB0", "-q"}, "unknown option -q for send (see velmora-cli send --help)"},
      {{"send", "-5", "--port", "/dev/ttyUSB0"}, "unknown option -5 for send (see velmora-cli send --help)"},
      {{"home", "--port", "/dev/ttyUSB0", "-hq"}, "unknown option -hq for home (see velmora-cli home --help)"},
      // Operands, in the order they are checked: the anchor, their count, jog's numbers, the port.
      {{"send", "--anchor", "top"}, "--anchor needs --origin current"},
      {{"send", "job.nc", "--port", "/dev/ttyUSB0", "--origin", "current", "--anchor", "top", "--origin", "absolute"},
       "--anchor needs --origin current"},
      {{"check"}, "check needs a PROGRAM"},
      {{"frame", "--port", "/dev/ttyUSB0"}, "frame needs a PROGRAM"},
      {{"send", "--port", "/dev/ttyUSB0", "--"}, "send needs a PROGRAM"},
      {{"frame", "job.nc"}, "frame needs --port DEVICE"},
      {{"home"}, "home needs --port DEVICE"},
      {{"unlock"}, "unlock needs --port DEVICE"},
      {{"ports", "extra"}, "unexpected argument \"extra\""},
      {{"jog"}, "jog needs X and Y, in mm (0 for an axis that stays)"},
      {{"jog", "1", "2"}, "jog needs --port DEVICE"},
      {{"jog", "x", "1"}, "X must be a number from -10000 to 10000, such as 12 or 2.5, got \"x\""},
      {{"jog", "10001", "0", "--port", "/dev/ttyUSB0"},
       "X must be a number from -10000 to 10000, such as 12 or 2.5, got \"10001\""},
      {{"jog", "1", "-10000.5", "--port", "/dev/ttyUSB0"},
       "Y must be a number from -10000 to 10000, such as 12 or 2.5, got \"-10000.5\""},
      {{"jog", "1", "-.5", "--port", "/dev/ttyUSB0"}, "unknown option -.5 for jog (see velmora-cli jog --help)"},
      {{"jog", "1", "--port", "/dev/ttyUSB0", "--", "-x"},
       "Y must be a number from -10000 to 10000, such as 12 or 2.5, got \"-x\""},
      {{"jog", "1", "2", "--", "--port", "/dev/ttyUSB0"}, "unexpected argument \"--port\""},
      // One range check for both command lines: the number as typed, a sign only
      // where the range goes below 0, a long value cut as the conversion cuts it.
      {{"frame", "job.nc", "--port", "/dev/ttyUSB0", "--power", "-0"},
       "--power must be a number from 0 to 100000, such as 12 or 2.5, got \"-0\""},
      {{"frame", "job.nc", "--port", "/dev/ttyUSB0", "--power", "100000.0000000000000001"},
       "--power must be a number from 0 to 100000, such as 12 or 2.5, got \"100000.0000000000000001\""},
      {{"jog", "1", "2", "--port", "/dev/ttyUSB0", "--feed", "0.99999999999999999999"},
       "--feed must be a number from 1 to 100000, such as 12 or 2.5, got \"0.99999999999999999999\""},
      {{"jog", "-10000.0000000000000001", "2", "--port", "/dev/ttyUSB0"},
       "X must be a number from -10000 to 10000, such as 12 or 2.5, got \"-10000.0000000000000001\""},
      {{"home", "--port", "/dev/ttyUSB0", "--baud", std::string(70, '7')},
       "--baud must be an integer from 1200 to 4000000, got \"" + std::string(60, '7') + "...\""},
      // An error before --help counts.
      {{"send", "--baud", "1", "--help"}, "--baud must be an integer from 1200 to 4000000, got \"1\""},
  };
  // Each row runs a fresh process, so one row's result cannot affect another.
  for (const Row& row : rows) {
    const CliRun run = RunCli(row.args);
    // 2 marks a command-line error. Machine and file failures use 1, as the later tests show, so
    // scripts can tell the two apart.
    EXPECT_EQ(run.exitCode, 2) << row.message;
    EXPECT_EQ(run.err, "velmora-cli: " + row.message + "\n");
    // Empty stdout shows the command stopped at parsing: no job summary or result line was
    // printed.
    EXPECT_EQ(run.out, "");
  }
  // The output of send --help is the reference text; the loop below compares every other command's
  // help with it byte for byte.
  const CliRun help = RunCli({"send", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  // Only the start is pinned: the usage line of send with its required PROGRAM and --port and the
  // optional --baud.
  EXPECT_THAT(help.out, testing::StartsWith("Usage: velmora-cli send PROGRAM --port DEVICE [--baud N]"));
  // Every command has the same help, wherever --help or -h stands and whatever follows it.
  const std::vector<std::string> helps[] = {
      {"check", "-h"},
      {"frame", "job.nc", "--help", "--bogus"},
      {"jog", "-5", "--help"},
      {"home", "--port", "/dev/ttyUSB0", "--help"},
      {"unlock", "--help", "extra"},
      {"ports", "--help"},
  };
  // Includes cases where --help follows an unknown option or an extra argument, or where "-5"
  // comes first; each still gives help with status 0 and nothing on stderr.
  for (const std::vector<std::string>& args : helps) {
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 0) << args[0];
    // Every command's help must equal the full send help, not just start the same way.
    EXPECT_EQ(run.out, help.out) << args[0];
    EXPECT_EQ(run.err, "") << args[0];
  }
}

// Command lines the parser takes, shown by what happens next: the program is
// read, then the port opened.
TEST_F(CliMachine, AcceptedCommandLinesGoOnToTheProgramAndThePort) {
  // A valid two-line GRBL program, so reading it succeeds and the first failure comes from opening
  // the port.
  const std::string program = Write("job.nc", "G21G90\nG1X1S10F100\n");
  // A device path that cannot exist, so every accepted command line fails at the port with the
  // same known message.
  const std::string port = "/nonexistent/tty";
  // The text after the colon is the system message for ENOENT, which the CLI passes through.
  const std::string cannotOpen = "cannot open " + port + ": No such file or directory";
  struct Row {
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {{"home", "--port", port}, cannotOpen},
      {{"home", "--port=" + port, "--baud=9600"}, cannotOpen},
      {{"unlock", "--baud", "4000000", "--port", port, "--baud", "1200"}, cannotOpen},
      {{"jog", "-5", "-2.5", "--port", port}, cannotOpen},
      {{"jog", "--port", port, "0.5", "-0", "--feed=100000"}, cannotOpen},
      {{"jog", "--port", port, "--", "-5", "3"}, cannotOpen},
      {{"jog", "-10000", "10000", "--feed", "1", "--port", port}, cannotOpen},
      // --baud read as the conversion reads it.
      {{"home", "--port", port, "--baud", "+9600"}, cannotOpen},
      {{"send", program, "--port", port, "--yes", "--progress", "--quiet", "--origin=current", "--anchor", "center"},
       cannotOpen},
      {{"send", "--anchor", "bottom-right", program, "--origin", "current", "--port", port}, cannotOpen},
      {{"check", program, "--port", port, "--quiet", "--progress", "--baud", "57600"}, cannotOpen},
      {{"frame", program, "--port", port, "--power", "0", "--origin", "absolute", "--progress"}, cannotOpen},
      {{"frame", program, "--port", port, "--power=2.5", "--origin", "current", "--anchor=top-left"}, cannotOpen},
      // A value is the next word, whatever it starts with.
      {{"home", "--port", "--help"}, "cannot open --help: No such file or directory"},
      // After "--", a PROGRAM may start with "-".
      {{"check", "--port", port, "--", "-job.nc"}, "cannot read -job.nc: No such file or directory"},
  };
  // Exit status 1 and the "cannot open" message show that parsing accepted the line and the
  // command got as far as the port. A rejected line would have given status 2.
  for (const Row& row : rows) {
    const CliRun run = RunCli(row.args);
    // The first two arguments are enough to tell in the failure output which row failed.
    EXPECT_EQ(run.exitCode, 1) << row.args[0] << " " << row.args[1];
    EXPECT_EQ(run.err, "velmora-cli: " + row.message + "\n") << row.args[0] << " " << row.args[1];
    EXPECT_EQ(run.out, "");
  }
}

// The values given reach the machine: jog's distances and feed, the frame's
// power and origin, the last of --progress and --quiet.
TEST_F(CliMachine, OptionValuesReachTheMachine) {
  // In this program the only burn is X10 to X20 at Y10, at S500. So an anchor of top-right sets
  // the laser position as X20 Y10, and an anchor of center sets it as X15 Y10, which is the
  // midpoint of 10 and 20.
  const std::string program = Write("job.nc", "G21\nG90\nF3000\nM4S0\nG0X8Y10\nG1X10\nX20S500\nX22S0\nM5\n");
  struct Row {
    std::vector<std::string> args;  // "PORT" stands for the stand-in's port
    std::string event;              // a line the machine takes
  } rows[] = {
      {{"jog", "-5", "2.5", "--port", "PORT", "--feed=1500"}, "$J=G91G21X-5Y2.5F1500"},
      {{"jog", "--port=PORT", "0.5", "-0", "--feed", "20", "--baud", "9600"}, "$J=G91G21X0.5F20"},
      {{"jog", "--port", "PORT", "--", "-1", "-2"}, "$J=G91G21X-1Y-2F1000"},
      {{"frame", program, "--port", "PORT", "--power", "30"}, "M3S30"},
      {{"frame", program, "--port", "PORT", "--origin", "current", "--anchor=top-right"}, "G10L20P1X20Y10"},
      {{"send", program, "--port", "PORT", "--origin=current", "--anchor", "center"}, "G10L20P1X15Y10"},
      {{"check", program, "--port", "PORT"}, "$C"},
  };
  // Each row gets its own GrblStandIn, so its event list holds only the lines from that one run.
  for (const Row& row : rows) {
    GrblStandIn standIn;
    std::vector<std::string> args = row.args;
    // Replaces the placeholder, written either as a separate word or attached after "--port=",
    // with the real port, which is only known once GrblStandIn exists.
    for (std::string& arg : args) {
      if (arg == "PORT") arg = standIn.Port();
      if (arg == "--port=PORT") arg = "--port=" + standIn.Port();
    }
    // In the second row, Y is "-0" and is left out of the $J line; with no --feed the jog uses
    // F1000, as the third row shows.
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 0) << row.event << ": " << run.err;
    const std::vector<std::string> events = standIn.Events();
    // Looks for the event anywhere in the list, because homing, status queries and the job itself
    // add other events around it.
    EXPECT_NE(std::find(events.begin(), events.end(), row.event), events.end()) << row.event;
  }
  // The last of --progress and --quiet counts; --yes asks nothing (stdin is no terminal anyway).
  const auto err = [&](std::vector<std::string> options) {
    // Each call runs a complete send on a fresh GrblStandIn and returns only stderr. That is where
    // progress and the summary go, so the option order can be checked by what appears there.
    GrblStandIn standIn;
    std::vector<std::string> args = {"send", program, "--port", standIn.Port()};
    args.insert(args.end(), options.begin(), options.end());
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.err;
  };
  // Without --progress and with stderr not a terminal, nothing is printed to stderr.
  EXPECT_EQ(err({}), "");
  // --quiet given after --progress wins, so stderr stays empty.
  EXPECT_EQ(err({"--progress", "--quiet"}), "");
  // --progress given after --quiet wins; the summary, which starts with "Job: " and the path,
  // appears before progress. --yes lets the run go ahead without asking.
  EXPECT_THAT(err({"--quiet", "--progress", "--yes"}), testing::StartsWith("Job: " + program + "\n"));
}

TEST_F(CliMachine, ProgramsAndPortsThatCannotBeUsedFailClearly) {
  const std::string original = Write("old.nc", "G1 X0 Y0\r\nW0 10\r\nW1 0\r\nW2 255\r\nM03 S00\r\nM05\r\nG1 X0 Y0\r\n");
  // A valid program, used to show that port errors are reported only after the program passes.
  const std::string program = Write("job.nc", "G21G90\nG1X1F100\n");
  struct Row {
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      // The program is refused before the port is opened.
      {{"send", original, "--port", "/nonexistent/tty"},
       original + " is in the original dialect (line 2), whose W lines and per-pixel M03 lines GRBL cannot run; "
                  "make the program with --dialect grbl"},
      {{"check", (dir_ / "missing.nc").string(), "--port", "/nonexistent/tty"},
       "cannot read " + (dir_ / "missing.nc").string() + ": No such file or directory"},
      {{"send", program, "--port", "/nonexistent/tty"}, "cannot open /nonexistent/tty: No such file or directory"},
      {{"home", "--port", program}, "cannot open " + program + ": not a serial port"},
  };
  // Every failure here is a runtime failure with status 1, not a usage error. The first two rows
  // show that the program is checked before the port, since /nonexistent/tty would otherwise have
  // been reported.
  for (const Row& row : rows) {
    const CliRun run = RunCli(row.args);
    // The failure message goes into the assertion output because the rows share the same port
    // path.
    EXPECT_EQ(run.exitCode, 1) << row.message;
    EXPECT_EQ(run.err, "velmora-cli: " + row.message + "\n");
  }
}

TEST_F(CliMachine, SendsAProgramAndReportsProgressOnlyWhenAsked) {
  // MakeRaster(4, 10, 2) makes a program that velmora-cli counts as 126 lines.
  const RasterProgram raster = MakeRaster(4, 10, 2);
  const std::string program = Write("job.nc", raster.Text());
  {
    GrblStandIn standIn;
    // Plain send with no options; stdout gets only the one-line result.
    const CliRun run = RunCli({"send", program, "--port", standIn.Port()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // "0:0[0-9]" accepts any elapsed time under ten seconds, so timing jitter cannot make the test
    // fail.
    EXPECT_THAT(run.out, testing::MatchesRegex(".*/job\\.nc: 126 lines sent in 0:0[0-9]; the machine is idle\n"));
    // The test's stderr is a pipe, not a terminal, so progress must stay off unless asked for.
    EXPECT_EQ(run.err, "") << "progress on a non-terminal without --progress";
    // 127 is the 126 program lines plus one more line from the sender. SavesTheProgramItSends
    // shows that this extra line is a final M5.
    EXPECT_EQ(standIn.LinesRun(), 127u);
  }
  {
    GrblStandIn standIn;
    // Asks for progress explicitly even though stderr is not a terminal.
    const CliRun run = RunCli({"send", program, "--port", standIn.Port(), "--progress"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Only the last progress line is pinned: it must reach 100% of all 126 lines with no time
    // left.
    EXPECT_THAT(run.err, testing::EndsWith("100% 126/126 lines, 0:00 left\n"));
  }
}

// A program made with --s-max 2000 for a machine of $30=1000: check says what send says.
TEST_F(CliMachine, CheckWarnsAsSendDoes) {
  // The program is written as a file in dir_ and is removed in TearDown.
  const std::string output = (dir_ / "halves.nc").string();
  // Converts the picture, with its first argument being the picture and not a command. --s-max
  // 2000 scales power up to S2000, while the machine reports $30=1000.
  ASSERT_EQ(RunCli({kPicture, output, "-q", "-s", "10", "-x", "5", "--dialect", "grbl", "--s-max", "2000"}).exitCode,
            0);
  // Runs check and send on the same file and expects the same warning from both, so the power
  // check cannot drift between the two commands.
  for (const char* command : {"check", "send"}) {
    GrblStandIn standIn;
    // The warning does not stop either command; each still exits 0.
    const CliRun run = RunCli({command, output, "--port", standIn.Port()});
    EXPECT_EQ(run.exitCode, 0) << command << ": " << run.err;
    EXPECT_EQ(run.err,
              "velmora-cli: warning: the program's power reaches S2000, over the machine's full power "
              "($30=1000): powers above S1000 burn as S1000\n")
        << command;
  }
}

TEST_F(CliMachine, AMachineErrorIsOneLineAndAFailureStatus) {
  // MakeRaster(4, 10, 2) is the same 126-line job as above; one of its lines is made to fail.
  const std::string program = Write("job.nc", MakeRaster(4, 10, 2).Text());
  // GrblStandIn answers the line "G1X0.5S66" with error 22 instead of ok.
  GrblStandIn standIn({.errorOn = "G1X0.5S66", .errorCode = 22});
  const CliRun run = RunCli({"send", program, "--port", standIn.Port()});
  EXPECT_EQ(run.exitCode, 1);
  // The message gives the program line number, 20, the line text, the GRBL error code with its
  // meaning, and confirms the laser is off, all on one line.
  EXPECT_EQ(run.err, "velmora-cli: line 20 (G1X0.5S66): error:22 (the feed rate has not been set); laser off\n");
  EXPECT_EQ(run.out, "");
  // The error must still lead to the stop sequence being sent to the machine.
  EXPECT_TRUE(standIn.StopSequenceSeen());
}

TEST_F(CliMachine, SignalsStopTheJobWithTheLaserOff) {
  // MakeRaster(10, 10, 2) gives 312 lines, long enough that the job is still running when the
  // signal arrives.
  const std::string program = Write("job.nc", MakeRaster(10, 10, 2).Text());
  for (const int signal : {SIGINT, SIGTERM}) {
    // 5 ms per line slows the job down so that the signal lands in the middle of it.
    GrblStandIn standIn({.lineTime = 5ms});
    CliProcess cli({"send", program, "--port", standIn.Port()});
    // Caps the wait at 10 seconds, so the test goes on to its checks even if the job stalls.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (standIn.LinesRun() < 50 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    ::kill(cli.Pid(), signal);
    // Wait returns only after the process has exited, so the stop sequence has already been seen
    // or missed by then.
    const CliRun run = cli.Wait();
    // 128 plus the signal number is the shell's status for death by a signal; the CLI reports the
    // same after stopping cleanly. For example, SIGINT (2) gives 130.
    EXPECT_EQ(run.exitCode, 128 + signal);
    // The count of lines sent depends on timing, so any number is accepted; the total of 312 is
    // fixed.
    EXPECT_THAT(run.err, testing::MatchesRegex("velmora-cli: stopped after [0-9]+ of 312 lines; laser off\n"));
    // The signal number goes into the assertion output so a failure shows which of the two signals
    // was at fault.
    EXPECT_TRUE(standIn.StopSequenceSeen()) << signal;
  }
}

// The ports on the host running the test are not known, so either outcome is accepted as long as
// the exit status is 0.
TEST_F(CliMachine, ListsPorts) {
  const CliRun run = RunCli({"ports"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // No ports found is not an error: stdout stays empty and the reason goes to stderr.
  if (run.out.empty()) {
    EXPECT_EQ(run.err, "velmora-cli: no serial ports found\n");
  }
}

// Usage errors of the convert form, where the first word is the picture and --send names the
// device: each gives status 2, one stderr line and empty stdout.
TEST_F(CliMachine, ConvertAndSendCommandLines) {
  const std::string picture = kPicture;
  struct Row {
    std::vector<std::string> args;
    const char* message;
  } rows[] = {
      {{"--dialect", "grbl", "--send", "/dev/ttyUSB0"},
       "missing PICTURE (velmora-cli [OPTIONS] --send DEVICE PICTURE [OUTPUT])"},
      {{picture, "--dialect", "grbl", "--send", ""}, "--send needs a file name, got an empty one"},
      {{picture, "-", "--dialect", "grbl", "--send", "/dev/ttyUSB0"},
       "--send puts the machine's result on standard output: give OUTPUT as a file or leave it out"},
      {{picture, "out.nc", "--dialect", "grbl", "--baud", "9600"}, "--baud needs --send"},
      {{picture, "--dialect", "grbl", "--send", "/dev/ttyUSB0", "--baud", "300"},
       "--baud must be an integer from 1200 to 4000000, got \"300\""},
      {{picture, "--dialect", "grbl", "--send", "/dev/ttyUSB0", "a.nc", "b.nc"}, "unexpected argument \"b.nc\""},
      {{picture, "job.nc", "--dialect", "grbl", "--send", "job.nc"},
       "--send names the same file as OUTPUT: \"job.nc\""},
  };
  // The messages are stored as C strings, so the check below builds a std::string first before
  // adding the prefix.
  for (const Row& row : rows) {
    const CliRun run = RunCli(row.args);
    EXPECT_EQ(run.exitCode, 2) << row.message;
    EXPECT_EQ(run.err, std::string("velmora-cli: ") + row.message + "\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(CliMachine, ConvertsAndSendsWithoutAFile) {
  GrblStandIn standIn;
  // No OUTPUT is given: the program goes straight to the device at the given --baud.
  const CliRun run = RunCli({kPicture, "-s", "10", "--dialect", "grbl", "--send", standIn.Port(), "--baud", "57600"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // stdout has the conversion status line first, then the send result line; see kConvertedAndSent.
  EXPECT_THAT(run.out, testing::MatchesRegex(kConvertedAndSent));
  // The below-zero warning appears exactly once, from the conversion; the send does not repeat it.
  EXPECT_EQ(run.err, kBelowZero);
  EXPECT_EQ(standIn.LinesRun(), 23u);  // the program's 22 lines and the final M5
  // Nothing was written into the test's scratch directory, so the program was not saved as a file
  // there.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// With both OUTPUT and --send, the file on disk must be exactly what the machine received.
TEST_F(CliMachine, SavesTheProgramItSends) {
  const std::string output = (dir_ / "halves.nc").string();
  GrblStandIn standIn;
  const CliRun run = RunCli({kPicture, output, "-s", "10", "--dialect", "grbl", "--send", standIn.Port()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, testing::MatchesRegex(kConvertedAndSent));
  // ReadWhole reads the entire saved output into one string.
  const std::string saved = ReadWhole(output);
  std::vector<std::string> program;
  // Splits the saved file into lines, stopping at the last newline.
  for (std::size_t at = 0, end; (end = saved.find('\n', at)) != std::string::npos; at = end + 1) {
    // Lines starting with "(" are comments, and the comparison expects that the machine never gets
    // them.
    if (saved[at] != '(') program.push_back(saved.substr(at, end - at));
  }
  // The machine gets one line more than the file holds: the M5 at the end of the job.
  program.push_back("M5");
  std::vector<std::string> taken;
  // Events starting with "$" (settings and queries) and with "<" (markers such as <reset> or
  // <hold>) are not program lines, so they are left out of the comparison.
  for (const std::string& event : standIn.Events()) {
    if (event[0] != '$' && event[0] != '<') taken.push_back(event);
  }
  EXPECT_EQ(taken, program) << "the machine got the saved program, then M5";
}

// Without --dialect grbl the conversion produces the original dialect, which send refuses.
TEST_F(CliMachine, RefusesToSendTheExactDialectAndSavesNothing) {
  const std::string output = (dir_ / "halves.nc").string();
  GrblStandIn standIn;
  // No -s and no --dialect are given, so the defaults apply.
  const CliRun run = RunCli({kPicture, output, "--send", standIn.Port()});
  // Status 1, not 2: the command line is valid; what fails is the program it produces.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "velmora-cli: the program of " + kPicture +
                         " is in the original dialect (line 2), whose W lines and per-pixel M03 lines GRBL cannot "
                         "run; make the program with --dialect grbl\n");
  EXPECT_EQ(run.out, "");
  // The refusal comes before anything is saved, so no OUTPUT file is created.
  EXPECT_FALSE(std::filesystem::exists(output));
  // An empty event list means the port was never opened.
  EXPECT_EQ(standIn.Events(), std::vector<std::string>{}) << "the port was opened";
}

TEST_F(CliMachine, AMachineErrorWhileConvertingAndSendingKeepsTheSavedFile) {
  const std::string output = (dir_ / "halves.nc").string();
  // GrblStandIn fails the line "X0.4S1000" with error 33.
  GrblStandIn standIn({.errorOn = "X0.4S1000", .errorCode = 33});
  const CliRun run = RunCli({kPicture, output, "-s", "10", "--dialect", "grbl", "--send", standIn.Port()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            kBelowZero + "velmora-cli: line 16 (X0.4S1000): error:33 (the motion target is invalid); laser off\n");
  EXPECT_TRUE(standIn.StopSequenceSeen());
  // The converted program stays on disk after the machine error.
  EXPECT_TRUE(std::filesystem::exists(output));
}

TEST_F(CliMachine, ConvertsAndSendsToTheSimulator) {
  std::string why;
  // The simulator may be missing on the host; Available says why, and the test is skipped, not
  // failed.
  if (!SimulatedGrbl::Available(&why)) GTEST_SKIP() << why;
  SimulatedGrbl simulator;
  const CliRun run = RunCli({kPicture, "-s", "10", "--dialect", "grbl", "--send", simulator.Port()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, testing::MatchesRegex(kConvertedAndSent));
  // Finish ends the simulation; LastPosition gives the final machine state, and may give nothing,
  // which the ASSERT checks.
  const auto last = SimulatedGrbl::LastPosition(simulator.Finish());
  ASSERT_TRUE(last);
  // The steps are machine steps on each axis; zero on both axes means the job ended back at the
  // origin.
  EXPECT_EQ(last->steps[0], 0) << "the program ends at the origin";
  EXPECT_EQ(last->steps[1], 0);
  // pwm of 0 at the end means the laser is off after the job.
  EXPECT_EQ(last->pwm, 0) << "the laser is on at the end";
}

// The summary goes where progress goes, before the first line; without a
// terminal nothing asks.
TEST_F(CliMachine, SummaryBeforeTheJob) {
  GrblStandIn standIn;
  // The burns run from X10 to X20 and Y10 to Y20, at S500 and S800, feed F3000, with M4 and M8,
  // and a first-line comment "(pass 1 of 2)". The expected summary reports these as 10 x 10 mm,
  // dynamic power, 2 passes and air assist.
  const std::string program = Write("job.nc",
                                    "(pass 1 of 2)\nG21\nG90\nF3000\nM4S0\nM8\nG0X8Y10\nG1X10\nX20S500\nX22S0\n"
                                    "G0Y20\nG1X20\nX10S800\nX8S0\nM5\nM9\nG0X0Y0\n");
  // --progress sends the summary to stderr; the origin is the current position, anchored at the
  // bottom-left of the burns.
  const CliRun run = RunCli(
      {"send", program, "--port", standIn.Port(), "--progress", "--origin", "current", "--anchor", "bottom-left"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // With the origin moved, the summary gives the burn box in machine coordinates (MPos), 0 to 10
  // on each axis, and the estimated time.
  EXPECT_THAT(run.err, testing::StartsWith("Job: " + program +
                                           "\n"
                                           "Origin: current position, anchor bottom-left, at the laser (MPos X0 Y0)\n"
                                           "Burns: X 0 to 10, Y 0 to 10 mm on the machine (MPos): 10 x 10 mm\n"
                                           "Power: S 500 to 800 of $30=1000, M4 dynamic; feed 3000 mm/min; 2 passes; "
                                           "air assist\n"
                                           "Estimated time: 0:01\n"));
  const std::vector<std::string> events = standIn.Events();
  // The bottom-left burn corner in the program is X10 Y10, so G10 L20 P1 sets the laser's current
  // position to those coordinates.
  EXPECT_NE(std::find(events.begin(), events.end(), "G10L20P1X10Y10"), events.end());
}

TEST_F(CliMachine, JogsTheSimulator) {
  std::string why;
  if (!SimulatedGrbl::Available(&why)) GTEST_SKIP() << why;
  SimulatedGrbl simulator;
  // Moves the simulator by X +12.5 and Y -7 mm at F3000.
  const CliRun run = RunCli({"jog", "12.5", "-7", "--port", simulator.Port(), "--feed", "3000"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // stdout reports the position reached, in machine coordinates.
  EXPECT_THAT(run.out, testing::MatchesRegex("jogged to MPos X12\\.5 Y-7.*\n"));
  const auto last = SimulatedGrbl::LastPosition(simulator.Finish());
  ASSERT_TRUE(last);
  // 12.5 mm gives 1000 steps and -7 mm gives -560 steps, which is 80 steps per mm on both axes in
  // this simulator.
  EXPECT_EQ(last->steps[0], 1000);
  EXPECT_EQ(last->steps[1], -560);
  // A jog never turns the laser on.
  EXPECT_EQ(last->pwm, 0);
}

// A second sender on the same port is refused at once and names the first;
// the first job runs to its end untouched.
TEST_F(CliMachine, ASecondSenderOnThePortIsRefused) {
  // The 312-line job, slowed to 5 ms per line below, is still running while the second sender
  // tries the port.
  const RasterProgram raster = MakeRaster(10, 10, 2);
  const std::string program = Write("job.nc", raster.Text());
  // A single GrblStandIn is shared by both senders, so its events show everything that reached the
  // port.
  GrblStandIn standIn({.lineTime = 5ms});
  CliProcess first({"send", program, "--port", standIn.Port()});
  // Waits until the first job has run 20 lines, so the port is surely held when the second sender
  // starts.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (standIn.LinesRun() < 20 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  // RunCli blocks until the second process exits, which the refusal makes quick.
  const CliRun second = RunCli({"send", program, "--port", standIn.Port()});
  EXPECT_EQ(second.exitCode, 1);
  // The refusal names the process id of the first sender, taken from CliProcess.
  EXPECT_EQ(second.err, "velmora-cli: cannot open " + standIn.Port() + ": it is in use by velmora-cli (process " +
                            std::to_string(first.Pid()) + "); close it first\n");
  // The first job must still finish with status 0 after the refused attempt.
  const CliRun run = first.Wait();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> events = standIn.Events();
  std::vector<std::string> taken;
  // Only program lines are kept, as in SavesTheProgramItSends: events starting with "$" or "<" are
  // left out.
  for (const std::string& event : events) {
    if (event[0] != '$' && event[0] != '<') taken.push_back(event);
  }
  // The exact list shows that the second sender added no line of its own.
  std::vector<std::string> expected = raster.lines;
  expected.push_back("M5");
  EXPECT_EQ(taken, expected) << "the second sender's lines or reset reached the machine";
  // The check on <reset> is separate because the filter above drops events starting with "<".
  EXPECT_EQ(std::count(events.begin(), events.end(), "<reset>"), 0);
}

TEST_F(CliMachine, UnlocksTheMachine) {
  GrblStandIn standIn;
  const CliRun run = RunCli({"unlock", "--port", standIn.Port()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "unlocked; the machine is Idle\n");
  // $X is the last event, so after unlocking the command only reads the state and sends nothing
  // more.
  EXPECT_EQ(standIn.Events().back(), "$X");
}

// Ctrl-Z (SIGTSTP): the machine is held before the command stops, and it
// stays held after SIGCONT until the user resumes (or stops) the job.
TEST_F(CliMachine, SuspendingHoldsTheMachineFirstAndContinuingDoesNotResume) {
  // The same 312-line job as in the signal test.
  const std::string program = Write("job.nc", MakeRaster(10, 10, 2).Text());
  GrblStandIn standIn({.lineTime = 5ms});
  CliSetup setup;
  // Starts velmora-cli in its own process group before SIGTSTP is sent.
  setup.ownProcessGroup = true;
  CliProcess cli({"send", program, "--port", standIn.Port()}, setup);
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (standIn.LinesRun() < 50 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ::kill(cli.Pid(), SIGTSTP);
  // New 20-second limit for the suspend, counted from when SIGTSTP is sent.
  deadline = std::chrono::steady_clock::now() + 20s;
  // Stopped ("T" in /proc/PID/stat) once it has sent the hold.
  const auto stopped = [&cli] {
    std::ifstream stat("/proc/" + std::to_string(cli.Pid()) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return state == "T";
  };
  while (!stopped() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // The process must stop itself within the time limit; if it does not, the hold and resume checks
  // below would mean nothing.
  ASSERT_TRUE(stopped()) << "the command did not suspend itself";
  std::vector<std::string> events = standIn.Events();
  // The hold must already be in the events at the moment the process is stopped, so it was sent
  // before stopping.
  EXPECT_NE(std::find(events.begin(), events.end(), "<hold>"), events.end()) << "suspended without a hold";
  ::kill(cli.Pid(), SIGCONT);
  // Gives a continued process a full second to send a resume, if it were going to.
  std::this_thread::sleep_for(1s);
  events = standIn.Events();
  // Continuing the process leaves the machine on hold; the job resumes only when the user asks.
  EXPECT_EQ(std::find(events.begin(), events.end(), "<resume>"), events.end()) << "the burn resumed by itself";
  ::kill(cli.Pid(), SIGTERM);
  const CliRun run = cli.Wait();
  // SIGTERM still stops the held job like an uninterrupted one: status 128+15, the same message,
  // and the stop sequence.
  EXPECT_EQ(run.exitCode, 128 + SIGTERM);
  EXPECT_THAT(run.err, testing::MatchesRegex("velmora-cli: stopped after [0-9]+ of 312 lines; laser off\n"));
  EXPECT_TRUE(standIn.StopSequenceSeen());
}

// A program overwritten while it is being sent: the job stops with the laser
// off at the next piece read, and says why.
TEST_F(CliMachine, AProgramChangedDuringTheJobStopsIt) {
  // MakeRaster(60, 10, 30) makes a job whose text is larger than one 64 KiB read.
  const RasterProgram raster = MakeRaster(60, 10, 30);
  const std::string text = raster.Text();
  // 1 << 16 is 65536 bytes; a larger file ensures that a later piece is read after the overwrite
  // below.
  ASSERT_GT(text.size(), std::size_t{1} << 16) << "more than one piece";
  const std::string program = Write("job.nc", text);
  GrblStandIn standIn;
  CliProcess cli({"send", program, "--port", standIn.Port()});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (standIn.LinesRun() < 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  // Overwrites the file in place with new contents that differ from the original, including a W
  // line that GRBL cannot run.
  std::ofstream(program, std::ios::binary) << "W010\nG0X500Y500\n" << std::string(201, 'X') << "\n";
  // The change must end the job by itself: no signal is sent, and Wait returns once the CLI
  // notices.
  const CliRun run = cli.Wait();
  EXPECT_EQ(run.exitCode, 1);
  // The message lists the file attributes compared against what was recorded when the program was
  // checked.
  EXPECT_EQ(run.err, "velmora-cli: " + program +
                         " changed after it was checked (its size, inode or modification time); the rest is not "
                         "sent; laser off\n");
  EXPECT_TRUE(standIn.StopSequenceSeen());
  const std::vector<std::string> events = standIn.Events();
  // None of the new lines may reach the machine, not even the first piece of the changed file.
  for (const std::string& event : events) {
    EXPECT_NE(event, "W010");
    EXPECT_NE(event, "G0X500Y500");
  }
}
