/*
 * Reads a G-code program line by line into a ProgramSummary and, when given a callback, a stream
 * of GrblMove. ProgramScan::Add takes each raw line with its number and first reads its comments
 * for declarations (full power, picture scale, passes) and the original dialect's markers. It then
 * reduces the line with WireLine, interprets its words, and calls Move for each change of X or Y.
 * Move keeps the position current and grows the burn rectangle, extents and power range. Lines
 * must be added in order, since motion mode, units, distance mode, feed, power and laser state
 * carry from line to line.
 */
#include "program_scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velmora::machine {

namespace {

// ASCII only; other bytes pass through unchanged.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "M03 S<digits>": the original dialect's power line.
bool IsOriginalPowerLine(std::string_view line) {
  // Needs at least one character after "M03 S", and all of them digits: "M03 S255" matches, while
  // "M03 S" and "M03 S25.5" do not.
  if (line.substr(0, 5) != "M03 S" || line.size() == 5) return false;
  return std::all_of(line.begin() + 5, line.end(), IsDigit);
}

// "W0 ", "W1 ", "W2 " followed by a number: the original dialect's header.
bool IsOriginalHeaderLine(std::string_view line) {
  // Requires something after the space, so "W1 " alone does not match.
  return line.size() > 3 && line[0] == 'W' && line[1] >= '0' && line[1] <= '2' && line[2] == ' ';
}

}  // namespace

std::string WireLine(std::string_view line) {
  std::string wire;
  wire.reserve(line.size());
  bool inComment = false;
  // Example: "g1 x10 (move) y5 ; fast" becomes "G1X10Y5". A comment runs to the first ")", and one
  // never closed drops the rest of the line.
  for (const char c : line) {
    if (inComment) {
      inComment = c != ')';
    } else if (c == '(') {
      inComment = true;
    } else if (c == ';') {
      break;
    } else if (c != ' ' && c != '\t' && c != '\r') {
      wire.push_back(Upper(c));
    }
  }
  // A line of only "%" becomes empty, so it is neither counted nor interpreted.
  if (wire == "%") wire.clear();
  return wire;
}

bool SentAlone(std::string_view wire) {
  // True for any line starting with $, and otherwise for G28.1, G30.1, or G10 together with L2 or
  // L20.
  if (!wire.empty() && wire.front() == '$') return true;
  bool g10 = false, writesMemory = false, l2 = false;
  ForEachWord(wire, [&](char letter, double value) {
    if (letter == 'G' && value == 10) g10 = true;
    if (letter == 'G' && (value == 28.1 || value == 30.1)) writesMemory = true;
    if (letter == 'L' && (value == 2 || value == 20)) l2 = true;
  });
  return writesMemory || (g10 && l2);
}

void ProgramScan::Move(double x, double y) {
  const double distance = std::hypot(x - x_, y - y_);
  if (!summary_.firstMove) summary_.firstMove = velmora::Point{x, y};
  // A move burns only with G1, G2 or G3, the laser on by M3 or M4, S above 0 and a nonzero length.
  // G2 and G3 count like G1, so an arc grows the rectangle by its end points only.
  if (motion_ == 1 && laserOn_ && power_ > 0 && distance > 0) {
    velmora::BurnRect r{std::min(x, x_), std::min(y, y_), std::max(x, x_), std::max(y, y_)};
    if (summary_.burn) {
      const velmora::BurnRect& b = *summary_.burn;
      r = {std::min(r.left, b.left), std::min(r.bottom, b.bottom), std::max(r.right, b.right), std::max(r.top, b.top)};
    }
    summary_.burn = r;
    // lowestPower and burnFeed are taken over burning moves only, burnFeed being the fastest of
    // them; highestPower, set in Add, covers every S word.
    summary_.lowestPower = std::min(summary_.lowestPower.value_or(power_), power_);
    summary_.burnFeed = std::max(summary_.burnFeed.value_or(feed_), feed_);
  }
  // The callback gets every move, with rapids flagged, before the position moves on.
  if (onMove_) onMove_(velmora::GrblMove{x, y, motion_ == 0, feed_});
  x_ = x;
  y_ = y;
  // The extents cover every move's end point, rapids included.
  summary_.minX = std::min(summary_.minX.value_or(x), x);
  summary_.maxX = std::max(summary_.maxX.value_or(x), x);
  summary_.minY = std::min(summary_.minY.value_or(y), y);
  summary_.maxY = std::max(summary_.maxY.value_or(y), y);
}

