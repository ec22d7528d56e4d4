// What a job learns about its program before it sends a byte: the lines as
// they go on the wire, how far the program reaches, its highest power, how
// long its motion takes, and whether it is the original dialect that GRBL
// cannot run.
#pragma once

#include <charconv>
#include <cstddef>
#include <system_error>
#include <optional>
#include <string>
#include <string_view>

#include "job_origin.h"
#include "program_source.h"

namespace velmora::machine {

// The words of a wire line (as GRBL gets it: no spaces, no comments): letter,
// then a number ("G1X-2.5" -> G 1, X -2.5; "G4P1.5" -> G 4, P 1.5). A letter
// without a number is skipped (GRBL will say so).
template <typename Each>
void ForEachWord(std::string_view line, Each&& each) {
  std::size_t i = 0;
  while (i < line.size()) {
    const char letter = line[i++];
    double value = 0;
    const auto [ptr, ec] = std::from_chars(line.data() + i, line.data() + line.size(), value);
    if (ec != std::errc()) continue;
    i = static_cast<std::size_t>(ptr - line.data());
    each(letter, value);
  }
}

// A source line as GRBL wants it: without comments ("(...)", "; ..."), spaces,
// tabs and CR, letters in upper case. Empty for a line with nothing to send
// (blank, a comment, a "%" program delimiter).
//   "G1 X1.5 y2 (edge) ; fast" -> "G1X1.5Y2"
std::string WireLine(std::string_view line);

// Lines that must not be streamed behind others: "$" commands (settings
// writes pause the machine's serial input) and G-code that writes the
// machine's memory (G10 L2, G10 L20, G28.1, G30.1). They go alone, once every
// line before them is answered.
bool SentAlone(std::string_view wireLine);

struct ProgramSummary {
  std::size_t sourceLines = 0;
  std::size_t lines = 0;        // lines to send
  std::size_t bytes = 0;        // their bytes, one LF each
  std::size_t longestLine = 0;  // bytes with the LF
  std::size_t longestLineNumber = 0;
  // Extent of the positions the program moves to, in mm (G20 inches
  // converted), in the program's coordinates; none without moves.
  std::optional<double> minX, maxX, minY, maxY;
  std::optional<double> highestPower;  // highest S value
  // The declared* values of Velmora's own program are its writer's
  // (ProgramSource::Facts, set by PlanJob); a program from elsewhere declares
  // them in comments.
  // The S of full power the program declares in a comment "(power 255 = S1000 ...)".
  std::optional<double> declaredFullPower;
  // The pixels per mm the program declares in a comment "(picture 4 x 3 px at 10 px/mm ...)".
  std::optional<double> declaredScale;
  double feedSeconds = 0;    // motion at the programmed feed rates (no acceleration)
  double rapidDistance = 0;  // G0 distance, mm; its time depends on the machine
  // The rectangle the laser burns in: the extent of the moves at a feed with
  // the laser on (M3 or M4) at an S above 0; none when nothing burns.
  std::optional<velmora::BurnRect> burn;
  std::optional<double> lowestPower;        // the lowest S above 0 of a burning move
  std::optional<double> burnFeed;           // the highest feed of a burning move, mm/min
  std::optional<velmora::Point> firstMove;  // the first position the program moves to
  std::size_t airAssistLine = 0;            // the first line with M7 or M8 (coolant: air assist); 0 when none
  // The passes the program declares in a comment "(pass 1 of 3)".
  std::optional<int> declaredPasses;
  std::size_t constantPowerLine = 0;  // the first line with M3 (the laser on at constant power); 0 when none
  // The original dialect: its first "W0 "/"W1 "/"W2 " header line, or the
  // first of three "M03 S" power lines each on its own after a "G1 X" pixel
  // move; 0 when none.
  std::size_t originalDialectLine = 0;
};

// Follows a program line by line (modal G0..G3, G90/G91, G20/G21, F, S).
class ProgramScan {
 public:
  void Add(std::string_view line, std::size_t number);
  const ProgramSummary& Summary() const { return summary_; }

 private:
  void Move(double x, double y);

  ProgramSummary summary_;
  int motion_ = 0;  // 0 rapid, 1 feed (arcs are taken as straight lines)
  bool relative_ = false;
  double unit_ = 1;  // mm per program unit
  double feed_ = 0;  // mm/min
  double x_ = 0, y_ = 0;
  bool laserOn_ = false;  // M3 or M4 since the last M5
  double power_ = 0;      // the modal S
  bool lastWasPixelMove_ = false;
  std::size_t pixelPowerLines_ = 0, firstPixelPowerLine_ = 0;
};

// Reads the whole source once. Throws SourceError when it cannot be read.
ProgramSummary ScanProgram(const ProgramSource& source);

}  // namespace velmora::machine
