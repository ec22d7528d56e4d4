// velmora-cli's picture steps run as a process: --width/--height (resampling),
// --rotate, --mirror, --negative and --dither; their command-line errors.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QTransform>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "cli_test_support.h"
#include "picture_fixtures.h"

namespace {

namespace fs = std::filesystem;

// The powers that the default settings give to picture rows of tones, in the
// generator's serpentine order: 255 - tone, 255 held at 254.
std::vector<int> SerpentinePowers(const std::vector<std::vector<int>>& rows) {
  std::vector<int> powers;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    std::vector<int> row = rows[y];
    if (y % 2 == 1) row.assign(rows[y].rbegin(), rows[y].rend());
    for (int t : row) powers.push_back(255 - std::min(t, 254));
  }
  return powers;
}

class CliPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmora-cli-picture-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::string Save(const std::string& name, const QImage& image, const char* format = "PNG") const {
    const std::string path = Path(name);
    QImageWriter writer(QString::fromStdString(path), format);
    writer.setQuality(95);
    EXPECT_TRUE(writer.write(image)) << path;
    return path;
  }

  static QImage Image(int width, int height, const std::function<QColor(int, int)>& colour) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) image.setPixelColor(x, y, colour(x, y));
    return image;
  }

  // Rows of tone values (blue bytes) as a PNG.
  std::string Tones(const std::string& name, const std::vector<std::vector<int>>& rows) const {
    return Save(name, Image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()),
                            [&](int x, int y) { return QColor(0, 0, rows[y][x]); }));
  }

  CliRun Run(std::vector<std::string> args, const std::string& picture, const std::string& output) const {
    args.push_back(picture);
    args.push_back(output);
    return RunCli(args);
  }

  fs::path dir_;
};

TEST_F(CliPictureTest, UsageErrorsReadAndWriteNothing) {
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const std::string size = "a size in millimetres above 0, such as 50 or 12.5";
  const std::string methods = "threshold, ordered, floyd-steinberg, jarvis, stucki or atkinson";
  const Case cases[] = {
      {{"--width", "abc"}, "--width must be " + size + ", got \"abc\""},
      {{"--width", "0"}, "--width must be " + size + ", got \"0\""},
      {{"--width=0.000"}, "--width must be " + size + ", got \"0.000\""},
      {{"--height", "1e9"}, "--height must be " + size + ", got \"1e9\""},
      {{"--height", "-5"}, "--height must be " + size + ", got \"-5\""},
      {{"--width", "1,5"}, "--width must be " + size + ", got \"1,5\""},
      {{"--width", ".5"}, "--width must be " + size + ", got \".5\""},
      {{"--width", "5."}, "--width must be " + size + ", got \"5.\""},
      {{"--width", "+5"}, "--width must be " + size + ", got \"+5\""},
      {{"--width="}, "--width must be " + size + ", got \"\""},
      {{"--width"}, "--width needs a value: " + size},
      // The scale is 10 unless given; the sizes named give exactly 1 and 4000 pixels.
      {{"--width", "500"},
       "--width must give 1 to 4000 pixels at 10 pixels per mm (more than 0.05 and at most 400.05 mm), got \"500\""},
      {{"--width", "400.06"},
       "--width must give 1 to 4000 pixels at 10 pixels per mm (more than 0.05 and at most 400.05 mm), got \"400.06\""},
      {{"--width", "0.05"},
       "--width must give 1 to 4000 pixels at 10 pixels per mm (more than 0.05 and at most 400.05 mm), got \"0.05\""},
      {{"--width", "99999999999999999999"},
       "--width must give 1 to 4000 pixels at 10 pixels per mm (more than 0.05 and at most 400.05 mm), got "
       "\"99999999999999999999\""},
      {{"--height", "41", "-s", "100"},
       "--height must give 1 to 4000 pixels at 100 pixels per mm (more than 0.005 and at most 40.005 mm), got \"41\""},
      // 1333.6 x 3 = 4000.8; 1333.5 x 3 = 4000.5 rounds to 4000 (ties to even), 0.16667 x 3 to 1.
      {{"-s3", "--height", "1333.6"},
       "--height must give 1 to 4000 pixels at 3 pixels per mm (more than 0.1666... and at most 1333.5 mm), got "
       "\"1333.6\""},
      {{"-s3", "--height", "0.1666"},
       "--height must give 1 to 4000 pixels at 3 pixels per mm (more than 0.1666... and at most 1333.5 mm), got "
       "\"0.1666\""},
      {{"--rotate", "45"}, "--rotate must be 90, 180 or 270, got \"45\""},
      {{"--rotate", "-90"}, "--rotate must be 90, 180 or 270, got \"-90\""},
      {{"--rotate", "0"}, "--rotate must be 90, 180 or 270, got \"0\""},
      {{"--mirror", "diagonal"}, "--mirror must be horizontal or vertical, got \"diagonal\""},
      {{"--dither", "none"}, "--dither must be " + methods + ", got \"none\""},
      {{"--dither", "Floyd-Steinberg"}, "--dither must be " + methods + ", got \"Floyd-Steinberg\""},
      {{"--dither"}, "--dither needs a value: " + methods},
      {{"--negative=yes"}, "--negative takes no value"},
      {{"--preview-scale", "0"}, "--preview-scale must be an integer from 1 to 100, got \"0\""},
      {{"--preview-scale", "101"}, "--preview-scale must be an integer from 1 to 100, got \"101\""},
      {{"--tone", "blue-ish"}, "--tone must be blue, luminance, red or green, got \"blue-ish\""},
  };
  // The picture does not exist: nothing is read before the command line is checked.
  const auto before = Snapshot(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.options));
    std::vector<std::string> args = c.options;
    if (args.size() == 1 && args[0].find('=') == std::string::npos && args[0] != "--negative") {
      // An option without its value at the end.
      args.insert(args.begin(), {Path("missing.png"), Path("out.nc")});
    } else {
      args.push_back(Path("missing.png"));
      args.push_back(Path("out.nc"));
    }
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "velmora-cli: " + c.message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Snapshot(dir_), before);
  }
}

