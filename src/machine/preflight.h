// What a job checks before it sends a byte, as pure functions of what the
// machine reported (MachineInfo) and what the program holds (ProgramSummary):
// the longest line the machine takes, the refusals (nothing is sent), the
// warnings (the job goes on) and how long its motion takes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "grbl_link.h"
#include "grbl_time_estimate.h"
#include "program_scan.h"

namespace velmora::machine {

// The most characters of a line (without its LF) the machine takes: GRBL
// 1.1's line buffer holds 80 bytes with the LF, so 79; grblHAL's 256 (its
// build's line buffer, which it does not report); never more than the
// receive buffer holds with the LF.
std::size_t LongestLine(const MachineInfo& machine);

// A setting of the machine as the messages name it, its value written as a
// number reads ("1000.000" -> "$30=1000", "80.500" -> "$100=80.5"); the
// machine's own text when it is not a number.
std::string SettingText(const MachineInfo& machine, int setting);

// Why `program` (named `name`) must not go to `machine`, ending "; nothing
// sent"; nullopt when it may: a line longer than the machine takes, a span
// beyond its travel ($130, $131), a machine in alarm.
std::optional<std::string> Refusal(const MachineInfo& machine, const ProgramSummary& program, const std::string& name);

// The warnings for sending `program` to `machine`, one line each: laser mode
// off ($32), a known full power (its writer's, or declared in a file's
// comment) that is not the machine's ($30), powers above the machine's, M3
// (constant power), which keeps the laser on while the machine stands still,
// travel below 0 when `travelBelowZero` (the program's coordinates are the
// machine's, and nothing warned of it already), and pixels (the program's
// scale) finer than the machine's steps ($100, $101). Settings are named as
// SettingText writes them.
std::vector<std::string> Warnings(const MachineInfo& machine, const ProgramSummary& program, bool travelBelowZero);

// What GRBL's planner on `machine` is limited by: $110/$111, $120/$121 and
// $11, each the GRBL dialect's default where the machine reports none above 0.
velmora::GrblMotionLimits MotionLimits(const MachineInfo& machine);

// Seconds the motion of `program` (read from `source`) takes on `machine`'s
// planner (GrblPlanner, MotionLimits): the writer's moves when the program
// keeps them, else its moves read again from `source`. Throws SourceError
// when the source cannot be read.
double MotionSeconds(const MachineInfo& machine, const ProgramSource& source, const ProgramSummary& program);

}  // namespace velmora::machine
