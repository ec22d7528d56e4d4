/*
 * Reads the options of a velmora-cli subcommand and stores their values in CliOptions. Options are
 * found in OptionTable by long name or by "-h", filtered by the subcommand's bit in `commands`.
 * Each value is checked according to the option's Kind, and a refusal is a UsageError built from
 * Name and Accepts. An accepted value reaches its field through the member pointer held in
 * `option.field`, with the At overloads resolving it to the struct that holds the field.
 * ReadSubcommandLine drives the rest: it takes words from CommandWords, keeps operands in their
 * order, and stops at --help.
 */
#include "cli_grammar.h"

#include <limits.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "number_text.h"
#include "numeric.h"
#include "setting_tables.h"

namespace velmora_cli {

namespace {

// "1.8" -> 180, "0.25" -> 25, "3" -> 300; nothing for more than two
// decimals or another form (".5", "5.", "1e1", "-1").
std::optional<int> Hundredths(const std::string& text) {
  // DecimalNumber screens the form first, so the IntegerNumber calls below only ever see runs of
  // digits.
  if (!velmora::DecimalNumber(text)) return std::nullopt;
  const std::size_t point = text.find('.');
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  if (fraction.size() > 2 || point > 6) return std::nullopt;
  const std::optional<int> whole = velmora::IntegerNumber(text.substr(0, point));
  const std::optional<int> part = fraction.empty() ? 0 : velmora::IntegerNumber(fraction);
  if (!whole || !part) return std::nullopt;
  // "1.8": whole 1, fraction "8" of one digit scaled by 10, so 100 + 80 = 180; "0.25": 0 + 25 =
  // 25.
  return *whole * 100 + *part * (fraction.size() == 1 ? 10 : 1);
}

// 180 -> part "80", trailing zero dropped -> "1.8"; 5 -> "05" -> "0.05"; 300 -> "3".
std::string HundredthsText(int hundredths) {
  const std::string part = velmora::IntegerText(hundredths % 100);
  if (hundredths % 100 == 0) return velmora::IntegerText(hundredths / 100);
  std::string decimals = hundredths % 100 < 10 ? "0" + part : part;
  if (decimals.back() == '0') decimals.pop_back();
  return velmora::IntegerText(hundredths / 100) + "." + decimals;
}

// --overscan auto: the run-up the feed needs (GrblOverscan).
bool AllowsAuto(const OptionSpec& option) { return option.field == Field(&velmora::GrblSettings::overscan); }

// Digits, optionally a "." and more digits, not all zero: "50", "12.5", "0.05";
// not "0", ".5", "5.", "1e3", "+2", " 3".
bool IsSize(const std::string& text) {
  // find_first_not_of("0.") demands some digit 1 to 9, so "0.00" is refused as well as "0".
  return velmora::DecimalNumber(text) && text.find_first_not_of("0.") != std::string::npos;
}

// The place in `o` that a field of Field names.
template <class T>
T& At(CliOptions& o, T CliOptions::*field) {
  // The member pointer's class picks the overload, and with it the nested struct (dialect, GRBL
  // settings, machine port, placement), so one Store serves every table field.
  return o.*field;
}
template <class T>
T& At(CliOptions& o, T velmora::GcodeDialect::*field) {
  return o.dialect.*field;
}
template <class T>
T& At(CliOptions& o, T velmora::GrblSettings::*field) {
  return o.dialect.grbl.*field;
}
template <class T>
T& At(CliOptions& o, T MachinePort::*field) {
  return o.machine.*field;
}
template <class T>
T& At(CliOptions& o, T velmora::JobPlacement::*field) {
  return o.machine.placement.*field;
}

// Sets the field of `option` to `value`: a number of its type, a text, or
// the value of an enumeration.
template <class Value>
void Store(const OptionSpec& option, CliOptions& o, const Value& value) {
  // Alternatives of the variant that are not data member pointers are skipped at compile time, and
  // a value whose type fits neither rule below stores nothing.
  std::visit(
      [&](auto field) {
        if constexpr (std::is_member_object_pointer_v<decltype(field)>) {
          using Target = std::remove_reference_t<decltype(At(o, field))>;
          // Choice values arrive as int and are cast to the field's enumeration; an int may also
          // fill a std::optional<int> field.
          if constexpr (std::is_enum_v<Target> && std::is_same_v<Value, int>)
            At(o, field) = static_cast<Target>(value);
          else if constexpr (std::is_same_v<Target, Value> ||
                             (std::is_same_v<Target, std::optional<int>> && std::is_same_v<Value, int>))
            At(o, field) = value;
        }
      },
      option.field);
}

[[noreturn]] void Refuse(const OptionSpec& option, const std::string& value) {
  // Axis pair values are shown in plain double quotes, all others through QuotedValue.
  const std::string quoted = option.kind == Kind::kAxisPair ? "\"" + value + "\"" : Quoted(value);
  throw UsageError(Name(option) + " must be " + Accepts(option) + ", got " + quoted);
}

// The GRBL dialect's settings and the machine's numbers: a number in the
// option's range, or for kAxes and kAxisPair also two of them, "X,Y".
void ApplyDecimal(const OptionSpec& option, const std::string& value, CliOptions& o) {
  // Refuse never returns, so *v is read only when a value was found; the refusal quotes the whole
  // value, not just the half that failed.
  const auto number = [&](const std::string& text) {
    const std::optional<double> v = Decimal(text, option.minimum, option.maximum);
    if (!v) Refuse(option, value);
    return *v;
  };
  velmora::GrblSettings& grbl = o.dialect.grbl;
  if (option.kind == Kind::kDecimal) {
    // For overscan, autoOverscan is rewritten on every use, so the last one wins: "auto" then "5"
    // leaves autoOverscan false and stores 5.
    const bool automatic = AllowsAuto(option) && value == "auto";
    if (AllowsAuto(option)) grbl.autoOverscan = automatic;
    if (!automatic) Store(option, o, number(value));
    return;
  }
  const std::size_t comma = value.find(',');
  const double x = number(value.substr(0, comma));
  // "3" gives x = y = 3, since substr(0, npos) is the whole text; "3,4" gives x 3 and y 4.
  const double y = comma == std::string::npos ? x : number(value.substr(comma + 1));
  // kAxes and kAxisPair options must name an AxisPair field of GrblSettings; std::get throws
  // std::bad_variant_access otherwise.
  const auto field = std::get<velmora::AxisPair velmora::GrblSettings::*>(option.field);
  grbl.*field = {x, y};
  if (field == &velmora::GrblSettings::place) grbl.decimalPlace = true;
}

// The option `name` stands for in `command`, a subcommand: "-h", or "--"
// and a long name; null for another.
const OptionSpec* OptionNamed(const std::string& name, unsigned command) {
  // Other single-dash words resolve to null and are reported as unknown options.
  if (name == "-h") return FindShort('h', command);
  if (name.starts_with("--")) return FindLong(std::string_view(name).substr(2), command);
  return nullptr;
}

}  // namespace

const OptionSpec* FindLong(std::string_view name, unsigned command) {
  // `commands` is a bit mask of subcommands; the first match in table order wins.
  for (const OptionSpec& option : OptionTable())
    if ((option.commands & command) != 0 && name == option.longName) return &option;
  return nullptr;
}

const OptionSpec* FindShort(char name, unsigned command) {
  for (const OptionSpec& option : OptionTable())
    if ((option.commands & command) != 0 && option.shortName != 0 && name == option.shortName) return &option;
  return nullptr;
}

// args[0] is the subcommand's name, and at() throws on an empty list. Repeated options each go
// into `given`, and their values are applied in turn to `line.set`, so the last one stands.
SubcommandLine ReadSubcommandLine(const std::vector<std::string>& args, unsigned command,
                                  bool (*isOperand)(const std::string&)) {
  const std::string& name = args.at(0);
  SubcommandLine line;
  CommandWords words(args, 1);
  // The operands CommandWords set aside, and those `isOperand` takes, in their order.
  std::size_t seen = 0;
  const auto takeOperands = [&] {
    for (; seen < words.Operands().size(); ++seen) line.operands.push_back(words.Operands()[seen]);
  };
  while (const std::string* word = words.NextOption()) {
    takeOperands();
    if (isOperand && isOperand(*word)) {
      line.operands.push_back(*word);
      continue;
    }
    const OptionWord given = SplitOptionWord(*word);
    const OptionSpec* option = OptionNamed(given.name, command);
    // A flag given a value ("--yes=1") is none of the command's options; --help's value is ignored.
    if (!option || (option->kind == Kind::kFlag && given.attached))
      throw UsageError("unknown option " + given.name + " for " + name + " (see velmora-cli " + name + " --help)");
    // --help returns at once: later words are neither read nor checked.
    if (option->kind == Kind::kHelp) {
      line.help = true;
      return line;
    }
    line.given.push_back(option);
    if (option->kind == Kind::kFlag) {
      SetFlag(*option, line.set);
      continue;
    }
    // An attached value is used even when empty; otherwise CommandWords supplies the next word.
    const std::optional<std::string> value = TakeValue(given.attached, words);
    if (!value) throw UsageError(given.name + " needs a value");
    Apply(*option, *value, line.set);
  }
  takeOperands();
  return line;
}

OptionWord SplitOptionWord(const std::string& word) {
  // Only the first '=' splits: "--a=b=c" gives name "--a" and value "b=c"; "--a=" gives a present,
  // empty value.
  const std::size_t equals = word.find('=');
  if (equals == std::string::npos) return {word, std::nullopt};
  return {word.substr(0, equals), word.substr(equals + 1)};
}

bool TakesValue(const OptionSpec& option) {
  return option.kind != Kind::kFlag && option.kind != Kind::kHelp && option.kind != Kind::kVersion;
}

std::optional<std::string> TakeValue(const std::optional<std::string>& attached, CommandWords& words) {
  if (attached) return attached;
  if (const std::string* next = words.NextValue()) return *next;
  return std::nullopt;
}

std::string Name(const OptionSpec& option) { return std::string("--") + option.longName; }

std::string Quoted(const std::string& text) { return velmora::QuotedValue(text); }

std::string DecimalAccepts(int minimum, int maximum) {
  return "a number from " + velmora::IntegerText(minimum) + " to " + velmora::IntegerText(maximum) +
         ", such as 12 or 2.5";
}

std::string Accepts(const OptionSpec& option) {
  switch (option.kind) {
    case Kind::kInteger:
      return "an integer from " + velmora::IntegerText(option.minimum) + " to " + velmora::IntegerText(option.maximum);
    case Kind::kChoice: {
      // "red, green or blue"
      std::vector<const char*> names;
      for (const Choice& choice : option.choices)
        if (!choice.hidden) names.push_back(choice.name);
      std::string text;
      for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
      return text;
    }
    case Kind::kSize: return "a size in millimetres above 0, such as 50 or 12.5";
    case Kind::kHundredths:
      return "a number from " + HundredthsText(option.minimum) + " to " + HundredthsText(option.maximum) +
             " with at most two decimals, such as 1.8";
    case Kind::kDecimal:
      return DecimalAccepts(option.minimum, option.maximum) + (AllowsAuto(option) ? ", or auto" : "");
    case Kind::kAxes:
      return "a number from " + velmora::IntegerText(option.minimum) + " to " + velmora::IntegerText(option.maximum) +
             " for both axes, or two separated by a comma (X,Y)";
    case Kind::kDevice: return "a device name";
    case Kind::kAxisPair:
      return "X or X,Y, numbers from " + velmora::IntegerText(option.minimum) + " to " +
             velmora::IntegerText(option.maximum);
    case Kind::kMaterialTest: return "a value of the material test (velmora-cli material-test --help)";
    default: return "a file name";
  }
}

void CheckFileName(const std::string& role, const std::string& name) {
  if (name.empty()) throw UsageError(role + " needs a file name, got an empty one");
  // PATH_MAX counts the terminating null, so a name may have at most PATH_MAX - 1 bytes.
  if (name.size() >= PATH_MAX)
    throw UsageError(role + " is too long for a file name (" +
                     velmora::IntegerText(static_cast<std::int64_t>(name.size())) + " bytes, at most " +
                     velmora::IntegerText(PATH_MAX - 1) + "): " + Quoted(name));
}

std::optional<double> Decimal(const std::string& text, int minimum, int maximum) {
  // A leading '-' is taken only when the range allows negatives; "-2" with minimum -5 parses "2"
  // and negates it, while the range test reads the text as typed.
  const bool negative = minimum < 0 && !text.empty() && text[0] == '-';
  const std::optional<double> value = velmora::DecimalNumber(negative ? text.substr(1) : text);
  if (!value || !velmora::TypedInRange(text, minimum, maximum)) return std::nullopt;
  return negative ? -*value : *value;
}

void SetFlag(const OptionSpec& option, CliOptions& o) {
  Store(option, o, true);
  // --progress and --quiet exclude each other: the one given later clears the other.
  if (option.field == Field(&MachinePort::progress)) o.machine.quiet = false;
  if (option.field == Field(&MachinePort::quiet)) o.machine.progress = false;
}

void Apply(const OptionSpec& option, const std::string& value, CliOptions& o) {
  switch (option.kind) {
    case Kind::kDecimal:
    case Kind::kAxes:
    case Kind::kAxisPair: ApplyDecimal(option, value, o); return;
    case Kind::kMaterialTest: {
      // The material test option sets both materialTest and GRBL settings; a non-empty return is
      // the problem text, prefixed with the option name.
      const std::string problem = velmora::TakeMaterialTestChoice(std::get<velmora::MaterialTestChoice>(option.field),
                                                                  value, o.materialTest, o.dialect.grbl);
      if (!problem.empty()) throw UsageError(Name(option) + " " + problem);
      return;
    }
    case Kind::kPath:
      CheckFileName(Name(option), value);
      Store(option, o, value);
      return;
    case Kind::kDevice:
      if (value.empty()) throw UsageError(Name(option) + " needs " + Accepts(option));
      Store(option, o, value);
      return;
    case Kind::kHundredths: {
      const std::optional<int> number = Hundredths(value);
      if (!number || *number < option.minimum || *number > option.maximum) Refuse(option, value);
      Store(option, o, *number);
      return;
    }
    case Kind::kSize:
      if (!IsSize(value)) Refuse(option, value);
      Store(option, o, value);
      return;
    case Kind::kChoice:
      for (const Choice& choice : option.choices) {
        if (value == choice.name) {
          Store(option, o, choice.value);
          return;
        }
      }
      // Refuse never returns, so no unknown choice reaches the default case.
      Refuse(option, value);
    // kInteger, and any kind not listed above, is read as an integer and checked against [minimum,
    // maximum].
    default: {
      const std::optional<int> number = velmora::IntegerNumber(value);
      if (!number || *number < option.minimum || *number > option.maximum) Refuse(option, value);
      Store(option, o, *number);
    }
  }
}

}  // namespace velmora_cli
