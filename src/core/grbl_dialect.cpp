#include "grbl_dialect.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "document_raster.h"
#include "huge_pages.h"
#include "number_text.h"
#include "numeric.h"

namespace velmora {

std::string GrblNumber(double value, int decimals) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string text(buffer, result.ptr);
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);  // "2.500" -> "2.5", "3.000" -> "3."
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

double GrblValue(double value, int decimals) {
  // The text rounds the exact value to a multiple of 10^-decimals, ties to
  // even; value x 10^decimals is p + error exactly.
  double scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const double p = value * scale;
  // Beyond 2^52 (4.5e9 mm at 6 decimals: no program's number) the value as it is.
  if (!(std::abs(p) < 0x1p52)) return value;
  const double error = std::fma(value, scale, -p);
  // p rounded, ties to even; p - k is exact. A tie of p is none of the exact
  // value when the error tips it.
  double k = std::nearbyint(p);
  if (p - k == 0.5 && error > 0) k += 1;
  if (p - k == -0.5 && error < 0) k -= 1;
  // k / 10^decimals is the double nearest the text's number: both are exact doubles.
  return k == 0 ? 0.0 : k / scale;
}

int GrblDecimals(double scale) {
  int decimals = 3;
  for (double step = 100; decimals < 6 && scale > step; step *= 10) ++decimals;
  return decimals;
}

double GrblRunUp(const GrblSettings& settings) {
  const double speed = std::min(settings.feed, settings.maxRate.x) / 60;  // mm/s
  return speed * speed / (2 * settings.acceleration.x);
}

double GrblOverscan(const GrblSettings& settings) {
  if (!settings.autoOverscan) return settings.overscan;
  // A tenth more than the run-up: GRBL follows its speed profile in short
  // segments and reaches the feed a little late.
  const double tenths = std::ceil(std::round(GrblRunUp(settings) * 1.1 * 1e6) / 1e5);
  return std::min(tenths / 10, kGrblOverscan.maximum);
}

namespace {

// Only characters that GRBL takes as plain text inside a comment: bytes from
// 0x80 up and "?", "!", "~" are real-time commands to GRBL even there, and
// parentheses would end the comment or nest it.
std::string GrblCommentText(std::string_view text) {
  std::string plain;
  for (char c : text) {
    const bool kept = c >= ' ' && c <= '~' && c != '(' && c != ')' && c != '?' && c != '!' && c != '~';
    plain += kept ? c : '_';
  }
  return plain;
}

}  // namespace

std::string GrblComment(std::string_view text) {
  std::string line = "(" + GrblCommentText(text);
  if (line.size() > static_cast<std::size_t>(kGrblLineLength) - 1) line.resize(kGrblLineLength - 1);
  return line + ")";
}

std::string GrblPairText(const AxisPair& pair) {
  if (pair.x == pair.y) return GrblNumber(pair.x, 3);
  return GrblNumber(pair.x, 3) + "/" + GrblNumber(pair.y, 3);
}

std::vector<std::string> GrblPreamble(const GrblSettings& settings) {
  std::vector<std::string> lines = {"G21", "G90", "F" + GrblNumber(settings.feed, 3),
                                    std::string(settings.constantPower ? "M3" : "M4") + "S0"};
  if (settings.airAssist) lines.push_back("M8");
  return lines;
}

std::vector<std::string> GrblPostamble(const GrblSettings& settings) {
  std::vector<std::string> lines = {"M5", "G0X0Y0"};
  if (settings.airAssist) lines.insert(lines.begin() + 1, "M9");
  return lines;
}