void ProgramScan::Add(std::string_view line, std::size_t number) {
  // sourceLines ends as the number of the last line added.
  summary_.sourceLines = number;
  // Counts "M03 S<digits>" lines that come right after a line starting "G1 X". The third such
  // line, or a "W0" to "W2" header line, marks the original dialect once, at the header's number
  // or at the first counted power line's number.
  if (lastWasPixelMove_ && IsOriginalPowerLine(line) && ++pixelPowerLines_ == 1) firstPixelPowerLine_ = number;
  if (summary_.originalDialectLine == 0 && (IsOriginalHeaderLine(line) || pixelPowerLines_ == 3)) {
    summary_.originalDialectLine = IsOriginalHeaderLine(line) ? number : firstPixelPowerLine_;
    summary_.dialect = velmora::ProgramDialect::kExact;
  }
  // Taken from the raw line, so spacing and case must match exactly.
  lastWasPixelMove_ = line.substr(0, 4) == "G1 X";

  // Declarations are read from the raw line before WireLine strips comments, and only the first
  // valid one of each kind is kept. Example: "(power 255 = S1000)" gives a full power of 1000.
  if (!summary_.fullPower) {
    constexpr std::string_view kDeclaration = "(power 255 = S";
    if (const std::size_t at = line.find(kDeclaration); at != std::string_view::npos) {
      double value = 0;
      const char* digits = line.data() + at + kDeclaration.size();
      if (std::from_chars(digits, line.data() + line.size(), value).ec == std::errc()) {
        summary_.fullPower = value;
      }
    }
  }
  if (!summary_.scale && line.starts_with("(picture ")) {
    constexpr std::string_view kScale = " px at ";
    if (const std::size_t at = line.find(kScale); at != std::string_view::npos) {
      double value = 0;
      const char* digits = line.data() + at + kScale.size();
      const auto [end, ec] = std::from_chars(digits, line.data() + line.size(), value);
      // Example: "(picture 400 x 300 px at 10 px/mm)" gives 10; the number must be above 0 and
      // followed by " px/mm".
      if (ec == std::errc() && std::string_view(end, line.data() + line.size()).starts_with(" px/mm") && value > 0)
        summary_.scale = value;
    }
  }
  if (!summary_.passes) {
    // "(pass 1 of 3)"
    constexpr std::string_view kPass = "(pass 1 of ";
    if (const std::size_t at = line.find(kPass); at != std::string_view::npos) {
      int passes = 0;
      const char* digits = line.data() + at + kPass.size();
      // Example: "(pass 1 of 3)" gives 3 passes; only a count above 0 is kept.
      if (std::from_chars(digits, line.data() + line.size(), passes).ec == std::errc() && passes > 0) {
        summary_.passes = passes;
      }
    }
  }
  const std::string wire = WireLine(line);
  // Blank and comment-only lines end here and are not counted.
  if (wire.empty()) return;
  // The count includes the LF the line is sent with, which is why Refusal compares it with
  // LongestLine + 1.
  summary_.CountLine(wire.size() + 1, number);
  // $ lines are counted for their length, but their words are not interpreted.
  if (wire.front() == '$') return;

  std::optional<double> x, y;
  // X and Y on a G10 or G92 line set coordinates and make no move.
  bool setsCoordinates = false;  // G10, G92
  ForEachWord(wire, [&](char letter, double value) {
    switch (letter) {
      case 'G':
        if (value == 10 || value == 92) {
          setsCoordinates = true;
        } else if (value == 0 || value == 1 || value == 2 || value == 3) {
          motion_ = value == 0 ? 0 : 1;
        } else if (value == 90) {
          relative_ = false;
        } else if (value == 91) {
          relative_ = true;
        } else if (value == 20) {
          // G20 switches to inches: later X, Y and F values are multiplied by 25.4.
          unit_ = 25.4;
        } else if (value == 21) {
          unit_ = 1;
        }
        break;
      case 'X': x = value; break;
      case 'Y': y = value; break;
      // Feed is kept in mm/min, scaled by the unit in force when the F word is reached.
      case 'F': feed_ = value * unit_; break;
      case 'M':
        // Only the first M3, and the first M7 or M8, are recorded, by line number.
        if (value == 3 && summary_.constantPowerLine == 0) summary_.constantPowerLine = number;
        if ((value == 7 || value == 8) && summary_.airAssistLine == 0) summary_.airAssistLine = number;
        if (value == 3 || value == 4) laserOn_ = true;
        if (value == 5) laserOn_ = false;
        break;
      case 'S':
        // highestPower covers every S word, burning or not.
        summary_.highestPower = std::max(summary_.highestPower.value_or(value), value);
        power_ = value;
        break;
      default: break;
    }
  });
  if ((x || y) && !setsCoordinates) {
    // An axis missing from the line keeps its position. Example: with G91 and G20, X1 from x 10
    // gives 10 + 25.4 = 35.4.
    const double nx = x ? (relative_ ? x_ + *x * unit_ : *x * unit_) : x_;
    const double ny = y ? (relative_ ? y_ + *y * unit_ : *y * unit_) : y_;
    Move(nx, ny);
  }
}

ProgramSummary ScanProgram(const ProgramSource& source) {
  ProgramScan scan;
  // Scans every line and returns only the summary.
  source.ForEachLine([&scan](std::string_view line, std::size_t number) { scan.Add(line, number); });
  return scan.Summary();
}

void ScanMoves(const ProgramSource& source, const std::function<void(const velmora::GrblMove&)>& each) {
  // The scan forwards each move to the callback; its summary is discarded.
  ProgramScan scan(each);
  source.ForEachLine([&scan](std::string_view line, std::size_t number) { scan.Add(line, number); });
}

}  // namespace velmora::machine
