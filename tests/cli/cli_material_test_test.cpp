// velmora-cli material-test run as a process: the program it saves (the
// core's, for the same grid and settings), to a file or standard output, its
// status line, its help and its command-line errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_process.h"
#include "cli_test_support.h"
#include "material_test.h"

namespace {

namespace fs = std::filesystem;

class CliMaterialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmora-cli-material-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

velmora::MaterialTestGrid Grid(std::vector<int> powers, std::vector<int> speeds) {
  velmora::MaterialTestGrid grid;
  grid.powers = std::move(powers);
  grid.speeds = std::move(speeds);
  return grid;
}

TEST_F(CliMaterialTest, SavesTheGridsProgram) {
  const CliRun run = RunCli({"material-test", Path("test.nc"), "--powers", "10:100:10", "--speeds", "500:3000:500"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "Material test: 10 x 6 squares; burns X 0 to 67.1, Y 0 to 38.5 mm; estimated time about 14 min "
            "19 s\n");
  const velmora::MaterialTestGrid grid =
      Grid({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {500, 1000, 1500, 2000, 2500, 3000});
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
  settings.acceleration = {500, 500};
  const velmora::MaterialTestProgram program = velmora::MaterialTest(other, settings);
  EXPECT_EQ(piped.out, program.document.Text());
  EXPECT_EQ(piped.err,
            "Material test: 3 x 1 squares; burns X 0 to 28.8, Y 0 to 11 mm; estimated time " + program.estimate + "\n");
}

TEST_F(CliMaterialTest, HelpFitsAScreen) {
  const CliRun help = RunCli({"material-test", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: velmora-cli material-test OUTPUT --powers RANGE --speeds RANGE\n", 0), 0u);
  for (const std::string& line : Lines(help.out)) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_EQ(RunCli({"material-test", "x.nc", "-h"}).out, help.out);
}

// Nothing is written, the exit status is 2 and stderr holds the one message.
TEST_F(CliMaterialTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string out = Path("out.nc");
  const std::string range =
      " must be START:END:STEP or one value, whole numbers from 1 to 100 (START up to END), at most 20 values, such "
      "as 10:100:10, got ";
  const std::string speeds =
      "--speeds must be START:END:STEP or one value, whole numbers from 1 to 100000 (START up to END), at most 20 "
      "values, such as 500:3000:500, got ";
  const std::vector<Case> cases = {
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
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"material-test"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 2) << Join(args);
    EXPECT_EQ(run.err, "velmora-cli: " + c.message + "\n") << Join(args);
    EXPECT_EQ(run.out, "") << Join(args);
    EXPECT_TRUE(Snapshot(dir_).empty()) << Join(args);
  }
}

// An output that cannot be written: exit status 1, an old file as it was.
TEST_F(CliMaterialTest, UnwritableOutput) {
  const std::string missing = Path("no-such-folder/test.nc");
  const CliRun run = RunCli({"material-test", missing, "--powers", "10", "--speeds", "500"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "velmora-cli: Cannot create file \"" + missing + "\". No such file or directory\n");
  EXPECT_EQ(run.out, "");

  const std::string full = "/dev/full";
  const CliRun noSpace = RunCli({"material-test", full, "--powers", "10", "--speeds", "500"});
  EXPECT_EQ(noSpace.exitCode, 1);
  EXPECT_EQ(noSpace.err, "velmora-cli: Stream write error: /dev/full: No space left on device\n");
}

}  // namespace