namespace {

// The comment lines of `text`, each at most kGrblLineLength characters with
// its parentheses: a text too long goes on further lines, split after the
// last ", " or "; " that fits (else the last space), so that no number is cut;
// only a word longer than a line (a file name) is cut where the line is full.
// Only characters that GRBL takes as plain text inside a comment are kept
// (GrblCommentText).
void AddComment(std::vector<std::string>& lines, std::string_view text) {
  const std::string plain = GrblCommentText(text);
  constexpr std::size_t kRoom = kGrblLineLength - 2;
  std::string_view rest = plain;
  while (rest.size() > kRoom) {
    // The word at the line's end, and where it ends.
    const std::size_t wordStart = rest.substr(0, kRoom + 1).rfind(' ');
    const std::size_t wordEnd = std::min(rest.find(' ', kRoom), rest.size());
    std::size_t cut = 0;
    if (wordStart != std::string_view::npos && wordEnd <= wordStart + 1 + kRoom) {
      for (std::size_t i = kRoom; i > 1 && cut == 0; --i)
        if (rest[i] == ' ' && (rest[i - 1] == ',' || rest[i - 1] == ';')) cut = i;
      if (cut == 0) cut = wordStart;
    }
    const bool atSpace = cut > 0;
    if (!atSpace) cut = kRoom;
    lines.push_back("(" + std::string(rest.substr(0, cut)) + ")");
    rest.remove_prefix(atSpace ? cut + 1 : cut);
  }
  lines.push_back("(" + std::string(rest) + ")");
}

// The raster lines of a GRBL program (see grbl_dialect.h), kept as tone bytes
// and short texts until written.
class GrblRaster final : public DocumentRaster {
 public:
  struct Row {
    std::int32_t y;
    std::int32_t first;  // the first and last column to burn
    std::int32_t last;
    bool forward;
    std::string rapid;  // G0 to the run-up start, both axes
    std::string head;   // the run-up, or "G1" with no run-up
    std::string tail;   // the run-out, or nothing
  };

  std::int32_t width = 0;
  LargeBytes tones;
  std::array<std::uint32_t, 256> level{};  // S of each tone value, 0 when it is not burned
  std::array<TextSlot, 256> sText{};       // "S<level>\n"
  TextSlot newline;                        // "\n"
  std::vector<TextSlot> edge;              // width + 1 entries: "X<edge k>"
  std::vector<Row> rows;                   // the rows to burn, in program order
  int passes = 1;
  std::size_t lines = 0;
  std::size_t bytes = 0;

  std::size_t LineCount() const override { return lines; }
  std::size_t TextSize() const override { return bytes; }
  void Write(PieceWriter& writer) const override {
    Writing out(writer);
    Emit(out);
    out.Done();
  }

  // Of the lines to send (without the pass comments), in the lines Write writes.
  std::size_t sentLines = 0;
  std::size_t sentBytes = 0;
  std::size_t longestLine = 0;        // bytes with the LF
  std::size_t longestLineNumber = 0;  // from 1, the first of them

  // Counts the lines and bytes that Write writes.
  void Count() {
    Counting out;
    Emit(out);
    lines = out.lines;
    bytes = out.bytes;
    sentLines = out.sentLines;
    sentBytes = out.sentBytes;
    longestLine = out.longest;
    longestLineNumber = out.longestNumber;
  }

 private:
  struct Counting {
    std::size_t lines = 0;
    std::size_t bytes = 0;
    std::size_t sentLines = 0, sentBytes = 0, longest = 0, longestNumber = 0;
    std::size_t partial = 0;  // bytes of a line begun ("G1" before a run)
    bool comment = false;     // the line begun is a comment
    void Text(std::string_view text) {
      bytes += text.size();
      while (!text.empty()) {
        if (partial == 0) comment = text.front() == '(';
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
          partial += text.size();
          return;
        }
        Line(partial + end + 1);
        text.remove_prefix(end + 1);
      }
    }
    void Run(const TextSlot& to, const TextSlot& end) {
      bytes += to.size + end.size;
      Line(partial + to.size + end.size);
    }
    void Line(std::size_t size) {
      ++lines;
      partial = 0;
      if (comment) {
        comment = false;
        return;
      }
      ++sentLines;
      sentBytes += size;
      if (size > longest) {
        longest = size;
        longestNumber = lines;
      }
    }
  };

  class Writing {
   public:
    explicit Writing(PieceWriter& writer) : writer_(writer), p_(writer.Cursor()), limit_(writer.Limit()) {}
    void Text(std::string_view text) {
      writer_.SetCursor(p_);
      writer_.Bytes(text);
      p_ = writer_.Cursor();
      limit_ = writer_.Limit();
    }
    void Run(const TextSlot& to, const TextSlot& end) {
      if (p_ >= limit_) {
        p_ = writer_.Refill(p_);
        limit_ = writer_.Limit();
      }
      p_ = PieceWriter::Put(p_, to);
      p_ = PieceWriter::Put(p_, end);
    }
    void Done() { writer_.SetCursor(p_); }

   private:
    PieceWriter& writer_;
    char* p_;
    const char* limit_;
  };

  template <typename Out>
  void Emit(Out& out) const {
    std::uint32_t current = 0;  // the modal S
    for (int pass = 1; pass <= passes; ++pass) {
      if (passes > 1) out.Text("(pass " + IntegerText(pass) + " of " + IntegerText(passes) + ")\n");
      for (const Row& row : rows) {
        out.Text(row.rapid);
        EmitRow(out, row, current);
      }
    }
  }

