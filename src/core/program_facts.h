// What the writer knows about the program it wrote, passed on as values with
// the program document, so that a sender of Velmora's own program does not
// read them back out of its text: everything the sender checks, shows and
// estimates before it sends a line.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "job_origin.h"

namespace velmora {

// The dialect a program is written in (the writer's own, not gcode_dialect.h's
// registry place, so that the machine layer needs nothing but this header).
enum class ProgramDialect { kExact, kGrbl };

// A straight move of the program, in mm: a rapid (G0) or at the feed rate (G1).
struct GrblMove {
  double x;
  double y;
  bool rapid;
  double feed = 0;  // mm/min of a G1; 0: the estimator's feed
  bool operator==(const GrblMove&) const = default;
};

// The moves of a program in order, for its time estimate: `moves` `repeats`
// times over (the passes), then `after` (the way back to the origin). The
// moves are shared, never changed, by every copy of the facts.
struct ProgramMotion {
  std::shared_ptr<const std::vector<GrblMove>> moves;
  int repeats = 1;
  std::vector<GrblMove> after;

  template <typename Each>
  void ForEach(Each&& each) const {
    if (moves) {
      for (int pass = 0; pass < repeats; ++pass)
        for (const GrblMove& move : *moves) each(move);
    }
    for (const GrblMove& move : after) each(move);
  }
  // The same moves, shared or not.
  bool operator==(const ProgramMotion& other) const {
    const auto same = [](const auto& a, const auto& b) { return a == b || (a && b && *a == *b); };
    return same(moves, other.moves) && repeats == other.repeats && after == other.after;
  }
};

// Numbers are as the program's text states them (a position of "X5.2" is the
// double nearest 5.2); line numbers count every line of the program from 1,
// comments too; lines "to send" are the lines without comments.
struct ProgramFacts {
  ProgramDialect dialect = ProgramDialect::kGrbl;
  // The S of full power the program was made for (GRBL's $30); none for the exact dialect.
  std::optional<double> fullPower;
  // The picture's pixels per mm as the program states it (three decimals); none for the exact dialect.
  std::optional<double> scale;
  // The passes over the whole raster; none when the program says nothing of passes (one pass).
  std::optional<int> passes;

  std::size_t lines = 0;        // lines to send
  std::size_t bytes = 0;        // their bytes, one LF each
  std::size_t longestLine = 0;  // bytes with the LF
  std::size_t longestLineNumber = 0;
  // Counts line `number` of the program, to send, of `size` bytes with its LF.
  void CountLine(std::size_t size, std::size_t number) {
    ++lines;
    bytes += size;
    if (size > longestLine) {
      longestLine = size;
      longestLineNumber = number;
    }
  }
  // Extent of the positions the program moves to, in mm, in the program's
  // coordinates; none without moves.
  std::optional<double> minX, maxX, minY, maxY;
  // The rectangle the laser burns in: the extent of the moves at a feed with
  // the laser on (M3 or M4) at an S above 0; none when nothing burns.
  std::optional<BurnRect> burn;
  std::optional<double> highestPower;  // highest S value
  std::optional<double> lowestPower;   // the lowest S above 0 of a burning move
  std::optional<double> burnFeed;      // the highest feed of a burning move, mm/min
  std::optional<Point> firstMove;      // the first position the program moves to
  std::size_t airAssistLine = 0;       // the first line with M7 or M8 (coolant: air assist); 0 when none
  std::size_t constantPowerLine = 0;   // the first line with M3 (the laser on at constant power); 0 when none
  // The moves for the time estimate; none when they are not kept (a program
  // read from a file gives them on a second reading).
  ProgramMotion motion;
  bool operator==(const ProgramFacts&) const = default;
};

}  // namespace velmora
