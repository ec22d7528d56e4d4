/*
 * Tests the setting tables. Typed numbers are checked against a range by their text rather than
 * their nearest double, and TypedSetting accepts only the plain forms each setting allows. Each
 * GrblNumberSetting row must read and write its own GrblSettings field and start at the table's
 * default. The manual page and the command-line guide must quote every option's range and default,
 * found by two scanners that cut each text into per-option entries.
 */
#include "setting_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gcode_dialect.h"
#include "number_text.h"

namespace velmora {
namespace {

// Parsing to double first would put the rows just past a bound onto the bound itself and let them
// pass.
TEST(SettingTables, TypedNumbersAreComparedWithTheRangeAsTyped) {
  const struct {
    const char* typed;
    double minimum;
    double maximum;
    bool within;
  } rows[] = {
      {"100000", 1, 100000, true},
      {"100000.000", 1, 100000, true},
      {"100000.0000000000001", 1, 100000, false},  // 100000 as a double
      {"1", 1, 100000, true},
      {"0001.0", 1, 100000, true},
      {"0.99999999999999999999", 1, 100000, false},  // 1 as a double
      {"0", 0, 100, true},
      {"-0", 0, 100, true},
      {"-0.0000000000000000001", 0, 100, false},
      {"99.9999999999999999999", 0, 100, true},
      {"1000000", 1, 100000, false},
      {"-10000", -10000, 10000, true},
      {"-10000.00000000000001", -10000, 10000, false},
      {"-9999.99999999999999", -10000, 10000, true},
      {"0.01", 0.01, 1, true},  // a bound is its shortest text, not the double's full expansion
      {"0.00999999999999999999", 0.01, 1, false},
      {"1.0000000000000000001", 0.01, 1, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(TypedInRange(row.typed, row.minimum, row.maximum), row.within)
        << row.typed << " in " << row.minimum << ".." << row.maximum;
}

TEST(SettingTables, TypedSettingsTakeTheirFormsAndRanges) {
  const GrblNumberSetting& feed = *GrblNumberSettingOf("feed");
  const GrblNumberSetting& passes = *GrblNumberSettingOf("passes");
  EXPECT_EQ(TypedSetting(feed, "2.5"), 2.5);
  EXPECT_EQ(TypedSetting(feed, "100000"), 100000);
  EXPECT_EQ(TypedSetting(feed, "100000.0000000000001"), std::nullopt);
  // Feed takes digits with an optional fraction that has digits on both sides of the point; signs,
  // exponents, spaces and commas are all refused.
  for (const char* typed : {"", ".5", "5.", "1e3", "+2", " 3", "-1", "1,5"})
    EXPECT_EQ(TypedSetting(feed, typed), std::nullopt) << typed;
  EXPECT_EQ(TypedSetting(passes, "100"), 100);
  EXPECT_EQ(TypedSetting(passes, "+7"), 7);
  // Passes takes a whole number from 1 to 100, a leading + allowed, and refuses any point, even in
  // 100.0.
  for (const char* typed : {"0", "101", "2.5", "100.0", ""})
    EXPECT_EQ(TypedSetting(passes, typed), std::nullopt) << typed;
}

// The table's defaults are a new GrblSettings', and each row reads and writes
// its own field.
TEST(SettingTables, RowsAreTheFieldsOfGrblSettings) {
  const GrblSettings defaults;
  GrblSettings changed;
  for (const GrblNumberSetting& setting : kGrblNumberSettings) {
    EXPECT_EQ(SettingValue(defaults, setting), setting.range.start) << setting.key;
    // Writing each row's maximum and reading it back shows that the row's setter and getter reach
    // the same field.
    SetSetting(changed, setting, setting.range.maximum);
    EXPECT_EQ(SettingValue(changed, setting), setting.range.maximum) << setting.key;
  }
  // After the loop, maxRate holds the maximum on both axes.
  EXPECT_EQ(changed.maxRate, (AxisPair{kGrblMaxRate.maximum, kGrblMaxRate.maximum}));
  EXPECT_EQ(changed.passes, kGrblPasses.maximum);
  for (const GrblFlagSetting& flag : kGrblFlagSettings) EXPECT_FALSE(defaults.*flag.field) << flag.key;
}

// A file that cannot be opened reads as an empty string, which the ASSERT_FALSE checks in the test
// turn into a failure.
std::string Whole(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The manual page's entries (from ".BI \-\-word" to the next ".TP") and
// docs/command-line.md's option lines (with their continuation lines) of
// `word`.
std::vector<std::string> ManualEntries(const std::string& page, const std::string& word) {
  std::string escaped;
  // roff writes each hyphen of an option as \-, so feed is looked up as \-\-feed.
  for (const char c : "--" + word) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
  std::vector<std::string> entries;
  // The space after the word keeps a longer option sharing its prefix from matching; an entry with
  // no later .TP runs to the end of the page.
  for (std::size_t at = 0; (at = page.find("\n.BI " + escaped + " ", at)) != std::string::npos; ++at)
    entries.push_back(page.substr(at, page.find("\n.TP", at + 1) - at));
  return entries;
}

std::vector<std::string> GuideEntries(const std::string& guide, const std::string& word) {
  std::vector<std::string> entries;
  std::istringstream lines(guide);
  std::string* entry = nullptr;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(' ');
    // A line whose first non-blank text is -- starts a new option; it opens an entry only when the
    // option is exactly the word followed by a space, and otherwise stops any collecting.
    if (first != std::string::npos && line.compare(first, 2, "--") == 0) {
      entry = line.compare(first, word.size() + 3, "--" + word + " ") == 0 ? &entries.emplace_back(line) : nullptr;
    } else if (entry && first != std::string::npos && first > 8) {
      *entry += " " + line.substr(first);
    } else {
      // A blank line, or one indented 8 spaces or fewer, ends the current entry; deeper lines are
      // continuations and are joined to it with a space.
      entry = nullptr;
    }
  }
  return entries;
}

// velmora-cli(1) and docs/command-line.md state each option's range and
// default as the tables have them.
TEST(SettingTables, ManualsStateTheTablesRangesAndDefaults) {
  const std::string page = Whole(VELMORA_TEST_DATA_DIR "/../../data/man/velmora-cli.1.in");
  const std::string guide = Whole(VELMORA_TEST_DATA_DIR "/../../docs/command-line.md");
  ASSERT_FALSE(page.empty());
  ASSERT_FALSE(guide.empty());
  struct Row {
    std::string word;
    SettingRange range;
  };
  std::vector<Row> rows;
  for (const GrblNumberSetting& setting : kGrblNumberSettings)
    if (setting.title && setting.word) rows.push_back({setting.word, setting.range});
  rows.push_back({kLinkBaud.word, AsSetting(kLinkBaud.range)});
  // Bounds and defaults are printed as integers, with any fraction truncated.
  const auto text = [](double value) { return IntegerText(static_cast<std::int64_t>(value)); };
  for (const Row& row : rows) {
    const std::string minimum = text(row.range.minimum), maximum = text(row.range.maximum);
    const std::string start = "default " + text(row.range.start);
    const auto states = [&](const std::vector<std::string>& entries, const std::string& range) {
      for (const std::string& entry : entries)
        if (entry.find(range) != std::string::npos && entry.find(start) != std::string::npos) return true;
      return false;
    };
    // The manual writes a range as min to max and the guide as min..max; the same entry must also
    // contain default and the start value.
    EXPECT_TRUE(states(ManualEntries(page, row.word), minimum + " to " + maximum)) << "velmora-cli.1: --" << row.word;
    EXPECT_TRUE(states(GuideEntries(guide, row.word), minimum + ".." + maximum)) << "command-line.md: --" << row.word;
  }
}

}  // namespace
}  // namespace velmora