  // One row: its run-up, its runs, its run-out; `current` is the modal S.
  template <typename Out>
  void EmitRow(Out& out, const Row& row, std::uint32_t& current) const {
    out.Text(row.head);
    const std::uint8_t* t = tones.data() + static_cast<std::size_t>(row.y) * static_cast<std::size_t>(width);
    if (row.forward) {
      for (std::int32_t i = row.first; i <= row.last;) {
        const std::uint32_t s = level[t[i]];
        std::int32_t j = i;
        while (j < row.last && level[t[j + 1]] == s) ++j;
        out.Run(edge[j + 1], s != current ? sText[t[i]] : newline);
        current = s;
        i = j + 1;
      }
    } else {
      for (std::int32_t i = row.last; i >= row.first;) {
        const std::uint32_t s = level[t[i]];
        std::int32_t j = i;
        while (j > row.first && level[t[j - 1]] == s) --j;
        out.Run(edge[j], s != current ? sText[t[i]] : newline);
        current = s;
        i = j - 1;
      }
    }
    if (!row.tail.empty()) {
      out.Text(row.tail);
      current = 0;
    }
  }
};

// The S value of each tone value and the S range the raster burns:
// Round(power x sMax / 255), halves up, in integers; 0 for a tone not burned.
struct Levels {
  std::uint32_t sMin = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t sMax = 0;  // 0: nothing burns
};

Levels SetLevels(GrblRaster& r, const RasterPlan& plan, const GrblSettings& g, bool dithered) {
  Levels levels;
  for (int t = 0; t < 256; ++t) {
    const std::int64_t power = std::clamp<std::int64_t>(plan.power[t], 0, 255);
    const bool unburned = power <= g.blankPower || (dithered && t == 255);
    const std::int64_t level = unburned ? 0 : (2 * power * g.sMax + 255) / 510;
    r.level[t] = static_cast<std::uint32_t>(level);
    r.sText[t].Assign("S" + IntegerText(level) + "\n");
    if (level > 0 && plan.tone_count[t] > 0) {
      levels.sMin = std::min(levels.sMin, r.level[t]);
      levels.sMax = std::max(levels.sMax, r.level[t]);
    }
  }
  return levels;
}

// Where the rows burn and travel (as computed, before the text rounds them),
// and the head's moves over one pass.
struct RowsPlanned {
  std::vector<GrblMove> moves;
  double burnLeft = std::numeric_limits<double>::infinity(), burnRight = -burnLeft;
  double burnLow = burnLeft, burnHigh = -burnLeft;        // the rows' Y
  double travelLeft = burnLeft, travelRight = -burnLeft;  // with the run-up and run-out
};

// The rows to burn, in program order, serpentine unless oneWay; the tone
// bytes move from the plan to the raster.
RowsPlanned PlanRows(GrblRaster& r, RasterPlan& plan, const GrblSettings& g, double overscan, int decimals) {
  const auto number = [decimals](double v) { return GrblNumber(v, decimals); };
  RowsPlanned planned;
  r.width = plan.width;
  r.newline.Assign("\n");
  // The job's offsets: the placement's whole millimetres, or the decimal place.
  const Real offsetX = g.decimalPlace ? Real(g.place.x) : Real(plan.Xoffset);
  const Real offsetY = g.decimalPlace ? Real(g.place.y) : Real(plan.Yoffset);
  const auto edgeX = [&](std::int32_t k) { return static_cast<double>(Divide(k, plan.scale) + offsetX); };
  r.edge.resize(static_cast<std::size_t>(plan.width) + 1);
  for (std::int32_t k = 0; k <= plan.width; ++k) r.edge[k].Assign("X" + number(edgeX(k)));

  bool forward = true;
  r.tones = std::move(plan.tones);
  for (std::int32_t row = 0; row < plan.height; ++row) {
    const std::uint8_t* t = r.tones.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(r.width);
    std::int32_t first = 0;
    while (first < r.width && r.level[t[first]] == 0) ++first;
    if (first == r.width) continue;
    std::int32_t last = r.width - 1;
    while (r.level[t[last]] == 0) --last;

    const double band = g.yDown ? row + 0.5 : plan.height - row - 0.5;
    const double yRow = static_cast<double>(Divide(band, plan.scale) + offsetY);
    const double left = edgeX(first), right = edgeX(last + 1);
    const double start = forward ? left - overscan : right + overscan;
    const double end = forward ? right + overscan : left - overscan;
    GrblRaster::Row line{row, first, last, forward, "G0X" + number(start) + "Y" + number(yRow) + "\n", "", ""};
    if (overscan > 0) {
      line.head += "G1X" + number(forward ? left : right) + "\n";
      line.tail = "X" + number(end) + "S0\n";
    } else {
      line.head += "G1";
    }
    planned.moves.push_back({start, yRow, true});
    planned.moves.push_back({end, yRow, false, g.feed});
    planned.burnLeft = std::min(planned.burnLeft, left);
    planned.burnRight = std::max(planned.burnRight, right);
    planned.burnLow = std::min(planned.burnLow, yRow);
    planned.burnHigh = std::max(planned.burnHigh, yRow);
    planned.travelLeft = std::min({planned.travelLeft, start, end});
    planned.travelRight = std::max({planned.travelRight, start, end});
    r.rows.push_back(std::move(line));
    if (!g.oneWay) forward = !forward;
  }
  r.passes = g.passes;
  r.Count();
  return planned;
}