// The raster size that --width and --height give, seen in the program's line
// count and its coordinate range.
TEST_F(CliPictureTest, SizesInMillimetres) {
  struct Case {
    int width, height;
    std::vector<std::string> options;
    int rasterWidth, rasterHeight;
    const char* status;
  };
  const Case cases[] = {
      {600, 400, {"--width", "30"}, 300, 200, "Done Writing; laser min 1 , max 1; range 0, 0 to 29.9, 19.9"},
      {600,
       400,
       {"--height", "10", "-s", "20"},
       300,
       200,
       "Done Writing; laser min 1 , max 1; range 0, 0 to 14.95, 9.95"},
      {600,
       400,
       {"--width", "5", "--height", "5"},
       50,
       50,
       "Done Writing; laser min 1 , max 1; range 0, 0 to 4.9, 4.9"},
      // Enlarged.
      {10, 5, {"--width", "10"}, 100, 50, "Done Writing; laser min 1 , max 1; range 0, 0 to 9.9, 4.9"},
      // Round(5 x 1 / 3) = 2; Round(3 x 2 / 4) = 2 (1.5 ties to even); Round(5 x 2 / 4) = 2 (2.5).
      {3, 1, {"--width", "0.5"}, 5, 2, "Done Writing; laser min 1 , max 1; range 0, 0 to 0.4, 0.1"},
      {4, 2, {"--width", "0.3"}, 3, 2, "Done Writing; laser min 1 , max 1; range 0, 0 to 0.2, 0.1"},
      {4, 2, {"--width", "0.5"}, 5, 2, "Done Writing; laser min 1 , max 1; range 0, 0 to 0.4, 0.1"},
      // 0.05 x 10 = 0.5 rounds to 0, 0.15 x 10 = 1.5 to 2; exactly from the digits.
      {4,
       4,
       {"--width", "0.15", "--height", "0.25"},
       2,
       2,
       "Done Writing; laser min 1 , max 1; range 0, 0 to 0.1, 0.1"},
      // The size follows the turned picture.
      {600,
       400,
       {"--rotate", "90", "--width", "20"},
       200,
       300,
       "Done Writing; laser min 1 , max 1; range 0, 0 to 19.9, 29.9"},
      // The 4000-pixel limit is the raster's, not the file's.
      {5000, 100, {"--width", "10"}, 100, 2, "Done Writing; laser min 1 , max 1; range 0, 0 to 9.9, 0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " " + Join(c.options));
    const std::string picture = Save("p.png", Image(c.width, c.height, [](int, int) { return QColor(Qt::white); }));
    const CliRun run = Run(c.options, picture, Path("out.nc"));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, std::string(c.status) + "\n");
    const std::vector<std::string> lines = Lines(ReadWhole(Path("out.nc")));
    EXPECT_EQ(lines.size(), 7u + 2u * c.rasterWidth * c.rasterHeight);
  }

  // Exact tones: 2 x 2 blocks of one tone shrink to one pixel each; one tone enlarged stays itself.
  const std::string blocks = Tones("blocks.png", {{40, 40, 200, 200}, {40, 40, 200, 200}});
  ASSERT_EQ(Run({"--width", "0.2"}, blocks, Path("b.nc")).exitCode, 0);
  EXPECT_EQ(ReadWhole(Path("b.nc")),
            "G1 X0 Y0\r\nW0 10\r\nW1 0\r\nW2 255\r\nG1 X0 Y0\r\nM03 S215\r\nG1 X0.1 Y0\r\nM03 S55\r\n"
            "M03 S00\r\nM05\r\nG1 X0 Y0\r\n");
  const std::string flat = Tones("flat.png", {{41, 41, 41}, {41, 41, 41}});
  ASSERT_EQ(Run({"--width", "0.7"}, flat, Path("f.nc")).exitCode, 0);
  EXPECT_EQ(Powers(ReadWhole(Path("f.nc"))), std::vector<int>(7 * 5, 214));
}

