// What the GRBL dialect's tests share: pictures, the program of a picture,
// the raster it is meant to burn (taken from the exact dialect's power
// lines), a replay of a program's G-code into a burn map, the rules every
// line keeps, and GRBL 1.1h's parser (gvalidate) run over a program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "converter_state.h"
#include "gcode_dialect.h"

namespace velmora::grbl_test {

// A loaded picture of width x height pixels with the given tone values (rows
// from the top), placed at `scale` and the offsets, start-up levels and limits.
ConverterState Picture(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& tones, float scale,
                       std::int32_t xoffset = 0, std::int32_t yoffset = 0);
// Photo-like tones: smooth shading with seeded grain, no pure white.
std::vector<std::uint8_t> PhotoTones(std::int32_t width, std::int32_t height, std::uint32_t seed);
// A dark-to-light shading inside a white margin `margin` pixels wide (rows
// and columns of the margin are blank).
std::vector<std::uint8_t> MarginTones(std::int32_t width, std::int32_t height, std::int32_t margin);

struct Program {
  std::string text;    // the document's text form
  std::string status;  // the final status text
  std::vector<std::string> warnings;
};
// "Create Gcode" of `state` in the GRBL dialect with `settings`.
Program GrblProgram(const ConverterState& state, const GrblSettings& settings, const std::string& picture = "p.png");

// The burn map of a picture: the S of each pixel, rows from the top; 0 for
// pixels not burned.
struct BurnMap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::int64_t> s;
  std::int64_t& At(std::int32_t x, std::int32_t y) { return s[static_cast<std::size_t>(y) * width + x]; }
  bool operator==(const BurnMap&) const = default;
};
// The first difference of two maps, "" when equal: "pixel (3, 1): S 500, expected 1000".
std::string Difference(const BurnMap& got, const BurnMap& expected);

// What `settings` mean to burn: the power of each pixel from the exact
// dialect's "M03 S" lines for the same state, turned into S.
BurnMap PlannedBurn(const ConverterState& state, const GrblSettings& settings);

// Where the picture lies for a replay: column x spans X from x / scale +
// Xoffset, row y has its band from the top (or from Yoffset with yDown).
struct Placement {
  double scale;
  double xoffset;
  double yoffset;
  std::int32_t width;
  std::int32_t height;
  bool yDown;
  // The row whose band holds Y (mm), or -1; the column whose span holds X.
  std::int32_t RowAt(double y) const;
  double ColumnCentre(std::int32_t x) const;
};
Placement PlacementOf(const ConverterState& state, const GrblSettings& settings);

// Burns a straight move at power `s` from (x0, y) to (x1, y) into `map`: every
// pixel whose centre lies strictly between x0 and x1. Returns an error text
// ("" when fine): a burn off the rows or outside the picture, or a pixel
// burned twice.
std::string BurnAlong(BurnMap& map, const Placement& at, double x0, double x1, double y, std::int64_t s);

// Replays a GRBL program as a laser-mode machine runs it (G0 never burns, G1
// burns at S while M3 or M4 is on) into a burn map. Errors (a line that
// breaks the dialect's rules, a diagonal burn, a burn outside the picture)
// go to `error`.
BurnMap ReplayProgram(const std::string& program, const Placement& at, std::string& error);

// Every line's rule, "" when all keep it: LF endings, at most 79 characters,
// comments of plain characters, otherwise only upper-case letters with
// numbers of at most `decimals` decimals, no word twice.
std::string LineRuleBreach(const std::string& program, int decimals);

// Runs GRBL 1.1h's parser over `program` (written to a scratch file). ""
// when every line gives "ok", else the first error and its line.
std::string Gvalidate(const std::string& program);

}  // namespace velmora::grbl_test