// Seconds of `motion` on the machine the settings describe.
double MotionSeconds(const ProgramMotion& motion, const GrblSettings& g) {
  GrblPlanner planner(MotionLimits(g));
  motion.ForEach([&planner](const GrblMove& move) { planner.Add(move); });
  return planner.Finish();
}

// What the sender needs of the program (program_facts.h), its numbers as the
// text states them: the lines to send and their sizes, where it moves and
// burns, its powers and feed. `head` are the comment lines before the
// preamble; the raster is not in the document yet.
ProgramFacts GrblFacts(const GrblSettings& g, const RasterSetup& s, const Levels& levels, const RowsPlanned& rows,
                       const std::vector<GrblMove>& moves, int decimals, const GrblRaster& raster, std::size_t head,
                       const std::vector<std::string>& preamble, const std::vector<std::string>& postamble) {
  ProgramFacts f;
  f.dialect = ProgramDialect::kGrbl;
  f.fullPower = static_cast<double>(g.sMax);
  // The scale as the header states it.
  if (const double stated = GrblValue(s.scale, 3); stated > 0) f.scale = stated;
  if (g.passes > 1) f.passes = g.passes;

  std::size_t number = head;
  for (const std::string& line : preamble) f.CountLine(line.size() + 1, ++number);
  f.lines += raster.sentLines;
  f.bytes += raster.sentBytes;
  if (raster.longestLine > f.longestLine) {
    f.longestLine = raster.longestLine;
    f.longestLineNumber = number + raster.longestLineNumber;
  }
  number += raster.LineCount();
  for (const std::string& line : postamble) f.CountLine(line.size() + 1, ++number);
  // GrblPreamble: G21, G90, F, M4S0 or M3S0, M8.
  if (g.constantPower) f.constantPowerLine = head + 4;
  if (g.airAssist) f.airAssistLine = head + 5;

  // Every row moves from its run-up start to its run-out end; the program
  // ends at the origin.
  const auto at = [decimals](double v) { return GrblValue(v, decimals); };
  f.minX = f.maxX = f.minY = f.maxY = 0.0;
  f.firstMove = Point{0, 0};
  if (!moves.empty()) {
    f.minX = std::min(0.0, at(rows.travelLeft));
    f.maxX = std::max(0.0, at(rows.travelRight));
    f.minY = std::min(0.0, at(rows.burnLow));
    f.maxY = std::max(0.0, at(rows.burnHigh));
    f.firstMove = Point{at(moves.front().x), at(moves.front().y)};
  }
  f.highestPower = static_cast<double>(levels.sMax);  // M4S0 when nothing burns
  if (levels.sMax > 0) {
    f.burn = BurnRect{at(rows.burnLeft), at(rows.burnLow), at(rows.burnRight), at(rows.burnHigh)};
    f.lowestPower = static_cast<double>(levels.sMin);
    f.burnFeed = GrblValue(g.feed, 3);
  }
  return f;
}

// The texts a program's comment, status and warnings share.
struct ProgramTexts {
  std::string burns;    // "burns X 5 to 5.4, Y 0 to 0.3 mm"
  std::string travels;  // "travels X 2 to 8.4, Y 0.05 to 0.25 mm"
};