// A side that follows the picture's aspect out of 1..4000 pixels: exit 1,
// the range of sizes that fit, nothing written.
TEST_F(CliPictureTest, SizesThatTheAspectRefuses) {
  struct Case {
    int width, height;
    std::vector<std::string> options;
    std::string message;
  };
  const Case cases[] = {
      {4000,
       10,
       {"--height", "5"},
       "--height 5 mm makes the picture 20000 x 50 pixels at 10 pixels per mm; for this picture --height must be "
       "more than 0.05 and at most 1.05 mm"},
      // 1000 x 1 / 2000 = 0.5 rounds to 0: 1001 pixels is the least.
      {2000,
       1,
       {"--width", "10"},
       "--width 10 mm makes the picture 100 x 0 pixels at 10 pixels per mm; for this picture --width must be "
       "more than 100.05 and at most 400.05 mm"},
      {9000,
       1,
       {"--width", "10"},
       "--width 10 mm makes the picture 100 x 0 pixels at 10 pixels per mm; no --width fits this picture at this "
       "scale"},
      // Turned, the 10 x 4000 picture is 4000 wide.
      {10,
       4000,
       {"--rotate", "270", "--height", "5"},
       "--height 5 mm makes the picture 20000 x 50 pixels at 10 pixels per mm; for this picture --height must be "
       "more than 0.05 and at most 1.05 mm"},
  };
  const std::string kept = Path("kept.nc");
  std::ofstream(kept) << "an earlier program\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " " + Join(c.options));
    const std::string picture = Save("p.png", Image(c.width, c.height, [](int, int) { return QColor(Qt::white); }));
    const auto before = Snapshot(dir_);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--preview", Path("p-preview.png"), "--levels", Path("levels.png")});
    const CliRun run = Run(options, picture, kept);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "velmora-cli: " + c.message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Snapshot(dir_), before);
  }
}

