// The facts a writer gives its document are what a scan of the document's
// text reads from its comments, for both dialects.
#include "program_facts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gcode_test_support.h"
#include "grbl_test_support.h"
#include "program_document.h"
#include "program_scan.h"
#include "program_source.h"

namespace velmora {
namespace {

using grbl_test::Picture;

TEST(ProgramFacts, AreWhatTheScanReads) {
  struct Row {
    std::string name;
    GcodeDialect dialect;
    float scale;
  };
  GrblSettings passes;
  passes.passes = 3;
  passes.airAssist = true;
  passes.autoOverscan = true;
  passes.sMax = 255;
  GrblSettings constant;
  constant.constantPower = true;
  constant.sMax = 10000;
  constant.overscan = 0;
  const Row rows[] = {
      {"grbl defaults", GcodeDialect{Dialect::kGrbl, GrblSettings{}}, 10.0f},
      {"grbl passes, air, auto overscan, S255", GcodeDialect{Dialect::kGrbl, passes}, 3.937f},
      {"grbl M3, S10000, no overscan, scale 2.0005", GcodeDialect{Dialect::kGrbl, constant}, 2.0005f},
      {"exact", GcodeDialect{}, 10.0f},
  };
  for (const Row& row : rows) {
    ConverterState s = Picture(4, 3, {0, 0, 128, 255, 255, 255, 255, 255, 64, 255, 0, 0}, row.scale, 5, 0);
    ProgramDocument document;
    FakeView view;
    CreateGcode(s, document, view, row.dialect, "p.png");
    ASSERT_TRUE(document.Facts()) << row.name;
    const ProgramFacts& facts = *document.Facts();
    const machine::LinesSource text(
        [&document] {
          // The text alone, without the facts: what a scan of a saved file reads.
          std::vector<std::string> lines;
          const machine::LineVisitor each = [&lines](std::string_view line, std::size_t) { lines.emplace_back(line); };
          machine::LineSplitter splitter(each, "p");
          document.WriteTo([&splitter](std::string_view piece) { splitter.Add(piece); });
          splitter.Finish();
          return lines;
        }(),
        "p");
    const machine::ProgramSummary scan = machine::ScanProgram(text);
    EXPECT_EQ(facts.dialect, scan.originalDialectLine != 0 ? ProgramDialect::kExact : ProgramDialect::kGrbl)
        << row.name;
    EXPECT_EQ(facts.fullPower, scan.declaredFullPower) << row.name;
    EXPECT_EQ(facts.scale, scan.declaredScale) << row.name;
    EXPECT_EQ(facts.passes, scan.declaredPasses) << row.name;
    // The document source gives the writer's facts; a copy of the text gives none.
    EXPECT_EQ(machine::DocumentSource(document, "p").Facts(), facts) << row.name;
    EXPECT_EQ(text.Facts(), std::nullopt) << row.name;
  }
}

TEST(ProgramFacts, ClearForgetsThem) {
  ConverterState s = Picture(2, 1, {0, 0}, 10.0f);
  ProgramDocument document;
  FakeView view;
  EXPECT_EQ(document.Facts(), std::nullopt);
  CreateGcode(s, document, view, GcodeDialect{Dialect::kGrbl, GrblSettings{}});
  EXPECT_TRUE(document.Facts());
  document.Clear();
  EXPECT_EQ(document.Facts(), std::nullopt);
}

}  // namespace
}  // namespace velmora
