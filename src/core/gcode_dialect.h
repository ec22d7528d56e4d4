// The G-code dialect of a program and its settings: a plain value that a face
// (the window, velmora-cli) holds and hands to "Create Gcode"; and the seam
// every dialect plugs into, the registry of dialects (dialect_registry.cpp).
//   exact  the program as the window writes it (the default; exact_dialect.h)
//   grbl   a laser raster for GRBL 1.1 and its descendants (grbl_dialect.h)
//
// A dialect is one writer, chosen once per run: "Create Gcode" builds the
// raster plan (raster_plan.h), then hands it to the writer, which turns it into
// the document's lines. The per-pixel work of a writer is its own
// DocumentRaster's loop, written when the document is written.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "design.h"
#include "raster_plan.h"

namespace velmora {

class ProgramDocument;

// The registered dialects, by their place in the registry; the two shipped
// ones are named, others are reached by their word (DialectNamed).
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

// A dialect's part of one run of "Create Gcode".
class DialectWriter {
 public:
  virtual ~DialectWriter() = default;
  // Opens the document before the rows (the exact dialect's header lines).
  virtual void Begin(ProgramDocument& document, const RasterSetup& setup) = 0;
  // Appends the raster of the run's plan (none: a run without pixels) and
  // what follows it; returns the final status text ("Done Writing; ...").
  virtual std::string End(ProgramDocument& document, FinishedRaster run) = 0;
  // What the program of the last End warns of, one line each.
  virtual std::vector<std::string> Warnings() const = 0;
};

// What a writer is made from besides its dialect's settings: the picture's
// path (named in a comment) and whether the tone bytes are dithered (dither.h).
struct WriterInputs {
  std::string_view picture;
  bool dithered = false;
};

// A dialect in the registry: what the faces show of it, and its writer.
struct DialectEntry {
  const char* word;        // "grbl": --dialect's value and the remembered setting
  const char* menuText;    // "&GRBL laser": its item in the window's Output menu
  const char* actionName;  // "actionDialectGrbl": that item's object name
  const char* help;        // "grbl (GRBL 1.1)": its part of --dialect's help line
  std::unique_ptr<DialectWriter> (*make)(const GcodeDialect& dialect, const WriterInputs& inputs);
};

// Every dialect, in the order of Dialect and of the menu (the default first).
std::span<const DialectEntry* const> Dialects();
// The entry of `kind`; throws std::out_of_range for a dialect not registered.
const DialectEntry& DialectOf(Dialect kind);
// The dialect whose word is `word`; none for a word no dialect has.
std::optional<Dialect> DialectNamed(std::string_view word);
// --dialect's help: each dialect's help, "exact (default: as the window) | grbl (GRBL 1.1)".
std::string DialectsHelp();

}  // namespace velmora
