/*
 * Builds the material test program and parses the text a user types for it. Moves turns each rapid
 * and burn into a G-code line, writing only the words that change, and keeps a matching GrblMove
 * list that feeds the time estimate. MaterialTest fills every square first, then writes the power
 * labels and the speed labels. After that it adds the comment head, which includes the estimate,
 * around the preamble and postamble and moves all lines into the document. MaterialTestSteps and
 * TakeMaterialTestChoice check typed values before they reach a grid, and MaterialTestReport
 * summarizes a finished program.
 */
#include "material_test.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "grbl_dialect.h"
#include "number_text.h"
#include "setting_tables.h"

namespace velmora {

namespace {

constexpr double kDigitSpace = 0.6;  // mm between two digits of a label
constexpr double kLabelSpace = 1.5;  // mm between a label and its squares

// The strokes of the seven-segment digits: polylines of points given as
// (column 0..1, row 0..2) of the digit's box from its lower left corner.
struct Point {
  int column;
  int row;
};
// `digit` must be 0..9. Each inner vector is one polyline, drawn as a rapid to its first point and
// burns to the rest, so 4 and 8 take two pen lifts.
const std::vector<std::vector<Point>>& DigitStrokes(int digit) {
  static const std::vector<std::vector<Point>> kDigits[10] = {
      {{{0, 0}, {1, 0}, {1, 2}, {0, 2}, {0, 0}}},
      {{{1, 0}, {1, 2}}},
      {{{0, 2}, {1, 2}, {1, 1}, {0, 1}, {0, 0}, {1, 0}}},
      {{{0, 2}, {1, 2}, {1, 0}, {0, 0}}, {{0, 1}, {1, 1}}},
      {{{0, 2}, {0, 1}, {1, 1}}, {{1, 2}, {1, 0}}},
      {{{1, 2}, {0, 2}, {0, 1}, {1, 1}, {1, 0}, {0, 0}}},
      {{{1, 2}, {0, 2}, {0, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {{{0, 2}, {1, 2}, {1, 0}}},
      {{{0, 0}, {1, 0}, {1, 2}, {0, 2}, {0, 0}}, {{0, 1}, {1, 1}}},
      {{{1, 1}, {0, 1}, {0, 2}, {1, 2}, {1, 0}, {0, 0}}},
  };
  return kDigits[digit];
}

// Takes at least one digit: 3 digits are 3 digit widths plus 2 gaps of 0.6 mm.
double TextWidth(std::size_t digits) {
  return static_cast<double>(digits) * kMaterialTestDigitWidth + static_cast<double>(digits - 1) * kDigitSpace;
}

// S of `percent` of `sMax`, halves up.
std::int64_t SOf(int percent, int sMax) { return (std::int64_t{2} * percent * sMax + 100) / 200; }

// The moves of the program as lines, each word only where it changes.
class Moves {
 public:
  // The G-code text, in order.
  std::vector<std::string> lines;
  // The same motion for GrblMotionSeconds, with unrounded coordinates; it can hold moves that have
  // no line.
  std::vector<GrblMove> moves;

  // Positions are compared as the 3-decimal text, so a rapid to where the head already stands
  // writes nothing and records no move.
  void Rapid(double x, double y) {
    const std::string tx = GrblNumber(x, 3), ty = GrblNumber(y, 3);
    if (tx == x_ && ty == y_) return;
    lines.push_back("G0" + (tx != x_ ? "X" + tx : "") + (ty != y_ ? "Y" + ty : ""));
    x_ = tx;
    y_ = ty;
    moves.push_back({x, y, true});
  }

  // A burn always writes a line and records a move, even when X and Y are unchanged.
  void Burn(double x, double y, std::int64_t s, double feed) {
    const std::string tx = GrblNumber(x, 3), ty = GrblNumber(y, 3);
    std::string line = "G1" + (tx != x_ ? "X" + tx : "") + (ty != y_ ? "Y" + ty : "");
    if (s != s_) line += "S" + IntegerText(s);
    if (feed != feed_) line += "F" + GrblNumber(feed, 3);
    lines.push_back(std::move(line));
    x_ = tx;
    y_ = ty;
    s_ = s;
    feed_ = feed;
    // The feed goes to the estimate; the rapid form leaves it out.
    moves.push_back({x, y, false, feed});
  }

  // `value`'s digits with their lower left corner at (x, y).
  void Label(int value, double x, double y, std::int64_t s) {
    const std::string digits = IntegerText(value);
    for (char c : digits) {
      // The digit's character minus '0' indexes the stroke table.
      for (const std::vector<Point>& stroke : DigitStrokes(c - '0')) {
        const auto at = [&](const Point& p, double& px, double& py) {
          px = x + p.column * kMaterialTestDigitWidth;
          // Rows 0, 1 and 2 are the bottom, middle and top of a digit kMaterialTestDigitHeight
          // high.
          py = y + p.row * kMaterialTestDigitHeight / 2;
        };
        double px = 0, py = 0;
        at(stroke.front(), px, py);
        Rapid(px, py);
        for (std::size_t k = 1; k < stroke.size(); ++k) {
          at(stroke[k], px, py);
          Burn(px, py, s, kMaterialTestLabelSpeed);
        }
      }
      // The next digit starts one digit width plus kDigitSpace to the right.
      x += kMaterialTestDigitWidth + kDigitSpace;
    }
  }

 private:
  // Starting at "0" means a first rapid to (0, 0) writes nothing.
  std::string x_ = "0", y_ = "0";  // where the head is, as written
  std::int64_t s_ = 0;
  // -1 matches no real feed, so the first burn always writes F.
  double feed_ = -1;
};

}  // namespace

MaterialTestProgram MaterialTest(const MaterialTestGrid& grid, const GrblSettings& machine) {
  GrblSettings g = machine;
  g.constantPower = false;  // M4: dynamic power, even as the head speeds up and slows down
  MaterialTestProgram program;
  const std::size_t columns = grid.powers.size(), rows = grid.speeds.size();
  // With no powers or no speeds the program is left empty, 0 by 0 mm with no estimate.
  if (columns == 0 || rows == 0) return program;

  std::size_t speedDigits = 1;
  for (int speed : grid.speeds) speedDigits = std::max(speedDigits, IntegerText(speed).size());
  // The squares start right of the widest speed label: speeds up to 1000 give 4 digits plus 1.5
  // mm.
  const double left = TextWidth(speedDigits) + kLabelSpace;
  const double pitch = grid.cell + grid.gap;
  // The last row has no gap above it: 2 rows of 5 mm squares 1 mm apart reach Y 11.
  const double gridTop = static_cast<double>(rows) * pitch - grid.gap;
  program.width = left + static_cast<double>(columns) * pitch - grid.gap;
  program.height = gridTop + kLabelSpace + kMaterialTestDigitHeight;

  Moves m;
  // The 1e-9 keeps a quotient such as 5 / 0.1 that lands just under 50 from losing a line. At
  // least one line is burned even when the interval is wider than the square.
  const int fills = std::max(1, static_cast<int>(std::floor(grid.cell / grid.interval + 1e-9)));
  // Centres the fill lines in the square: cell 5 and interval 0.3 give 16 lines and a 0.1 mm
  // margin.
  const double margin = (grid.cell - fills * grid.interval) / 2;
  for (std::size_t row = 0; row < rows; ++row) {
    const double y0 = static_cast<double>(row) * pitch;
    for (std::size_t column = 0; column < columns; ++column) {
      const double x0 = left + static_cast<double>(column) * pitch, x1 = x0 + grid.cell;
      const std::int64_t s = SOf(grid.powers[column], g.sMax);
      for (int k = 0; k < fills; ++k) {
        // Each line runs through the middle of its band, so the example's first line lies at y0 +
        // 0.25.
        const double y = y0 + margin + (k + 0.5) * grid.interval;
        // The direction alternates per line and restarts for each square, so every square begins
        // at its left edge.
        const bool forward = k % 2 == 0;
        m.Rapid(forward ? x0 : x1, y);
        m.Burn(forward ? x1 : x0, y, s, grid.speeds[row]);
      }
    }
  }
  const std::int64_t labelS = SOf(kMaterialTestLabelPercent, g.sMax);
  for (std::size_t column = 0; column < columns; ++column) {
    const double centre = left + static_cast<double>(column) * pitch + grid.cell / 2;
    const double width = TextWidth(IntegerText(grid.powers[column]).size());
    // Centred over its column, kLabelSpace above the top row.
    m.Label(grid.powers[column], centre - width / 2, gridTop + kLabelSpace, labelS);
  }
  for (std::size_t row = 0; row < rows; ++row) {
    const double width = TextWidth(IntegerText(grid.speeds[row]).size());
    // Vertically centred on its row and right-aligned kLabelSpace left of the squares.
    const double y = static_cast<double>(row) * pitch + (grid.cell - kMaterialTestDigitHeight) / 2;
    m.Label(grid.speeds[row], left - kLabelSpace - width, y, labelS);
  }
  // The trip back to (0, 0) counts in the estimate only; no line is written for it here.
  m.moves.push_back({0, 0, true});

  const auto mm = [](double v) { return GrblNumber(v, 3); };
  std::vector<std::string> head = {
      GrblComment("Velmora material test for GRBL laser mode"),
      GrblComment("powers " + IntegerText(grid.powers.front()) + " to " + IntegerText(grid.powers.back()) + " % of S" +
                  IntegerText(g.sMax) + " in " + IntegerText(static_cast<std::int64_t>(columns)) +
                  (columns == 1 ? " column" : " columns") + ", left to right"),
      GrblComment("speeds " + IntegerText(grid.speeds.front()) + " to " + IntegerText(grid.speeds.back()) +
                  " mm/min in " + IntegerText(static_cast<std::int64_t>(rows)) + (rows == 1 ? " row" : " rows") +
                  ", bottom to top"),
      GrblComment("squares " + mm(grid.cell) + " mm, " + mm(grid.gap) + " mm apart, filled by lines " +
                  mm(grid.interval) + " mm apart, M4 dynamic power"),
      GrblComment("labels at " + IntegerText(kMaterialTestLabelPercent) + " % power and " +
                  mm(kMaterialTestLabelSpeed) + " mm/min; burns X 0 to " + mm(program.width) + ", Y 0 to " +
                  mm(program.height) + " mm"),
      GrblComment("machine: max rate " + GrblPairText(g.maxRate) + " mm/min, acceleration " +
                  GrblPairText(g.acceleration) + " mm/s2"),
  };
  if (g.airAssist) head.push_back(GrblComment("air assist: M8 at the start, M9 at the end"));
  std::vector<std::string> preamble = GrblPreamble(g);
  std::vector<std::string> postamble = GrblPostamble(g);

  // The link's share counts the estimate's own line too, at the length a first estimate gives it.
  std::size_t bytes = 0;
  // Each line counts its length plus one for its LF.
  for (const std::vector<std::string>* lines : {&head, &preamble, &m.lines, &postamble})
    for (const std::string& line : *lines) bytes += line.size() + 1;
  // The first estimate only sizes its own comment line. The second estimate counts that line's
  // bytes too, and its text is the one that is kept.
  const std::string estimateLine = GrblComment("estimated time " + GrblEstimate(GrblMotionSeconds(m.moves, g), bytes));
  program.estimate = GrblEstimate(GrblMotionSeconds(m.moves, g), bytes + estimateLine.size() + 1);
  head.push_back(GrblComment("estimated time " + program.estimate));

  program.document.Clear(LineEnd::kLf);
  for (std::vector<std::string>* lines : {&head, &preamble, &m.lines, &postamble}) {
    for (std::string& line : *lines) program.document.AppendLine(std::move(line));
    // Swapping with an empty vector frees each list once its lines are in the document.
    std::vector<std::string>().swap(*lines);
  }
  return program;
}

std::optional<std::vector<int>> MaterialTestSteps(std::string_view text, const SliderRange& range) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    // An npos count takes the rest of the text. Empty text gives one empty part, which the digit
    // check rejects.
    parts.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Two parts, as in "10:100", are refused.
  if (parts.size() != 1 && parts.size() != 3) return std::nullopt;
  std::vector<std::int64_t> numbers;
  for (std::string_view part : parts) {
    // Digits only: no sign.
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const std::optional<std::int32_t> n = IntegerNumber(part);
    // Digits that IntegerNumber cannot turn into an int32 are refused.
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  const std::int64_t first = numbers[0];
  const std::int64_t last = parts.size() == 3 ? numbers[1] : first;
  const std::int64_t step = parts.size() == 3 ? numbers[2] : 1;
  // With START at least the minimum, END at most the maximum and START up to END, every value lies
  // in the range.
  if (first < range.minimum || last > range.maximum || first > last || step == 0) return std::nullopt;
  // "10:100:10" gives 90 / 10 + 1 = 10 values.
  if ((last - first) / step + 1 > kMaterialTestMaxSteps) return std::nullopt;
  std::vector<int> values;
  // END is included only when it falls on a step: "10:95:10" stops at 90.
  for (std::int64_t v = first; v <= last; v += step) values.push_back(static_cast<int>(v));
  return values;
}

namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string StepsProblem(std::string_view text, const SliderRange& range, const char* example) {
  return "must be START:END:STEP or one value, whole numbers from " + IntegerText(range.minimum) + " to " +
         IntegerText(range.maximum) + " (START up to END), at most " + IntegerText(kMaterialTestMaxSteps) +
         " values, such as " + example + ", got " + Quoted(text);
}

}  // namespace

std::string TakeMaterialTestChoice(MaterialTestChoice choice, std::string_view text, MaterialTestGrid& grid,
                                   GrblSettings& settings) {
  // Replaces `values` only when the whole text parses; otherwise it returns the message and leaves
  // `values` as it was.
  const auto steps = [&](std::vector<int>& values, const SliderRange& range, const char* example) {
    std::optional<std::vector<int>> taken = MaterialTestSteps(text, range);
    if (!taken) return StepsProblem(text, range, example);
    values = std::move(*taken);
    return std::string();
  };
  const auto millimetres = [&](double& value, const SettingRange& range) {
    // The range against the digits as typed: "50.0000000000000000001" is over 50.
    const std::optional<double> taken = DecimalNumber(text);
    // A number is taken only when DecimalNumber reads it and its typed digits are within the
    // range.
    if (!taken || !TypedInRange(text, range.minimum, range.maximum)) {
      return "must be a number of mm from " + GrblNumber(range.minimum, 3) + " to " + GrblNumber(range.maximum, 3) +
             ", got " + Quoted(text);
    }
    value = *taken;
    return std::string();
  };
  switch (choice) {
    case MaterialTestChoice::kPowers: return steps(grid.powers, kMaterialTestPower, "10:100:10");
    case MaterialTestChoice::kSpeeds: return steps(grid.speeds, kMaterialTestSpeed, "500:3000:500");
    case MaterialTestChoice::kCell: return millimetres(grid.cell, kMaterialTestCell);
    case MaterialTestChoice::kGap: return millimetres(grid.gap, kMaterialTestGap);
    case MaterialTestChoice::kInterval: return millimetres(grid.interval, kMaterialTestInterval);
    // kSMax is handled after the switch, because it writes into `settings` instead of `grid`.
    case MaterialTestChoice::kSMax: break;
  }
  // Digits only: no sign, no exponent.
  const std::optional<std::int32_t> n =
      text.find_first_not_of("0123456789") == std::string_view::npos ? IntegerNumber(text) : std::nullopt;
  // The range is checked on the parsed value; a failed parse gives the same message.
  if (!n || *n < kGrblSMax.minimum || *n > kGrblSMax.maximum) {
    return "must be a whole number from " + IntegerText(kGrblSMax.minimum) + " to " + IntegerText(kGrblSMax.maximum) +
           ", got " + Quoted(text);
  }
  settings.sMax = *n;
  return {};
}

std::string MaterialTestReport(const MaterialTestGrid& grid, const MaterialTestProgram& program) {
  // The counts are columns x rows, powers first.
  return "Material test: " + IntegerText(static_cast<std::int64_t>(grid.powers.size())) + " x " +
         IntegerText(static_cast<std::int64_t>(grid.speeds.size())) + " squares; burns X 0 to " +
         GrblNumber(program.width, 3) + ", Y 0 to " + GrblNumber(program.height, 3) + " mm; estimated time " +
         program.estimate;
}

}  // namespace velmora
