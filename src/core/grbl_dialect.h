// The GRBL laser dialect: a raster program for GRBL 1.1 in laser mode ($32=1)
// and its descendants (grblHAL, FluidNC). Every line ends with LF alone, has
// no spaces and at most kGrblLineLength characters; numbers are fixed-point
// with "." and at most 3 decimals (more only at scales above 100 pixels per mm).
//
//   (comment lines: Velmora, the picture, size, scale, settings, the extents
//    burned and travelled, time estimate; a line too long goes on two)
//   G21            millimetres
//   G90            absolute positions
//   F<feed>        the burning speed, mm/min
//   M4S0           dynamic power, laser at 0 (M3S0 with constant power)
//   M8             air assist on, with `airAssist` only
//   for each pass (one by default; "(pass 2 of 3)" before each with `passes` > 1):
//    for each row with a pixel to burn, top row first, serpentine by default:
//     G0X<x>Y<y>   rapid to the row's run-up start (laser off); always both axes, so
//                  that the program burns the same wherever the head starts
//     G1X<x>       run-up of `overscan` mm to the first pixel to burn, at power 0
//     X<x>S<s>     one line per run of pixels of equal S: to the far edge of the run;
//                  S only when it changes; pixels not burned inside the row are S0
//     X<x>S0       run-out of `overscan` mm past the last pixel to burn
//   M5             laser off
//   M9             air assist off, with `airAssist` only
//   G0X0Y0         back to the origin
//
// A pixel of power p (0..255, as the exact dialect writes it) gets
// S = Round(p x sMax / 255), halves up; a pixel of power blankPower or less,
// or of S 0, is not burned. Nor is a light dot of a dithered run (tone 255,
// which dithering gives every pixel it leaves light): it stays S0 whatever
// power the power limits give it, so that dithered white burns nothing. Column x spans X from x / scale + Xoffset to
// (x + 1) / scale + Xoffset; row y is burned along the middle of its band,
// Y = Yoffset + (picH - y - 0.5) / scale (top row at the largest Y), or with
// yDown Y = Yoffset + (y + 0.5) / scale. Rows without a pixel to burn are
// left out; with overscan 0 there is no run-up or run-out line and the first
// run line starts with G1.
//
// Worked example: 4 x 3 pixels of tone values 0 0 128 255 / a white row /
// 64 255 0 0 at scale 10, 5 mm from the left, the default settings:
//   G21 G90 F3000 M4S0
//   G0X2Y0.25 G1X5 X5.2S1000 X5.3S498 X8.3S0                top row, left to right
//   G0X8.4Y0.05 G1X5.4 X5.2S1000 X5.1S0 X5S749 X2S0         bottom row, right to left
//   M5 G0X0Y0
// each word group on a line of its own (the white row is left out).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gcode_dialect.h"
#include "program_document.h"
#include "grbl_time_estimate.h"
#include "raster_plan.h"

namespace velmora {

// The GRBL dialect's part of a run (gcode_generator.cpp). `picture` names the
// picture in the comment (its last path component is used).
class GrblWriter final : public DialectWriter {
 public:
  // `dithered`: every tone of the run is 0 or 255 (dither.h).
  GrblWriter(const GrblSettings& settings, std::string_view picture, bool dithered = false)
      : settings_(settings), picture_(picture), dithered_(dithered) {}

  // Clears the document; its lines end with LF.
  void Begin(ProgramDocument& document, const RasterSetup& setup) override;
  // Appends the comment, the preamble, the raster of the run's plan (none: a
  // run without pixels) and the postamble; returns the final status text,
  // "Done Writing; S 4 to 1000; burns X 0 to 60, Y 0 to 40 mm; travels X -3 to 63, Y 0.05 to 39.95 mm;
  // estimated time about 3 min 12 s".
  std::string End(ProgramDocument& document, FinishedRaster run) override;
  // What the program of the last End warns of, one line each: an overscan
  // too short for the feed, travel below 0, a job beyond the working area.
  std::vector<std::string> Warnings() const override { return warnings_; }

 private:
  GrblSettings settings_;
  std::string picture_;
  bool dithered_;
  std::vector<std::string> warnings_;
};

// "grbl", "&GRBL laser".
extern const DialectEntry kGrblDialect;

// The distance in mm that the head needs to reach the feed from rest along X
// (a row) at the X acceleration, v^2 / 2a: 1.25 at 3000 mm/min and 1000 mm/s^2.
double GrblRunUp(const GrblSettings& settings);

// The overscan a program gets: the setting, or with autoOverscan the run-up
// and a tenth more, rounded up to 0.1 mm and at most kGrblOverscan.maximum
// (1.25 -> 1.4; 5 -> 5.5).
double GrblOverscan(const GrblSettings& settings);

// `value` with at most `decimals` decimals, trailing zeros and a final "."
// dropped, no exponent, no "-0":
// (2.5, 3) -> "2.5", (-0.0004, 3) -> "0", (0.1005, 3) -> "0.1", (3, 3) -> "3", (1e20, 3) -> "100000000000000000000".
std::string GrblNumber(double value, int decimals);

// The number GrblNumber(value, decimals) writes, as a double:
// (0.1005, 3) -> 0.1, (-0.0004, 3) -> 0 (the double nearest the text).
double GrblValue(double value, int decimals);

// The decimals that positions get at `scale` pixels per mm: 3 up to 100,
// one more for each further factor of ten, at most 6.
int GrblDecimals(double scale);

// `text` as a comment line of at most kGrblLineLength characters: "(text)",
// characters GRBL would act on even inside a comment ("?", "!", "~", bytes
// from 0x80, parentheses, control characters) written as "_".
std::string GrblComment(std::string_view text);

// A per-axis setting: "6000" when both axes agree, else "6000/4000".
std::string GrblPairText(const AxisPair& pair);

// The lines before and after the burning: G21, G90, F<feed>, M4S0 (M3S0 with
// constant power), M8 with air assist; M5, M9 with air assist, G0X0Y0.
std::vector<std::string> GrblPreamble(const GrblSettings& settings);
std::vector<std::string> GrblPostamble(const GrblSettings& settings);

}  // namespace velmora
