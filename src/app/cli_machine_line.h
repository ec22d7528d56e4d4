// The command lines of velmora-cli's machine commands (cli_machine.h), read
// with the conversion's option grammar (cli_grammar.h): long options only
// ("--port DEVICE" or "--port=DEVICE"), and "-h"; an option of another
// command is unknown to this one.
#pragma once

#include <string>
#include <vector>

#include "cli_machine.h"

namespace velmora_cli {

struct MachineCommandLine {
  std::string command;  // "send", "jog", ...
  std::string program;  // send, check, frame
  MachinePort port;
  bool help = false;  // --help or -h: nothing else was read after it
};

// Reads args[0], a machine command, and the arguments after it. --help ends
// the reading where it stands (an error before it still counts). Throws
// UsageError, checked in this order: an unknown option ("unknown option
// --yes for check (see velmora-cli check --help)"), a missing value ("--port
// needs a value") or a value refused (Apply's messages); --anchor without
// --origin current; a missing or extra operand ("send needs a PROGRAM",
// "unexpected argument \"b.nc\""); jog's distances ("X must be a number from
// -10000 to 10000, such as 12 or 2.5, got \"x\""); a missing --port.
// Jog's distances may be negative: there, "-5" is an operand in its place.
MachineCommandLine ParseMachineCommandLine(const std::vector<std::string>& args);

// The text of "velmora-cli send --help" (and of the other machine commands).
std::string MachineHelp();

}  // namespace velmora_cli
