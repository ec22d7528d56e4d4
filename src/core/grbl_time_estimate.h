// How long a GRBL program takes: the motion as GRBL's planner runs it, the
// link that feeds it, and the one way durations are written for people.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gcode_dialect.h"

namespace velmora {

// How a duration is written:
//   kWords  an estimate in a program or a status text: 0.48 -> "0.5 s", 45.2 -> "45 s",
//           192 -> "3 min 12 s", 7500 -> "2 h 05 min"
//   kClock  a job's time on the machine, as a clock shows it: 9.4 -> "0:09",
//           247 -> "4:07", 3909 -> "1:05:09", below 0 -> "0:00"
enum class DurationStyle { kWords, kClock };

std::string DurationText(double seconds, DurationStyle style);

// A straight move of the program, in mm: a rapid (G0) or at the feed rate (G1).
struct GrblMove {
  double x;
  double y;
  bool rapid;
  double feed = 0;  // mm/min of a G1; 0: the settings' feed
};

// Seconds that GRBL's planner takes for `moves` from the origin, at rest at
// both ends: each move accelerates and brakes at the axes' acceleration, its
// speed capped by the feed (G1) and the axes' maximum rates, and passes
// through its junctions at the speed GRBL's junction deviation allows, as far
// as the moves ahead let it brake in time.
double GrblMotionSeconds(const std::vector<GrblMove>& moves, const GrblSettings& settings);

// Seconds for `bytes` over a serial link at kGrblBaud (10 bits a byte).
double GrblLinkSeconds(std::size_t bytes);

// The time a program takes, from its motion and its size in bytes: "about
// 3 min 12 s", or where the link is the slower "about 2 min 05 s, set by the
// link at 115200 baud; motion 1 min 10 s".
std::string GrblEstimate(double motionSeconds, std::size_t programBytes);

}  // namespace velmora
