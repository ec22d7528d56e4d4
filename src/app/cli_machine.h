// velmora-cli's machine commands, for a GRBL machine on a serial port:
//   velmora-cli send PROGRAM --port DEVICE [--baud N] [--origin O] [--anchor A] [--yes] [--progress|--quiet]
//   velmora-cli check PROGRAM --port DEVICE [--baud N] [--progress|--quiet]
//   velmora-cli frame PROGRAM --port DEVICE [--baud N] [--origin O] [--anchor A] [--power S]
//   velmora-cli jog X Y --port DEVICE [--baud N] [--feed F]
//   velmora-cli home --port DEVICE [--baud N]
//   velmora-cli unlock --port DEVICE [--baud N]
//   velmora-cli ports
// Before send streams, the job's summary (job_summary.h) goes to stderr
// where progress would; with stdin and stderr terminals and without --yes,
// it then asks "Send it? [y/N] " and sends only on "y" or "yes".
// Exit status: 0 when the machine answered every line "ok" and ended idle;
// 1 when it did not (error:N, ALARM:N, a lost link, a refused program: one
// line on stderr naming the line and GRBL's text); 2 a bad command line;
// 128 + the signal when SIGINT, SIGTERM or SIGHUP stopped the job, after the
// stop sequence (feed hold, reset, laser off).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "design.h"
#include "job_origin.h"

namespace velmora::machine {
class ProgramSource;
}

namespace velmora_cli {

// Whether `word`, the first argument, names a machine command.
bool IsMachineCommand(std::string_view word);

// Runs the machine command args[0] with the arguments after it; returns the
// exit status. Messages go to stderr, the final result to stdout.
int RunMachineCommand(const std::vector<std::string>& args);

struct MachinePort {
  std::string device;  // "/dev/ttyUSB0"
  int baud = velmora::kBaudRange.start;
  bool progress = false;            // progress lines on a non-terminal too
  bool quiet = false;               // no progress at all
  bool converted = false;           // the program was just made: its conversion warned of its travel
  velmora::JobPlacement placement;  // send, frame
  double framePower = 0;            // frame: S, 0 for the laser off
  bool yes = false;                 // send: no question before it
  double jogX = 0, jogY = 0;        // jog, mm
  double jogFeed = velmora::kGrblJogFeed.start;
};

// Runs `command` ("send", "check", "frame" with a `program`; "home", "unlock", "jog" without)
// on the machine at `port`, as the commands above do: the program is checked
// before the port opens, SIGINT, SIGTERM and SIGHUP stop the job safely.
// Returns the exit status; messages go to stderr, the result to stdout.
// Throws what opening, connecting and reading the program throw
// (velmora::machine::LinkError, MachineError, JobRefused, SourceError),
// each with a one-line message.
int RunOnMachine(const std::string& command, const velmora::machine::ProgramSource* program, const MachinePort& port);

}  // namespace velmora_cli
