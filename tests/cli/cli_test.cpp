// velmora-cli run as a process on pictures made here: the command line, the
// exit codes and messages, what is written and what is left alone.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bitmap.h"
#include "cli_process.h"
#include "cli_test_support.h"
#include "picture_fixtures.h"

namespace {

namespace fs = std::filesystem;

// Fixture that gives each test a fresh folder under the system temporary directory. Path names
// files in it, and Picture and ToneRow write PNGs there. TearDown removes the folder with
// everything in it, so cases never see files from another test.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, so the string is edited through
    // data() and then kept as the folder's path.
    std::string pattern = (fs::temp_directory_path() / "velmora-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // TearDown runs after a failed assertion too, so the folder is removed either way.
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // A PNG whose pixel (x, y) has the colour `colour(x, y)` (white by default).
  std::string Picture(const std::string& name, int width, int height,
                      const std::function<QColor(int, int)>& colour = {}) const {
    // RGB32 filled white: with no colour function every pixel is white, so its blue byte, the tone
    // value, is 255.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    if (colour)
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixelColor(x, y, colour(x, y));
    const std::string path = Path(name);
    // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value; a
    // failed save still returns the path, and the run that follows then fails as well.
    EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG")) << path;
    return path;
  }

  // One row of pixels whose blue bytes (the tone values) are `tones`.
  std::string ToneRow(const std::string& name, const std::vector<int>& tones) const {
    // Red and green are 0 and only blue varies, so each entry of tones is the tone of one pixel,
    // left to right.
    return Picture(name, static_cast<int>(tones.size()), 1, [&](int x, int) { return QColor(0, 0, tones[x]); });
  }

  fs::path dir_;
};

// The smallest full trace of the exact dialect: four header lines with scale and power limits,
// then a move and a power line for each pixel, then the closing lines.
TEST_F(CliTest, WorkedExample) {
  const std::string picture = Picture("example.png", 2, 2, [](int x, int y) {
    const int tones[2][2] = {{0, 255}, {128, 64}};
    return QColor(0, 0, tones[y][x]);
  });
  const std::string output = Path("example.nc");
  // At scale 10 the pixel pitch is 0.1 mm, and -x 5 shifts X by 5. Tone 0 gives S255 and tone 255
  // gives S1. The second row runs right to left: 64 at (1, 1) gives S191 before 128 at (0, 1)
  // gives S127.
  const CliRun run = RunCli({"--scale", "10", "-x", "5", picture, output});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "Done Writing; laser min 1 , max 255; range 5, 0 to 5.1, 0.1\n");
  EXPECT_EQ(run.err, "");  // stderr is no terminal: no progress
  EXPECT_EQ(ReadWhole(output),
            "G1 X0 Y0\r\nW0 10\r\nW1 0\r\nW2 255\r\n"
            "G1 X5 Y0\r\nM03 S255\r\nG1 X5.0999999 Y0\r\nM03 S1\r\n"
            "G1 X5.0999999 Y0.1\r\nM03 S191\r\nG1 X5 Y0.1\r\nM03 S127\r\n"
            "M03 S00\r\nM05\r\nG1 X0 Y0\r\n");
}

// --dialect exact is the default, byte for byte; --dialect grbl and its
// settings reach the program (the dialect itself: tests/grbl).
TEST_F(CliTest, Dialects) {
  // Rows that mix black, grey and white, with one row all white, so the grbl output shows power
  // changes, skipped rows and both row directions.
  const std::string picture = Picture("example.png", 4, 3, [](int x, int y) {
    const int tones[3][4] = {{0, 0, 128, 255}, {255, 255, 255, 255}, {64, 255, 0, 0}};
    return QColor(0, 0, tones[y][x]);
  });
  // The run without --dialect is the reference that exact must equal, on stdout and in the file.
  const CliRun byDefault = RunCli({"-s", "10", picture, Path("default.nc")});
  const CliRun exact = RunCli({"-s", "10", "--dialect", "exact", picture, Path("exact.nc")});
  EXPECT_EQ(exact.exitCode, 0);
  EXPECT_EQ(exact.out, byDefault.out);
  EXPECT_EQ(ReadWhole(Path("exact.nc")), ReadWhole(Path("default.nc")));

  // program is compared from G21 on, so whatever the grbl output puts before that line is not
  // checked here. warnings is the whole of stderr.
  struct Case {
    std::vector<std::string> options;
    std::string status;
    std::string program;  // from the line "G21" on
    std::string warnings;
  };
  // In the first case the rows sit at Y 0.25, 0.15 and 0.05 mm, top row highest. The all-white
  // middle row is left out, and the travels reach 3 mm past the burns on both sides (X 2 to 8.4
  // around burns of 5 to 5.4). With --y-down in the third case the top row comes at Y 0.05
  // instead.
  const Case cases[] = {
      {{"--dialect=grbl", "-s", "10", "-x", "5"},
       "Done Writing; S 498 to 1000; burns X 5 to 5.4, Y 0 to 0.3 mm; travels X 2 to 8.4, Y 0.05 to 0.25 mm; "
       "estimated time about 0.4 s",
       "G21\nG90\nF3000\nM4S0\nG0X2Y0.25\nG1X5\nX5.2S1000\nX5.3S498\nX8.3S0\n"
       "G0X8.4Y0.05\nG1X5.4\nX5.2S1000\nX5.1S0\nX5S749\nX2S0\nM5\nG0X0Y0\n",
       ""},
      // A decimal place instead of -x: the same program 7.5 mm right and 7.25 mm up.
      {{"--dialect=grbl", "-s", "10", "-x", "5", "--place", "12.5,7.25"},
       "Done Writing; S 498 to 1000; burns X 12.5 to 12.9, Y 7.25 to 7.55 mm; travels X 9.5 to 15.9, Y 7.3 to 7.5 "
       "mm; estimated time about 0.7 s",  // the way there and back counts
       "G21\nG90\nF3000\nM4S0\nG0X9.5Y7.5\nG1X12.5\nX12.7S1000\nX12.8S498\nX15.8S0\n"
       "G0X15.9Y7.3\nG1X12.9\nX12.7S1000\nX12.6S0\nX12.5S749\nX9.5S0\nM5\nG0X0Y0\n",
       ""},
      {{"--dialect", "grbl", "-s", "10", "--s-max", "255", "--blank-power", "0", "--feed", "600.5", "--overscan", "0",
        "--constant-power", "--one-way", "--y-down", "--max-rate", "8000,5000", "--acceleration", "1500"},
       "Done Writing; S 1 to 255; burns X 0 to 0.4, Y 0 to 0.3 mm; travels X 0 to 0.4, Y 0.05 to 0.25 mm; "
       "estimated time about 0.2 s",
       "G21\nG90\nF600.5\nM3S0\nG0X0Y0.05\nG1X0.2S255\nX0.3S127\nX0.4S1\nG0X0Y0.15\nG1X0.4\n"
       "G0X0Y0.25\nG1X0.1S191\nX0.2S1\nX0.4S255\nM5\nG0X0Y0\n",
       "velmora-cli: warning: overscan 0 mm is shorter than the 0.03 mm the head needs to reach the feed of 600.5 "
       "mm/min at 1500 mm/s2: the ends of each row burn while it speeds up and slows down; overscan auto gives 0.1 "
       "mm\n"},
      {{"--dialect=grbl", "-s", "10", "--feed", "6000", "--overscan", "auto"},
       "Done Writing; S 498 to 1000; burns X 0 to 0.4, Y 0 to 0.3 mm; travels X -5.5 to 5.9, Y 0.05 to 0.25 mm; "
       "estimated time about 0.7 s",
       "G21\nG90\nF6000\nM4S0\nG0X-5.5Y0.25\nG1X0\nX0.2S1000\nX0.3S498\nX5.8S0\n"
       "G0X5.9Y0.05\nG1X0.4\nX0.2S1000\nX0.1S0\nX0S749\nX-5.5S0\nM5\nG0X0Y0\n",
       "velmora-cli: warning: the job travels below 0 (X -5.5 to 5.9, Y 0.05 to 0.25 mm with the run-up and "
       "run-out): a machine homed at 0 with soft limits stops with an alarm\n"},
      {{"--dialect=grbl", "-s", "10", "--overscan", "0", "--one-way", "--passes", "2", "--air"},
       "Done Writing; S 498 to 1000; burns X 0 to 0.4, Y 0 to 0.3 mm, 2 passes; travels X 0 to 0.4, Y 0.05 to 0.25 "
       "mm; estimated time about 0.3 s",
       "G21\nG90\nF3000\nM4S0\nM8\n(pass 1 of 2)\nG0X0Y0.25\nG1X0.2S1000\nX0.3S498\n"
       "G0X0Y0.05\nG1X0.1S749\nX0.2S0\nX0.4S1000\n(pass 2 of 2)\nG0X0Y0.25\nG1X0.2\nX0.3S498\n"
       "G0X0Y0.05\nG1X0.1S749\nX0.2S0\nX0.4S1000\nM5\nM9\nG0X0Y0\n",
       "velmora-cli: warning: overscan 0 mm is shorter than the 1.25 mm the head needs to reach the feed of 3000 "
       "mm/min at 1000 mm/s2: the ends of each row burn while it speeds up and slows down; overscan auto gives 1.4 "
       "mm\n"},
  };
  // Every case writes the same grbl.nc, so each run replaces the previous case's program before it
  // is read.
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.options));
    std::vector<std::string> args = c.options;
    args.push_back(picture);
    args.push_back(Path("grbl.nc"));
    // stderrFd is left at -1, so stderr is captured and compared whole against the expected
    // warnings.
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, c.status + "\n");
    EXPECT_EQ(run.err, c.warnings);
    const std::string program = ReadWhole(Path("grbl.nc"));
    // If G21 is missing, find returns npos and substr throws. gtest reports that as a failure of
    // the test rather than a mismatch.
    EXPECT_EQ(program.substr(program.find("G21")), c.program);
  }
}