// "X 5 to 5.4"-style ranges at `decimals`; one number for an axis that does not move.
std::string RangeText(double low, double high, int decimals) {
  const std::string from = GrblNumber(low, decimals), to = GrblNumber(high, decimals);
  return from == to ? from : from + " to " + to;
}

ProgramTexts Extents(const RowsPlanned& p, const RasterSetup& s, int decimals) {
  const double half = s.scale > 0 ? 0.5 / s.scale : 0.0;
  return {"burns X " + RangeText(p.burnLeft, p.burnRight, decimals) + ", Y " +
              RangeText(p.burnLow - half, p.burnHigh + half, decimals) + " mm",
          "travels X " + RangeText(p.travelLeft, p.travelRight, decimals) + ", Y " +
              RangeText(p.burnLow, p.burnHigh, decimals) + " mm"};
}

// The comment lines before the preamble, but for the estimate: the picture,
// its placement, levels and settings, the extents when something burns.
std::vector<std::string> HeaderComment(const std::string& picture, const RasterSetup& s, const GrblSettings& g,
                                       double overscan, bool burns, const ProgramTexts& texts) {
  const std::size_t slash = picture.find_last_of('/');
  const std::string name = slash == std::string::npos ? picture : picture.substr(slash + 1);
  const std::string power = g.constantPower ? "M3" : "M4";
  const auto millimetres = [&s](std::int32_t pixels) {
    return s.scale > 0 ? GrblNumber(pixels / static_cast<double>(s.scale), 2) : std::string("0");
  };
  const std::string overscanText = (g.autoOverscan ? "auto " : "") + GrblNumber(overscan, 3) + " mm";
  std::vector<std::string> head;
  AddComment(head, "Velmora raster for GRBL laser mode: " + (name.empty() ? std::string("no picture") : name));
  AddComment(head, "picture " + IntegerText(s.picW) + " x " + IntegerText(s.picH) + " px at " + GrblNumber(s.scale, 3) +
                       " px/mm: " + millimetres(s.picW) + " x " + millimetres(s.picH) + " mm");
  const std::string place = g.decimalPlace ? "X" + GrblNumber(g.place.x, 3) + " Y" + GrblNumber(g.place.y, 3)
                                           : "X" + IntegerText(s.Xoffset) + " Y" + IntegerText(s.Yoffset);
  AddComment(head, "placed at " + place + (g.yDown ? ", top row at the lowest Y" : ", top row at the highest Y"));
  AddComment(head, "levels " + IntegerText(s.startBlack) + ".." + IntegerText(s.endWhite) + ", power limits " +
                       IntegerText(s.minwhite) + ".." + IntegerText(s.maxblack));
  AddComment(head, "power 255 = S" + IntegerText(g.sMax) + "; pixels of power " + IntegerText(g.blankPower) +
                       " or less are not burned");
  AddComment(head, power + (g.constantPower ? " constant" : " dynamic") + " power, feed " + GrblNumber(g.feed, 3) +
                       " mm/min, " + (g.oneWay ? "rows left to right" : "serpentine rows") + ", overscan " +
                       overscanText);
  AddComment(head, "machine: max rate " + GrblPairText(g.maxRate) + " mm/min, acceleration " +
                       GrblPairText(g.acceleration) + " mm/s2");
  // Only settings away from their defaults get a line, so that a program
  // made without them keeps its bytes.
  std::string extras = g.passes > 1 ? IntegerText(g.passes) + " passes over the whole raster" : "";
  if (g.airAssist) extras += (extras.empty() ? "" : "; ") + std::string("air assist: M8 at the start, M9 at the end");
  if (!extras.empty()) AddComment(head, extras);
  if (burns) AddComment(head, texts.burns + "; " + texts.travels);
  return head;
}

