// The facts a writer gives its document (and the frame's, its request) are
// what a scan of the program's text reads.
#include "program_facts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gcode_test_support.h"
#include "grbl_test_support.h"
#include "exact_dialect.h"
#include "grbl_machine.h"
#include "grbl_time_estimate.h"
#include "job_origin.h"
#include "program_document.h"
#include "program_scan.h"
#include "program_source.h"

namespace velmora {
namespace {

using grbl_test::Picture;

// The text alone, without the facts: what a scan of a saved file reads.
machine::LinesSource TextOf(const ProgramDocument& document) {
  // Gathers the document's streamed text back into whole lines; the number the visitor is handed
  // for each line is ignored. The result is a plain LinesSource under the same name "p", so it
  // carries no facts (the loop in AreWhatTheScanReads checks this).
  std::vector<std::string> lines;
  const machine::LineVisitor each = [&lines](std::string_view line, std::size_t) { lines.emplace_back(line); };
  machine::LineSplitter splitter(each, "p");
  // WriteTo hands the text over in pieces that need not end at line breaks; the splitter joins
  // them into lines for `each`.
  document.WriteTo([&splitter](std::string_view piece) { splitter.Add(piece); });
  // Called only once every piece has been added, so the splitter has seen all of the text before
  // the source is built.
  splitter.Finish();
  return machine::LinesSource(std::move(lines), "p");
}

// Seconds of `moves` given one by one on the default machine's planner.
template <typename ForEachMove>
double Seconds(ForEachMove&& forEach) {
  // A fresh planner on the default settings' limits for each call, so the written and the scanned
  // moves are timed against identical limits and no state carries over.
  GrblPlanner planner(MotionLimits(GrblSettings{}));
  forEach([&planner](const GrblMove& move) { planner.Add(move); });
  // Finish gives the total seconds of everything added, which the caller compares.
  return planner.Finish();
}

// Every fact the sender takes from the writer is what a scan of the text
// finds; the motion (the writer's moves unrounded, a row's runs as one move)
// takes the same time to a millisecond.
void ExpectScanAgrees(const ProgramFacts& facts, const machine::ProgramSource& text, const std::string& name) {
  // The scan sees only the text, so every equality below shows a writer fact that could equally be
  // recovered from a saved file.
  const machine::ProgramSummary scan = machine::ScanProgram(text);
  EXPECT_EQ(facts.dialect, scan.dialect) << name;
  EXPECT_EQ(facts.fullPower, scan.fullPower) << name;
  EXPECT_EQ(facts.scale, scan.scale) << name;
  EXPECT_EQ(facts.passes, scan.passes) << name;
  EXPECT_EQ(facts.lines, scan.lines) << name;
  EXPECT_EQ(facts.bytes, scan.bytes) << name;
  EXPECT_EQ(facts.longestLine, scan.longestLine) << name;
  EXPECT_EQ(facts.longestLineNumber, scan.longestLineNumber) << name;
  EXPECT_EQ(facts.minX, scan.minX) << name;
  EXPECT_EQ(facts.maxX, scan.maxX) << name;
  EXPECT_EQ(facts.minY, scan.minY) << name;
  EXPECT_EQ(facts.maxY, scan.maxY) << name;
  EXPECT_EQ(facts.burn, scan.burn) << name;
  EXPECT_EQ(facts.highestPower, scan.highestPower) << name;
  EXPECT_EQ(facts.lowestPower, scan.lowestPower) << name;
  EXPECT_EQ(facts.burnFeed, scan.burnFeed) << name;
  EXPECT_EQ(facts.firstMove, scan.firstMove) << name;
  EXPECT_EQ(facts.airAssistLine, scan.airAssistLine) << name;
  EXPECT_EQ(facts.constantPowerLine, scan.constantPowerLine) << name;
  // The writer's facts carry its move list; the scan's summary carries none. Motion is therefore
  // compared by planned time rather than field by field.
  EXPECT_TRUE(facts.motion.moves) << name;
  EXPECT_EQ(scan.motion.moves, nullptr) << name;
  // Both sides go through separate planners: the writer's unrounded moves, and the moves ScanMoves
  // reads from the rounded text. The 1e-3 tolerance absorbs that rounding and the different
  // splitting of a row's runs.
  const double written = Seconds([&facts](const auto& add) { facts.motion.ForEach(add); });
  const double scanned = Seconds([&text](const auto& add) { machine::ScanMoves(text, add); });
  EXPECT_NEAR(written, scanned, 1e-3) << name;
}

TEST(ProgramFacts, AreWhatTheScanReads) {
  struct Row {
    std::string name;
    GrblSettings grbl;
    // Defaults for rows that stop early: scale 10, x offset 5, y offset 0, a non-blank picture.
    // For example, "defaults" takes all four, and "3 passes…" overrides only the scale.
    float scale = 10.0f;
    std::int32_t xoffset = 5, yoffset = 0;
    bool blank = false;
  };
  // Builds default GrblSettings and applies one row's changes, so each row names only what it
  // alters.
  const auto with = [](auto change) {
    GrblSettings g;
    change(g);
    return g;
  };
  // The rows vary passes, air assist, overscan, M3 (constantPower), sMax, direction, placement,
  // feed, offsets, scale and blank pictures, each of which changes some fact the scan must match.
  const Row rows[] = {
      {"defaults", GrblSettings{}},
      {"3 passes, air, auto overscan, S255", with([](GrblSettings& g) {
         g.passes = 3;
         g.airAssist = true;
         g.autoOverscan = true;
         g.sMax = 255;
       }),
       3.937f},
      {"M3, S10000, no overscan, scale 2.0005", with([](GrblSettings& g) {
         g.constantPower = true;
         g.sMax = 10000;
         g.overscan = 0;
       }),
       2.0005f},
      {"one way, no overscan, 2 passes", with([](GrblSettings& g) {
         g.oneWay = true;
         g.overscan = 0;
         g.passes = 2;
       })},
      {"M3 and air, rows down, long overscan", with([](GrblSettings& g) {
         g.constantPower = true;
         g.airAssist = true;
         g.yDown = true;
         g.overscan = 12.5;
       })},
      {"decimal place below 0, slow feed", with([](GrblSettings& g) {
         g.decimalPlace = true;
         // The placement is below zero in x, so minX of the written program can be negative.
         g.place = {-1.2345, 0.0625};
         g.feed = 123.4567;
       }),
       7.3f},
      {"offsets 40 and 25, blank power 100", with([](GrblSettings& g) { g.blankPower = 100; }), 10.0f, 40, 25},
      {"a blank picture", GrblSettings{}, 10.0f, 5, 0, true},
      {"a blank picture with air and M3", with([](GrblSettings& g) {
         g.airAssist = true;
         g.constantPower = true;
       }),
       10.0f, 0, 0, true},
      {"fine scale, 4 decimals", GrblSettings{}, 250.0f, 3, 1},
  };
  for (const Row& row : rows) {
    // Twelve tones for the 4 x 3 picture. Blank rows use 255 throughout, which the row names
    // describe as a blank picture. The others mix 0, 64 and 128 among 255s.
    const std::vector<std::uint8_t> tones =
        row.blank ? std::vector<std::uint8_t>(12, 255)
                  : std::vector<std::uint8_t>{0, 0, 128, 255, 255, 255, 255, 255, 64, 255, 0, 0};
    ConverterState s = Picture(4, 3, tones, row.scale, row.xoffset, row.yoffset);
    ProgramDocument document;
    FakeView view;
    CreateGcode(s, document, view, GcodeDialect{Dialect::kGrbl, row.grbl}, "p.png");
    ASSERT_TRUE(document.Facts()) << row.name;
    const ProgramFacts& facts = *document.Facts();
    const machine::LinesSource text = TextOf(document);
    ExpectScanAgrees(facts, text, row.name);
    // The document source gives the writer's facts; a copy of the text gives none.
    EXPECT_EQ(machine::DocumentSource(document, "p").Facts(), facts) << row.name;
    EXPECT_EQ(text.Facts(), std::nullopt) << row.name;
  }
}

// A larger picture: a longest line inside the raster, many rows and runs.
TEST(ProgramFacts, OfAPhotoAreWhatTheScanReads) {
  // The same photo with overscan 2 and with none, since overscan changes the bounds and the moves
  // the scan must agree on.
  for (const bool overscan : {true, false}) {
    ConverterState s = Picture(60, 40, grbl_test::PhotoTones(60, 40, 7), 10.0f, 1, 1);
    GrblSettings g;
    g.overscan = overscan ? 2 : 0;
    g.passes = 2;
    ProgramDocument document;
    FakeView view;
    CreateGcode(s, document, view, GcodeDialect{Dialect::kGrbl, g}, "photo.png");
    ASSERT_TRUE(document.Facts());
    ExpectScanAgrees(*document.Facts(), TextOf(document), overscan ? "photo" : "photo, no overscan");
  }
}

// The exact dialect's facts say only that GRBL cannot run it; the sender
// refuses it on them, naming its first W line, without reading its text.
TEST(ProgramFacts, OfTheExactDialectRefuseIt) {
  ConverterState s = Picture(4, 3, {0, 0, 128, 255, 255, 255, 255, 255, 64, 255, 0, 0}, 10.0f, 5, 0);
  ProgramDocument document;
  FakeView view;
  CreateGcode(s, document, view, GcodeDialect{}, "p.png");
  ASSERT_TRUE(document.Facts());
  EXPECT_EQ(document.Facts()->dialect, ProgramDialect::kExact);
  EXPECT_EQ(machine::ScanProgram(TextOf(document)).originalDialectLine, kExactFirstWLine);
  // PlanJob is given the document source, not the text. It must throw JobRefused; reaching FAIL
  // means it returned a plan.
  try {
    machine::PlanJob(machine::DocumentSource(document, "p"));
    FAIL() << "the exact dialect was planned";
  } catch (const machine::JobRefused& e) {
    EXPECT_STREQ(e.what(),
                 "p is in the original dialect (line 2), whose W lines and per-pixel M03 lines GRBL cannot run; "
                 "make the program with --dialect grbl");
  }
}

// The frame's facts, made from its request, are what a scan of its lines reads.
TEST(ProgramFacts, OfAFrameAreWhatTheScanReads) {
  // Coordinates with a fourth decimal test that the facts round the same way the written lines do.
  const BurnRect rect{10.0004, 5.25, 30.5, 20.0006};
  const JobPlacement absolute{JobOrigin::kAbsolute, Anchor::kCentre};
  // Rows cover an unlit frame (no start, power 0), lit frames with and without a return to a start
  // point, current-position origins with two anchors, degenerate rects (a line and a point) and a
  // power small enough to round to 0.
  struct Row {
    std::string name;
    FrameRequest request;
  } rows[] = {
      {"laser off", {absolute, rect, std::nullopt, 0, 0}},
      {"lit, back to the job's start", {absolute, rect, Point{8, 5.25}, 50, 2000}},
      {"lit, the first corner is the start", {absolute, rect, Point{10.0004, 5.25}, 50, 2000}},
      {"current position, centre", {{JobOrigin::kCurrentPosition, Anchor::kCentre}, rect, Point{8, 5}, 12.5, 1500}},
      {"current position, top-right, off", {{JobOrigin::kCurrentPosition, Anchor::kTopRight}, rect, {}, 0, 0}},
      {"a line burns", {absolute, BurnRect{1, 2, 1, 9}, std::nullopt, 20, 600}},
      {"a point burns nothing", {absolute, BurnRect{3, 3, 3, 3}, std::nullopt, 20, 600}},
      {"a power that rounds to 0", {absolute, rect, std::nullopt, 0.0004, 600}},
  };
  for (const Row& row : rows) {
    const machine::LinesSource lines(FrameLines(row.request), "frame");
    const ProgramFacts facts = FrameFacts(row.request);
    const machine::ProgramSummary scan = machine::ScanProgram(lines);
    EXPECT_EQ(facts.lines, scan.lines) << row.name;
    EXPECT_EQ(facts.bytes, scan.bytes) << row.name;
    EXPECT_EQ(facts.longestLine, scan.longestLine) << row.name;
    EXPECT_EQ(facts.longestLineNumber, scan.longestLineNumber) << row.name;
    EXPECT_EQ(facts.minX, scan.minX) << row.name;
    EXPECT_EQ(facts.maxX, scan.maxX) << row.name;
    EXPECT_EQ(facts.minY, scan.minY) << row.name;
    EXPECT_EQ(facts.maxY, scan.maxY) << row.name;
    EXPECT_EQ(facts.burn, scan.burn) << row.name;
    EXPECT_EQ(facts.highestPower, scan.highestPower) << row.name;
    EXPECT_EQ(facts.lowestPower, scan.lowestPower) << row.name;
    EXPECT_EQ(facts.burnFeed, scan.burnFeed) << row.name;
    EXPECT_EQ(facts.firstMove, scan.firstMove) << row.name;
    EXPECT_EQ(facts.constantPowerLine, scan.constantPowerLine) << row.name;
    // The frame's facts never mark an air-assist line, so this is checked as 0 rather than against
    // the scan.
    EXPECT_EQ(facts.airAssistLine, 0u) << row.name;
    std::vector<GrblMove> scanned;
    machine::ScanMoves(lines, [&scanned](const GrblMove& move) { scanned.push_back(move); });
    std::vector<GrblMove> written;
    facts.motion.ForEach([&written](const GrblMove& move) { written.push_back(move); });
    // Unlike the raster test, frame moves are compared one by one and exactly, so the count must
    // match before indexing both vectors.
    ASSERT_EQ(written.size(), scanned.size()) << row.name;
    for (std::size_t i = 0; i < written.size(); ++i) {
      EXPECT_EQ(written[i].x, scanned[i].x) << row.name << " move " << i;
      EXPECT_EQ(written[i].y, scanned[i].y) << row.name << " move " << i;
      EXPECT_EQ(written[i].rapid, scanned[i].rapid) << row.name << " move " << i;
      // Feed is compared only for feed moves; a rapid's feed is left out of the comparison.
      if (!written[i].rapid) {
        EXPECT_EQ(written[i].feed, scanned[i].feed) << row.name << " move " << i;
      }
    }
  }
}

TEST(ProgramFacts, ClearForgetsThem) {
  // A 2 x 1 picture of two black tones is enough for CreateGcode to set facts.
  ConverterState s = Picture(2, 1, {0, 0}, 10.0f);
  ProgramDocument document;
  FakeView view;
  // A new document has no facts; CreateGcode sets them and Clear returns the document to that
  // empty state.
  EXPECT_EQ(document.Facts(), std::nullopt);
  CreateGcode(s, document, view, GcodeDialect{Dialect::kGrbl, GrblSettings{}});
  EXPECT_TRUE(document.Facts());
  document.Clear();
  EXPECT_EQ(document.Facts(), std::nullopt);
}

}  // namespace
}  // namespace velmora