// The scale of a load into a new window, and --scale as the slider moved there.
TEST_F(CliTest, ScaleAndOffsets) {
  // scaleLine is the W0 line of the output; status is the whole line on stdout, without its
  // newline.
  struct Case {
    int width, height;
    std::vector<std::string> options;
    const char* scaleLine;
    const char* status;
  };
  // The range end is (pixels - 1) divided by the pixels per mm: 599 / 10 = 59.9, 639 / 11 =
  // 58.0909, 89 / 2 = 44.5, 3999 / 67 = 59.6866. The W0 line shows the slider position reached
  // after the load.
  const Case cases[] = {
      {600, 400, {}, "W0 10", "Done Writing; laser min 1 , max 1; range 0, 0 to 59.9, 39.9"},
      {640, 480, {}, "W0 11", "Done Writing; laser min 1 , max 1; range 0, 0 to 58.0909, 43.5455"},
      {90, 60, {}, "W0 2", "Done Writing; laser min 1 , max 1; range 0, 0 to 44.5, 29.5"},
      // 0.5 pixel/mm: Round(0.5) = 1 leaves the slider at 1, scale keeps its fraction.
      {30, 20, {}, "W0 0", "Done Writing; laser min 1 , max 1; range 0, 0 to 58, 38"},
      {20, 30, {}, "W0 0", "Done Writing; laser min 1 , max 1; range 0, 0 to 38, 58"},
      {4000, 1, {}, "W0 67", "Done Writing; laser min 1 , max 1; range 0, 0 to 59.6866, 0"},
      // The slider stands at 1 already, yet scale becomes 1.
      {30, 20, {"--scale", "1"}, "W0 1", "Done Writing; laser min 1 , max 1; range 0, 0 to 29, 19"},
      {90, 60, {"-s", "2"}, "W0 2", "Done Writing; laser min 1 , max 1; range 0, 0 to 44.5, 29.5"},
      {90, 60, {"--scale=3"}, "W0 3", "Done Writing; laser min 1 , max 1; range 0, 0 to 29.6667, 19.6667"},
      {600,
       400,
       {"-x", "-3", "--y-offset", "4"},
       "W0 10",
       "Done Writing; laser min 1 , max 1; range -3, 4 to 56.9, 43.9"},
      // Every X negative: the largest X stays 0.
      {600, 400, {"-x-100", "-s100"}, "W0 100", "Done Writing; laser min 1 , max 1; range -100, 0 to 0, 3.99"},
  };
  // picture.png is rewritten at each case's size before the run reads it.
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(Picture("picture.png", c.width, c.height));
    args.push_back(Path("out.nc"));
    const CliRun run = RunCli(args);
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " " + Join(c.options));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, std::string(c.status) + "\n");
    const std::vector<std::string> lines = Lines(ReadWhole(Path("out.nc")));
    // Seven fixed lines plus a move and a power line per pixel, even for white pixels. The 1 x 1
    // picture in SuccessReplacesAnExistingOutput gives 9 = 7 + 2 lines; the 2 x 2 worked example
    // gives 15.
    ASSERT_EQ(lines.size(), 7u + 2u * c.width * c.height);
    EXPECT_EQ(lines[1], c.scaleLine);
  }
}