// A picture over what any engraving needs is refused from its header,
// before it is decoded, whatever the options: over 4000 pixels on a side
// without a size to resample to (naming the sizes that would fit), over 120
// million pixels with one.
TEST_F(CliPictureTest, HugePicturesAreRefusedBeforeDecoding) {
  // A phone's portrait photo, stored sideways with EXIF orientation 6.
  QByteArray portrait;
  {
    QBuffer buffer(&portrait);
    buffer.open(QIODevice::WriteOnly);
    QImage stored(4032, 3024, QImage::Format_RGB32);
    stored.fill(Qt::gray);
    EXPECT_TRUE(stored.save(&buffer, "jpeg", 50));
  }
  portrait = velmora::fixtures::WithOrientation(portrait, 6);
  const struct {
    const char* name;
    QByteArray bytes;
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {"png, resampled",
       velmora::fixtures::PngDeclaring(16384, 16384),
       {"--width", "50"},
       "Picture too big: 16384 x 16384 pixels; the limit is 120000000 pixels in all"},
      {"png, resampled, turned",
       velmora::fixtures::PngDeclaring(11000, 11000),
       {"--rotate", "90", "--height", "5"},
       "Picture too big: 11000 x 11000 pixels; the limit is 120000000 pixels in all"},
      {"png in an icon",
       velmora::fixtures::IcoHolding(velmora::fixtures::PngDeclaring(16384, 16384)),
       {},
       "Image too big: 16384 x 16384 pixels, the limit is 4000 on a side; over 120000000 pixels in all, it cannot be "
       "resampled with --width or --height either"},
      // Without a size, the sizes that would fit it, on its sides after the turn, at --scale or 10.
      {"photo",
       velmora::fixtures::PngDeclaring(4032, 3024),
       {},
       "Image too big: 4032 x 3024 pixels, the limit is 4000 on a side; --width (more than 0.05 and at most 400.05 "
       "mm) or --height (more than 0.05 and at most 300.05 mm) resamples it to fit at 10 pixels per mm"},
      {"photo at 3 pixels per mm",
       velmora::fixtures::PngDeclaring(4032, 3024),
       {"-s", "3"},
       "Image too big: 4032 x 3024 pixels, the limit is 4000 on a side; --width (more than 0.1666... and at most "
       "1333.5 mm) or --height (more than 0.1666... and at most 1000.1666... mm) resamples it to fit at 3 pixels per "
       "mm"},
      {"photo turned",
       velmora::fixtures::PngDeclaring(4032, 3024),
       {"--rotate", "90"},
       "Image too big: 4032 x 3024 pixels, the limit is 4000 on a side; --width (more than 0.05 and at most 300.05 "
       "mm) or --height (more than 0.05 and at most 400.05 mm) resamples it to fit at 10 pixels per mm"},
      // Refused as it stands upright, or as stored with --keep-orientation.
      {"portrait photo",
       portrait,
       {},
       "Image too big: 3024 x 4032 pixels, the limit is 4000 on a side; --width (more than 0.05 and at most 300.05 "
       "mm) or --height (more than 0.05 and at most 400.05 mm) resamples it to fit at 10 pixels per mm"},
      {"portrait photo as stored",
       portrait,
       {"--keep-orientation"},
       "Image too big: 4032 x 3024 pixels, the limit is 4000 on a side; --width (more than 0.05 and at most 400.05 "
       "mm) or --height (more than 0.05 and at most 300.05 mm) resamples it to fit at 10 pixels per mm"},
      // 4000 x 1 / 8000 = 0.5 rounds to 0; 1 x 8000 / 1 is over 4000.
      {"a line",
       velmora::fixtures::PngDeclaring(8000, 1),
       {},
       "Image too big: 8000 x 1 pixels, the limit is 4000 on a side; no --width or --height alone fits its aspect; "
       "give both to stretch it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string picture = Path("huge");
    std::ofstream(picture, std::ios::binary) << c.bytes.toStdString();
    const CliRun run = Run(c.options, picture, Path("out.nc"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "velmora-cli: " + c.message + "\n");
    EXPECT_FALSE(fs::exists(Path("out.nc")));
  }
}

// A black left half and a white right half keep their boundary within one
// pixel, shrunk (PNG, JPEG) and enlarged.
TEST_F(CliPictureTest, ResamplingKeepsATwoToneBoundary) {
  struct Case {
    const char* format;
    int width, height;
    std::vector<std::string> options;
    int boundary;  // the first white column expected
    int blur;      // columns on either side that may be gray
  };
  const Case cases[] = {
      {"PNG", 800, 64, {"--width", "5"}, 25, 1},
      {"JPEG", 800, 64, {"--width", "5"}, 25, 1},
      {"JPEG", 800, 64, {"--width", "5", "--height", "2"}, 25, 1},
      {"PNG", 300, 20, {"--width", "7.3"}, 37, 1},  // 73 pixels: the boundary at 36.5
      // Enlarged 5 times, smoothly.
      {"PNG", 10, 2, {"--width", "5"}, 25, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width) + " x " + std::to_string(c.height) + " " +
                 Join(c.options));
    const int half = c.width / 2;
    const std::string picture =
        Save(std::string("halves.") + c.format,
             Image(c.width, c.height, [&](int x, int) { return x < half ? QColor(Qt::black) : QColor(Qt::white); }),
             c.format);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--grayscale", Path("gray.png")});
    const CliRun run = Run(options, picture, Path("out.nc"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QImage gray(QString::fromStdString(Path("gray.png")));
    for (int y = 0; y < gray.height(); ++y) {
      int firstLight = -1;
      for (int x = 0; x < gray.width() && firstLight < 0; ++x)
        if (qBlue(gray.pixel(x, y)) >= 128) firstLight = x;
      EXPECT_LE(std::abs(firstLight - c.boundary), 1) << "row " << y;
      EXPECT_LE(qBlue(gray.pixel(c.boundary - 1 - c.blur, y)), 8) << "row " << y;
      EXPECT_GE(qBlue(gray.pixel(c.boundary + c.blur, y)), 246) << "row " << y;
    }
  }
}

TEST_F(CliPictureTest, PhotoToFiftyMillimetres) {
  QImage photo(4032, 3024, QImage::Format_RGB32);
  for (int y = 0; y < photo.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
    for (int x = 0; x < photo.width(); ++x) line[x] = qRgb(x % 256, y % 256, (x + y) % 256);
  }
  const std::string picture = Save("photo.jpg", photo, "JPEG");
  const CliRun run = Run({"--width", "50", "-s", "10", "--dither", "floyd-steinberg"}, picture, Path("out.nc"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Done Writing; laser min 1 , max 255; range 0, 0 to 49.9, 37.4\n");
  const std::vector<std::string> lines = Lines(ReadWhole(Path("out.nc")));
  EXPECT_EQ(lines.size(), 7u + 2u * 500 * 375);
}

// Each step with its exact tones: rows of the picture as the load sees it.
TEST_F(CliPictureTest, TurnsMirrorsAndNegative) {
  using Rows = std::vector<std::vector<int>>;
  struct Case {
    std::vector<std::string> options;
    Rows tones;
  };
  const Rows picture = {{0, 1, 2}, {10, 11, 12}};
  const Case cases[] = {
      {{}, {{0, 1, 2}, {10, 11, 12}}},
      {{"--rotate", "90"}, {{10, 0}, {11, 1}, {12, 2}}},
      {{"--rotate", "180"}, {{12, 11, 10}, {2, 1, 0}}},
      {{"--rotate", "270"}, {{2, 12}, {1, 11}, {0, 10}}},
      {{"--mirror", "horizontal"}, {{2, 1, 0}, {12, 11, 10}}},
      {{"--mirror", "vertical"}, {{10, 11, 12}, {0, 1, 2}}},
      {{"--negative"}, {{255, 254, 253}, {245, 244, 243}}},
      // Turned first, then mirrored: not the same as mirrored, then turned.
      {{"--mirror", "horizontal", "--rotate", "90"}, {{0, 10}, {1, 11}, {2, 12}}},
      {{"--negative", "--mirror", "vertical", "--rotate", "180"}, {{253, 254, 255}, {243, 244, 245}}},
  };
  const std::string file = Tones("tones.png", picture);
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.options));
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-s", "10"});
    const CliRun run = Run(options, file, Path("out.nc"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string gcode = ReadWhole(Path("out.nc"));
    EXPECT_EQ(Powers(gcode), SerpentinePowers(c.tones));
    EXPECT_EQ(Lines(gcode).size(), 7u + 2u * c.tones.size() * c.tones[0].size());
  }
}

// Each step equals converting a file that holds the changed picture: the same
// program, status, levels graph, grayscale preview and working-area preview.
TEST_F(CliPictureTest, StepsEqualAChangedFile) {
  struct Case {
    std::vector<std::string> options;
    std::function<QImage(const QImage&)> change;
  };
  const auto turn = [](int degrees) {
    return [degrees](const QImage& i) { return i.transformed(QTransform().rotate(degrees)); };
  };
  const auto negate = [](const QImage& i) {
    QImage n = i;
    n.invertPixels();
    return n;
  };
  const Case cases[] = {
      {{"--negative"}, negate},
      {{"--rotate", "90"}, turn(90)},
      {{"--rotate", "180"}, turn(180)},
      {{"--rotate", "270"}, turn(270)},
      {{"--mirror", "horizontal"}, [](const QImage& i) { return i.mirrored(true, false); }},
      {{"--mirror", "vertical"}, [](const QImage& i) { return i.mirrored(false, true); }},
      {{"--negative", "--mirror", "horizontal", "--rotate", "90"},
       [&](const QImage& i) { return negate(turn(90)(i).mirrored(true, false)); }},
      // Resampling comes last, on the changed picture: 29 x 40 turned, 13 x Round(13 x 40 / 29) = 13 x 18.
      {{"--rotate", "90", "--width", "1.3"},
       [&](const QImage& i) { return turn(90)(i).scaled(13, 18, Qt::IgnoreAspectRatio, Qt::SmoothTransformation); }},
  };
  // 40 x 29 pixels of many colours.
  const QImage original = Image(
      40, 29, [](int x, int y) { return QColor((x * 37 + y * 11) % 256, (x * y) % 256, (x * 7 + y * 23) % 256); });
  const std::string file = Save("original.png", original);
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.options));
    const std::string changed = Save("changed.png", c.change(original));
    const std::vector<std::string> pngs = {"--levels", "--grayscale", "--preview"};
    const auto convert = [&](const std::vector<std::string>& steps, const std::string& picture,
                             const std::string& tag) {
      std::vector<std::string> options = steps;
      options.insert(options.end(), {"--black-point", "20", "--white-point", "230", "--max-black", "200"});
      for (const std::string& png : pngs) options.insert(options.end(), {png, Path(tag + png.substr(2) + ".png")});
      const CliRun run = Run(options, picture, Path(tag + ".nc"));
      EXPECT_EQ(run.exitCode, 0) << run.err;
      return run.out;
    };
    // The width option alone sets the scale to 10; the changed file gets it as --scale.
    const bool sized = std::find(c.options.begin(), c.options.end(), "--width") != c.options.end();
    const std::string stepsOut = convert(c.options, file, "steps");
    const std::string fileOut =
        convert(sized ? std::vector<std::string>{"-s", "10"} : std::vector<std::string>{}, changed, "file");
    EXPECT_EQ(stepsOut, fileOut);
    EXPECT_EQ(ReadWhole(Path("steps.nc")), ReadWhole(Path("file.nc")));
    for (const std::string& png : pngs)
      EXPECT_EQ(ReadWhole(Path("steps" + png.substr(2) + ".png")), ReadWhole(Path("file" + png.substr(2) + ".png")))
          << png;
  }
}

// Every method leaves only the two extreme powers of the limits, in the
// program and in the preview; the levels graph and the grayscale preview show
// the picture before dithering.
TEST_F(CliPictureTest, DitherGivesTwoPowers) {
  std::vector<std::vector<int>> gradient(16, std::vector<int>(256));
  for (auto& row : gradient)
    for (int x = 0; x < 256; ++x) row[x] = x;
  const std::string file = Tones("gradient.png", gradient);
  // minwhite 40, maxblack 200: s = 0 -> 215; s = 254 -> 255 - (Round(160 x 254 / 255) + 40) = 56.
  const std::vector<std::string> common = {"-s",
                                           "10",
                                           "--min-white",
                                           "40",
                                           "--max-black",
                                           "200",
                                           "--intensity",
                                           "--preview",
                                           Path("preview.png"),
                                           "--levels",
                                           Path("levels.png"),
                                           "--grayscale",
                                           Path("gray.png")};
  ASSERT_EQ(Run(common, file, Path("plain.nc")).exitCode, 0);
  const std::string plainLevels = ReadWhole(Path("levels.png"));
  const std::string plainGray = ReadWhole(Path("gray.png"));
  for (const char* method : {"threshold", "ordered", "floyd-steinberg", "jarvis", "stucki", "atkinson"}) {
    SCOPED_TRACE(method);
    std::vector<std::string> options = common;
    options.insert(options.end(), {"--dither", method});
    const CliRun run = Run(options, file, Path("out.nc"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Done Writing; laser min 56 , max 215; range 0, 0 to 25.5, 1.5\n");
    const std::vector<int> powers = Powers(ReadWhole(Path("out.nc")));
    EXPECT_EQ(std::set<int>(powers.begin(), powers.end()), (std::set<int>{56, 215}));
    const long dark = std::count(powers.begin(), powers.end(), 215);
    EXPECT_NEAR(static_cast<double>(dark) / static_cast<double>(powers.size()), 0.498, 0.01);
    // The preview shows the two powers only, as laser intensity (255 - power).
    const QImage preview(QString::fromStdString(Path("preview.png")));
    std::set<int> grays;
    for (int y = 0; y < preview.height(); ++y)
      for (int x = 0; x < preview.width(); ++x) grays.insert(qBlue(preview.pixel(x, y)));
    EXPECT_EQ(grays, (std::set<int>{40, 199}));
    EXPECT_EQ(ReadWhole(Path("levels.png")), plainLevels);
    EXPECT_EQ(ReadWhole(Path("gray.png")), plainGray);
  }

  // A worked example through the command line: Floyd-Steinberg on 10 60 110 160
  // / 40 90 140 190 (the first rows of the 4 x 4 example in dither_test).
  const std::string small =
      Tones("small.png", {{10, 60, 110, 160}, {40, 90, 140, 190}, {70, 120, 170, 220}, {100, 150, 200, 250}});
  ASSERT_EQ(Run({"-s", "10", "--dither", "floyd-steinberg"}, small, Path("fs.nc")).exitCode, 0);
  // ##.# / #.#. / ##.. / #... with dark 255 and light 1, rows in serpentine order.
  EXPECT_EQ(Powers(ReadWhole(Path("fs.nc"))),
            (std::vector<int>{255, 255, 1, 255, 1, 255, 1, 255, 255, 255, 1, 1, 1, 1, 1, 255}));
}

// A red, a green and a blue pixel: --tone luminance gives them three powers in
// the order of their luminance (green the lightest, blue the darkest); --tone
// blue is the output without the option.
TEST_F(CliPictureTest, ToneSources) {
  const std::string stripes =
      Save("stripes.png",
           Image(3, 1, [](int x, int) { return QColor(x == 0 ? 255 : 0, x == 1 ? 255 : 0, x == 2 ? 255 : 0); }));
  struct Case {
    const char* tone;  // nullptr: no --tone
    std::vector<int> powers;
  };
  const Case cases[] = {{nullptr, {255, 255, 1}},
                        {"blue", {255, 255, 1}},
                        {"luminance", {255 - 54, 255 - 182, 255 - 18}},
                        {"red", {1, 255, 255}},
                        {"green", {255, 1, 255}}};
  std::string plain;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tone ? c.tone : "no --tone");
    std::vector<std::string> args{"-s", "1"};
    if (c.tone) args.insert(args.end(), {"--tone", c.tone});
    const CliRun run = Run(args, stripes, Path("stripes.nc"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string gcode = ReadWhole(Path("stripes.nc"));
    EXPECT_EQ(Powers(gcode), c.powers);
    if (!c.tone) plain = gcode;
    if (c.tone && std::string(c.tone) == "blue") {
      EXPECT_EQ(gcode, plain);
    }
  }
}

// --raster: the picture as it burns, one gray pixel per pixel whatever the
// scale, 255 - the power written for it; the program stays as without it.
TEST_F(CliPictureTest, RasterAsItBurns) {
  const std::vector<std::vector<int>> tones = {{0, 128, 255}, {64, 192, 32}};
  const std::string picture = Tones("tones.png", tones);
  const struct {
    std::vector<std::string> options;
    std::vector<std::vector<int>> grays;
  } cases[] = {
      {{"-s", "1"}, {{0, 128, 254}, {64, 192, 32}}},
      {{"-s", "25"}, {{0, 128, 254}, {64, 192, 32}}},
      // Dithered between the powers 215 (dark) and 56 (light) of these limits.
      {{"--dither", "threshold", "--min-white", "40", "--max-black", "200"}, {{40, 199, 199}, {40, 199, 40}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.options));
    const CliRun plain = Run(c.options, picture, Path("plain.nc"));
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--raster", Path("raster.png")});
    const CliRun run = Run(options, picture, Path("out.nc"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, plain.out);
    EXPECT_EQ(ReadWhole(Path("out.nc")), ReadWhole(Path("plain.nc")));
    const QImage raster(QString::fromStdString(Path("raster.png")));
    ASSERT_EQ(raster.size(), QSize(3, 2));
    EXPECT_TRUE(raster.isGrayscale());
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(qGray(raster.pixel(x, y)), c.grays[y][x]) << x << ", " << y;
  }
}

// --preview-scale: at the picture's own scale the preview has a pixel for
// each pixel, and with --intensity it shows what --raster does; a preview
// larger than the window's largest is refused.
TEST_F(CliPictureTest, PreviewAtAnotherScale) {
  std::vector<std::vector<int>> tones(7, std::vector<int>(9));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) tones[y][x] = (x * 31 + y * 57) % 256;
  const std::string picture = Tones("tones.png", tones);
  const CliRun run = Run({"-s", "10", "--preview-scale", "10", "--intensity", "--preview", Path("preview.png"),
                          "--raster", Path("raster.png")},
                         picture, Path("out.nc"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const QImage preview(QString::fromStdString(Path("preview.png")));
  const QImage raster(QString::fromStdString(Path("raster.png")));
  ASSERT_EQ(preview.size(), QSize(9, 7));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(preview.pixel(x, y), raster.pixel(x, y)) << x << ", " << y;

  // 130 x 130 pixels at 1 pixel per mm, 100 preview pixels per mm: 169 million.
  const std::string square = Tones("square.png", std::vector<std::vector<int>>(130, std::vector<int>(130, 0)));
  const CliRun big = Run({"-s", "1", "--preview-scale", "100", "--preview", Path("big.png")}, square, Path("big.nc"));
  EXPECT_EQ(big.exitCode, 1);
  EXPECT_EQ(big.err,
            "velmora-cli: --preview-scale 100 makes the preview 13000 x 13000 pixels; the limit is 144000000 pixels in "
            "all\n");
  EXPECT_FALSE(fs::exists(Path("big.nc")));
}

// A job beyond the working area is named on stderr; the program and the exit
// status stay, and --quiet keeps it quiet.
TEST_F(CliPictureTest, WorkingAreaWarning) {
  const std::string picture = Tones("three.png", {{0, 100, 200}});
  const CliRun inside = Run({"-s", "1", "-x", "58"}, picture, Path("inside.nc"));
  EXPECT_EQ(inside.err, "");
  const CliRun beyond = Run({"-s", "1", "-x", "59"}, picture, Path("beyond.nc"));
  EXPECT_EQ(beyond.exitCode, 0);
  EXPECT_EQ(beyond.err,
            "velmora-cli: warning: the job reaches beyond the 60 x 60 mm working area (X 59 to 61 mm, Y 0 to 0 mm)\n");
  const CliRun quiet = Run({"-q", "-s", "1", "-x", "59"}, picture, Path("quiet.nc"));
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, beyond.out);
  EXPECT_EQ(ReadWhole(Path("quiet.nc")), ReadWhole(Path("beyond.nc")));
}

// Dithering with an upper power limit below 255 in the exact dialect: the
// light dots burn at the least power, which is said once; at 255, in the
// GRBL dialect, without dithering or with --quiet nothing is said.
TEST_F(CliPictureTest, DitherPowerWarning) {
  const std::string picture = Tones("dots.png", {{0, 100, 200, 255}, {30, 130, 230, 255}});
  const struct {
    std::vector<std::string> options;
    std::string err;
  } cases[] = {
      {{"--dither", "floyd-steinberg", "--max-black", "230"},
       "velmora-cli: warning: dithering: the light dots burn at power 26 of 255 in the exact dialect, since \"Max "
       "value for White\" is 230 (255 gives them the least power; the GRBL dialect leaves them unburned)\n"},
      {{"--dither", "threshold", "--max-black", "150", "--min-white", "100"},
       "velmora-cli: warning: dithering: the light dots burn at power 105 of 255 in the exact dialect, since \"Max "
       "value for White\" is 150 (255 gives them the least power; the GRBL dialect leaves them unburned)\n"},
      {{"--dither", "floyd-steinberg"}, ""},
      {{"--max-black", "230"}, ""},
      {{"--dither", "ordered", "--max-black", "230", "--dialect", "grbl", "-x", "5"}, ""},
      {{"-q", "--dither", "ordered", "--max-black", "230"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.options));
    const CliRun run = Run(c.options, picture, Path("dots.nc"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, c.err);
  }
}

// --help fits a screen: at most 40 lines of at most 80 characters, every
// option on a line, a short form of each dithering method, and examples.
TEST_F(CliPictureTest, HelpFitsAScreen) {
  const CliRun help = RunCli({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  const std::vector<std::string> lines = Lines(help.out);
  EXPECT_LE(lines.size(), 40u) << help.out;
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
  for (const char* text :
       {"--width MM, --height MM", "--rotate DEGREES, --mirror AXIS", "--negative", "--tone SOURCE", "--dither METHOD",
        "threshold: ", "ordered: Bayer's 8 x 8", "floyd-steinberg, jarvis, stucki, atkinson", "--preview-scale N ",
        "--raster FILE ", "\nEXAMPLES\n", "xargs -0 -P 4", "velmora-cli send photo.gcode --port /dev/ttyUSB0"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

}  // namespace
