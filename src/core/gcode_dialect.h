// The G-code dialect of a program and its settings: a plain value that a face
// (the window, velmora-cli) holds and hands to "Create Gcode".
//   exact  the program as the window writes it (the default)
//   grbl   a laser raster for GRBL 1.1 and its descendants (grbl_dialect.h)
#pragma once

#include "design.h"

namespace velmora {

enum class Dialect { kExact, kGrbl };

// A value for each of the X and Y axes.
struct AxisPair {
  double x;
  double y;
  bool operator==(const AxisPair&) const = default;
};

struct GrblSettings {
  int sMax = kGrblSMax.start;              // S of full power (GRBL's $30)
  int blankPower = kGrblBlankPower.start;  // pixels of this power or less are not burned
  double feed = kGrblFeed.start;           // burning speed, mm/min
  double overscan = kGrblOverscan.start;   // run-up before and after each row, mm, at power 0
  bool autoOverscan = false;               // the overscan the feed needs instead (GrblOverscan)
  bool constantPower = false;              // M3 instead of M4 (dynamic power)
  bool oneWay = false;                     // every row left to right instead of serpentine
  bool yDown = false;                      // Y grows toward the user: the top row at the smallest Y
  int passes = kGrblPasses.start;          // the whole raster, burned this many times over
  bool airAssist = false;                  // M8 (air on) after the preamble, M9 at the end
  // What the time estimate assumes of the machine ($110/$111, $120/$121).
  AxisPair maxRate{kGrblMaxRate.start, kGrblMaxRate.start};                 // mm/min
  AxisPair acceleration{kGrblAcceleration.start, kGrblAcceleration.start};  // mm/s^2
  // The machine's working area ($130, $131), mm: what the window draws the
  // job on; it changes nothing in the program.
  AxisPair travel{kGrblTravel.start, kGrblTravel.start};
  // With decimalPlace the program's X and Y offsets are `place` (mm, with
  // decimals) instead of the whole millimetres of Xoffset and Yoffset:
  // column x starts at x / scale + place.x, and the rows likewise.
  bool decimalPlace = false;
  AxisPair place{kGrblPlace.start, kGrblPlace.start};
  bool operator==(const GrblSettings&) const = default;
};

struct GcodeDialect {
  Dialect kind = Dialect::kExact;
  GrblSettings grbl;  // used by Dialect::kGrbl
  bool operator==(const GcodeDialect&) const = default;
};

}  // namespace velmora