// The levels points arrive as clicks on the graph, the power limits as slider moves.
TEST_F(CliTest, LevelsPointsAndPowerLimits) {
  // tones become one row of pixels; powers is the power expected for each pixel in row order;
  // limits is the W1 and W2 lines joined by a bar.
  struct Case {
    std::vector<std::string> options;
    std::vector<int> tones;
    std::vector<int> powers;
    const char* limits;
  };
  const Case cases[] = {
      {{}, {0, 128, 254, 255}, {255, 127, 1, 1}, "W1 0|W2 255"},
      {{"--min-white", "100", "--max-black", "150"}, {0, 128, 254}, {155, 130, 105}, "W1 100|W2 150"},
      {{"--max-black", "150"}, {254}, {106}, "W1 0|W2 150"},
      {{"--black-point", "10", "--white-point", "200", "--min-white", "20", "--max-black", "200"},
       {0, 5, 10, 11, 100, 199, 200, 255},
       {235, 235, 235, 234, 150, 56, 56, 56},
       "W1 20|W2 200"},
      // 1.5 exactly: the stretch rounds ties to even.
      {{"--black-point", "1", "--white-point", "171"}, {2, 3, 4, 5, 6}, {253, 252, 251, 249, 247}, "W1 0|W2 255"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    // tones.png is rewritten for each case with one pixel per tone.
    args.push_back(ToneRow("tones.png", c.tones));
    args.push_back(Path("out.nc"));
    SCOPED_TRACE(Join(c.options));
    const CliRun run = RunCli(args);
    // ASSERT, because after a failed run the file may be missing and the line indexing below would
    // read past an empty vector.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string gcode = ReadWhole(Path("out.nc"));
    const std::vector<std::string> lines = Lines(gcode);
    // Joining the two lines lets a single comparison show both power limits when they differ.
    EXPECT_EQ(lines[2] + "|" + lines[3], c.limits);
    EXPECT_EQ(Powers(gcode), c.powers);
  }
}

// Each case must exit with code 2, print exactly one message line after the program's prefix,
// print nothing on stdout, and leave the folder as it was.
TEST_F(CliTest, UsageErrorsWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The picture and the output name are made before the snapshot, so the snapshot includes the
  // picture, and a created output would show as a difference.
  const std::string pic = Picture("p.png", 4, 4);
  const std::string out = Path("out.nc");
  const Case cases[] = {
      {{"--scale", "0", pic, out}, "--scale must be an integer from 1 to 100, got \"0\""},
      {{"-s", "101", pic, out}, "--scale must be an integer from 1 to 100, got \"101\""},
      {{"--scale=1.5", pic, out}, "--scale must be an integer from 1 to 100, got \"1.5\""},
      {{"--scale=", pic, out}, "--scale must be an integer from 1 to 100, got \"\""},
      {{"-s", " 5", pic, out}, "--scale must be an integer from 1 to 100, got \" 5\""},
      {{"-s", "99999999999", pic, out}, "--scale must be an integer from 1 to 100, got \"99999999999\""},
      {{"-x", "101", pic, out}, "--x-offset must be an integer from -100 to 100, got \"101\""},
      {{"--y-offset=-101", pic, out}, "--y-offset must be an integer from -100 to 100, got \"-101\""},
      {{"--black-point", "128", pic, out}, "--black-point must be an integer from 0 to 127, got \"128\""},
      {{"--white-point", "128", pic, out}, "--white-point must be an integer from 129 to 255, got \"128\""},
      {{"--white-point", "256", pic, out}, "--white-point must be an integer from 129 to 255, got \"256\""},
      {{"--min-white", "-1", pic, out}, "--min-white must be an integer from 0 to 100, got \"-1\""},
      {{"--max-black", "149", pic, out}, "--max-black must be an integer from 150 to 255, got \"149\""},
      {{"--channel", "alpha", pic, out}, "--channel must be red, green or blue, got \"alpha\""},
      {{"--brightness", "101", pic, out}, "--brightness must be an integer from -100 to 100, got \"101\""},
      {{"--contrast", "-101", pic, out}, "--contrast must be an integer from -100 to 100, got \"-101\""},
      {{"--gamma", "0.19", pic, out},
       "--gamma must be a number from 0.2 to 5 with at most two decimals, such as 1.8, got \"0.19\""},
      {{"--gamma", "5.01", pic, out},
       "--gamma must be a number from 0.2 to 5 with at most two decimals, such as 1.8, got \"5.01\""},
      {{"--gamma", "1.805", pic, out},
       "--gamma must be a number from 0.2 to 5 with at most two decimals, such as 1.8, got \"1.805\""},
      {{"--gamma", ".5", pic, out},
       "--gamma must be a number from 0.2 to 5 with at most two decimals, such as 1.8, got \".5\""},
      {{"--dialect", "marlin", pic, out}, "--dialect must be exact or grbl, got \"marlin\""},
      {{"--feed", "2000", pic, out}, "--feed needs --dialect grbl"},
      {{"--dialect=grbl", "--y-down", "--dialect", "exact", pic, out}, "--y-down needs --dialect grbl"},
      {{"--dialect=grbl", "--feed", "0", pic, out},
       "--feed must be a number from 1 to 100000, such as 12 or 2.5, got \"0\""},
      {{"--dialect=grbl", "--overscan", "1e1", pic, out},
       "--overscan must be a number from 0 to 100, such as 12 or 2.5, or auto, got \"1e1\""},
      // The range as written, not as rounded to a double (both become 100 and 1).
      {{"--dialect=grbl", "--overscan", "100.00000000000000001", pic, out},
       "--overscan must be a number from 0 to 100, such as 12 or 2.5, or auto, got \"100.00000000000000001\""},
      {{"--dialect=grbl", "--feed", "0.99999999999999999999", pic, out},
       "--feed must be a number from 1 to 100000, such as 12 or 2.5, got \"0.99999999999999999999\""},
      {{"--dialect=grbl", "--s-max", "0", pic, out}, "--s-max must be an integer from 1 to 100000, got \"0\""},
      {{"--dialect=grbl", "--passes", "0", pic, out}, "--passes must be an integer from 1 to 100, got \"0\""},
      {{"--dialect=grbl", "--passes", "101", pic, out}, "--passes must be an integer from 1 to 100, got \"101\""},
      {{"--air", pic, out}, "--air needs --dialect grbl"},
      {{"--dialect=grbl", "--air=yes", pic, out}, "--air takes no value"},
      {{"--dialect=grbl", "--blank-power", "256", pic, out},
       "--blank-power must be an integer from 0 to 255, got \"256\""},
      {{"--dialect=grbl", "--max-rate", "6000,", pic, out},
       "--max-rate must be a number from 1 to 1000000 for both axes, or two separated by a comma (X,Y), got \"6000,\""},
      {{"--dialect=grbl", "--acceleration", "500,.5", pic, out},
       "--acceleration must be a number from 1 to 100000 for both axes, or two separated by a comma (X,Y), got "
       "\"500,.5\""},
      {{"--dialect=grbl", "--place=-1,2", pic, out},
       "--place must be a number from 0 to 10000 for both axes, or two separated by a comma (X,Y), got \"-1,2\""},
      {{"--place", "1,2", pic, out}, "--place needs --dialect grbl"},
      {{pic, out, "--scale"}, "--scale needs a value: an integer from 1 to 100"},
      {{pic, out, "--levels"}, "--levels needs a value: a file name"},
      {{"--preview", "", pic, out}, "--preview needs a file name, got an empty one"},
      {{pic, ""}, "OUTPUT needs a file name, got an empty one"},
      {{"", out}, "PICTURE needs a file name, got an empty one"},
      // Long values are cut to 60 characters in the message.
      {{"--scale", std::string(100'000, '7'), pic, out},
       "--scale must be an integer from 1 to 100, got \"" + std::string(60, '7') + "...\""},
      {{"--" + std::string(100'000, 'z'), pic, out}, "unknown option \"--" + std::string(58, 'z') + "...\""},
      {{"--channel",
        [] {
          // Seventy copies of one two-byte sequence. The expected message keeps 60 copies (120
          // bytes), so here the cut at 60 does not fall inside a copy.
          std::string e;
          for (int i = 0; i < 70; ++i) e += "\xC3\xA9";
          return e;
        }(),
        pic, out},
       "--channel must be red, green or blue, got \"" +
           [] {
             std::string e;
             for (int i = 0; i < 60; ++i) e += "\xC3\xA9";
             return e;
           }() +
           "...\""},
      {{"--preview", std::string(5000, 'p'), pic, out},
       "--preview is too long for a file name (5000 bytes, at most 4095): \"" + std::string(60, 'p') + "...\""},
      {{"--bogus", pic, out}, "unknown option \"--bogus\""},
      {{"--bogus=3", pic, out}, "unknown option \"--bogus\""},
      {{"-qz", pic, out}, "unknown option \"-z\""},
      {{"--quiet=yes", pic, out}, "--quiet takes no value"},
      {{}, "missing PICTURE and OUTPUT (velmora-cli [OPTIONS] PICTURE OUTPUT)"},
      {{pic}, "missing OUTPUT (velmora-cli [OPTIONS] PICTURE OUTPUT)"},
      {{pic, out, Path("third")}, "unexpected argument \"" + Path("third") + "\""},
      {{pic, pic}, "OUTPUT names the same file as PICTURE: \"" + pic + "\""},
      {{"--preview", out, pic, out}, "--preview names the same file as OUTPUT: \"" + out + "\""},
      {{"--levels", Path("g.png"), "--grayscale", Path("./g.png"), pic, out},
       "--grayscale names the same file as --levels: \"" + Path("./g.png") + "\""},
  };
  // Taken once, after pic exists: any file created, removed or changed by any case shows up as a
  // difference in every later comparison.
  const auto before = Snapshot(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "velmora-cli: " + c.message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Snapshot(dir_), before);
  }
}

// A picture that cannot be loaded or is too big, an output that cannot be
// written: exit 1, the message, OUTPUT and the PNGs neither created nor changed.
TEST_F(CliTest, FailuresLeaveEveryOutputAlone) {
  // options empty means the case runs with all three PNG options, so each failure is also checked
  // to create no PNG.
  struct Case {
    std::string picture;
    std::string output;
    std::vector<std::string> options;
    std::string message;
  };
  const std::string good = Picture("good.png", 4, 4);
  const std::string text = Path("notes.jpg");
  // A text file with a picture's extension, so the content, not the name, must be found
  // unreadable.
  std::ofstream(text) << "no picture here\n";
  const std::string empty = Path("empty.png");
  // A temporary stream creates the file with no bytes and closes it at once.
  std::ofstream{empty};
  fs::create_directory(Path("folder"));
  // One pixel past the 4000 limit on a side, in each direction, so both messages with their width
  // and height ranges are checked.
  const std::string wide = Picture("wide.png", 4001, 2);
  const std::string tall = Picture("tall.png", 2, 4001);
  const std::string tiny = Picture("tiny.png", 1, 1);
  const std::string kept = Path("kept.nc");
  // kept serves as OUTPUT in several cases; it must keep its earlier content after each failure.
  std::ofstream(kept) << "an earlier program\r\n";
  // PNG options given to every case without options of its own.
  const std::string pngs[] = {"--preview", Path("p.png"), "--levels", Path("l.png"), "--grayscale", Path("g.png")};

  const Case cases[] = {
      {Path("missing.png"),
       Path("out.nc"),
       {},
       "Cannot open file \"" + Path("missing.png") + "\". No such file or directory"},
      {text, Path("out.nc"), {}, "Unsupported image format"},
      {empty, kept, {}, "The file is empty"},
      {Path("folder"), kept, {}, "Cannot open file \"" + Path("folder") + "\". Is a directory"},
      {wide,
       Path("out.nc"),
       {},
       "Image too big: 4001 x 2 pixels, the limit is 4000 on a side; --width (more than 100.05 and at most 400.05 mm) "
       "or --height (more than 0.05 and less than 0.15 mm) resamples it to fit at 10 pixels per mm"},
      {tall,
       kept,
       {},
       "Image too big: 2 x 4001 pixels, the limit is 4000 on a side; --width (more than 0.05 and less than 0.15 mm) "
       "or --height (more than 100.05 and at most 400.05 mm) resamples it to fit at 10 pixels per mm"},
      {good,
       Path("no/such/out.nc"),
       {},
       "Cannot create file \"" + Path("no/such/out.nc") + "\". No such file or directory"},
      {good, Path("folder"), {}, "Cannot create file \"" + Path("folder") + "\". Is a directory"},
      {good,
       kept,
       {"--levels", Path("no/l.png")},
       "Cannot create file \"" + Path("no/l.png") + "\". No such file or directory"},
      // 1 pixel at 100 pixel/mm: Round(0.03) = 0 preview pixels.
      {tiny,
       kept,
       {"--scale", "100", "--preview", Path("p.png")},
       "The preview is empty (0 x 0 pixels); a PNG cannot hold it"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    // assign replaces the empty options with the three PNG options; cases with options of their
    // own keep only those.
    if (c.options.empty()) args.assign(std::begin(pngs), std::end(pngs));
    args.push_back(c.picture);
    args.push_back(c.output);
    SCOPED_TRACE(Join(args));
    // Taken per case, because the folder holds the files made above, and each case must leave it
    // as it found it.
    const auto before = Snapshot(dir_);
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "velmora-cli: " + c.message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Snapshot(dir_), before);
  }
}

// A save that fails says what it did about the old content, as the window
// does; one that failed before changing a byte leaves no backup, so the next
// save of that name is not refused.
TEST_F(CliTest, FailedSaveNamesWhatBecameOfTheOldContent) {
  // The write to /proc/version fails only after its open has succeeded, and the open for writing
  // needs root; for any other user the case would test a different failure.
  if (geteuid() != 0) GTEST_SKIP() << "only root may open /proc/version for writing";
  const std::string cache = Path("cache");
  fs::create_directory(cache);
  // The child gets this process's environment through environ, so setting XDG_CACHE_HOME here
  // points its cache into the test folder. The earlier value is kept so it can be restored
  // afterwards.
  const char* saved = std::getenv("XDG_CACHE_HOME");
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  const std::string picture = Picture("p.png", 2, 2);
  // Two runs: if the first had left a backup behind, the second would be refused and its message
  // would differ.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const CliRun failed = RunCli({"-q", picture, "/proc/version"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.err,
              "velmora-cli: Stream write error: /proc/version: Input/output error. The old content of "
              "\"/proc/version\" was left untouched\n");
  }
  if (before)
    setenv("XDG_CACHE_HOME", before->c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");
  // After both runs only folders may remain under the cache; any file left there fails the test.
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(cache))
    if (!entry.is_directory()) left.push_back(entry.path().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

// A file under a backup's name that no save of this file made (here: one
// without the record a backup carries) does not stop the save: it is left
// alone, and a warning says so. A backup of the file itself does stop it
// (see the save's own tests, which leave one by killing a save).
TEST_F(CliTest, FileUnderABackupsNameThatIsNoBackupIsIgnoredWithAWarning) {
  // pending already exists with content, so the save has an old file to replace.
  const std::string pending = Path("pending.nc");
  std::ofstream(pending) << "G1 X0 Y0\r\nM03 S2";
  // A file under the backup name next to pending, holding content without the record a backup
  // carries.
  const std::string planted = Path(".pending.nc.velmora-backup");
  std::ofstream(planted) << "an earlier program\r\n";
  ASSERT_EQ(chmod(planted.c_str(), 0600), 0);
  // With no -q, so that the warning about the planted file reaches stderr.
  const CliRun run = RunCli({"--scale", "10", Picture("p.png", 2, 2), pending});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err,
            "velmora-cli: warning: \"" + planted +
                "\" is not taken for a backup of the saved file, and is ignored: it records no file it backs up\n");
  // The planted file keeps its content, and pending is replaced all the same.
  EXPECT_EQ(ReadWhole(planted), "an earlier program\r\n");
  EXPECT_NE(ReadWhole(pending), "G1 X0 Y0\r\nM03 S2");
  // A second save of the same name prints nothing on stderr: the planted file still does not block
  // it.
  EXPECT_EQ(RunCli({"-q", "--scale", "10", Picture("p.png", 2, 2), pending}).err, "");
}

// Small files that declare or draw far more than the CLI can use are refused
// before the work; with -q a broken file gives our message alone, without -q
// followed by what the picture library said, under the file's real name.
TEST_F(CliTest, HostileAndBrokenPicturesGiveOneClearMessage) {
  using namespace velmora::fixtures;
  // Writes the bytes unchanged in binary mode and returns the full path.
  const auto write = [this](const std::string& name, const QByteArray& bytes) {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
    return path;
  };
  // A valid 16 x 16 JPEG made in memory, handed to JpegDeclaring to build the file that declares a
  // far larger size.
  QByteArray small_jpeg;
  {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QBuffer buffer(&small_jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "jpeg"));
  }
  // A valid 64 x 64 PNG in memory, the base for the cut and the damaged files.
  QByteArray png;
  {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "png"));
  }
  // Dropping the last 20 bytes ends the file early, so the decoder runs out of data before all the
  // pixels.
  const std::string cut_png = write("cut.png", png.left(png.size() - 20));
  QByteArray damaged = png;
  // Flips bits of the byte 10 bytes after the start of the IDAT chunk tag, inside the compressed
  // pixel data: the file still parses, but its pixel data no longer decodes.
  damaged[damaged.indexOf("IDAT") + 10] = static_cast<char>(damaged[damaged.indexOf("IDAT") + 10] ^ 0x55);
  const std::string damaged_png = write("damaged.png", damaged);
  // Shared by the GIF and JPEG cases, which both declare 16000 x 16000 pixels.
  const std::string too_big =
      "Image too big: 16000 x 16000 pixels, the limit is 4000 on a side; over 120000000 pixels in all, it cannot be "
      "resampled with --width or --height either";
  const struct {
    std::string picture;
    bool quiet;
    std::string err;
  } cases[] = {
      {write("bomb.gif", GifWithFrame(16000, 16000, 16000, 16000)), true, too_big},
      {write("bomb.jpg", JpegDeclaring(small_jpeg, 16000, 16000)), true, too_big},
      {write("tall.emf", StretchedEmf(8389930)), true,
       "Image too big: 100 x 317100 pixels, the limit is 4000 on a side; --width (more than 0.05 and less than 0.15 "
       "mm) or --height (at least 158.55 and at most 400.05 mm) resamples it to fit at 10 pixels per mm"},
      {write("ellipses.wmf", FullPageEllipsesWmf(2000)), true,
       "The metafile's drawing is too costly: its shapes cover the page 2000 times; the limit is 64"},
      {cut_png, true, "The picture is incomplete: the file ends before its pixels do"},
      {damaged_png, true, "Unable to read image data"},
      {damaged_png, false,
       "Unable to read image data\n" + damaged_png + ": libpng error: IDAT: invalid code lengths set"},
  };
  // The damaged PNG runs twice: with -q only the program's message is expected, without -q the
  // picture library's line follows it.
  for (const auto& c : cases) {
    std::vector<std::string> args = {c.picture, Path("out.nc")};
    // -q goes first, before PICTURE and OUTPUT.
    if (c.quiet) args.insert(args.begin(), "-q");
    SCOPED_TRACE(Join(args));
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "velmora-cli: " + c.err + "\n");
    EXPECT_EQ(run.out, "");
    // out.nc exists before no case, so its absence shows that the failed run created nothing.
    EXPECT_FALSE(fs::exists(Path("out.nc")));
  }
}

