// The GRBL laser dialect: its grammar, what it burns (a replay of the program
// against the powers the exact dialect writes), its numbers and time
// estimate, and GRBL 1.1h's own parser over its programs.
#include "grbl_dialect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bitmap.h"
#include "converter_session.h"
#include "dither.h"
#include "grbl_test_support.h"
#include "grbl_time_estimate.h"

namespace velmora {
namespace {

using grbl_test::GrblProgram;
using grbl_test::Gvalidate;
using grbl_test::LineRuleBreach;
using grbl_test::Picture;

// 4 x 3 pixels at 10 pixels per mm, 5 mm from the left: a dark pair, a gray
// and a white pixel; a white row; a gray, a white and a dark pair.
ConverterState Example() { return Picture(4, 3, {0, 0, 128, 255, 255, 255, 255, 255, 64, 255, 0, 0}, 10.0f, 5, 0); }

TEST(GrblDialect, WorkedExample) {
  const grbl_test::Program program = GrblProgram(Example(), GrblSettings{}, "/pictures/example.png");
  EXPECT_EQ(program.text,
            "(Velmora raster for GRBL laser mode: example.png)\n"
            "(picture 4 x 3 px at 10 px/mm: 0.4 x 0.3 mm)\n"
            "(placed at X5 Y0, top row at the highest Y)\n"
            "(levels 0..255, power limits 0..255)\n"
            "(power 255 = S1000; pixels of power 1 or less are not burned)\n"
            "(M4 dynamic power, feed 3000 mm/min, serpentine rows, overscan 3 mm)\n"
            "(machine: max rate 6000 mm/min, acceleration 1000 mm/s2)\n"
            "(burns X 5 to 5.4, Y 0 to 0.3 mm; travels X 2 to 8.4, Y 0.05 to 0.25 mm)\n"
            "(estimated time about 0.4 s)\n"
            "G21\nG90\nF3000\nM4S0\n"
            "G0X2Y0.25\nG1X5\nX5.2S1000\nX5.3S498\nX8.3S0\n"
            "G0X8.4Y0.05\nG1X5.4\nX5.2S1000\nX5.1S0\nX5S749\nX2S0\n"
            "M5\nG0X0Y0\n");
  EXPECT_EQ(program.status,
            "Done Writing; S 498 to 1000; burns X 5 to 5.4, Y 0 to 0.3 mm; travels X 2 to 8.4, Y 0.05 to 0.25 mm; "
            "estimated time about 0.4 s");
  EXPECT_EQ(program.warnings, std::vector<std::string>{});
  EXPECT_EQ(Gvalidate(program.text), "");
}

// A decimal place moves the program's coordinates by exactly that much: the
// first column starts at place.x, the rows' band from place.y; the burn is
// the plan's at the new place. A whole-millimetre place writes the same bytes
// as the same offsets, and an unchosen place changes nothing.
TEST(GrblDialect, DecimalPlace) {
  struct Row {
    AxisPair place;
    const char* placed;    // the comment
    const char* firstRow;  // the first row's run-up and first burn
    const char* burns;     // the status text's extent
  };
  const Row rows[] = {
      {{12.5, 7.25},
       "(placed at X12.5 Y7.25, top row at the highest Y)\n",
       "G0X9.5Y7.5\nG1X12.5\n",
       "burns X 12.5 to 12.9, Y 7.25 to 7.55 mm"},
      {{0.125, 100.001},
       "(placed at X0.125 Y100.001, top row at the highest Y)\n",
       "G0X-2.875Y100.251\nG1X0.125\n",
       "burns X 0.125 to 0.525, Y 100.001 to 100.301 mm"},
      {{399.999, 0.05},
       "(placed at X399.999 Y0.05, top row at the highest Y)\n",
       "G0X396.999Y0.3\nG1X399.999\n",
       "burns X 399.999 to 400.399, Y 0.05 to 0.35 mm"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.place.x) + ", " + std::to_string(row.place.y));
    GrblSettings settings;
    settings.decimalPlace = true;
    settings.place = row.place;
    const ConverterState state = Example();  // its Xoffset 5 gives way to the place
    const grbl_test::Program program = GrblProgram(state, settings);
    EXPECT_NE(program.text.find(row.placed), std::string::npos) << program.text;
    EXPECT_NE(program.text.find("M4S0\n" + std::string(row.firstRow)), std::string::npos) << program.text;
    EXPECT_NE(program.status.find(row.burns), std::string::npos) << program.status;
    EXPECT_EQ(Gvalidate(program.text), "");

    grbl_test::Placement at = grbl_test::PlacementOf(state, settings);
    at.xoffset = row.place.x;
    at.yoffset = row.place.y;
    std::string error;
    const grbl_test::BurnMap burned = grbl_test::ReplayProgram(program.text, at, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(grbl_test::Difference(burned, grbl_test::PlannedBurn(state, settings)), "");
  }

  GrblSettings whole;
  whole.decimalPlace = true;
  whole.place = {5, 0};
  ConverterState unplaced = Example();
  unplaced.Xoffset = 0;
  EXPECT_EQ(GrblProgram(unplaced, whole).text, GrblProgram(Example(), GrblSettings{}).text);
  GrblSettings unchosen;
  unchosen.place = {12.5, 7.25};
  EXPECT_EQ(GrblProgram(Example(), unchosen).text, GrblProgram(Example(), GrblSettings{}).text);
}

// The head left elsewhere (jogged to focus) before the program: every row's
// rapid gives both axes, so the burn is the plan's (the same on grblHAL's
// simulator: GrblHalSim.HeadMovedBeforeTheProgram).
TEST(GrblDialect, BurnsThePlanWhereverTheHeadStarts) {
  const ConverterState atOrigin = Picture(4, 3, {0, 0, 128, 255, 255, 255, 255, 255, 64, 255, 0, 0}, 10.0f, 0, 0);
  struct Case {
    const char* name;
    void (*change)(GrblSettings&);
  };
  const Case cases[] = {
      {"no overscan", [](GrblSettings& g) { g.overscan = 0; }},
      {"no overscan, one way",
       [](GrblSettings& g) {
         g.overscan = 0;
         g.oneWay = true;
       }},
      {"defaults", [](GrblSettings&) {}},
  };
  for (const Case& c : cases) {
    GrblSettings settings;
    c.change(settings);
    const grbl_test::Program program = GrblProgram(atOrigin, settings);
    for (const char* before : {"G0X20Y10\n", "G0X-50Y0.25\n", "G0X0.2Y-7\n"}) {
      std::string error;
      const grbl_test::BurnMap burned =
          grbl_test::ReplayProgram(before + program.text, grbl_test::PlacementOf(atOrigin, settings), error);
      EXPECT_EQ(error, "") << c.name << " after " << before << program.text;
      EXPECT_EQ(grbl_test::Difference(burned, grbl_test::PlannedBurn(atOrigin, settings)), "") << c.name << before;
    }
  }
}

// What a program warns of at conversion, in full: a run-up or run-out that
// leaves the working area, an overscan too short for the feed.
TEST(GrblDialect, Warnings) {
  struct Case {
    const char* name;
    ConverterState state;
    void (*change)(GrblSettings&);
    std::vector<std::string> warnings;
  };
  const auto none = [](GrblSettings&) {};
  Case cases[] = {
      {"run-up below 0",
       Picture(4, 3, std::vector<std::uint8_t>(12, 0), 10.0f),
       none,
       {"the job travels below 0 (X -3 to 3.4, Y 0.05 to 0.25 mm with the run-up and run-out): a machine homed at 0 "
        "with soft limits stops with an alarm"}},
      {"no overscan at 0, slowly",
       Picture(4, 3, std::vector<std::uint8_t>(12, 0), 10.0f),
       [](GrblSettings& g) {
         g.overscan = 0;
         g.feed = 100;  // at speed in 0.0014 mm
       },
       {}},
      {"no overscan at 0",
       Picture(4, 3, std::vector<std::uint8_t>(12, 0), 10.0f),
       [](GrblSettings& g) {
         g.overscan = 0;
         g.feed = 600;  // at speed in 0.05 mm
       },
       {"overscan 0 mm is shorter than the 0.05 mm the head needs to reach the feed of 600 mm/min at 1000 mm/s2: the "
        "ends of each row burn while it speeds up and slows down; overscan auto gives 0.1 mm"}},
      {"short overscan at 6000 mm/min",
       Example(),
       [](GrblSettings& g) { g.feed = 6000; },
       {"overscan 3 mm is shorter than the 5 mm the head needs to reach the feed of 6000 mm/min at 1000 mm/s2: the "
        "ends of each row burn while it speeds up and slows down; overscan auto gives 5.5 mm"}},
      {"auto overscan at 6000 mm/min",
       Example(),
       [](GrblSettings& g) {
         g.feed = 6000;
         g.autoOverscan = true;
       },
       {"the job travels below 0 (X -0.5 to 10.9, Y 0.05 to 0.25 mm with the run-up and run-out): a machine homed "
        "at 0 with soft limits stops with an alarm"}},
      {"beyond the working area",
       Picture(250, 1, std::vector<std::uint8_t>(250, 0), 1.0f),
       none,
       {"the job travels below 0 (X -3 to 253, Y 0.5 mm with the run-up and run-out): a machine homed at 0 with "
        "soft limits stops with an alarm",
        "the job reaches beyond the 60 x 60 mm working area (burns X 0 to 250, Y 0 to 1 mm; travels X -3 to 253, "
        "Y 0.5 mm)"}},
      {"run-out beyond the working area",
       Picture(10, 1, std::vector<std::uint8_t>(10, 0), 1.0f, 48, 59),
       none,
       {"the job reaches beyond the 60 x 60 mm working area (burns X 48 to 58, Y 59 to 60 mm; travels X 45 to 61, "
        "Y 59.5 mm)"}},
      {"within the working area", Picture(10, 1, std::vector<std::uint8_t>(10, 0), 1.0f, 3, 0), none, {}},
  };
  for (const Case& c : cases) {
    GrblSettings settings;
    c.change(settings);
    EXPECT_EQ(GrblProgram(c.state, settings).warnings, c.warnings) << c.name;
  }
  GrblSettings automatic;
  automatic.autoOverscan = true;
  const grbl_test::Program program = GrblProgram(Example(), automatic);
  EXPECT_NE(program.text.find("\n(M4 dynamic power, feed 3000 mm/min, serpentine rows, overscan auto 1.4 mm)\n"),
            std::string::npos)
      << program.text;
  EXPECT_NE(program.text.find("\nG0X3.6Y0.25\nG1X5\n"), std::string::npos) << program.text;
}

// A comment too long for a line goes on two, each number whole: at 100
// pixels per mm the link sets the estimate, and the comment says what the
// status text says.
TEST(GrblDialect, LongCommentsGoOnTwoLines) {
  const grbl_test::Program program =
      GrblProgram(Picture(500, 250, grbl_test::PhotoTones(500, 250, 11), 100.0f, 2, 2), GrblSettings{});
  ASSERT_NE(program.status.find(", set by the link at 115200 baud; motion "), std::string::npos) << program.status;
  EXPECT_EQ(LineRuleBreach(program.text, 3), "");
  std::string comments;  // the comment lines' texts, each followed by a space
  for (std::size_t at = 0; program.text[at] == '(';) {
    const std::size_t end = program.text.find(")\n", at);
    comments += program.text.substr(at + 1, end - at - 1) + " ";
    at = end + 2;
  }
  const std::string estimate = program.status.substr(program.status.find("estimated time"));
  EXPECT_NE(comments.find(" " + estimate + " "), std::string::npos) << comments;
  const std::string extents = program.status.substr(program.status.find("burns X"));
  EXPECT_NE(comments.find(extents.substr(0, extents.find("; estimated")) + " "), std::string::npos) << comments;
  EXPECT_NE(program.text.find("\n(estimated time about "), std::string::npos);
  EXPECT_NE(program.text.find(" baud;)\n(motion "), std::string::npos) << comments;
}

// Each setting changes what it names, and the program still burns the plan.
TEST(GrblDialect, Settings) {
  struct Case {
    const char* name;
    void (*change)(GrblSettings&);
    std::vector<const char*> lines;  // lines the program holds, in this order
  };
  const Case cases[] = {
      {"defaults", [](GrblSettings&) {}, {"M4S0", "G0X2Y0.25", "G1X5", "G0X8.4Y0.05"}},
      {"constant power", [](GrblSettings& g) { g.constantPower = true; }, {"(M3 constant power, feed 3000", "M3S0"}},
      {"one way",
       [](GrblSettings& g) { g.oneWay = true; },
       {"G0X2Y0.25", "X8.3S0", "G0X2Y0.05", "G1X5", "X5.1S749", "X5.2S0", "X5.4S1000", "X8.4S0"}},
      {"Y down", [](GrblSettings& g) { g.yDown = true; }, {"top row at the lowest Y", "G0X2Y0.05", "G0X8.4Y0.25"}},
      {"no overscan",
       [](GrblSettings& g) { g.overscan = 0; },
       {"G0X5Y0.25", "G1X5.2S1000", "X5.3S498", "G0X5.4Y0.05", "G1X5.2S1000", "X5.1S0", "X5S749", "M5"}},
      {"overscan 0.25", [](GrblSettings& g) { g.overscan = 0.25; }, {"G0X4.75Y0.25", "X5.55S0"}},
      {"S max 255", [](GrblSettings& g) { g.sMax = 255; }, {"X5.2S255", "X5.3S127", "X5S191"}},
      {"blank up to 127",
       [](GrblSettings& g) { g.blankPower = 127; },
       {"X5.2S1000", "X8.2S0", "G0X8.4Y0.05", "X5.2S1000", "X5.1S0", "X5S749"}},
      {"feed and machine",
       [](GrblSettings& g) {
         g.feed = 1234.5;
         g.maxRate = {8000, 5000};
         g.acceleration = {1500, 800};
       },
       {"(M4 dynamic power, feed 1234.5 mm/min", "(machine: max rate 8000/5000 mm/min, acceleration 1500/800 mm/s2)",
        "F1234.5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrblSettings settings;
    c.change(settings);
    const grbl_test::Program program = GrblProgram(Example(), settings);
    std::size_t at = 0;
    for (const char* line : c.lines) {
      const std::size_t found = program.text.find(std::string(line), at);
      EXPECT_NE(found, std::string::npos) << line << " after byte " << at << " in\n" << program.text;
      if (found != std::string::npos) at = found;
    }
    std::string error;
    const grbl_test::BurnMap burned =
        grbl_test::ReplayProgram(program.text, grbl_test::PlacementOf(Example(), settings), error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(grbl_test::Difference(burned, grbl_test::PlannedBurn(Example(), settings)), "");
  }
}

// Passes and air assist: the same raster again after a "(pass k of n)" line,
// the later pass's first rapid naming both axes; M8 after the preamble and M9
// after M5.
TEST(GrblDialect, PassesAndAirAssist) {
  GrblSettings settings;
  settings.passes = 2;
  settings.airAssist = true;
  const grbl_test::Program program = GrblProgram(Example(), settings, "/pictures/example.png");
  const std::string rows =
      "G1X5\nX5.2S1000\nX5.3S498\nX8.3S0\n"
      "G0X8.4Y0.05\nG1X5.4\nX5.2S1000\nX5.1S0\nX5S749\nX2S0\n";
  EXPECT_EQ(program.text,
            "(Velmora raster for GRBL laser mode: example.png)\n"
            "(picture 4 x 3 px at 10 px/mm: 0.4 x 0.3 mm)\n"
            "(placed at X5 Y0, top row at the highest Y)\n"
            "(levels 0..255, power limits 0..255)\n"
            "(power 255 = S1000; pixels of power 1 or less are not burned)\n"
            "(M4 dynamic power, feed 3000 mm/min, serpentine rows, overscan 3 mm)\n"
            "(machine: max rate 6000 mm/min, acceleration 1000 mm/s2)\n"
            "(2 passes over the whole raster; air assist: M8 at the start, M9 at the end)\n"
            "(burns X 5 to 5.4, Y 0 to 0.3 mm; travels X 2 to 8.4, Y 0.05 to 0.25 mm)\n"
            "(estimated time about 0.8 s)\n"
            "G21\nG90\nF3000\nM4S0\nM8\n"
            "(pass 1 of 2)\nG0X2Y0.25\n" +
                rows + "(pass 2 of 2)\nG0X2Y0.25\n" + rows + "M5\nM9\nG0X0Y0\n");
  EXPECT_EQ(program.status,
            "Done Writing; S 498 to 1000; burns X 5 to 5.4, Y 0 to 0.3 mm, 2 passes; travels X 2 to 8.4, Y 0.05 "
            "to 0.25 mm; estimated time about 0.8 s");
  EXPECT_EQ(Gvalidate(program.text), "");

  // Each one alone.
  settings.airAssist = false;
  EXPECT_NE(GrblProgram(Example(), settings).text.find("(2 passes over the whole raster)\n"), std::string::npos);
  settings = GrblSettings{};
  settings.airAssist = true;
  const std::string air = GrblProgram(Example(), settings).text;
  EXPECT_NE(air.find("(air assist: M8 at the start, M9 at the end)\n"), std::string::npos);
  EXPECT_EQ(air.find("(pass"), std::string::npos);
}

// N passes burn the plan N times over, each pass a whole replay of its own,
// and the estimate grows with them: a few passes take that many times one
// pass, give or take the rapid back to the start (within 5 %).
TEST(GrblDialect, PassesBurnThePlanEachTime) {
  const ConverterState s = Picture(13, 9, grbl_test::PhotoTones(13, 9, 7), 5.0f, 3, 4);
  // "... estimated time about 3 min 44 s" -> 224.
  const auto estimate = [](const std::string& status) {
    const std::string key = "estimated time about ";
    const std::size_t at = status.find(key);
    if (at == std::string::npos) return -1.0;
    double first = -1, second = 0;
    const char* end = status.data() + status.size();
    const char* p = std::from_chars(status.data() + at + key.size(), end, first).ptr;
    if (std::string_view(p, end).starts_with(" min ")) {
      std::from_chars(p + 5, end, second);
      return first * 60 + second;
    }
    return first;
  };
  double single = 0;
  for (const bool oneWay : {false, true}) {
    for (const int passes : {1, 2, 3, 100}) {
      GrblSettings g;
      g.passes = passes;
      g.oneWay = oneWay;
      const grbl_test::Program program = GrblProgram(s, g);
      SCOPED_TRACE(std::to_string(passes) + " passes" + (oneWay ? ", one way" : ""));
      EXPECT_EQ(LineRuleBreach(program.text, 3), "");
      // The preamble, then each pass on its own.
      const std::size_t first = program.text.find("(pass ");
      const std::string preamble = program.text.substr(0, first == std::string::npos ? 0 : first);
      std::vector<std::string> chunks;
      if (passes == 1) {
        EXPECT_EQ(first, std::string::npos);
        chunks.push_back(program.text);
      } else {
        for (std::size_t at = first; at != std::string::npos;) {
          const std::size_t next = program.text.find("(pass ", at + 1);
          chunks.push_back(preamble + program.text.substr(at, next == std::string::npos ? next : next - at));
          at = next;
        }
      }
      ASSERT_EQ(chunks.size(), static_cast<std::size_t>(passes));
      for (std::size_t k = 0; k < chunks.size(); ++k) {
        std::string error;
        const grbl_test::BurnMap burned = grbl_test::ReplayProgram(chunks[k], grbl_test::PlacementOf(s, g), error);
        EXPECT_EQ(error, "") << "pass " << k + 1;
        EXPECT_EQ(grbl_test::Difference(burned, grbl_test::PlannedBurn(s, g)), "") << "pass " << k + 1;
      }
      const double seconds = estimate(program.status);
      if (passes == 1) {
        single = seconds;
        ASSERT_GT(single, 1) << program.status;
      } else {
        // A hundred passes save the approach and the return 99 times over.
        if (passes < 100) {
          EXPECT_NEAR(seconds, passes * single, 0.05 * passes * single) << program.status;
        }
        EXPECT_NE(program.status.find(", " + std::to_string(passes) + " passes;"), std::string::npos) << program.status;
      }
      if (passes < 100) {
        EXPECT_EQ(Gvalidate(program.text), "");
      }
    }
  }
}

// Every combination of the settings on a small picture of random tones, with
// blank pixels and random levels and power limits: the lines keep GRBL's
// rules, GRBL 1.1h's parser takes them, and the replay burns the plan.
TEST(GrblDialect, EveryCombinationBurnsThePlanAndParses) {
  std::mt19937 random(1811);
  const auto pick = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const float scales[] = {10.0f, 3.0f, 640.0f / 60.0f, 67.0f, 116.66666f, 0.5f};
  std::string all;  // every program, for one run of the parser
  for (int combination = 0; combination < 64; ++combination) {
    GrblSettings g;
    g.constantPower = combination & 1;
    g.oneWay = combination & 2;
    g.yDown = combination & 4;
    g.overscan = combination & 8 ? 0 : 2.5;
    g.sMax = combination & 16 ? 255 : 1000;
    g.blankPower = combination & 32 ? 40 : 1;
    const std::int32_t width = pick(1, 13), height = pick(1, 9);
    std::vector<std::uint8_t> tones(static_cast<std::size_t>(width) * height);
    for (auto& t : tones) t = static_cast<std::uint8_t>(pick(0, 2) == 0 ? 255 : pick(0, 255));
    ConverterState s =
        Picture(width, height, tones, scales[pick(0, std::size(scales) - 1)], pick(-100, 100), pick(-100, 100));
    s.startBlack = pick(0, 127);
    s.endWhite = pick(129, 255);
    s.minwhite = pick(0, 100);
    s.maxblack = pick(150, 255);
    const grbl_test::Program program = GrblProgram(s, g);
    SCOPED_TRACE("combination " + std::to_string(combination) + ": " + std::to_string(width) + " x " +
                 std::to_string(height) + " at scale " + std::to_string(s.scale) + "\n" + program.text);
    EXPECT_EQ(LineRuleBreach(program.text, GrblDecimals(s.scale)), "");
    // Every rapid gives both axes: the program burns the same wherever the head starts.
    for (std::size_t at = 0; (at = program.text.find("\nG0", at)) != std::string::npos; ++at) {
      const std::string line = program.text.substr(at + 1, program.text.find('\n', at + 1) - at - 1);
      EXPECT_TRUE(line.starts_with("G0X") && line.find('Y') != std::string::npos) << line;
    }
    std::string error;
    const grbl_test::BurnMap burned = grbl_test::ReplayProgram(program.text, grbl_test::PlacementOf(s, g), error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(grbl_test::Difference(burned, grbl_test::PlannedBurn(s, g)), "");
    all += program.text;
    if (HasFailure()) break;
  }
  EXPECT_EQ(Gvalidate(all), "");
}

// Dithered through the session, the dots the method leaves light (tone 255)
// burn nothing in the GRBL dialect, whatever power the limits give them; the
// dark dots burn as the exact dialect plans them, and every line parses.
TEST(GrblDialect, DitheredLightDotsBurnNothing) {
  const std::int32_t width = 40, height = 30;
  const std::vector<std::uint8_t> tones = grbl_test::PhotoTones(width, height, 5);
  std::string all;
  for (const DitherMethod method :
       {DitherMethod::kThreshold, DitherMethod::kOrdered, DitherMethod::kFloydSteinberg, DitherMethod::kAtkinson}) {
    for (const int maxBlack : {255, 230, 150}) {
      for (const int blankPower : {1, 0}) {
        SCOPED_TRACE("method " + std::to_string(static_cast<int>(method)) + ", max black " + std::to_string(maxBlack) +
                     ", blank power " + std::to_string(blankPower));
        SessionView quiet;
        ConverterSession session(quiet);
        PictureSteps steps;
        steps.dither = method;
        session.Load(
            "dots.png",
            [&] {
              Bitmap picture(width, height);
              for (std::int32_t y = 0; y < height; ++y)
                for (std::int32_t x = 0; x < width; ++x)
                  std::fill_n(picture.ScanLine(y) + 3 * x, 3, tones[static_cast<std::size_t>(y) * width + x]);
              return picture;
            },
            steps);
        session.SetScale(10);
        session.SetMaxBlack(maxBlack);
        GrblSettings g;
        g.blankPower = blankPower;
        session.SetDialect({Dialect::kGrbl, g});
        ASSERT_TRUE(session.CreateGcode(false, false));
        const std::string program = session.Document().Text();

        const ConverterState& s = session.State();
        grbl_test::BurnMap expected = grbl_test::PlannedBurn(s, g);
        std::int32_t light = 0, lightPlanned = 0;
        for (std::int32_t y = 0; y < height; ++y) {
          for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t tone = s.MyBytes[(static_cast<std::size_t>(y) * width + x) * 3];
            ASSERT_TRUE(tone == 0 || tone == 255);
            if (tone != 255) continue;
            ++light;
            if (expected.At(x, y) != 0) ++lightPlanned;
            expected.At(x, y) = 0;
          }
        }
        EXPECT_GT(light, 0);
        // Without the rule the light dots would burn: at the least with blank power 0.
        if (maxBlack < 255 || blankPower == 0) {
          EXPECT_EQ(lightPlanned, light);
        }
        std::string error;
        const grbl_test::BurnMap burned = grbl_test::ReplayProgram(program, grbl_test::PlacementOf(s, g), error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(grbl_test::Difference(burned, expected), "");
        all += program;
      }
    }
  }
  EXPECT_EQ(Gvalidate(all), "");
}

// Larger pictures through GRBL 1.1h's parser, line by line.
TEST(GrblDialect, ParserTakesLargePrograms) {
  struct Case {
    const char* name;
    ConverterState state;
  };
  ConverterState dithered = Picture(400, 300, grbl_test::PhotoTones(400, 300, 7), 10.0f, -20, 15);
  DitherTones(dithered, DitherMethod::kFloydSteinberg);
  Case cases[] = {
      {"400 x 300 dithered", std::move(dithered)},
      {"wide blank margins", Picture(300, 200, grbl_test::MarginTones(300, 200, 70), 7.0f)},
      {"fully blank", Picture(200, 100, std::vector<std::uint8_t>(200 * 100, 255), 10.0f)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const grbl_test::Program program = GrblProgram(c.state, GrblSettings{});
    EXPECT_EQ(LineRuleBreach(program.text, 3), "");
    EXPECT_EQ(Gvalidate(program.text), "");
    std::string error;
    const grbl_test::BurnMap burned =
        grbl_test::ReplayProgram(program.text, grbl_test::PlacementOf(c.state, GrblSettings{}), error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(grbl_test::Difference(burned, grbl_test::PlannedBurn(c.state, GrblSettings{})), "");
  }
}

// Blank rows are left out and blank margins are never crossed at burning
// speed; a blank picture is only the preamble and the postamble.
TEST(GrblDialect, BlankPixelsAreNotVisited) {
  const grbl_test::Program margins =
      GrblProgram(Picture(300, 200, grbl_test::MarginTones(300, 200, 70), 10.0f), GrblSettings{});
  std::size_t rows = 0;
  for (std::size_t at = 0; (at = margins.text.find("\nG0", at)) != std::string::npos; ++at) ++rows;
  EXPECT_EQ(rows, 60u + 1u) << "60 rows and the return to the origin";
  EXPECT_NE(margins.text.find("\nG0X4Y12.95\nG1X7\n"), std::string::npos)
      << "the first row starts 3 mm before column 70";

  const grbl_test::Program blank =
      GrblProgram(Picture(20, 10, std::vector<std::uint8_t>(200, 255), 10.0f), GrblSettings{});
  EXPECT_EQ(blank.text.substr(blank.text.find("G21")), "G21\nG90\nF3000\nM4S0\nM5\nG0X0Y0\n");
  EXPECT_EQ(blank.status, "Done Writing; nothing to burn (no pixel above power 1)");

  const grbl_test::Program none = GrblProgram(NewWindowState(), GrblSettings{}, "");
  EXPECT_NE(none.text.find("\n(picture 0 x 0 px at 0 px/mm: 0 x 0 mm)\n"), std::string::npos) << none.text;
  EXPECT_EQ(none.text.substr(none.text.find("G21")), "G21\nG90\nF3000\nM4S0\nM5\nG0X0Y0\n");
  EXPECT_EQ(Gvalidate(none.text), "");
}

// The comment names the picture with the characters GRBL takes as text: bytes
// from 0x80 and "?", "!", "~" are real-time commands even inside a comment.
TEST(GrblDialect, CommentKeepsToPlainCharacters) {
  struct Case {
    std::string picture;
    std::string line;
  };
  const Case cases[] = {
      {"a/b/photo (1).png", "(Velmora raster for GRBL laser mode: photo _1_.png)"},
      {"why?!~.png", "(Velmora raster for GRBL laser mode: why___.png)"},
      {"caf\xc3\xa9\t.png", "(Velmora raster for GRBL laser mode: caf___.png)"},
      {"", "(Velmora raster for GRBL laser mode: no picture)"},
      {std::string(100, 'n') + ".png", "(Velmora raster for GRBL laser mode: " + std::string(41, 'n') + ")"},
  };
  for (const Case& c : cases) {
    const grbl_test::Program program = GrblProgram(Example(), GrblSettings{}, c.picture);
    EXPECT_EQ(program.text.substr(0, program.text.find('\n')), c.line) << c.picture;
    EXPECT_EQ(LineRuleBreach(program.text, 3), "") << c.picture;
  }
}

// GrblValue against its slow exact reference: the text GrblNumber writes,
// read back. Random values at every decimal count, and exact ties (0.0625
// at 3 decimals is "0.062": ties go to even) and their neighbours.
TEST(GrblDialect, ValuesAreWhatTheTextSays) {
  const auto reference = [](double value, int decimals) {
    const std::string text = GrblNumber(value, decimals);
    double read = 0;
    std::from_chars(text.data(), text.data() + text.size(), read);
    return read;
  };
  std::vector<double> values = {0.0625,  -0.0625, 0.0015, 2.5,    0.5,         1.0005,       -0.0004,
                                -0.0005, 0.10049, 1e20,   1e-300, 123456.0005, 4503599627.0, 4503599627370.4965};
  for (const double tie : {0.0625, 0.1875, 2.5, 0.125, 1024.0625}) {
    values.push_back(std::nextafter(tie, 0.0));
    values.push_back(std::nextafter(tie, 1e9));
  }
  std::mt19937_64 random(29);
  std::uniform_real_distribution<double> wide(-300000, 300000), narrow(-2, 2);
  for (int i = 0; i < 20000; ++i) values.push_back(i % 2 ? wide(random) : narrow(random));
  for (int i = 0; i < 2000; ++i) values.push_back(std::round(wide(random) * 8) / 8 / 1000);  // ties at 3 decimals
  for (const double value : values) {
    for (int decimals = 0; decimals <= 6; ++decimals) {
      ASSERT_EQ(GrblValue(value, decimals), reference(value, decimals)) << std::hexfloat << value << " " << decimals;
    }
  }
}

TEST(GrblDialect, Numbers) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {2.5, 3, "2.5"},
      {3, 3, "3"},
      {-0.0004, 3, "0"},
      {-0.0005, 3, "-0.001"},
      {0.10049, 3, "0.1"},
      {59.70149, 3, "59.701"},
      {-100, 3, "-100"},
      {1e20, 3, "100000000000000000000"},
      {0.00857, 4, "0.0086"},
      {1.5e-7, 6, "0"},
      {240100.25, 3, "240100.25"},
  };
  for (const Case& c : cases) EXPECT_EQ(GrblNumber(c.value, c.decimals), c.text) << c.value << " " << c.decimals;

  const struct {
    double scale;
    int decimals;
  } scales[] = {{0.5, 3}, {10, 3}, {100, 3}, {100.5, 4}, {116.67, 4}, {1000, 4}, {1001, 5}, {1e9, 6}};
  for (const auto& row : scales) EXPECT_EQ(GrblDecimals(row.scale), row.decimals) << row.scale;

  const struct {
    double seconds;
    const char* text;
  } durations[] = {{0, "0 s"},           {0.48, "0.5 s"},       {9.94, "9.9 s"},     {9.96, "10 s"},
                   {45.2, "45 s"},       {59.6, "1 min 0 s"},   {192, "3 min 12 s"}, {3599.4, "59 min 59 s"},
                   {7500, "2 h 05 min"}, {36000, "10 h 00 min"}};
  for (const auto& row : durations)
    EXPECT_EQ(DurationText(row.seconds, DurationStyle::kWords), row.text) << row.seconds;
}

// GRBL's planner, in cases worked out by hand: a=1000 mm/s^2, 50 mm/s feed.
TEST(GrblDialect, MotionTime) {
  GrblSettings g;  // 6000 mm/min (100 mm/s), 1000 mm/s^2, feed 3000 mm/min (50 mm/s)
  struct Case {
    const char* name;
    std::vector<GrblMove> moves;
    double seconds;
  };
  const Case cases[] = {
      // 0.05 s up to speed over 1.25 mm, 7.5 mm at speed, 0.05 s down.
      {"one long burn", {{10, 0, false}}, 0.05 + 7.5 / 50 + 0.05},
      // Never at speed: up and down over 1 mm each, sqrt(2 x 1 / 1000) each way.
      {"a short burn", {{2, 0, false}}, 2 * std::sqrt(0.002)},
      // Collinear moves at one feed: as one move.
      {"runs along a row", {{2, 0, false}, {5, 0, false}, {10, 0, false}}, 0.05 + 7.5 / 50 + 0.05},
      // A rapid at 100 mm/s: 0.1 s and 5 mm each way, 10 mm at speed.
      {"a rapid", {{20, 0, true}}, 0.1 + 10.0 / 100 + 0.1},
      // A reversal stops: two long burns, each on its own.
      {"there and back", {{10, 0, false}, {0, 0, false}}, 2 * (0.05 + 7.5 / 50 + 0.05)},
  };
  for (const Case& c : cases) EXPECT_NEAR(GrblMotionSeconds(c.moves, g), c.seconds, 1e-9) << c.name;

  // Y at 60 mm/min caps a move along Y: 1 mm at 1 mm/s, 1 ms up and down.
  GrblSettings slow = g;
  slow.maxRate = {6000, 60};
  EXPECT_NEAR(GrblMotionSeconds({{0, 1, false}}, slow), 1.001, 1e-9);

  // A right-angle corner: GRBL's junction deviation lets the head through at
  // sqrt(a x d x sin(t/2) / (1 - sin(t/2))), a along the corner's bisector
  // (1000 x sqrt(2) from both axes): sqrt(1414.2 x 0.01 x 2.414...).
  const double v = std::sqrt(1000 * std::sqrt(2.0) * 0.01 * (std::sqrt(0.5) / (1 - std::sqrt(0.5))));
  const double leg = (50.0 * 50 - v * v) / 2000;  // from speed down to v
  const double expected = 2 * (0.05 + (10 - 1.25 - leg) / 50 + (50 - v) / 1000);
  EXPECT_NEAR(GrblMotionSeconds({{10, 0, false}, {10, 10, false}}, g), expected, 1e-9);

  EXPECT_NEAR(GrblLinkSeconds(11520), 1.0, 1e-12);
}

// The planner given moves one by one against the same plan made of all moves
// at once (backward, then forward, over the whole program): the same bits,
// for raster rows, long collinear runs of short moves (whose braking reaches
// over many of them), corners, rapids, slow machines and a junction deviation
// of its own.
TEST(GrblDialect, PlannerGivenMovesOneByOneIsThePlanOfAllAtOnce) {
  struct Block {
    double length, nominal, acceleration, maxEntry2, entry2 = 0;
  };
  const auto along = [](const AxisPair& limits, double ux, double uy) {
    double value = std::numeric_limits<double>::infinity();
    if (std::abs(ux) > 1e-12) value = std::min(value, limits.x / std::abs(ux));
    if (std::abs(uy) > 1e-12) value = std::min(value, limits.y / std::abs(uy));
    return value;
  };
  const auto allAtOnce = [&along](const std::vector<GrblMove>& moves, const GrblMotionLimits& l) {
    const AxisPair rate{l.maxRate.x / 60, l.maxRate.y / 60};
    std::vector<Block> blocks;
    double px = 0, py = 0, pux = 0, puy = 0, previousNominal = 0;
    for (const GrblMove& move : moves) {
      const double dx = move.x - px, dy = move.y - py, length = std::hypot(dx, dy);
      px = move.x;
      py = move.y;
      if (length < 1e-9) continue;
      const double ux = dx / length, uy = dy / length;
      Block b{length, along(rate, ux, uy), along(l.acceleration, ux, uy), 0};
      if (!move.rapid) b.nominal = std::min(b.nominal, (move.feed > 0 ? move.feed : l.feed) / 60);
      double junction2 = 0;
      if (!blocks.empty()) {
        const double cosTheta = -(pux * ux + puy * uy);
        if (cosTheta < -0.999999) {
          junction2 = std::numeric_limits<double>::infinity();
        } else if (cosTheta <= 0.999999) {
          const double jx = ux - pux, jy = uy - puy, jl = std::hypot(jx, jy);
          const double sinHalf = std::sqrt(0.5 * (1.0 - cosTheta));
          junction2 = along(l.acceleration, jx / jl, jy / jl) * l.junctionDeviation * sinHalf / (1.0 - sinHalf);
        }
      }
      b.maxEntry2 = std::min({junction2, b.nominal * b.nominal, previousNominal * previousNominal});
      blocks.push_back(b);
      pux = ux;
      puy = uy;
      previousNominal = b.nominal;
    }
    double exit2 = 0;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
      it->entry2 = std::min(it->maxEntry2, exit2 + 2 * it->acceleration * it->length);
      exit2 = it->entry2;
    }
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
      blocks[i + 1].entry2 =
          std::min(blocks[i + 1].entry2, blocks[i].entry2 + 2 * blocks[i].acceleration * blocks[i].length);
    double seconds = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const Block& b = blocks[i];
      const double e2 = i + 1 < blocks.size() ? blocks[i + 1].entry2 : 0.0, a = b.acceleration;
      const double peak2 = std::min(b.nominal * b.nominal, (2 * a * b.length + b.entry2 + e2) / 2);
      const double peak = std::sqrt(peak2);
      const double cruise = std::max(0.0, b.length - (peak2 - b.entry2) / (2 * a) - (peak2 - e2) / (2 * a));
      seconds += (peak - std::sqrt(b.entry2)) / a + (peak - std::sqrt(e2)) / a + cruise / peak;
    }
    return seconds;
  };

  std::mt19937 random(29);
  std::uniform_real_distribution<double> unit(0, 1);
  struct Row {
    const char* name;
    GrblMotionLimits limits;
    std::vector<GrblMove> moves;
  };
  std::vector<Row> rows;
  const GrblMotionLimits usual = MotionLimits(GrblSettings{});
  // GRBL's own defaults: 500 mm/min, 10 mm/s^2; and a fast machine that brakes slowly.
  const GrblMotionLimits grblDefaults{{500, 500}, {10, 10}, 0.01, 300};
  const GrblMotionLimits slowBraking{{60000, 30000}, {2, 3}, 0.05, 20000};
  for (const GrblMotionLimits& limits : {usual, grblDefaults, slowBraking}) {
    Row raster{"raster rows of runs", limits, {}};
    for (int row = 0; row < 300; ++row) {
      const double y = row * 0.1, from = row % 2 ? 60 : -2, to = row % 2 ? -2 : 60;
      raster.moves.push_back({from, y, true});
      for (int run = 1; run <= 40; ++run) raster.moves.push_back({from + (to - from) * run / 40, y, false, 3000});
    }
    rows.push_back(raster);
    Row collinear{"a long line of 0.01 mm moves", limits, {}};
    for (int i = 1; i <= 30000; ++i) collinear.moves.push_back({i * 0.01, i * 0.005, false, 1e5});
    rows.push_back(collinear);
    Row wander{"random moves, rapids and feeds", limits, {}};
    for (int i = 0; i < 20000; ++i) {
      wander.moves.push_back({unit(random) * 50, unit(random) * 50, unit(random) < 0.2, unit(random) * 6000});
      if (unit(random) < 0.05) wander.moves.push_back(wander.moves.back());  // no length
    }
    rows.push_back(wander);
  }
  for (const Row& row : rows) {
    GrblPlanner planner(row.limits);
    for (const GrblMove& move : row.moves) planner.Add(move);
    EXPECT_EQ(planner.Finish(), allAtOnce(row.moves, row.limits))
        << row.name << " at " << row.limits.maxRate.x << " mm/min, " << row.limits.acceleration.x << " mm/s2";
  }
}

}  // namespace
}  // namespace velmora