// What a program that burns warns of: an overscan too short for the feed,
// travel below 0, a job beyond the working area.
std::vector<std::string> ProgramWarnings(const RowsPlanned& p, const RasterSetup& s, const GrblSettings& g,
                                         double overscan, int decimals, const ProgramTexts& texts) {
  std::vector<std::string> warnings;
  // A shortfall of less than half the figure's last digit is not one.
  if (const double runUp = GrblRunUp(g); overscan < runUp - 0.005) {
    GrblSettings automatic = g;
    automatic.autoOverscan = true;
    warnings.push_back("overscan " + GrblNumber(overscan, 3) + " mm is shorter than the " + GrblNumber(runUp, 2) +
                       " mm the head needs to reach the feed of " + GrblNumber(g.feed, 3) + " mm/min at " +
                       GrblNumber(g.acceleration.x, 3) +
                       " mm/s2: the ends of each row burn while it speeds up and slows down; overscan auto gives " +
                       GrblNumber(GrblOverscan(automatic), 3) + " mm");
  }
  // As written: "-0" is 0.
  const auto number = [decimals](double v) { return GrblNumber(v, decimals); };
  const auto below = [&number](double v) { return number(v).front() == '-'; };
  const auto beyond = [&number](double v) { return number(v) != number(std::min<double>(v, kWorkingAreaMM)); };
  if (below(p.travelLeft) || below(p.burnLow)) {
    warnings.push_back("the job travels below 0 (X " + RangeText(p.travelLeft, p.travelRight, decimals) + ", Y " +
                       RangeText(p.burnLow, p.burnHigh, decimals) +
                       " mm with the run-up and run-out): a machine homed at 0 with soft limits stops with an alarm");
  }
  const double half = s.scale > 0 ? 0.5 / s.scale : 0.0;
  if (below(p.burnLeft) || below(p.burnLow - half) || beyond(p.burnRight) || beyond(p.burnHigh + half) ||
      beyond(p.travelRight)) {
    const std::string side = IntegerText(kWorkingAreaMM);
    warnings.push_back("the job reaches beyond the " + side + " x " + side + " mm working area (" + texts.burns + "; " +
                       texts.travels + ")");
  }
  return warnings;
}

}  // namespace

void GrblWriter::Begin(ProgramDocument& document, const RasterSetup&) { document.Clear(LineEnd::kLf); }

std::string GrblWriter::End(ProgramDocument& document, FinishedRaster run) {
  const GrblSettings& g = settings_;
  const RasterSetup& s = run.setup;
  const int decimals = GrblDecimals(s.scale);
  const double overscan = GrblOverscan(g);

  auto raster = std::make_unique<GrblRaster>();
  Levels levels;
  RowsPlanned rows;
  if (run.plan) {
    levels = SetLevels(*raster, *run.plan, g, dithered_);
    rows = PlanRows(*raster, *run.plan, g, overscan, decimals);
  }
  ProgramMotion motion{std::make_shared<const std::vector<GrblMove>>(std::move(rows.moves)), g.passes, {{0, 0, true}}};
  const double motionSeconds = MotionSeconds(motion, g);

  const bool burns = levels.sMax > 0;
  const ProgramTexts texts = Extents(rows, s, decimals);
  std::vector<std::string> head = HeaderComment(picture_, s, g, overscan, burns, texts);
  std::vector<std::string> preamble = GrblPreamble(g);
  std::vector<std::string> postamble = GrblPostamble(g);
  std::size_t programBytes = raster->TextSize();
  for (const std::vector<std::string>* lines : {&head, &preamble, &postamble})
    for (const std::string& line : *lines) programBytes += line.size() + 1;
  const std::string estimate = GrblEstimate(motionSeconds, programBytes);
  AddComment(head, "estimated time " + estimate);
  ProgramFacts facts =
      GrblFacts(g, s, levels, rows, *motion.moves, decimals, *raster, head.size(), preamble, postamble);
  facts.motion = std::move(motion);

  for (const std::vector<std::string>* lines : {&head, &preamble}) {
    for (const std::string& line : *lines) document.AppendLine(line);
  }
  if (raster->LineCount() > 0) document.AppendRaster(std::move(raster));
  for (const std::string& line : postamble) document.AppendLine(line);
  document.SetFacts(std::move(facts));

  warnings_.clear();
  if (!burns) return "Done Writing; nothing to burn (no pixel above power " + IntegerText(g.blankPower) + ")";
  warnings_ = ProgramWarnings(rows, s, g, overscan, decimals, texts);
  return "Done Writing; S " + IntegerText(std::int64_t{levels.sMin}) + " to " + IntegerText(std::int64_t{levels.sMax}) +
         "; " + texts.burns + (g.passes > 1 ? ", " + IntegerText(g.passes) + " passes" : "") + "; " + texts.travels +
         "; estimated time " + estimate;
}

namespace {

std::unique_ptr<DialectWriter> MakeGrblWriter(const GcodeDialect& dialect, const WriterInputs& inputs) {
  return std::make_unique<GrblWriter>(dialect.grbl, inputs.picture, inputs.dithered);
}

}  // namespace

const DialectEntry kGrblDialect{"grbl", "&GRBL laser", "actionDialectGrbl", "grbl (GRBL 1.1)", &MakeGrblWriter};

}  // namespace velmora