TEST_F(CliTest, SuccessReplacesAnExistingOutput) {
  const std::string out = Path("out.nc");
  // The earlier content is longer than the new program, so a write in place without truncation
  // would leave its tail in the file.
  std::ofstream(out) << "an earlier program, longer than the new one........................\r\n";
  const CliRun run = RunCli({"-q", "--scale", "10", Picture("p.png", 1, 1), out});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(ReadWhole(out),
            "G1 X0 Y0\r\nW0 10\r\nW1 0\r\nW2 255\r\nG1 X0 Y0\r\nM03 S1\r\nM03 S00\r\nM05\r\nG1 X0 Y0\r\n");
}

// Every pixel has tone 77, so the graph shows a single bar.
TEST_F(CliTest, LevelsGraphPng) {
  const std::string graph = Path("levels.png");
  const CliRun run =
      RunCli({"--levels", graph, Picture("p.png", 4, 4, [](int, int) { return QColor(0, 0, 77); }), Path("out.nc")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const QImage image(QString::fromStdString(graph));
  // The graph's size does not depend on the picture.
  ASSERT_EQ(image.size(), QSize(300, 61));
  // One tone value: one bar of 50 pixels in its column, standing on row 50.
  EXPECT_EQ(image.pixel(77 + 22, 0), qRgb(255, 255, 255));
  for (int y = 1; y <= 50; ++y) EXPECT_EQ(image.pixel(77 + 22, y), qRgb(0, 0, 0)) << y;
  // The column of tone 76 is white at row 50, so the bar is one column wide.
  EXPECT_EQ(image.pixel(76 + 22, 50), qRgb(255, 255, 255));
  // Row 55 is a grey strip: the pixel of tone v has grey v.
  for (int v : {0, 128, 255}) EXPECT_EQ(image.pixel(v + 22, 55), qRgb(v, v, v)) << v;
  EXPECT_EQ(image.pixel(21, 52), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(278, 60), qRgb(255, 255, 255));
}

TEST_F(CliTest, GrayscalePng) {
  // grays is the grey expected in gray.png for each of the three pixels.
  struct Case {
    std::vector<std::string> options;
    std::vector<int> grays;
  };
  // Blue bytes 125, 130, 255; the green byte of each pixel is 200.
  const std::string picture = Picture("p.png", 3, 1, [](int x, int) {
    return QColor(0, 200, std::vector<int>{125, 130, 255}[x]);
  });
  // Without --channel the blue byte is used, the same as --channel blue; green gives 200
  // everywhere. Black and white points of 125 and 131 stretch the tones.
  const Case cases[] = {
      {{}, {125, 130, 254}},
      {{"--channel", "blue"}, {125, 130, 254}},
      {{"--channel", "green"}, {200, 200, 200}},
      {{"--black-point", "125", "--white-point", "131"}, {0, 212, 212}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    // --grayscale and its file follow the case's options, then PICTURE and OUTPUT.
    for (const std::string& a : {std::string("--grayscale"), Path("gray.png"), picture, Path("out.nc")})
      args.push_back(a);
    SCOPED_TRACE(Join(c.options));
    const CliRun run = RunCli(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QImage image(QString::fromStdString(Path("gray.png")));
    // gray.png has the picture's own size, one grey pixel per picture pixel.
    ASSERT_EQ(image.size(), QSize(3, 1));
    for (int x = 0; x < 3; ++x) EXPECT_EQ(image.pixel(x, 0), qRgb(c.grays[x], c.grays[x], c.grays[x])) << x;
  }
}

TEST_F(CliTest, PreviewPng) {
  const std::string preview = Path("preview.png");
  // 600 x 400 at 10 pixel/mm: 180 x 120 preview pixels, every one plotted with power 1.
  for (const auto& [intensity, gray] : {std::pair{false, 1}, std::pair{true, 254}}) {
    std::vector<std::string> args{"--preview", preview, Picture("p.png", 600, 400), Path("out.nc")};
    if (intensity) args.insert(args.begin(), "--intensity");
    const CliRun run = RunCli(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QImage image(QString::fromStdString(preview));
    // 600 x 400 pixels at 10 per mm is 60 x 40 mm, so here the preview has 3 pixels per mm.
    ASSERT_EQ(image.size(), QSize(180, 120));
    EXPECT_EQ(image.pixel(0, 0), qRgb(gray, gray, gray));
    EXPECT_EQ(image.pixel(179, 119), qRgb(gray, gray, gray));
  }

  // 30 x 20 keeps the slider at 1: the preview is the new window's 89 x 41
  // bitmap with its diagonal, grown to 180 x 120, plotted every 6 pixels.
  const CliRun run = RunCli({"--preview", preview, Picture("q.png", 30, 20), Path("out.nc")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const QImage image(QString::fromStdString(preview));
  ASSERT_EQ(image.size(), QSize(180, 120));
  // The same diagonal is drawn with the library's own Line into an 89 x 41 bitmap, so the test
  // expects exactly the pixels that Line sets.
  velmora::Bitmap diagonal(89, 41);
  diagonal.Line(0, 0, 89, 41, velmora::kBlack);
  int diagonalPixels = 0;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 180; ++x) {
      // Every sixth pixel on both axes is a plotted spot of grey 1. Other pixels on the diagonal
      // are black, and everything else is white.
      const bool plotted = x % 6 == 0 && y % 6 == 0;
      const bool onDiagonal = x < 89 && y < 41 && diagonal.Pixel(x, y) == velmora::kBlack;
      // Counts the diagonal pixels that are not hidden under a spot.
      diagonalPixels += !plotted && onDiagonal;
      const int gray = plotted ? 1 : onDiagonal ? 0 : 255;
      ASSERT_EQ(image.pixel(x, y), qRgb(gray, gray, gray)) << x << ", " << y;
    }
  }
  // Over 80 such pixels shows that the diagonal is really in the image, not merely absent from a
  // blank one.
  EXPECT_GT(diagonalPixels, 80);
}

TEST_F(CliTest, ProgressOnlyOnATerminalWithoutQuiet) {
  int master = -1;
  int slave = -1;
  // Progress appears only when stderr is a terminal: the pty's slave end becomes the child's
  // stderr, and the master end reads what it wrote.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string picture = Picture("p.png", 3, 120);
  const auto progress = [&](std::vector<std::string> options) {
    options.push_back(picture);
    options.push_back(Path("out.nc"));
    // RunCli returns after the child has ended, so everything it wrote is already in the pty when
    // reading starts.
    const CliRun run = RunCli(options, slave);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "Done Writing; laser min 1 , max 1; range 0, 0 to 1, 59.5\n");
    std::string seen;
    char buffer[4096];
    for (;;) {
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(master, &ready);
      timeval none{0, 0};
      // A zero timeout: reading stops as soon as nothing more is ready, so it cannot block on a
      // pty with no writer left.
      if (select(master + 1, &ready, nullptr, nullptr, &none) <= 0) break;
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
  };
  const std::string shown = progress({});
  for (const char* text : {"Image loaded: ", "Image converted", "Writing row 0 of 120", "Writing row 50 of 120",
                           "Writing row 100 of 120", "Generating GCODE file..."})
    EXPECT_NE(shown.find(text), std::string::npos) << text << " in " << shown;
  // The rows with their percent, and the time left once rows have been written.
  EXPECT_NE(shown.find("\r0% Writing row 0 of 120\033[K"), std::string::npos) << shown;
  // The percent is the rows written over all rows, rounded down: 50 / 120 = 41.7 shows 41, and 100
  // / 120 = 83.3 shows 83. The time left is minutes and seconds, with seconds from 00 to 59.
  for (const char* pattern : {"\r41% Writing row 50 of 120, [0-9]+:[0-5][0-9] left\033\\[K",
                              "\r83% Writing row 100 of 120, [0-9]+:[0-5][0-9] left\033\\[K"})
    EXPECT_TRUE(std::regex_search(shown, std::regex(pattern))) << pattern << " in " << shown;
  // With --quiet nothing at all reaches the terminal, not even the first lines.
  EXPECT_EQ(progress({"--quiet"}), "");
  close(master);
  close(slave);
}

TEST_F(CliTest, HelpAndVersion) {
  const CliRun help = RunCli({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // rfind at position 0 is a prefix test: the help text must start with the usage line.
  EXPECT_EQ(help.out.rfind("Usage: velmora-cli [OPTIONS] PICTURE OUTPUT\n", 0), 0u);
  for (const char* option :
       {"-s, --scale N", "-x, --x-offset MM", "-y, --y-offset MM", "--black-point N", "--white-point N",
        "--min-white N", "--max-black N", "--preview FILE", "--intensity", "--levels FILE", "--grayscale FILE",
        "--channel NAME", "-q, --quiet", "-h, --help", "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  // -h must print exactly the same text as --help.
  EXPECT_EQ(RunCli({"-h"}).out, help.out);
  // --help ends the parse where it stands.
  EXPECT_EQ(RunCli({"-q", "--help", "--scale", "0"}).exitCode, 0);
  EXPECT_EQ(RunCli({"--scale", "0", "--help"}).exitCode, 2);

  const CliRun version = RunCli({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // VELMORA_VERSION must expand to a string literal for this concatenation to compile.
  EXPECT_EQ(version.out, "velmora-cli " VELMORA_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

// Outputs that are the picture or one another under other names are refused;
// names are taken as the bytes they are, not as text.
TEST_F(CliTest, OutputsComparedAsFilesAndAsRawNames) {
  const std::string pic = Picture("p.png", 4, 4);
  const std::string out = Path("out.nc");
  // Three other names for files: a hard link to the picture, a symbolic link to it, and a link to
  // new.png, which does not exist yet.
  fs::create_hard_link(pic, Path("hard.png"));
  fs::create_symlink(pic, Path("soft.png"));
  fs::create_symlink(Path("new.png"), Path("dangling.png"));  // leads where new.png will be
  struct Case {
    std::vector<std::string> args;
    // Nonzero means stdout is opened on the picture in append mode, as a shell's ">> p.png" would
    // do.
    int stdoutOnPicture;  // stdout appended to the picture (">> p.png")
    std::string message;
  };
  const Case cases[] = {
      {{pic, Path("hard.png")}, false, "OUTPUT names the same file as PICTURE: \"" + Path("hard.png") + "\""},
      {{"--levels", Path("soft.png"), pic, out},
       false,
       "--levels names the same file as PICTURE: \"" + Path("soft.png") + "\""},
      {{"--levels", Path("dangling.png"), "--grayscale", Path("new.png"), pic, out},
       false,
       "--grayscale names the same file as --levels: \"" + Path("new.png") + "\""},
      {{"--preview", Path("same.png"), "--raster", Path("./same.png"), pic, out},
       false,
       "--raster names the same file as --preview: \"" + Path("./same.png") + "\""},
      {{pic, "-"}, true, "OUTPUT names the same file as PICTURE: \"-\""},
      {{pic, "/dev/stdout"}, true, "OUTPUT names the same file as PICTURE: \"/dev/stdout\""},
  };
  const auto before = Snapshot(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    CliSetup setup;
    // O_APPEND keeps the picture's bytes in place. O_CLOEXEC keeps this descriptor out of other
    // children; dup2 in the child gives a stdout copy without that flag, which execve keeps.
    if (c.stdoutOnPicture) setup.stdoutFd = open(pic.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const CliRun run = RunCli(c.args, setup);
    // Closed after each case, so every case opens its own descriptor.
    if (setup.stdoutFd >= 0) close(setup.stdoutFd);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "velmora-cli: " + c.message + "\n");
    // Every case exits with 2 before writing, so the picture, even when it is stdout, keeps its
    // content.
    EXPECT_EQ(Snapshot(dir_), before);
  }

  // "pic", byte FF, ".jpg" is another file than "pic", U+FFFD, ".jpg",
  // although Qt reads both names as the latter.
  const std::string picture = Path("pic\xEF\xBF\xBD.jpg");
  // The raw name differs from the picture's name in its bytes only.
  const std::string raw = Path("pic\xFF.jpg");
  fs::copy_file(pic, picture);
  // The preview goes to the raw name while the picture sits under the other name. The run must
  // succeed, leave the picture unchanged and write a PNG under the raw name.
  const CliRun run = RunCli({"-q", "--preview", raw, picture, out});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadWhole(picture), ReadWhole(pic));
  // A PNG file starts with the byte 0x89 followed by PNG.
  EXPECT_EQ(ReadWhole(raw).substr(0, 4), "\x89PNG");
}

// OUTPUT and the PNGs are saved together: a write that fails anywhere (here
// at a file size limit) leaves every one of them as it was.
TEST_F(CliTest, OutputsAreAllOrNothing) {
  struct Case {
    const char* name;
    std::string picture;
    rlim_t limit;
    std::string failing;
  };
  // One grey pixel, so even the smallest case burns something and its preview is not blank.
  const std::string one = Picture("one.png", 1, 1, [](int, int) { return QColor(128, 128, 128); });
  const Case cases[] = {
      // The preview of one pixel at 60 pixel/mm is a PNG of more than 1 KiB.
      {"the preview", one, 1024, Path("p.png")},
      // 100 x 100 pixels: about 350 KB of G-code, PNGs of a few kilobytes (and
      // 30 KB of pixels, which the decoder process hands over in a file too).
      {"the G-code", Picture("mid.png", 100, 100), 100'000, Path("out.nc")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every output exists with known content beforehand, so the snapshot shows whether any of them
    // was created, changed or removed.
    for (const char* name : {"out.nc", "p.png", "l.png", "g.png"}) std::ofstream(Path(name)) << "earlier " << name;
    const auto before = Snapshot(dir_);
    CliSetup setup;
    // The limit applies in the child only, through setrlimit before execve; the test process is
    // not limited.
    setup.fileSizeLimit = c.limit;
    const CliRun run = RunCli({"-q", "--preview", Path("p.png"), "--levels", Path("l.png"), "--grayscale",
                               Path("g.png"), c.picture, Path("out.nc")},
                              setup);
    EXPECT_EQ(run.exitCode, 1);
    // The message names the file whose write hit the limit.
    EXPECT_EQ(run.err, "velmora-cli: Stream write error: " + c.failing + ": File too large\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Snapshot(dir_), before);
  }
}

// A copy of velmora-cli without its helper, run in a folder that holds an
// executable named velmora-decode: that one never runs, and the message says
// where the helper was looked for.
TEST_F(CliTest, DecoderInTheCurrentFolderNeverRuns) {
  fs::create_directories(Path("bin"));
  fs::create_directories(Path("downloads"));
  // The copy sits in bin with no velmora-decode beside it, so the helper cannot be found where the
  // program looks for it.
  fs::copy_file(VELMORA_CLI, Path("bin/velmora-cli"));
  const std::string planted = Path("downloads/velmora-decode");
  // A script that leaves planted-ran behind if it is ever executed.
  std::ofstream(planted) << "#!/bin/sh\ntouch " << Path("planted-ran") << "\n";
  // owner_all makes the script readable, writable and executable by its owner.
  fs::permissions(planted, fs::perms::owner_all);
  const std::string picture = Picture("p.png", 2, 2);
  // A relative OUTPUT resolves in the run's folder, downloads; the second pass writes to stdout
  // instead.
  for (const char* output : {"out.nc", "-"}) {
    SCOPED_TRACE(output);
    CliSetup setup;
    setup.program = Path("bin/velmora-cli");
    setup.folder = Path("downloads");
    const CliRun run = RunCli({"-q", picture, output}, setup);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "velmora-cli: The picture could not be decoded (the decoder cannot be started: velmora-decode is "
              "neither at " +
                  Path("bin/velmora-decode") + " nor at " + Path("libexec/velmora/velmora-decode") + ")\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(Path("planted-ran")));
    // No output is created in the folder the run was started in.
    EXPECT_FALSE(fs::exists(Path("downloads/out.nc")));
  }
}

// The decoder hands the pixels over in a memory file, which counts against a
// file size limit too: a picture too large for it fails with a message
// naming the limit, and nothing is written.
TEST_F(CliTest, FileSizeLimitOnThePixelsIsNamed) {
  // 200 x 200 pixels at 3 bytes each is 120000 bytes, over the limit of 100000 bytes set below.
  const std::string picture = Picture("p.png", 200, 200);  // 200 rows of 600 bytes
  std::ofstream(Path("out.nc")) << "earlier";
  CliSetup setup;
  setup.fileSizeLimit = 100'000;
  const CliRun run = RunCli({"-q", picture, Path("out.nc")}, setup);
  EXPECT_EQ(run.exitCode, 1);
  // The run ends by exit status 1, not by SIGXFSZ, even though the child starts with SIGXFSZ at
  // its default.
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(
      run.err,
      "velmora-cli: The picture could not be decoded (the decoder stopped: its pixels need 120000 bytes, over the "
      "file size limit of 100000 bytes, ulimit -f)\n");
  // The earlier OUTPUT keeps its content when decoding fails.
  EXPECT_EQ(ReadWhole(Path("out.nc")), "earlier");
}

#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer needs far more address space
// Under an address-space limit (ulimit -v) that leaves the decoder too little
// for the picture, the message says so rather than calling the file damaged.
TEST_F(CliTest, AddressSpaceLimitIsNamed) {
  const std::string picture = Path("black.png");
  // 6000 x 6000 pixels at 4 bytes each is 144000000 bytes.
  std::ofstream(picture, std::ios::binary) << velmora::fixtures::BlackPng(6000, 6000).toStdString();
  CliSetup setup;
  // 150000 shifted left by 10 is 150000 KiB, the number the message gives in KB.
  setup.addressSpaceLimit = rlim_t{150'000} << 10;  // the programs need about 100 MB, the picture 144 MB more
  // --width lets a 6000-pixel side pass the size check by resampling, so the run reaches decoding
  // and runs out of address space there.
  const CliRun run = RunCli({"-q", "--width", "50", picture, Path("out.nc")}, setup);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "velmora-cli: The picture could not be decoded (the decoder stopped: out of memory under the address-space "
            "limit of 150000 KB, ulimit -v)\n");
}
#endif

// OUTPUT "-" or "/dev/stdout": the program on stdout, the status text on
// stderr. A stdout that cannot be written is an error, with exit status 1.
TEST_F(CliTest, StandardOutput) {
  // Blue bytes 0, 40 and 80 across three columns, on two rows.
  const std::string pic = Picture("p.png", 3, 2, [](int x, int) { return QColor(0, 0, 40 * x); });
  // The reference run writes to a file; its G-code and its status line are what the stdout runs
  // must produce.
  const CliRun reference = RunCli({"-q", pic, Path("reference.nc")});
  ASSERT_EQ(reference.exitCode, 0) << reference.err;
  const std::string gcode = ReadWhole(Path("reference.nc"));
  for (const char* output : {"-", "/dev/stdout"}) {
    SCOPED_TRACE(output);
    const CliRun run = RunCli({"-q", pic, output});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, gcode);
    // With the program on stdout, the status line moves to stderr: it must equal the reference
    // run's stdout.
    EXPECT_EQ(run.err, reference.out);
  }

  int fds[2];
  // A pipe whose read end is closed at once: a write to it fails with a broken pipe.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);  // the reader quit
  // Every write to /dev/full fails with no space left on device.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  struct Case {
    std::vector<std::string> args;
    int stdoutFd;
    std::string message;
  };
  // The first two cases fail on the G-code to stdout, so the preview must not be saved. The fourth
  // saves out.nc and fails only on the status line.
  const Case cases[] = {
      {{"-q", "--preview", Path("preview.png"), pic, "-"}, fds[1], "Stream write error: standard output: Broken pipe"},
      {{"-q", "--preview", Path("preview.png"), pic, "/dev/stdout"},
       fds[1],
       "Stream write error: /dev/stdout: Broken pipe"},
      {{"-q", pic, "-"}, full, "Stream write error: standard output: No space left on device"},
      // The program is saved; only the status text is lost.
      {{"-q", pic, Path("out.nc")}, full, "Stream write error: standard output: No space left on device"},
      {{"--version"}, full, "Stream write error: standard output: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    CliSetup setup;
    setup.stdoutFd = c.stdoutFd;
    const CliRun run = RunCli(c.args, setup);
    // Each case must end by exit 1 with one message line, not by a signal.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.err, "velmora-cli: " + c.message + "\n");
  }
  // The preview is not saved when writing the program to stdout fails.
  EXPECT_FALSE(fs::exists(Path("preview.png")));
  // The fourth case saved the full program even though its status line could not be written.
  EXPECT_EQ(ReadWhole(Path("out.nc")), gcode);
  close(fds[1]);
  close(full);
}

// Every message is one line: names with control characters, backslashes or
// bytes that are not UTF-8 are shown escaped.
TEST_F(CliTest, NamesInMessagesAreEscaped) {
  const std::string good = Picture("good.png", 2, 2);
  struct Case {
    std::vector<std::string> args;
    rlim_t limit;
    int exitCode;
    std::string message;
  };
  // Each case pairs raw names with their escaped form in the message. The limit of 500 bytes in
  // the fourth case makes the preview write fail, so its name reaches a message.
  const Case cases[] = {
      {{good, Path("no/x\ny.nc")},
       RLIM_INFINITY,
       1,
       "Cannot create file \"" + Path("no/x\\ny.nc") + "\". No such file or directory"},
      {{Path("miss\ting\x1b[2J\xC2\x9B.png"), Path("out.nc")},
       RLIM_INFINITY,
       1,
       "Cannot open file \"" + Path("miss\\ting\\x1b[2J\\xc2\\x9b.png") + "\". No such file or directory"},
      {{good, Path("back\\slash/\xFFx.nc")},
       RLIM_INFINITY,
       1,
       "Cannot create file \"" + Path("back\\\\slash/\\xffx.nc") + "\". No such file or directory"},
      {{"--preview", Path("p\r\n.png"), good, Path("out.nc")},
       500,
       1,
       "Stream write error: " + Path("p\\r\\n.png") + ": File too large"},
      {{good, Path("out.nc"), "\xE2\x9C\x93 extra\x7F"},
       RLIM_INFINITY,
       2,
       "unexpected argument \"\xE2\x9C\x93 extra\\x7f\""},
  };
  // A limit of RLIM_INFINITY leaves the child with no file size limit.
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    CliSetup setup;
    setup.fileSizeLimit = c.limit;
    const CliRun run = RunCli(c.args, setup);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err, "velmora-cli: " + c.message + "\n");
  }
}

// A pipe named by a descriptor's name (/dev/stdout, /dev/fd/1,
// /proc/self/fd/1) is written straight.
TEST_F(CliTest, DescriptorNamesWriteToTheirPipe) {
  const std::string pic = Picture("p.png", 4, 4);
  struct Case {
    std::vector<std::string> args;
    std::string start;  // of what the pipe gets
  };
  const Case cases[] = {
      {{"-q", "--preview", "/dev/stdout", pic, Path("out.nc")}, "\x89PNG\r\n"},
      {{"-q", pic, "/dev/fd/1"}, "G1 X0 Y0\r\n"},
      {{"-q", pic, "/proc/self/fd/1"}, "G1 X0 Y0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    int fds[2];
    // A fresh pipe per case; its write end becomes the child's stdout.
    ASSERT_EQ(pipe(fds), 0);
    CliSetup setup;
    setup.stdoutFd = fds[1];
    const CliRun run = RunCli(c.args, setup);  // a few KB: the pipe holds them
    // Only once the parent's write end is closed can read return 0 at the end; the child has
    // already exited, so no other writer remains.
    close(fds[1]);
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
      received.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    // The stream starts with the PNG signature when the preview goes to the pipe, and with the
    // first G-code line when the program does.
    EXPECT_EQ(received.substr(0, c.start.size()), c.start);
    // The status line is on stdout too, so it also arrives in the pipe.
    EXPECT_NE(received.find("Done Writing"), std::string::npos);
  }
}

// Another user's link in a sticky world-writable folder is not followed.
TEST_F(CliTest, LinkPlantedInAStickyFolderIsRefused) {
  // Giving a link an owner other than the running user needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own a link as another user";
  const std::string victim = Path("victim");
  std::ofstream(victim) << "precious\n";
  fs::create_directory(Path("shared"));
  // Sticky and writable by everyone, as shared temporary folders are.
  ASSERT_EQ(chmod(Path("shared").c_str(), 01777), 0);
  const std::string link = Path("shared/job.nc");
  fs::create_symlink(victim, link);
  // lchown changes the owner of the link itself, not of victim, so the link belongs to someone
  // other than the user who runs the program.
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  const CliRun run = RunCli({"-q", Picture("p.png", 2, 2), link});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "velmora-cli: Cannot create file \"" + link + "\". Permission denied\n");
  // victim keeps its content, so the link was not followed for writing.
  EXPECT_EQ(ReadWhole(victim), "precious\n");
}

// SIGINT, SIGTERM or SIGHUP while a large program is written: the process
// ends by the signal (the shell shows 128 + the signal), no temporary file
// stays, the earlier outputs are as they were. With anonymous temporary files
// that holds even for SIGKILL.
TEST_F(CliTest, InterruptedRunLeavesNoFile) {
  QImage image(4000, 4000, QImage::Format_RGB888);  // about 570 MB of G-code
  image.fill(QColor(90, 90, 90));
  const std::string picture = Path("big.bmp");
  ASSERT_TRUE(image.save(QString::fromStdString(picture), "BMP"));
  std::ofstream(Path("out.nc")) << "earlier\r\n";
  // The sorted file names directly in the test folder, for comparing before and after each run.
  const auto names = [this] {
    std::vector<std::string> list;
    for (const auto& entry : fs::directory_iterator(dir_)) list.push_back(entry.path().filename().string());
    std::sort(list.begin(), list.end());
    return list;
  };
  const std::vector<std::string> before = names();
  // A descriptor of the process on a file in the folder other than the picture.
  const auto writingHere = [&](pid_t pid) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fds, error)) {
      const std::string target = fs::read_symlink(entry.path(), error).string();
      // A prefix test with rfind at 0. The picture is excluded because the run holds it open for
      // reading from the start.
      if (target.rfind(dir_.string() + "/", 0) == 0 && target != picture) return true;
    }
    return false;
  };
  // The same run is interrupted by each signal in turn; SIGKILL cannot be caught, so that case
  // depends on unnamed temporary files alone.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    // Without -q the output would be the same; -q keeps stderr free of status text, so a failure
    // shows only error messages.
    CliProcess run({"-q", "--preview", Path("p.png"), picture, Path("out.nc")});
    bool writing = false;
    // Polls every millisecond until the child holds a file in the folder open, or has ended.
    // Running does not reap, so Wait can still collect the result.
    while (!(writing = writingHere(run.Pid())) && run.Running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // If the run ended before writing, Wait reaps it and its stderr explains why.
    ASSERT_TRUE(writing) << "the run ended before it wrote: " << run.Wait().err;
    kill(run.Pid(), signal);
    const CliRun end = run.Wait();
    // end.signal comes from the wait status, so it is set only when the signal itself ended the
    // process.
    EXPECT_EQ(end.signal, signal) << end.err;
    // No temporary file is left in the folder, and the earlier out.nc keeps its content.
    EXPECT_EQ(names(), before);
    EXPECT_EQ(ReadWhole(Path("out.nc")), "earlier\r\n");
  }
}

}  // namespace
