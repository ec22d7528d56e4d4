// The material test: a GRBL laser-mode program that burns a grid of filled
// squares, one for each power (columns, left to right, in percent of S max)
// and speed (rows, bottom to top, in mm/min), with the powers written above
// the columns and the speeds left of the rows in stroke digits, so that the
// burned tile explains itself. Everything lies at X >= 0, Y >= 0:
//
//          10   20   30      the powers, kMaterialTestDigitHeight mm high
//   1000  [##] [##] [##]
//    500  [##] [##] [##]     the first speed's row at Y 0
//   ^ X 0 ^ the squares from X = the speed labels' width + 1.5 mm
//
// Each square is filled by lines kMaterialTestInterval mm apart (or as given),
// serpentine, each a G0 to its start and a G1 along it (S and F only where
// they change), at S = Round(percent x S max / 100), halves up, with M4's
// dynamic power so that the burn does not darken where the head accelerates.
// The digits are seven-segment strokes at kMaterialTestLabelPercent of S max
// and kMaterialTestLabelSpeed. The comments at the top say what the grid is
// and the estimated time of the whole program; every line has at most
// kGrblLineLength characters and ends with LF.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "design.h"
#include "gcode_dialect.h"
#include "program_document.h"

namespace velmora {

struct MaterialTestGrid {
  std::vector<int> powers;                        // percent of S max, one column each
  std::vector<int> speeds;                        // mm/min, one row each
  double cell = kMaterialTestCell.start;          // mm
  double gap = kMaterialTestGap.start;            // mm
  double interval = kMaterialTestInterval.start;  // mm between fill lines
};

struct MaterialTestProgram {
  ProgramDocument document;
  std::string estimate;  // "about 4 min 10 s" (see GrblEstimate)
  double width = 0;      // mm: the burn lies in X 0..width, Y 0..height
  double height = 0;
};

// The program of `grid` with the machine's `settings` (sMax, airAssist,
// maxRate and acceleration for the estimate; the squares' speeds replace the
// feed). The grid's values are taken as they are: check them with
// MaterialTestSteps and the ranges of design.h first.
MaterialTestProgram MaterialTest(const MaterialTestGrid& grid, const GrblSettings& settings);

// The values of a range "START:END:STEP" (START, START + STEP, ... up to END,
// END included when it falls on a step) or of a single value "START", whole
// numbers within `range`; nullopt when the text is not such a range, START is
// above END, STEP is 0, or it gives more than kMaterialTestMaxSteps values.
std::optional<std::vector<int>> MaterialTestSteps(std::string_view text, const SliderRange& range);

// The choices of a material test as a user types them: velmora-cli
// material-test's options and the fields of the window's dialog.
enum class MaterialTestChoice { kPowers, kSpeeds, kCell, kGap, kInterval, kSMax };

// Takes `text` as `choice` into `grid` (kSMax: into `settings.sMax`), a
// number of mm checked against its range as typed (TypedInRange:
// "50.0000000000000000001" is over 50). A text that is not one of the
// choice's values changes nothing; the result then says what the choice
// takes, for the face to put after the choice's name:
//   kPowers "0:100:10" -> "must be START:END:STEP or one value, whole numbers
//       from 1 to 100 (START up to END), at most 20 values, such as 10:100:10,
//       got \"0:100:10\""
//   kCell "4.9" -> "must be a number of mm from 5 to 50, got \"4.9\""
//   kSMax "1e3" -> "must be a whole number from 1 to 100000, got \"1e3\""
// Empty when taken.
std::string TakeMaterialTestChoice(MaterialTestChoice choice, std::string_view text, MaterialTestGrid& grid,
                                   GrblSettings& settings);

// What a program of `grid` burns, as both faces report it after saving it:
// "Material test: 10 x 6 squares; burns X 0 to 67.1, Y 0 to 38.5 mm;
// estimated time about 14 min 19 s".
std::string MaterialTestReport(const MaterialTestGrid& grid, const MaterialTestProgram& program);

}  // namespace velmora
