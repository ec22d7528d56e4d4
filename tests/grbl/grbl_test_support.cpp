/*
 * Builds the inputs and checkers of the GRBL dialect's tests: grey pictures placed on the work
 * area, the GRBL program generated from them, the raster the exact dialect means to burn, and a
 * replay of GRBL text into a burn map. PlannedBurn gives the expected BurnMap, and ReplayProgram
 * (or a simulator's step log) gives the actual one; Difference compares the two. Placement
 * converts millimetres into rows and columns for both RowAt callers and BurnAlong. LineRuleBreach
 * checks each line's form, and Gvalidate runs an external GRBL parser in a scratch folder, pairing
 * its answers one for one with the program's lines.
 */
#include "grbl_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string_view>

#include "gcode_generator.h"
#include "gcode_test_support.h"
#include "program_document.h"

namespace velmora::grbl_test {

namespace {

// Views into `text`, which must outlive them. A final LF adds no empty last line ("a\nb\n" gives
// "a" and "b"), but an empty line in the middle is kept. CR is not stripped, which is why
// PlannedBurn compares against "M03 S00\r".
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

// Each tone becomes three equal bytes at 3 bytes per pixel, so the picture is grey. The other
// fields keep NewWindowState's values. `tones` should hold width * height values, rows from the
// top; the count is not checked here.
ConverterState Picture(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& tones, float scale,
                       std::int32_t xoffset, std::int32_t yoffset) {
  ConverterState s = NewWindowState();
  s.picW = width;
  s.picH = height;
  s.globalBPP = 3;
  for (std::uint8_t t : tones) s.MyBytes.insert(s.MyBytes.end(), {t, t, t});
  s.scale = scale;
  s.Xoffset = xoffset;
  s.Yoffset = yoffset;
  return s;
}

// The shading is a smooth sine and cosine surface plus a small ramp. Grain from -3 to 3 comes from
// the seeded generator, so each seed gives its own picture. Clamping to 250 keeps every pixel
// below white (255).
std::vector<std::uint8_t> PhotoTones(std::int32_t width, std::int32_t height, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> grain(-3, 3);
  std::vector<std::uint8_t> tones;
  tones.reserve(static_cast<std::size_t>(width) * height);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      const double shade = 110 + 80 * std::sin(3.1 * u + 1.3) * std::cos(2.3 * v) + 40 * u * v;
      tones.push_back(static_cast<std::uint8_t>(std::clamp(static_cast<int>(shade) + grain(random), 0, 250)));
    }
  }
  return tones;
}

