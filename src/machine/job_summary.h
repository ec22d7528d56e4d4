// What a job will do, told before the laser fires: where it burns on the
// machine, how hard, how fast, how long, and what looks wrong. A value made
// from what the machine reported and what the program holds, and its text,
// which both faces show before they ask to send.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "grbl_link.h"
#include "grbl_machine.h"
#include "job_origin.h"
#include "program_scan.h"

namespace velmora::machine {

struct JobSummary {
  velmora::JobPlacement placement;
  std::optional<velmora::Point> laser;              // MPos when the summary was made
  std::optional<velmora::BurnRect> onMachine;       // the burn rectangle in machine coordinates (MPos)
  std::optional<double> lowestPower, highestPower;  // S of the burning moves
  std::optional<double> machineFullPower;           // $30
  std::optional<double> feed;                       // mm/min of the burning moves
  int passes = 1;
  bool airAssist = false;
  bool constantPower = false;  // M3
  double seconds = 0;          // estimated
  std::vector<std::string> warnings;
};

// The summary of sending the plan's program to `machine` from where it stands now,
// with `placement`. The warnings are
// preflight's (laser mode, powers, M3, travel below 0 with
// Absolute, pixels finer than the steps) and "beyond travel" when the burn on
// the machine leaves its travel: 0 to $130 and $131, or -$130 to 0 when the
// machine homes ($22=1: its zero is then at the home corner).
// Throws SourceError when a program from a file cannot be read again for
// its moves (MotionSeconds).
JobSummary SummarizeJob(const MachineInfo& machine, const JobPlan& plan, const velmora::JobPlacement& placement);

// The summary as lines for people, `name` the program's:
//   Job: photo.gcode
//   Origin: current position, anchor centre, at the laser (MPos X100 Y80)
//   Burns: X 80 to 120, Y 65 to 95 mm on the machine (MPos): 40 x 30 mm
//   Power: S 12 to 1000 of $30=1000, M4 dynamic; feed 3000 mm/min; 2 passes; air assist
//   Estimated time: 4:50
//   Warning: ...
std::string SummaryText(const JobSummary& summary, const std::string& name);

// "MPos X100 Y80, WPos X70 Y45": the position of the last report, labelled;
// "position unknown" without one.
std::string PositionText(const MachineInfo& machine);

}  // namespace velmora::machine
