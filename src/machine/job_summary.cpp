/*
 * Builds the summary shown before a job is sent and turns it into text for people. SummarizeJob
 * reads the machine's last report and settings through MachineInfo and the program's
 * ProgramSummary, and places the burn rectangle on the machine with MachineRect. It takes the time
 * from MotionSeconds and the warnings from preflight's Warnings, then adds its own beyond-travel
 * check on the placed rectangle. SummaryText only formats a summary already made, and PositionText
 * formats the last reported position.
 */
#include "job_summary.h"

#include <cmath>

#include "grbl_machine.h"
#include "preflight.h"

namespace velmora::machine {

namespace {

// Only X and Y are written; the third coordinate is left out.
std::string Xy(const std::array<double, 3>& p) { return "X" + NumberText(p[0]) + " Y" + NumberText(p[1]); }

}  // namespace

JobSummary SummarizeJob(const MachineInfo& machine, const JobPlan& plan, const velmora::JobPlacement& placement) {
  const ProgramSummary& program = plan.summary;
  JobSummary s;
  s.placement = placement;
  const auto mpos = machine.MachinePosition();
  if (mpos) s.laser = velmora::Point{(*mpos)[0], (*mpos)[1]};
  // Without a reported WCO the offset is taken as zero on both axes.
  const auto offset = machine.workOffset.value_or(std::array<double, 3>{});
  // Without a reported position, laser stays empty and a Current-position burn cannot be placed,
  // so onMachine stays empty too; Absolute places the burn from the program's own coordinates with
  // the laser taken as 0, 0.
  if (program.burn && (s.laser || placement.origin == velmora::JobOrigin::kAbsolute)) {
    s.onMachine =
        velmora::MachineRect(placement, *program.burn, s.laser.value_or(velmora::Point{0, 0}), {offset[0], offset[1]});
  }
  s.lowestPower = program.lowestPower;
  s.highestPower = program.highestPower;
  s.machineFullPower = machine.Setting(30);
  s.feed = program.burnFeed;
  // A program that declares no passes counts as one.
  s.passes = program.passes.value_or(1);
  s.airAssist = program.airAssistLine != 0;
  s.constantPower = program.constantPowerLine != 0;
  // Throws SourceError when the moves must be read again from a file and cannot be; no summary is
  // returned then.
  s.seconds = MotionSeconds(machine, *plan.source, program);
  // With Current position the program's coordinates are moved to the laser:
  // where the burn lies on the machine is checked below instead.
  s.warnings = Warnings(machine, program, placement.origin == velmora::JobOrigin::kAbsolute);
  if (s.onMachine) {
    // $22 above 0 means the machine homes, and its travel then runs from minus the travel up to 0.
    const bool homes = machine.Setting(22).value_or(0) > 0;
    struct Axis {
      char name;
      int setting;
      double low, high;
    };
    for (const Axis& axis : {Axis{'X', 130, s.onMachine->left, s.onMachine->right},
                             Axis{'Y', 131, s.onMachine->bottom, s.onMachine->top}}) {
      const auto travel = machine.Setting(axis.setting);
      // An axis whose travel is not reported, or is not above 0, is not checked.
      if (!travel || *travel <= 0) continue;
      // Example: $130=400 gives -400 to 0 with homing and 0 to 400 without; a burn from X -410 to
      // -10 with homing leaves the range on its low side and is warned of. The 1e-9 margin keeps
      // rounding on an edge from warning.
      const double from = homes ? -*travel : 0, to = homes ? 0 : *travel;
      if (axis.low < from - 1e-9 || axis.high > to + 1e-9) {
        s.warnings.push_back(std::string("the burn reaches beyond the machine's travel in ") + axis.name + ": " +
                             NumberText(axis.low) + " to " + NumberText(axis.high) + " mm, the travel " +
                             NumberText(from) + " to " + NumberText(to) + " mm (" + SettingText(machine, axis.setting) +
                             (homes ? ", homing on" : "") + ")");
      }
    }
  }
  return s;
}

std::string SummaryText(const JobSummary& s, const std::string& name) {
  std::string text = "Job: " + name + "\n";
  text += "Origin: ";
  if (s.placement.origin == velmora::JobOrigin::kAbsolute) {
    text += "absolute (the program's coordinates)\n";
  } else {
    text += "current position, anchor " + std::string(velmora::AnchorName(s.placement.anchor)) + ", at the laser";
    if (s.laser) text += " (MPos X" + NumberText(s.laser->x) + " Y" + NumberText(s.laser->y) + ")";
    text += "\n";
  }
  if (s.onMachine) {
    const velmora::BurnRect& r = *s.onMachine;
    // Sizes to a thousandth, as the program's positions.
    const auto mm = [](double v) { return NumberText(std::round(v * 1000) / 1000); };
    text += "Burns: X " + mm(r.left) + " to " + mm(r.right) + ", Y " + mm(r.bottom) + " to " + mm(r.top) +
            " mm on the machine (MPos): " + mm(r.Width()) + " x " + mm(r.Height()) + " mm\n";
  } else {
    text += "Burns: nothing\n";
  }
  text += "Power: ";
  // Both ends of the range come from burning moves only; when either is missing the power reads
  // none.
  if (s.lowestPower && s.highestPower) {
    text += "S " + NumberText(*s.lowestPower) + " to " + NumberText(*s.highestPower);
  } else {
    text += "none";
  }
  if (s.machineFullPower) text += " of $30=" + NumberText(*s.machineFullPower);
  // Any program without M3 is labelled M4 dynamic.
  text += s.constantPower ? ", M3 constant" : ", M4 dynamic";
  if (s.feed) text += "; feed " + NumberText(*s.feed) + " mm/min";
  text += "; " + std::to_string(s.passes) + (s.passes == 1 ? " pass" : " passes");
  if (s.airAssist) text += "; air assist";
  text += "\nEstimated time: " + DurationText(s.seconds, DurationStyle::kClock) + "\n";
  for (const std::string& warning : s.warnings) text += "Warning: " + warning + "\n";
  return text;
}

std::string PositionText(const MachineInfo& machine) {
  const auto mpos = machine.MachinePosition();
  const auto wpos = machine.WorkPosition();
  // Either part stands alone when only one was reported: "MPos X100 Y80" or "WPos X70 Y45".
  if (!mpos && !wpos) return "position unknown";
  std::string text;
  if (mpos) text = "MPos " + Xy(*mpos);
  if (wpos) text += (text.empty() ? "" : ", ") + std::string("WPos ") + Xy(*wpos);
  return text;
}

}  // namespace velmora::machine
