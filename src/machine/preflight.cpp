/*
 * Holds the checks made before a job is sent, each a pure function of MachineInfo and
 * ProgramSummary. Refusal decides whether anything is sent at all, using LongestLine for line
 * length and the reported travel settings for span. Warnings collects problems that let the job go
 * on, and SettingText writes the settings both of them name. MotionLimits turns the reported
 * planner settings into GrblMotionLimits, and MotionSeconds feeds the program's moves through a
 * GrblPlanner with those limits to estimate the time.
 */
#include "preflight.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "grbl_machine.h"

namespace velmora::machine {

namespace {

// Both sizes include the LF; LongestLine takes one byte off for it.
constexpr std::size_t kGrblLineBuffer = 80;      // GRBL 1.1, with the LF
constexpr std::size_t kGrblHalLineBuffer = 257;  // grblHAL, with the LF

}  // namespace

std::size_t LongestLine(const MachineInfo& machine) {
  const std::size_t buffer = machine.grblHal ? kGrblHalLineBuffer : kGrblLineBuffer;
  // A receiveBuffer below 2 is raised to 2, so the subtraction below gives at least 1 and cannot
  // wrap. Example: GRBL 1.1 with a 128-byte receive buffer gives min(80, 128) - 1 = 79; grblHAL
  // with 1024 gives 256; a receive buffer of 64 gives 63.
  const std::size_t receive = static_cast<std::size_t>(std::max(machine.receiveBuffer, 2));
  return std::min(buffer, receive) - 1;
}

std::string SettingText(const MachineInfo& machine, int setting) {
  const std::string name = "$" + std::to_string(setting) + "=";
  // A value that reads as a number is rewritten by NumberText; otherwise the machine's own text is
  // used, and a setting never reported gives just "$N=".
  if (const auto value = machine.Setting(setting)) return name + NumberText(*value);
  const auto text = machine.settings.find(setting);
  return name + (text != machine.settings.end() ? text->second : std::string());
}

std::optional<std::string> Refusal(const MachineInfo& machine, const ProgramSummary& program, const std::string& name) {
  const std::size_t longest = LongestLine(machine);
  // longestLine counts the LF that ProgramScan adds, so it is compared with longest + 1 and
  // reported less 1. The checks run in order, and the first that fails is the only refusal
  // returned.
  if (program.longestLine > longest + 1) {
    return "line " + std::to_string(program.longestLineNumber) + " of " + name + " has " +
           std::to_string(program.longestLine - 1) + " characters, more than the machine takes on a line (" +
           std::to_string(longest) + "); nothing sent";
  }
  // The program's coordinates are taken from its origin: it needs the span
  // from the origin to its farthest point on each axis.
  struct Axis {
    char name;
    int setting;
    std::optional<double> low, high;
  };
  for (const Axis& axis : {Axis{'X', 130, program.minX, program.maxX}, Axis{'Y', 131, program.minY, program.maxY}}) {
    const auto travel = machine.Setting(axis.setting);
    // Skipped when the travel is unknown or not above 0, or when the program makes no move;
    // ProgramScan::Move sets minX and maxX together, so high is present whenever low is.
    if (!travel || *travel <= 0 || !axis.low) continue;
    // The origin is always inside the span. Example: X from -10 to 300 spans 310 mm; X from 20 to
    // 300 spans 300, as the way from 0 to 20 is travel too.
    const double span = std::max(*axis.high, 0.0) - std::min(*axis.low, 0.0);
    if (span > *travel + 1e-9) {
      return name + " spans " + NumberText(span) + " mm in " + axis.name + " but the machine travels " +
             NumberText(*travel) + " mm (" + SettingText(machine, axis.setting) + "); nothing sent";
    }
  }
  // The alarm check comes last, so a program too long or too wide is refused for that even on a
  // machine in alarm.
  if (machine.status.state == MachineState::kAlarm) {
    return "the machine is in alarm; home it or unlock it ($X) before a job; nothing sent";
  }
  return std::nullopt;
}

std::vector<std::string> Warnings(const MachineInfo& machine, const ProgramSummary& program, bool travelBelowZero) {
  std::vector<std::string> warnings;
  // Only a reported $32 that is not 1 warns; an unreported one gives no warning.
  if (const auto laserMode = machine.Setting(32); laserMode && *laserMode != 1) {
    warnings.push_back("laser mode is off on the machine (" + SettingText(machine, 32) +
                       "): it stops at every power change and the laser burns while it stops; set $32=1");
  }
  if (program.constantPowerLine != 0) {
    warnings.push_back("line " + std::to_string(program.constantPowerLine) +
                       " turns the laser on with M3 (constant power): it stays on while the machine stands "
                       "still, and if the sender is killed or the cable pulled it stays on until the machine is "
                       "reset or switched off");
  }
  // A full power that is known (declared by the program or its writer) must be
  // the machine's; otherwise only powers above the machine's are a fault.
  const auto machinePower = machine.Setting(30);
  if (machinePower && *machinePower > 0) {
    const auto full = program.fullPower;
    const std::string machineText = "(" + SettingText(machine, 30) + ")";
    // Example: a full power of S255 with $30=1000 burns at up to round(25.5) = 26% of full power.
    // When this warning is given, the over-power one below is not.
    if (full && *full < *machinePower) {
      warnings.push_back("the program's full power S" + NumberText(*full) + " is not the machine's " + machineText +
                         ": it burns at up to " + NumberText(std::round(*full / *machinePower * 100)) +
                         "% of full power");
    } else if (const auto highest = std::max(full, program.highestPower); highest && *highest > *machinePower) {
      warnings.push_back("the program's power reaches S" + NumberText(*highest) + ", over the machine's full power " +
                         machineText + ": powers above S" + NumberText(*machinePower) + " burn as S" +
                         NumberText(*machinePower));
    }
  }
  // Below 0 is beyond the travel of a machine homed at 0 (Refusal compares
  // the span with $130 and $131).
  if (travelBelowZero && program.minX && (*program.minX < -1e-9 || *program.minY < -1e-9)) {
    const auto range = [](double low, double high) {
      // A range whose ends are equal is written as one number.
      return low == high ? NumberText(low) : NumberText(low) + " to " + NumberText(high);
    };
    warnings.push_back("the program travels below 0 (X " + range(*program.minX, *program.maxX) + ", Y " +
                       range(*program.minY, *program.maxY) +
                       " mm): a machine homed at 0 with soft limits stops with an alarm");
  }
  // A pixel shorter than a motor step lands on the nearest step: pixels merge
  // and shift by up to a step.
  if (program.scale) {
    struct Axis {
      std::string names;     // "X", "X and Y"
      std::string settings;  // "$100=80"
      double perMm;
    };
    std::vector<Axis> finer;
    for (const auto& [name, setting] : {std::pair{"X", 100}, std::pair{"Y", 101}}) {
      const auto perMm = machine.Setting(setting);
      // Only axes whose steps per mm are known, above 0 and below the program's scale give a
      // warning.
      if (!perMm || *perMm <= 0 || *program.scale <= *perMm + 1e-9) continue;
      const std::string text = SettingText(machine, setting);
      // Consecutive axes with equal steps per mm are merged into one warning, named "X and Y" with
      // "$100=80, $101=80".
      if (!finer.empty() && finer.back().perMm == *perMm) {
        finer.back().names += std::string(" and ") + name;
        finer.back().settings += ", " + text;
      } else {
        finer.push_back({name, text, *perMm});
      }
    }
    for (const Axis& axis : finer) {
      // The step size is 1/perMm rounded to a millionth of a mm: 80 steps per mm gives 0.0125 mm.
      warnings.push_back("the program's " + NumberText(*program.scale) +
                         " pixels per mm are finer than the machine's steps: more than " + NumberText(axis.perMm) +
                         " pixels per mm is below the step size of " + NumberText(std::round(1e6 / axis.perMm) / 1e6) +
                         " mm in " + axis.names + " (" + axis.settings + ")");
    }
  }
  return warnings;
}

velmora::GrblMotionLimits MotionLimits(const MachineInfo& machine) {
  // A setting that is missing or not above 0 falls back to the dialect's default.
  const auto setting = [&machine](int number, double fallback) {
    const auto value = machine.Setting(number);
    return value && *value > 0 ? *value : fallback;
  };
  velmora::GrblMotionLimits limits;
  limits.maxRate = {setting(110, velmora::kGrblMaxRate.start), setting(111, velmora::kGrblMaxRate.start)};
  limits.acceleration = {setting(120, velmora::kGrblAcceleration.start),
                         setting(121, velmora::kGrblAcceleration.start)};
  limits.junctionDeviation = setting(11, velmora::kGrblJunctionDeviation);
  return limits;
}

double MotionSeconds(const MachineInfo& machine, const ProgramSource& source, const ProgramSummary& program) {
  velmora::GrblPlanner planner(MotionLimits(machine));
  const auto add = [&planner](const velmora::GrblMove& move) { planner.Add(move); };
  // Moves kept by the program's writer are replayed; otherwise the source is scanned again, which
  // can throw SourceError.
  if (program.motion.moves) {
    program.motion.ForEach(add);
  } else {
    ScanMoves(source, add);
  }
  return planner.Finish();
}

}  // namespace velmora::machine