// Everything starts white (255). Inside the margin the tone grows with the column as x * 250 /
// width, never reaching 255. For example, with width 60, x 12 gives 50 and x 47 gives 195. With
// height 40 and margin 12, rows 12 to 27 are shaded.
std::vector<std::uint8_t> MarginTones(std::int32_t width, std::int32_t height, std::int32_t margin) {
  std::vector<std::uint8_t> tones(static_cast<std::size_t>(width) * height, 255);
  for (std::int32_t y = margin; y < height - margin; ++y)
    for (std::int32_t x = margin; x < width - margin; ++x)
      tones[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(x * 250 / width);
  return tones;
}

// CreateGcode gets `s`, a copy from CopyState, not the caller's state. FakeView keeps the last
// status text, which carries the "estimated time about" line the tests read.
Program GrblProgram(const ConverterState& state, const GrblSettings& settings, const std::string& picture) {
  ConverterState s = CopyState(state);
  ProgramDocument document;
  FakeView view;
  GcodeJob job;
  job.dialect = GcodeDialect{Dialect::kGrbl, settings};
  job.picture = picture;
  const GcodeRun run = CreateGcode(s, document, view, job);
  return {document.Text(), view.LastStatus(), run.warnings};
}

// Sizes are checked first. Pixels are then scanned in row order, so the message names the topmost,
// then leftmost, differing pixel.
std::string Difference(const BurnMap& got, const BurnMap& expected) {
  if (got.width != expected.width || got.height != expected.height) return "sizes differ";
  for (std::int32_t y = 0; y < got.height; ++y) {
    for (std::int32_t x = 0; x < got.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * got.width + x;
      if (got.s[i] != expected.s[i])
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + "): S " + std::to_string(got.s[i]) +
               ", expected " + std::to_string(expected.s[i]);
    }
  }
  return "";
}

// CreateGcode without a job writes the exact dialect. Each "M03 S" power line other than the off
// line "M03 S00\r" counts as the next pixel, in the order the rows are burned.
BurnMap PlannedBurn(const ConverterState& state, const GrblSettings& settings) {
  ConverterState s = CopyState(state);
  ProgramDocument document;
  FakeView view;
  CreateGcode(s, document, view);
  BurnMap map{s.picW, s.picH, std::vector<std::int64_t>(static_cast<std::size_t>(s.picW) * s.picH, 0)};
  // The exact dialect's pixels in its own order: serpentine rows from the top.
  std::size_t pixel = 0;
  const std::string text = document.Text();
  for (std::string_view line : Lines(text)) {
    if (!line.starts_with("M03 S") || line == "M03 S00\r") continue;
    std::int64_t power = 0;
    std::from_chars(line.data() + 5, line.data() + line.size(), power);
    // For example, with picW 60, pixel 65 is in row 1 at position 5. Odd rows run right to left,
    // so that is column 54.
    const std::int32_t y = static_cast<std::int32_t>(pixel / s.picW);
    const std::int32_t i = static_cast<std::int32_t>(pixel % s.picW);
    const std::int32_t x = y % 2 == 0 ? i : s.picW - 1 - i;
    // Powers up to blankPower are unburned (0). Others scale 0..255 onto 0..sMax, rounded to
    // nearest: power 128 with sMax 1000 gives (256000 + 255) / 510 = 502.
    map.At(x, y) = power <= settings.blankPower ? 0 : (2 * power * settings.sMax + 255) / 510;
    ++pixel;
  }
  return map;
}

// Bands are 1 / scale mm tall. For example, with scale 20 and yoffset 1, Y 1.525 gives band 0.5,
// so row 0 from the bottom, which is row 39 of 40 without yDown. Anything below yoffset or at or
// past height bands is -1.
std::int32_t Placement::RowAt(double y) const {
  const double band = (y - yoffset) * scale;  // rows from the bottom, or from the top with yDown
  if (band < 0 || band >= height) return -1;
  const std::int32_t row = static_cast<std::int32_t>(band);
  return yDown ? row : height - 1 - row;
}

// With scale 20 and xoffset 1, column 0's centre is at 1.025 mm.
double Placement::ColumnCentre(std::int32_t x) const { return (x + 0.5) / scale + xoffset; }

Placement PlacementOf(const ConverterState& state, const GrblSettings& settings) {
  return {state.scale,   static_cast<double>(state.Xoffset), static_cast<double>(state.Yoffset), state.picW, state.picH,
          settings.yDown};
}

// A pixel whose centre is exactly at a move's end is not burned; only centres strictly between the
// ends count. A second burn of any pixel, even at the same S, is an error.
std::string BurnAlong(BurnMap& map, const Placement& at, double x0, double x1, double y, std::int64_t s) {
  const std::int32_t row = at.RowAt(y);
  if (row < 0) return "a burn at Y " + std::to_string(y) + ", off the picture's rows";
  const double left = std::min(x0, x1), right = std::max(x0, x1);
  const double slack = 0.001;  // the rounding of the numbers written
  if (left < at.xoffset - slack || right > at.width / at.scale + at.xoffset + slack)
    return "a burn from X " + std::to_string(left) + " to " + std::to_string(right) + ", outside the picture";
  for (std::int32_t x = 0; x < at.width; ++x) {
    const double centre = at.ColumnCentre(x);
    if (centre <= left || centre >= right) continue;
    if (map.At(x, row) != 0) return "pixel (" + std::to_string(x) + ", " + std::to_string(row) + ") burned twice";
    map.At(x, row) = s;
  }
  return "";
}

// Modal state lives across lines as GRBL keeps it: position, G0/G1, laser on or off, and S. It
// starts at the origin with G0, laser off, S 0. F is parsed but ignored.
BurnMap ReplayProgram(const std::string& program, const Placement& at, std::string& error) {
  BurnMap map{at.width, at.height, std::vector<std::int64_t>(static_cast<std::size_t>(at.width) * at.height, 0)};
  double x = 0, y = 0;
  int motion = 0;      // 0 or 1
  bool laser = false;  // M3 or M4 on
  std::int64_t s = 0;
  int number = 0;
  for (std::string_view line : Lines(program)) {
    ++number;
    if (line.starts_with("(")) continue;
    std::map<char, double> words;
    std::vector<int> g, m;
    for (std::size_t i = 0; i < line.size();) {
      const char letter = line[i++];
      double value = 0;
      const auto [end, ec] = std::from_chars(line.data() + i, line.data() + line.size(), value);
      // A word is an upper-case letter followed by a number from_chars takes. "+1", a bare letter
      // or a lower-case letter stops the replay with an error.
      if (ec != std::errc() || letter < 'A' || letter > 'Z') {
        error = "line " + std::to_string(number) + " \"" + std::string(line) + "\": not a word";
        return map;
      }
      i = static_cast<std::size_t>(end - line.data());
      if (letter == 'G')
        g.push_back(static_cast<int>(value));
      else if (letter == 'M')
        m.push_back(static_cast<int>(value));
      else
        words[letter] = value;
    }
    // Several G or M words on one line are applied in order, so the last G0/G1 wins. Other codes
    // such as G21, G90, M8 and M9 change nothing here.
    for (int code : g)
      if (code == 0 || code == 1) motion = code;
    for (int code : m) {
      if (code == 3 || code == 4) laser = true;
      if (code == 5) laser = false;  // M8 and M9 (air) leave the laser as it is
    }
    // S stays in force on later lines until another S.
    if (words.count('S')) s = std::llround(words['S']);
    const double nx = words.count('X') ? words['X'] : x, ny = words.count('Y') ? words['Y'] : y;
    // A line burns only if it names X or Y while in G1 with the laser on and S above 0. Such a
    // move that changes Y at all, even a pure Y move, is reported as diagonal.
    if ((words.count('X') || words.count('Y')) && motion == 1 && laser && s > 0) {
      if (ny != y) {
        error = "line " + std::to_string(number) + ": a diagonal burn";
        return map;
      }
      if (const std::string e = BurnAlong(map, at, x, nx, y, s); !e.empty()) {
        error = "line " + std::to_string(number) + ": " + e;
        return map;
      }
    }
    // The position follows every move, burning or not, so the next burn starts where the head
    // really is.
    x = nx;
    y = ny;
  }
  return map;
}

// The whole text is checked first: any CR, or a last line without LF. An empty program passes
// because it has no lines.
std::string LineRuleBreach(const std::string& program, int decimals) {
  if (program.find('\r') != std::string::npos) return "a CR in the program";
  if (!program.empty() && program.back() != '\n') return "the last line has no LF";
  int number = 0;
  for (std::string_view line : Lines(program)) {
    ++number;
    const std::string where = "line " + std::to_string(number) + " \"" + std::string(line) + "\": ";
    if (line.empty()) return where + "empty";
    if (line.size() > 79) return where + "longer than 79 characters";
    if (line.front() == '(') {
      if (line.back() != ')') return where + "a comment that does not end the line";
      // Only the characters between the parentheses are checked. They must be printable up to '}',
      // with no nested parentheses and none of '?' and '!'.
      for (char c : line.substr(1, line.size() - 2))
        if (c < ' ' || c > '}' || c == '(' || c == ')' || c == '?' || c == '!')
          return where + "a comment character GRBL acts on";
      continue;
    }
    std::set<char> seen;
    for (std::size_t i = 0; i < line.size();) {
      const char letter = line[i++];
      if (letter < 'A' || letter > 'Z') return where + "not a letter where a word starts";
      // G and M may repeat on a line ("G0G1" passes); any other letter only once ("X1X2" fails).
      if (letter != 'G' && letter != 'M' && !seen.insert(letter).second) return where + "a word twice";
      const std::size_t start = i;
      if (i < line.size() && line[i] == '-') ++i;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
      if (i < line.size() && line[i] == '.') {
        const std::size_t point = i++;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        if (static_cast<int>(i - point - 1) > decimals) return where + "too many decimals";
        // "X1.50" and "X1." both fail here, while "X1.5" passes.
        if (line[i - 1] == '0' || i - point == 1) return where + "a trailing zero or point";
      }
      // Catches a bare letter ("G") or a sign with no digits ("X-").
      if (i == start || line[i - 1] == '-') return where + "a word without a number";
    }
  }
  return "";
}

std::string Gvalidate(const std::string& program) {
  // gvalidate keeps its settings in EEPROM.DAT in its working folder: it
  // runs in a folder of its own, with the program, removed afterwards.
  std::string folder = (std::filesystem::temp_directory_path() / "velmora-gvalidate-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it gets the string's own writable buffer.
  if (mkdtemp(folder.data()) == nullptr) return "no temporary folder for gvalidate";
  const std::filesystem::path path = std::filesystem::path(folder) / "program.nc";
  {
    std::ofstream out(path, std::ios::binary);
    out << program;
  }
  // The shell changes into the scratch folder first, so the settings file gvalidate keeps there
  // stays in that folder.
  std::FILE* pipe = popen(("cd '" + folder + "' && '" + std::string(VELMORA_GVALIDATE) + "' program.nc").c_str(), "r");
  std::string result;
  std::size_t line = 0;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) {
    std::string answer(buffer);
    answer.erase(answer.find_last_not_of("\r\n") + 1);  // GRBL ends its answers with CR LF
    ++line;
    // The n-th answer is paired with the n-th line, which relies on one answer per line. Only the
    // first answer other than "ok" is kept.
    if (answer != "ok" && result.empty()) {
      const std::vector<std::string_view> lines = Lines(program);
      result = answer + " at line " + std::to_string(line) + ": " +
               (line <= lines.size() ? std::string(lines[line - 1]) : std::string("?"));
    }
  }
  const int status = pipe ? pclose(pipe) : -1;
  std::error_code ignored;
  // The folder is removed before the status is judged, so it goes on every path after mkdtemp.
  std::filesystem::remove_all(folder, ignored);
  if (result.empty() && status != 0) result = "gvalidate ended with status " + std::to_string(status);
  // When every answer was "ok", a count unlike the line count still fails, so lines without an
  // answer are caught.
  if (result.empty() && line != Lines(program).size())
    result = std::to_string(line) + " answers for " + std::to_string(Lines(program).size()) + " lines";
  return result;
}

}  // namespace velmora::grbl_test
