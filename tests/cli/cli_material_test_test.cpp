// velmora-cli material-test run as a process: the program it saves (the
// core's, for the same grid and settings), to a file or standard output, its
// status line, its help and its command-line errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli_process.h"
#include "cli_test_support.h"
#include "material_test.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder, which TearDown removes with everything the CLI wrote
// into it.
class CliMaterialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, and a null result fails SetUp before any test body
    // runs.
    std::string pattern = (fs::temp_directory_path() / "velmora-cli-material-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// Builds a grid with the given powers and speeds. Cell, gap and interval keep MaterialTestGrid's
// defaults, as the CLI does when those options are not given.
velmora::MaterialTestGrid Grid(std::vector<int> powers, std::vector<int> speeds) {
  velmora::MaterialTestGrid grid;
  grid.powers = std::move(powers);
  grid.speeds = std::move(speeds);
  return grid;
}

TEST_F(CliMaterialTest, SavesTheGridsProgram) {
  // Only OUTPUT, --powers and --speeds are given, so every other value is the CLI's default.
  const CliRun run = RunCli({"material-test", Path("test.nc"), "--powers", "10:100:10", "--speeds", "500:3000:500"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // 10:100:10 gives 10 powers and 500:3000:500 gives 6 speeds, hence "10 x 6 squares". The extents
  // and time are those of the default cell, gap, interval and GRBL settings.
  EXPECT_EQ(run.out,
            "Material test: 10 x 6 squares; burns X 0 to 67.1, Y 0 to 38.5 mm; estimated time about 14 min "
            "19 s\n");
  const velmora::MaterialTestGrid grid =
      Grid({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {500, 1000, 1500, 2000, 2500, 3000});
  // Comparing with MaterialTest for a default GrblSettings checks that the CLI's defaults match
  // the core's. The grid spells out each value the two ranges expand to.
  EXPECT_EQ(ReadWhole(Path("test.nc")), velmora::MaterialTest(grid, velmora::GrblSettings{}).document.Text());

  // Every option, to standard output: the status line goes to stderr.
  const CliRun piped =
      RunCli({"material-test", "-", "--powers=20:60:20", "--speeds", "800", "--cell", "7.5", "--gap", "0", "--interval",
              "0.25", "--s-max", "255", "--air", "--max-rate", "8000,5000", "--acceleration", "500"});
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  velmora::MaterialTestGrid other = Grid({20, 40, 60}, {800});
  other.cell = 7.5;
  other.gap = 0;
  other.interval = 0.25;
  velmora::GrblSettings settings;
  settings.sMax = 255;
  settings.airAssist = true;
  settings.maxRate = {8000, 5000};
  // The single value "500" for --acceleration sets both axes; --max-rate's "8000,5000" sets X and
  // Y apart.
  settings.acceleration = {500, 500};
  const velmora::MaterialTestProgram program = velmora::MaterialTest(other, settings);
  EXPECT_EQ(piped.out, program.document.Text());
  EXPECT_EQ(piped.err,
            "Material test: 3 x 1 squares; burns X 0 to 28.8, Y 0 to 11 mm; estimated time " + program.estimate + "\n");
}

// Every option in both value forms ("--cell=7.5", "--cell 7.5"), at its
// bounds, the pairs as X or X,Y, the last of an option given twice, the
// operands after "--": the program is the core's for the grid the line says.
TEST_F(CliMaterialTest, ReadsEveryOptionsValueForms) {
  using velmora::GrblSettings;
  using velmora::MaterialTestGrid;
  // Each case adds its words after a fixed command line, and `set` turns a baseline grid and
  // default settings into what those words should give.
  struct Case {
    std::vector<std::string> args;  // after "material-test - --powers 10 --speeds 500"
    std::function<void(MaterialTestGrid&, GrblSettings&)> set;
  };
  using G = MaterialTestGrid;
  using S = GrblSettings;
  const std::vector<Case> cases = {
      {{}, [](G&, S&) {}},
      {{"--powers=20:60:20", "--speeds=800:2400:800"},
       [](G& g, S&) {
         g.powers = {20, 40, 60};
         g.speeds = {800, 1600, 2400};
       }},
      {{"--powers", "1:100:5"},
       [](G& g, S&) {
         g.powers.clear();
         // 1:100:5 gives 1, 6, ..., 96, which is 20 values, the most a range may hold (1:100:1 is
         // refused below).
         for (int p = 1; p <= 100; p += 5) g.powers.push_back(p);
       }},
      {{"--speeds", "100000"}, [](G& g, S&) { g.speeds = {100000}; }},
      {{"--cell=7.5"}, [](G& g, S&) { g.cell = 7.5; }},
      {{"--cell", "007.50"}, [](G& g, S&) { g.cell = 7.5; }},
      {{"--cell", "5"}, [](G& g, S&) { g.cell = 5; }},
      {{"--cell", "50.000"}, [](G& g, S&) { g.cell = 50; }},
      {{"--cell", "6", "--cell", "8"}, [](G& g, S&) { g.cell = 8; }},
      {{"--gap=0"}, [](G& g, S&) { g.gap = 0; }},
      {{"--gap", "20"}, [](G& g, S&) { g.gap = 20; }},
      {{"--interval=0.01"}, [](G& g, S&) { g.interval = 0.01; }},
      {{"--interval", "1"}, [](G& g, S&) { g.interval = 1; }},
      {{"--s-max=1"}, [](G&, S& s) { s.sMax = 1; }},
      {{"--s-max", "100000"}, [](G&, S& s) { s.sMax = 100000; }},
      {{"--air", "--air"}, [](G&, S& s) { s.airAssist = true; }},
      {{"--max-rate=8000"}, [](G&, S& s) { s.maxRate.x = 8000, s.maxRate.y = 8000; }},
      {{"--max-rate", "1,1000000"}, [](G&, S& s) { s.maxRate.x = 1, s.maxRate.y = 1000000; }},
      {{"--acceleration=500,250"}, [](G&, S& s) { s.acceleration.x = 500, s.acceleration.y = 250; }},
      {{"--acceleration", "100000"}, [](G&, S& s) { s.acceleration.x = 100000, s.acceleration.y = 100000; }},
  };
  for (const Case& c : cases) {
    // The baseline command that every case's words are appended to.
    std::vector<std::string> args = {"material-test", "-", "--powers", "10", "--speeds", "500"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    MaterialTestGrid grid = Grid({10}, {500});
    GrblSettings settings;
    // Each case starts from Grid({10}, {500}) and default settings, matching the baseline words
    // above.
    c.set(grid, settings);
    const velmora::MaterialTestProgram program = velmora::MaterialTest(grid, settings);
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 0) << Join(args) << ": " << run.err;
    // With OUTPUT "-", the status line goes to stderr and must be MaterialTestReport's line for
    // the same grid and program.
    EXPECT_EQ(run.err, velmora::MaterialTestReport(grid, program) + "\n") << Join(args);
    // EXPECT_TRUE on == keeps a differing program from being printed whole.
    EXPECT_TRUE(run.out == program.document.Text()) << Join(args);
  }

  // OUTPUT anywhere among the options, or after "--" though it starts with "-".
  const CliRun between = RunCli({"material-test", "--powers", "10", Path("a.nc"), "--speeds", "500"});
  EXPECT_EQ(between.exitCode, 0) << between.err;
  // {} is a default GrblSettings, the same as when no machine option is given.
  EXPECT_EQ(ReadWhole(Path("a.nc")), velmora::MaterialTest(Grid({10}, {500}), {}).document.Text());
  // Running the CLI in dir_ makes the relative "-b.nc" land in the test folder.
  CliSetup inDir;
  inDir.folder = dir_.string();
  // After "--", a word starting with "-" is OUTPUT rather than an option.
  const CliRun afterDashes = RunCli({"material-test", "--powers", "10", "--speeds", "500", "--", "-b.nc"}, inDir);
  EXPECT_EQ(afterDashes.exitCode, 0) << afterDashes.err;
  // The command line is the same as for a.nc, so the two files must be byte for byte the same.
  EXPECT_EQ(ReadWhole(Path("-b.nc")), ReadWhole(Path("a.nc")));
}

TEST_F(CliMaterialTest, HelpFitsAScreen) {
  const CliRun help = RunCli({"material-test", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  // rfind with position 0 only matches at the start, so this checks that the help begins with the
  // usage line.
  EXPECT_EQ(help.out.rfind("Usage: velmora-cli material-test OUTPUT --powers RANGE --speeds RANGE\n", 0), 0u);
  // Each line must fit an 80-column terminal.
  for (const std::string& line : Lines(help.out)) EXPECT_LE(line.size(), 80u) << line;
  // -h after an operand gives the same text as --help.
  EXPECT_EQ(RunCli({"material-test", "x.nc", "-h"}).out, help.out);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out,
            "Usage: velmora-cli material-test OUTPUT --powers RANGE --speeds RANGE\n"
            "           [--cell MM] [--gap MM] [--interval MM] [--s-max N] [--air]\n"
            "           [--max-rate X[,Y]] [--acceleration X[,Y]]\n"
            "Writes a GRBL laser program that burns a grid of filled squares, one for each\n"
            "power (columns) and speed (rows), labelled with their numbers, from X 0 Y 0 up\n"
            "and to the right. OUTPUT \"-\" is standard output. A RANGE is START:END:STEP\n"
            "or one value, at most 20 values.\n"
            "Options:\n"
            "  --powers RANGE       percent of --s-max, 1 to 100, such as 10:100:10\n"
            "  --speeds RANGE       mm/min, 1 to 100000, such as 500:3000:500\n"
            "  --cell MM            the side of a square, 5 to 50 (default 5)\n"
            "  --gap MM             between squares, 0 to 20 (default 1)\n"
            "  --interval MM        between a square's fill lines, 0.01 to 1 (default 0.1)\n"
            "  --s-max N            S of full power, GRBL's $30, 1 to 100000 (default 1000)\n"
            "  --air                air assist: M8 at the start, M9 at the end\n"
            "  --max-rate X[,Y]     $110/$111 for the estimate, mm/min (default 6000)\n"
            "  --acceleration X[,Y] $120/$121 for the estimate, mm/s2 (default 1000)\n"
            "The labels burn at 20% power and 1000 mm/min.\n"
            "Exit status: 0 written; 1 OUTPUT could not be written; 2 a bad command line.\n");
  // --help ends the reading where it stands: what follows it is not read,
  // the operands are not asked for; its value is ignored.
  const std::vector<std::vector<std::string>> helps = {
      {"material-test", "--help=yes"},
      {"material-test", "-h=1"},
      {"material-test", "--help", "--bogus", "a", "b"},
      {"material-test", "--powers", "10", "-h", "--cell", "1"},
      {"material-test", "--", "--help"},
  };
  for (const std::vector<std::string>& args : helps) {
    const CliRun run = RunCli(args);
    // Only the "--" case ends with the exact word "--help". The others end in "--help=yes",
    // "-h=1", "b" or "1".
    if (args.back() == "--help") {
      // After "--" it is OUTPUT: the missing --powers is the complaint.
      EXPECT_EQ(run.exitCode, 2) << Join(args);
      EXPECT_EQ(run.err, "velmora-cli: material-test needs --powers, such as 10:100:10\n") << Join(args);
      continue;
    }
    EXPECT_EQ(run.exitCode, 0) << Join(args);
    EXPECT_EQ(run.out, help.out) << Join(args);
    EXPECT_EQ(run.err, "") << Join(args);
  }
}

// Nothing is written, the exit status is 2 and stderr holds the one message.
TEST_F(CliMaterialTest, UsageErrors) {
  // One command line that must be refused, and the message expected after "velmora-cli: ".
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string out = Path("out.nc");
  // The --powers message minus the option's name and the quoted value, shared by the range cases.
  const std::string range =
      " must be START:END:STEP or one value, whole numbers from 1 to 100 (START up to END), at most 20 values, such "
      "as 10:100:10, got ";
  const std::string speeds =
      "--speeds must be START:END:STEP or one value, whole numbers from 1 to 100000 (START up to END), at most 20 "
      "values, such as 500:3000:500, got ";
  // OUTPUT, --powers and --speeds, then `more`.
  const auto Valid = [&out](std::vector<std::string> more) {
    more.insert(more.begin(), {out, "--powers", "10", "--speeds", "500"});
    return more;
  };
  // The order of the cases follows the order of the checks: options left to right first, then
  // operands, then the required --powers and --speeds.
  std::vector<Case> cases = {
      {{"--powers", "10:100:10", "--speeds", "500"}, "material-test needs OUTPUT (\"-\" for standard output)"},
      {{out, "--speeds", "500"}, "material-test needs --powers, such as 10:100:10"},
      {{out, "--powers", "10"}, "material-test needs --speeds, such as 500:3000:500"},
      {{out, "--powers", "0:100:10", "--speeds", "500"}, "--powers" + range + "\"0:100:10\""},
      {{out, "--powers", "100:10:10", "--speeds", "500"}, "--powers" + range + "\"100:10:10\""},
      {{out, "--powers", "1:100:1", "--speeds", "500"}, "--powers" + range + "\"1:100:1\""},
      {{out, "--powers", "10:100", "--speeds", "500"}, "--powers" + range + "\"10:100\""},
      {{out, "--powers", "10", "--speeds", "500:3000:0"}, speeds + "\"500:3000:0\""},
      {{out, "--powers", "10", "--speeds", "0"}, speeds + "\"0\""},
      {{out, "--powers", "10", "--speeds", "500", "--cell", "4.9"},
       "--cell must be a number of mm from 5 to 50, got \"4.9\""},
      {{out, "--powers", "10", "--speeds", "500", "--gap", "-1"},
       "--gap must be a number of mm from 0 to 20, got \"-1\""},
      {{out, "--powers", "10", "--speeds", "500", "--interval", "1,5"},
       "--interval must be a number of mm from 0.01 to 1, got \"1,5\""},
      {{out, "--powers", "10", "--speeds", "500", "--s-max", "1e3"},
       "--s-max must be a whole number from 1 to 100000, got \"1e3\""},
      {{out, "--powers", "10", "--speeds", "500", "--max-rate", "8000,"},
       "--max-rate must be X or X,Y, numbers from 1 to 1000000, got \"8000,\""},
      {{out, "--powers", "10", "--speeds", "500", "--acceleration", "0"},
       "--acceleration must be X or X,Y, numbers from 1 to 100000, got \"0\""},
      {{out, "--powers", "10", "--speeds", "500", "--air=yes"},
       "unknown option --air for material-test (see velmora-cli material-test --help)"},
      {{out, "--powers", "10", "--speeds", "500", "--feed", "100"},
       "unknown option --feed for material-test (see velmora-cli material-test --help)"},
      {{out, "--powers"}, "--powers needs a value"},
      {{out, "other.nc", "--powers", "10", "--speeds", "500"}, "unexpected argument \"other.nc\""},
      {{"", "--powers", "10", "--speeds", "500"}, "OUTPUT must not be empty (\"-\" for standard output)"},
      // Every option's value: attached or the next word, whatever it starts with; missing at the end.
      {{out, "--speeds=500", "--powers="}, "--powers" + range + "\"\""},
      {{out, "--powers", "--speeds", "500"}, "--powers" + range + "\"--speeds\""},
      {{out, "--powers", "10", "--speeds"}, "--speeds needs a value"},
      {{out, "--powers", "10", "--speeds=500:3000:500:1"}, speeds + "\"500:3000:500:1\""},
      {Valid({"--cell"}), "--cell needs a value"},
      {Valid({"--gap"}), "--gap needs a value"},
      {Valid({"--interval"}), "--interval needs a value"},
      {Valid({"--s-max"}), "--s-max needs a value"},
      {Valid({"--max-rate"}), "--max-rate needs a value"},
      {Valid({"--acceleration"}), "--acceleration needs a value"},
      // The options are read first, left to right, up to the first refused; --help after it is not reached.
      {{out, "--bogus", "--help"}, "unknown option --bogus for material-test (see velmora-cli material-test --help)"},
      {{out, "--cell", "1", "--help"}, "--cell must be a number of mm from 5 to 50, got \"1\""},
      {{"a", "b", "--cell", "1"}, "--cell must be a number of mm from 5 to 50, got \"1\""},
      {{"--speeds", "0"}, speeds + "\"0\""},
      // Then the operands, then --powers and --speeds.
      {{"--speeds", "500"}, "material-test needs OUTPUT (\"-\" for standard output)"},
      {{out, "--", "--powers", "10"}, "unexpected argument \"--powers\""},
      {{out, "b", "c"}, "unexpected argument \"b\""},
      {{out, std::string(70, 'b')}, "unexpected argument \"" + std::string(70, 'b') + "\""},
      {{"", "b"}, "unexpected argument \"b\""},
      {{"-"}, "material-test needs --powers, such as 10:100:10"},
  };
  // Values refused, attached or the next word: the option's message, the value quoted whole.
  const std::map<std::string, std::string> refusal = {
      {"--cell", "must be a number of mm from 5 to 50"},
      {"--gap", "must be a number of mm from 0 to 20"},
      {"--interval", "must be a number of mm from 0.01 to 1"},
      {"--s-max", "must be a whole number from 1 to 100000"},
      {"--max-rate", "must be X or X,Y, numbers from 1 to 1000000"},
      {"--acceleration", "must be X or X,Y, numbers from 1 to 100000"},
  };
  // Each entry is either "--opt=value" or "--opt" followed by its value. The loop below builds the
  // expected message from it.
  const std::vector<std::vector<std::string>> refused = {
      {"--cell="},
      {"--cell", "--help"},
      {"--max-rate="},
      // Out of range, and malformed numbers.
      {"--cell=50.5"},
      {"--cell", ".5"},
      {"--cell", "6."},
      {"--cell", "1e1"},
      {"--cell", "+6"},
      {"--cell", " 6"},
      {"--gap", "20.01"},
      {"--interval=0.009"},
      {"--interval", "1.5"},
      {"--s-max=0"},
      {"--s-max", "100001"},
      {"--s-max", "+255"},
      {"--s-max", "25.5"},
      {"--max-rate=1000001"},
      {"--max-rate", "8000,1000001"},
      {"--max-rate", "8000,5000,1"},
      {"--max-rate", ",5000"},
      {"--max-rate", "8000;5000"},
      {"--acceleration", "-5"},
      {"--acceleration=100000.5"},
      {"--acceleration", "500,1e3"},
      // The range against the digits as typed, not the double they round to (50, 5, 20, 0.01, 1, 1e6, 1, 1e5).
      {"--cell", "50.0000000000000000001"},
      {"--cell", "4.99999999999999999999"},
      {"--gap", "20.000000000000000000001"},
      {"--interval", "0.00999999999999999999999"},
      {"--interval", "1.0000000000000000000001"},
      {"--max-rate", "1000000.000000000001"},
      {"--max-rate", "8000,0.99999999999999999999"},
      {"--acceleration", "100000.00000000000001"},
      // A long value is quoted whole.
      {"--max-rate", std::string(70, '9')},
      {"--cell", std::string(70, '9')},
  };
  for (const std::vector<std::string>& words : refused) {
    // Worked example: for {"--cell=50.5"}, equals is 6, the name is "--cell" and the value is
    // "50.5". For {"--cell", "--help"}, find returns npos, so substr keeps the whole word and the
    // value is words[1].
    const std::size_t equals = words[0].find('=');
    const std::string name = words[0].substr(0, equals);
    const std::string value = words.size() > 1 ? words[1] : words[0].substr(equals + 1);
    // refusal.at throws for a name missing from the map, so an entry whose option has no message
    // fails the test rather than being skipped.
    cases.push_back({Valid(words), name + " " + refusal.at(name) + ", got \"" + value + "\""});
  }
  // Unknown options, those of the other command lines among them, with a value or without.
  const std::vector<std::vector<std::string>> unknown = {
      {"--bogus"},
      {"--Cell", "6"},
      {"--power", "10"},
      {"-x"},
      {"-hx"},
      {"-5"},
      {"-s", "3"},
      {"-q"},
      {"--scale=3"},
      {"--dialect", "grbl"},
      {"--passes", "2"},
      {"--overscan", "auto"},
      {"--constant-power"},
      {"--send", "/dev/ttyUSB0"},
      {"--quiet"},
      {"--version"},
      {"--port", "/dev/ttyUSB0"},
      {"--baud=9600"},
      {"--yes"},
      {"--progress"},
      {"--origin", "current"},
  };
  for (const std::vector<std::string>& words : unknown) {
    // The name stops at '=', so "--baud=9600" is reported as "--baud".
    const std::string name = words[0].substr(0, words[0].find('='));
    cases.push_back(
        {Valid(words), "unknown option " + name + " for material-test (see velmora-cli material-test --help)"});
  }
  // Every case, fixed or generated, is checked the same way: exit status 2, the one message on
  // stderr, nothing on stdout.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"material-test"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 2) << Join(args);
    EXPECT_EQ(run.err, "velmora-cli: " + c.message + "\n") << Join(args);
    EXPECT_EQ(run.out, "") << Join(args);
    // Because out lies in dir_, an empty folder shows that the refused run created no file.
    EXPECT_TRUE(Snapshot(dir_).empty()) << Join(args);
  }
}

// An output that cannot be written: exit status 1, an old file as it was.
TEST_F(CliMaterialTest, UnwritableOutput) {
  // The folder does not exist, so creating the file fails.
  const std::string missing = Path("no-such-folder/test.nc");
  const CliRun run = RunCli({"material-test", missing, "--powers", "10", "--speeds", "500"});
  EXPECT_EQ(run.exitCode, 1);
  // The system's reason follows the file name after a full stop.
  EXPECT_EQ(run.err, "velmora-cli: Cannot create file \"" + missing + "\". No such file or directory\n");
  EXPECT_EQ(run.out, "");

  // Opening /dev/full succeeds but writing to it fails with no space left, so a write error also
  // gives exit status 1.
  const std::string full = "/dev/full";
  const CliRun noSpace = RunCli({"material-test", full, "--powers", "10", "--speeds", "500"});
  EXPECT_EQ(noSpace.exitCode, 1);
  EXPECT_EQ(noSpace.err, "velmora-cli: Stream write error: /dev/full: No space left on device\n");
}

}  // namespace
