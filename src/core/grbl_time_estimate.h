// How long a GRBL program takes: the motion as GRBL's planner runs it, the
// link that feeds it, and the one way durations are written for people.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "design.h"
#include "gcode_dialect.h"
#include "program_facts.h"

namespace velmora {

// How a duration is written:
//   kWords  an estimate in a program or a status text: 0.48 -> "0.5 s", 45.2 -> "45 s",
//           192 -> "3 min 12 s", 7500 -> "2 h 05 min"
//   kClock  a job's time on the machine, as a clock shows it: 9.4 -> "0:09",
//           247 -> "4:07", 3909 -> "1:05:09", below 0 -> "0:00"
enum class DurationStyle { kWords, kClock };

std::string DurationText(double seconds, DurationStyle style);

// What GRBL's planner is limited by: the axes' maximum rates ($110, $111,
// mm/min) and accelerations ($120, $121, mm/s^2), the junction deviation
// ($11, mm), and the feed of a G1 move that gives none (mm/min).
struct GrblMotionLimits {
  AxisPair maxRate;
  AxisPair acceleration;
  double junctionDeviation = kGrblJunctionDeviation;
  double feed = kGrblFeed.start;
};

// The limits a GRBL program's estimate assumes: the settings' rates,
// accelerations and feed, and GRBL's default junction deviation.
GrblMotionLimits MotionLimits(const GrblSettings& settings);

// Seconds that GRBL's planner takes for moves given one by one, from the
// origin, at rest at both ends: each move accelerates and brakes at the axes'
// acceleration, its speed capped by the feed (G1) and the axes' maximum
// rates, and passes through its junctions at the speed the junction deviation
// allows, as far as the moves ahead let it brake in time.
//
// Memory stays bounded for any number of moves: a move is done with once a
// move ahead of it must slow to its own limit whatever follows, which the
// braking distance bounds; the result is the same as planning all moves at
// once. Only beyond kLookAhead moves without such a limit (far more than a
// machine's planner holds) are the moves ahead taken as ending at rest.
class GrblPlanner {
 public:
  static constexpr std::size_t kLookAhead = std::size_t{1} << 18;

  explicit GrblPlanner(const GrblMotionLimits& limits);
  void Add(const GrblMove& move);
  // The seconds of every move added, the last ending at rest. Ends the planning.
  double Finish();

 private:
  struct Block {
    double length;
    double nominal;  // mm/s
    double acceleration;
    double maxEntry2;
    double entry2 = 0;
  };
  // Plans the pending blocks backward from the last, ending at rest, and
  // times those whose speeds no later block can change (all with `last`).
  void Settle(bool last);

  GrblMotionLimits limits_;
  std::vector<Block> pending_;  // pending_[0] is planned forward already when `planned_`
  bool planned_ = false;
  std::size_t settleAt_ = 64;
  double px_ = 0, py_ = 0;    // where the last move ended
  double pux_ = 0, puy_ = 0;  // the last block's direction
  double previousNominal_ = 0;
  bool anyBlock_ = false;
  double seconds_ = 0;
};

// Seconds of `moves` on the planner of `settings` (GrblPlanner, MotionLimits).
double GrblMotionSeconds(const std::vector<GrblMove>& moves, const GrblSettings& settings);

// Seconds for `bytes` over a serial link at kGrblBaud (10 bits a byte).
double GrblLinkSeconds(std::size_t bytes);

// The time a program takes, from its motion and its size in bytes: "about
// 3 min 12 s", or where the link is the slower "about 2 min 05 s, set by the
// link at 115200 baud; motion 1 min 10 s".
std::string GrblEstimate(double motionSeconds, std::size_t programBytes);

}  // namespace velmora
