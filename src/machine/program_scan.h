// What a job learns about its program before it sends a byte: the lines as
// they go on the wire, how far the program reaches, its highest power, how
// long its motion takes, and whether it is the original dialect that GRBL
// cannot run.
#pragma once

#include <charconv>
#include <functional>
#include <cstddef>
#include <system_error>
#include <optional>
#include <string>
#include <string_view>

#include "job_origin.h"
#include "program_facts.h"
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

// What a job knows of its program: its writer's facts (Velmora's own
// program), or what a scan reads from its text, the full power, scale and
// passes from its comments ("(power 255 = S1000 ...)", "(picture 4 x 3 px at
// 10 px/mm ...)", "(pass 1 of 3)"). A scan keeps no moves (motion.moves is
// none): ScanMoves reads them again.
struct ProgramSummary : velmora::ProgramFacts {
  std::size_t sourceLines = 0;  // by a scan; 0 from the writer's facts
  // The original dialect: its first "W0 "/"W1 "/"W2 " header line, or the
  // first of three "M03 S" power lines each on its own after a "G1 X" pixel
  // move; 0 when none.
  std::size_t originalDialectLine = 0;
};

// Follows a program line by line (modal G0..G3, G90/G91, G20/G21, F, S;
// the X and Y of G10 and G92 set coordinates, they are no move).
class ProgramScan {
 public:
  // `onMove` gets each move, in mm (G20 inches converted), arcs as straight lines.
  explicit ProgramScan(std::function<void(const velmora::GrblMove&)> onMove = {}) : onMove_(std::move(onMove)) {}
  void Add(std::string_view line, std::size_t number);
  const ProgramSummary& Summary() const { return summary_; }

 private:
  void Move(double x, double y);

  std::function<void(const velmora::GrblMove&)> onMove_;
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

// Reads the whole source once more for `each` of its moves (as ProgramScan
// gives them): the motion of a program whose moves are not kept, in bounded
// memory. Throws SourceError when it cannot be read.
void ScanMoves(const ProgramSource& source, const std::function<void(const velmora::GrblMove&)>& each);

}  // namespace velmora::machine
