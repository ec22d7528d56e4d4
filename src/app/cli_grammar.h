// velmora-cli's option grammar, one for the conversion (cli_options.cpp), the
// machine commands (cli_machine_line.cpp) and material-test
// (cli_material_test.cpp): one table of options, each
// row naming the commands that take it; one lookup; one rule for values
// ("--name=value" or "--name value", a value taken as it is even when it
// starts with "-"); one check of each kind of value, with one wording of
// what it accepts ("--baud must be an integer from 1200 to 4000000, got
// \"12\""). The command lines differ only in their short options, their
// operands, and the wording of an unknown option, a missing value and a flag
// given one.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli_options.h"
#include "cli_words.h"
#include "material_test.h"

namespace velmora_cli {

// The command lines an option belongs to, as bits of OptionSpec::commands.
enum CommandBit : unsigned {
  kConvertCommand = 1u << 0,  // velmora-cli [OPTIONS] PICTURE OUTPUT
  kSendCommand = 1u << 1,
  kCheckCommand = 1u << 2,
  kFrameCommand = 1u << 3,
  kJogCommand = 1u << 4,
  kHomeCommand = 1u << 5,
  kUnlockCommand = 1u << 6,
  kPortsCommand = 1u << 7,
  kMaterialTestCommand = 1u << 8,
};
// The machine commands: those that open a port (all but "ports"), all of
// them, those that stream a program, those that place it.
inline constexpr unsigned kPortCommands =
    kSendCommand | kCheckCommand | kFrameCommand | kJogCommand | kHomeCommand | kUnlockCommand;
inline constexpr unsigned kMachineCommands = kPortCommands | kPortsCommand;
inline constexpr unsigned kStreamCommands = kSendCommand | kCheckCommand | kFrameCommand;
inline constexpr unsigned kPlaceCommands = kSendCommand | kFrameCommand;
// The command lines read by ReadSubcommandLine.
inline constexpr unsigned kSubcommands = kMachineCommands | kMaterialTestCommand;

// kDecimal: a number with an optional fraction (and a sign where the range
// goes below 0); kAxes: one for both axes or "X,Y". kHundredths: a number
// with at most two decimals, kept in hundredths (its range too: 20..500 is
// 0.2..5). kDevice: a serial port's name, not empty. kMaterialTest: a choice
// of the material test, taken and checked as the window's dialog takes it
// (TakeMaterialTestChoice), refused as "NAME PROBLEM"; kAxisPair: kAxes in
// material-test's words ("X or X,Y, numbers from 1 to 1000000"), the value
// quoted whole as its choices quote it.
enum class Kind {
  kInteger,
  kPath,
  kChoice,
  kSize,
  kFlag,
  kHelp,
  kVersion,
  kDecimal,
  kAxes,
  kHundredths,
  kDevice,
  kMaterialTest,
  kAxisPair
};

// The field of CliOptions that an option sets; the GRBL dialect's settings
// are fields of CliOptions::dialect.grbl, the machine's of CliOptions::machine;
// a MaterialTestChoice names the choice it sets of CliOptions::materialTest
// (kSMax: dialect.grbl.sMax).
using Field =
    std::variant<std::monostate, int CliOptions::*, std::optional<int> CliOptions::*, std::string CliOptions::*,
                 bool CliOptions::*, velmora::MirrorAxis CliOptions::*, velmora::DitherMethod CliOptions::*,
                 velmora::ToneSource CliOptions::*, velmora::Dialect velmora::GcodeDialect::*,
                 int velmora::GrblSettings::*, double velmora::GrblSettings::*, bool velmora::GrblSettings::*,
                 velmora::AxisPair velmora::GrblSettings::*, std::string MachinePort::*, int MachinePort::*,
                 double MachinePort::*, bool MachinePort::*, velmora::JobOrigin velmora::JobPlacement::*,
                 velmora::Anchor velmora::JobPlacement::*, velmora::MaterialTestChoice>;

// A value of a kChoice option: its name and what the field gets. A hidden
// one is taken but not named in messages ("center" beside "centre").
struct Choice {
  const char* name;
  int value;
  bool hidden = false;
};

struct OptionSpec {
  char shortName;  // 0: long form only (the conversion's short options only)
  const char* longName;
  Kind kind;
  Field field;
  int minimum = 0;  // kInteger, kDecimal, kAxes: the accepted range
  int maximum = 0;
  const char* value = "";  // the value's name in the help
  // The option's line in the conversion's help (the man page has the full
  // texts). "{min}", "{max}" and "{default}" stand for the range and the
  // default, "{min2}", "{max2}" and "{default2}" for those of the option
  // after it; "\n" continues the text on a line of its own. Null: the option
  // is named on the line of the option before it, whose text speaks for both.
  const char* help = "";
  int fallback = 0;                      // kInteger, kDecimal, kAxes: the default the help names
  std::span<const Choice> choices = {};  // kChoice: the accepted values
  unsigned commands = kConvertCommand;   // CommandBit: the command lines that take it
};

// The options of every command line, in the order of the conversion's --help
// (cli_options.cpp).
std::span<const OptionSpec> OptionTable();

// The option of `command` (a CommandBit) with that long name or short
// letter; null when it has none.
const OptionSpec* FindLong(std::string_view name, unsigned command);
const OptionSpec* FindShort(char name, unsigned command);

// "--feed=20" -> {"--feed", "20"}; "--feed" -> {"--feed", nothing}.
struct OptionWord {
  std::string name;
  std::optional<std::string> attached;
};
OptionWord SplitOptionWord(const std::string& word);

bool TakesValue(const OptionSpec& option);

// The value of an option: `attached`, else the next word, whatever it starts
// with; nothing when the command line ends.
std::optional<std::string> TakeValue(const std::optional<std::string>& attached, CommandWords& words);

// The options and operands of a subcommand's line (args[0], "check",
// "material-test", of CommandBit `command`), read left to right: long options
// ("--port DEVICE" or "--port=DEVICE") and "-h"; an option of another command
// is unknown to this one.
struct SubcommandLine {
  CliOptions set;                        // what the options set
  std::vector<std::string> operands;     // in their order
  std::vector<const OptionSpec*> given;  // the options, in their order
  bool help = false;                     // --help or -h: nothing else was read after it
};
// --help ends the reading where it stands (an error before it still counts;
// its value is ignored). `isOperand`, when given, names the words that start
// with "-" but are operands in their place (jog's "-5"). Throws UsageError:
// an unknown option, a flag given a value among them ("unknown option --yes
// for check (see velmora-cli check --help)"); a missing value ("--port needs
// a value"); Apply's.
SubcommandLine ReadSubcommandLine(const std::vector<std::string>& args, unsigned command,
                                  bool (*isOperand)(const std::string&) = nullptr);

// "--scale"
std::string Name(const OptionSpec& option);

// What `option` accepts: "an integer from 1 to 100", "red, green or blue".
std::string Accepts(const OptionSpec& option);

// Sets the field of `option` from `value`; throws UsageError "NAME must be
// ACCEPTS, got \"VALUE\"" for a value it does not accept, "NAME needs a file
// name, got an empty one" (kPath), "NAME needs a device name" (kDevice),
// "NAME PROBLEM" (kMaterialTest: "--cell must be a number of mm from 5 to
// 50, got \"4.9\"").
void Apply(const OptionSpec& option, const std::string& value, CliOptions& o);
// Sets a kFlag option's field; --progress and --quiet of the machine
// commands undo each other.
void SetFlag(const OptionSpec& option, CliOptions& o);

// Digits, optionally a "." and more digits, and a "-" before them where
// `minimum` is below 0, from `minimum` to `maximum` as written
// (TypedInRange: "100.000000000000001" is over 100): "3000", "2.5", "0",
// "-2" (minimum below 0); not ".5", "5.", "1e3", "+2", " 3".
std::optional<double> Decimal(const std::string& text, int minimum, int maximum);
// "a number from -10000 to 10000, such as 12 or 2.5"
std::string DecimalAccepts(int minimum, int maximum);

// A value in a message: "\"12\"", cut after 60 characters (QuotedValue).
std::string Quoted(const std::string& text);

// A name no file can have is refused before any work: an empty one, and one
// that the system refuses as a whole (PATH_MAX bytes with its final NUL).
void CheckFileName(const std::string& role, const std::string& name);

}  // namespace velmora_cli
