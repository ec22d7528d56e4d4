/*
 * Turns a machine command's arguments into a MachineCommandLine. The name in args[0] selects a
 * CommandBit from kMachineCommands, and ReadSubcommandLine parses the options of that bit into a
 * CliOptions, whose machine part becomes the port. The operands are then checked here in a fixed
 * order: anchor against origin, operand count, jog's distances, and finally --port. MachineHelp
 * builds the usage text, taking its baud and jog-feed numbers from the setting tables.
 */
#include "cli_machine_line.h"

#include <algorithm>
#include <string_view>

#include "cli_grammar.h"
#include "grbl_dialect.h"
#include "number_text.h"
#include "setting_tables.h"

namespace velmora_cli {

namespace {

struct MachineCommand {
  const char* name;
  CommandBit bit;
};

// The one list of machine command names; both IsMachineCommand and ParseMachineCommandLine look up
// through it, so a new command needs a row here as well as its bit in cli_grammar.h.
constexpr MachineCommand kMachineCommands[] = {
    {"send", kSendCommand}, {"check", kCheckCommand},   {"frame", kFrameCommand}, {"jog", kJogCommand},
    {"home", kHomeCommand}, {"unlock", kUnlockCommand}, {"ports", kPortsCommand},
};

// The CommandBit of a machine command's name; 0 for another word.
unsigned CommandBitOf(std::string_view name) {
  // A linear search; the names are distinct, so the order of the rows does not change the result.
  for (const MachineCommand& command : kMachineCommands)
    if (name == command.name) return command.bit;
  // IsMachineCommand relies on 0 never being one of the bits.
  return 0;
}

// "-5", "-2.5": a distance of jog, not an option.
bool IsNegativeNumber(const std::string& word) {
  // "-5" has size 2, a '-' and "5" after it, so it is an operand. A lone "-" fails the size test
  // and is left to the option reader.
  return word.size() > 1 && word[0] == '-' && velmora::DecimalNumber(std::string_view(word).substr(1));
}

}  // namespace

bool IsMachineCommand(std::string_view word) { return CommandBitOf(word) != 0; }

MachineCommandLine ParseMachineCommandLine(const std::vector<std::string>& args) {
  MachineCommandLine line;
  // An empty args throws std::out_of_range from at(), not a UsageError.
  line.command = args.at(0);
  const unsigned command = CommandBitOf(line.command);
  const bool jog = command == kJogCommand;
  // Jog's distances may be negative: "-5" is an operand there, in its place.
  const SubcommandLine read = ReadSubcommandLine(args, command, jog ? IsNegativeNumber : nullptr);
  // Returns before the operand and --port checks, so "send --help" needs neither a PROGRAM nor a
  // port.
  if (read.help) {
    line.help = true;
    return line;
  }
  const std::vector<std::string>& operands = read.operands;
  // The anchor is detected through the options that were given, by its field pointer, because the
  // anchor's value cannot show whether it was typed or left at its default.
  const bool anchorGiven = std::ranges::any_of(
      read.given, [](const OptionSpec* option) { return option->field == Field(&velmora::JobPlacement::anchor); });
  line.port = read.set.machine;
  if (anchorGiven && line.port.placement.origin != velmora::JobOrigin::kCurrentPosition)
    throw UsageError("--anchor needs --origin current");
  const bool streams = (command & kStreamCommands) != 0;
  // The number of operands: jog takes 2 (X, Y), send, check and frame take 1 (PROGRAM), and home,
  // unlock and ports take 0.
  const std::size_t wanted = jog ? 2 : streams ? 1 : 0;
  if (operands.size() < wanted) {
    throw UsageError(jog ? std::string("jog needs X and Y, in mm (0 for an axis that stays)")
                         : line.command + " needs a PROGRAM");
  }
  // Names the first surplus word: "send a.nc b.nc" gives unexpected argument "b.nc".
  if (operands.size() > wanted) throw UsageError("unexpected argument " + Quoted(operands[wanted]));
  if (jog) {
    // Decimal takes int bounds, so the distance limits are cast, which truncates any fraction
    // toward zero.
    const int least = static_cast<int>(velmora::kGrblJogDistance.minimum);
    const int most = static_cast<int>(velmora::kGrblJogDistance.maximum);
    const auto distance = [&](const char* axis, const std::string& text) {
      // Decimal checks the range against the text as written, so a value just past a bound is
      // refused.
      const std::optional<double> value = Decimal(text, least, most);
      if (!value)
        throw UsageError(std::string(axis) + " must be " + DecimalAccepts(least, most) + ", got " + Quoted(text));
      return *value;
    };
    line.port.jogX = distance("X", operands[0]);
    line.port.jogY = distance("Y", operands[1]);
  } else if (wanted == 1) {
    line.program = operands[0];
  }
  // Checked last, so a missing PROGRAM or a bad distance is reported before a missing --port;
  // "ports" alone needs none.
  if (command != kPortsCommand && line.port.device.empty()) throw UsageError(line.command + " needs --port DEVICE");
  return line;
}

std::string MachineHelp() {
  // Formats a jog-feed number through GrblNumber with 3 as its second argument, as the other GRBL
  // numbers in the help are formatted.
  const auto number = [](double value) { return velmora::GrblNumber(value, 3); };
  const velmora::SliderRange& baud = velmora::kLinkBaud.range;
  return "Usage: velmora-cli send PROGRAM --port DEVICE [--baud N] [--origin O [--anchor A]]\n"
         "                        [--yes] [--progress|--quiet]\n"
         "       velmora-cli check PROGRAM --port DEVICE [--baud N] [--progress|--quiet]\n"
         "       velmora-cli frame PROGRAM --port DEVICE [--baud N] [--origin O [--anchor A]]\n"
         "                         [--power S]\n"
         "       velmora-cli jog X Y --port DEVICE [--baud N] [--feed F]\n"
         "       velmora-cli home --port DEVICE [--baud N]\n"
         "       velmora-cli unlock --port DEVICE [--baud N]\n"
         "       velmora-cli ports\n"
         "Runs a G-code program on a GRBL machine (GRBL 1.1, grblHAL) on a serial port.\n"
         "  send   shows the job's summary, asks on a terminal, streams PROGRAM, waits until idle\n"
         "  check  runs PROGRAM in the machine's check mode ($C): parsed, nothing moves\n"
         "  frame  traces the rectangle PROGRAM burns, with the laser off, ending where it starts\n"
         "  jog    moves the head X and Y mm from where it is, the laser off\n"
         "  home   runs the machine's homing cycle ($H)\n"
         "  unlock clears the machine's alarm ($X) without homing\n"
         "  ports  lists the serial ports\n"
         "Options:\n"
         "  --port DEVICE   the machine's serial port (/dev/ttyUSB0); see \"ports\"\n"
         "  --baud N        its speed, " +
         velmora::IntegerText(baud.minimum) + " to " + velmora::IntegerText(baud.maximum) + " (default " +
         velmora::IntegerText(baud.start) +
         ")\n"
         "  --origin O      absolute (default: the program's coordinates) | current: the laser's\n"
         "                  position is the job's --anchor (a G10 L20 P1 work offset; PROGRAM as it is)\n"
         "  --anchor A      centre (default), top-left, top, top-right, left, right, bottom-left,\n"
         "                  bottom, bottom-right: the point of the burn put at the laser\n"
         "  --power S       frame with the laser at S, capped at 5% of $30 (default 0: off)\n"
         "  --feed F        jog speed in mm/min, " +
         number(velmora::kGrblJogFeed.minimum) + " to " + number(velmora::kGrblJogFeed.maximum) + " (default " +
         number(velmora::kGrblJogFeed.start) +
         ")\n"
         "  --yes           send without asking\n"
         "  --progress      show progress even when stderr is not a terminal (a line per percent)\n"
         "  --quiet         no summary and no progress, even on a terminal\n"
         "Ctrl-C stops a job safely: feed hold, reset, laser off; it ends a jog at once. On a\n"
         "terminal, space or p pauses a job (feed hold), space or r resumes it, s stops it; Ctrl-Z\n"
         "holds the machine before the command is suspended, and the job stays paused after fg\n"
         "until resumed. The port is taken for the job alone: a second program cannot open it meanwhile.\n"
         "Exit status: 0 done and idle; 1 the machine or the program failed, or the job was not\n"
         "confirmed; 2 a bad command line; 128 + the signal when a signal stopped the job.\n";
}

}  // namespace velmora_cli
