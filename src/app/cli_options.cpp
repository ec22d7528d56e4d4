#include "cli_options.h"

#include <charconv>
#include <filesystem>
#include <system_error>

namespace velmora_cli {

namespace {

enum class Kind { kInteger, kPath, kChannel, kFlag, kHelp, kVersion };

struct OptionSpec {
  char shortName;  // 0: long form only
  const char* longName;
  Kind kind;
  int minimum = 0;
  int maximum = 0;
};

constexpr OptionSpec kOptions[] = {
    {'s', "scale", Kind::kInteger, 1, 100},
    {'x', "x-offset", Kind::kInteger, -100, 100},
    {'y', "y-offset", Kind::kInteger, -100, 100},
    {0, "black-point", Kind::kInteger, 0, 127},
    {0, "white-point", Kind::kInteger, 129, 255},
    {0, "min-white", Kind::kInteger, 0, 100},
    {0, "max-black", Kind::kInteger, 150, 255},
    {0, "preview", Kind::kPath},
    {0, "intensity", Kind::kFlag},
    {0, "levels", Kind::kPath},
    {0, "grayscale", Kind::kPath},
    {0, "channel", Kind::kChannel},
    {'q', "quiet", Kind::kFlag},
    {'h', "help", Kind::kHelp},
    {0, "version", Kind::kVersion},
};

bool TakesValue(const OptionSpec& option) {
  return option.kind == Kind::kInteger || option.kind == Kind::kPath || option.kind == Kind::kChannel;
}

std::string Name(const OptionSpec& option) { return std::string("--") + option.longName; }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Accepts(const OptionSpec& option) {
  switch (option.kind) {
    case Kind::kInteger:
      return "an integer from " + std::to_string(option.minimum) + " to " + std::to_string(option.maximum);
    case Kind::kChannel: return "red, green or blue";
    default: return "a file name";
  }
}

// Digits with an optional sign, nothing else: "12", "-5", "+7"; not "1.5", " 3", "".
std::optional<int> Integer(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  int value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

void Apply(const OptionSpec& option, const std::string& value, CliOptions& o) {
  const std::string name = option.longName;
  if (option.kind == Kind::kPath) {
    if (value.empty()) throw UsageError(Name(option) + " needs a file name, got an empty one");
    (name == "preview" ? o.previewPath : name == "levels" ? o.levelsPath : o.grayscalePath) = value;
    return;
  }
  if (option.kind == Kind::kChannel) {
    if (value == "red") o.channel = 0;
    else if (value == "green") o.channel = 1;
    else if (value == "blue") o.channel = 2;
    else throw UsageError(Name(option) + " must be " + Accepts(option) + ", got " + Quoted(value));
    return;
  }
  const std::optional<int> number = Integer(value);
  if (!number || *number < option.minimum || *number > option.maximum)
    throw UsageError(Name(option) + " must be " + Accepts(option) + ", got " + Quoted(value));
  if (name == "scale") o.scale = *number;
  else if (name == "x-offset") o.xOffset = *number;
  else if (name == "y-offset") o.yOffset = *number;
  else if (name == "black-point") o.blackPoint = *number;
  else if (name == "white-point") o.whitePoint = *number;
  else if (name == "min-white") o.minWhite = *number;
  else o.maxBlack = *number;
}

const OptionSpec* FindLong(const std::string& name) {
  for (const OptionSpec& option : kOptions)
    if (name == option.longName) return &option;
  return nullptr;
}

const OptionSpec* FindShort(char name) {
  for (const OptionSpec& option : kOptions)
    if (option.shortName != 0 && name == option.shortName) return &option;
  return nullptr;
}

// Two names of the same file: the same existing file, or the same place for
// names that do not exist yet.
bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::equivalent(a, b, error)) return true;
  const fs::path pa = fs::weakly_canonical(fs::absolute(a, error), error);
  const fs::path pb = fs::weakly_canonical(fs::absolute(b, error), error);
  return !pa.empty() && pa == pb;
}

void CheckDistinctFiles(const CliOptions& o) {
  struct Named {
    const char* role;
    const std::string* path;
  };
  const Named files[] = {{"PICTURE", &o.picture},
                         {"OUTPUT", &o.output},
                         {"--preview", &o.previewPath},
                         {"--levels", &o.levelsPath},
                         {"--grayscale", &o.grayscalePath}};
  for (std::size_t i = 0; i < std::size(files); ++i) {
    for (std::size_t j = i + 1; j < std::size(files); ++j) {
      if (files[i].path->empty() || files[j].path->empty()) continue;
      if (SameFile(*files[i].path, *files[j].path))
        throw UsageError(std::string(files[j].role) + " names the same file as " + files[i].role + ": " +
                         Quoted(*files[j].path));
    }
  }
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine result;
  CliOptions& o = result.options;
  std::vector<std::string> operands;
  bool optionsEnded = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }

    // The option, and its value when it came attached to it.
    const OptionSpec* option = nullptr;
    std::optional<std::string> attached;
    if (arg[1] == '-') {
      const std::size_t equals = arg.find('=');
      const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      option = FindLong(name);
      if (!option) throw UsageError("unknown option " + Quoted(arg.substr(0, equals)));
      if (equals != std::string::npos) {
        if (!TakesValue(*option)) throw UsageError(Name(*option) + " takes no value");
        attached = arg.substr(equals + 1);
      }
    } else {
      // A cluster of short flags, the last of which may take a value: "-qs12".
      for (std::size_t k = 1; k < arg.size(); ++k) {
        option = FindShort(arg[k]);
        if (!option) throw UsageError("unknown option " + Quoted(std::string("-") + arg[k]));
        if (TakesValue(*option)) {
          if (k + 1 < arg.size()) attached = arg.substr(k + 1);
          break;
        }
        if (k + 1 < arg.size()) {
          if (option->kind == Kind::kHelp) result.action = CliAction::kHelp;
          if (option->kind == Kind::kFlag) o.quiet = true;  // -q is the only short flag
          if (result.action != CliAction::kRun) return result;
        }
      }
    }

    switch (option->kind) {
      case Kind::kHelp: result.action = CliAction::kHelp; return result;
      case Kind::kVersion: result.action = CliAction::kVersion; return result;
      case Kind::kFlag:
        (std::string(option->longName) == "quiet" ? o.quiet : o.intensity) = true;
        break;
      default: {
        std::string value;
        if (attached) {
          value = *attached;
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          throw UsageError(Name(*option) + " needs a value: " + Accepts(*option));
        }
        Apply(*option, value, o);
      }
    }
  }

  if (operands.size() < 2)
    throw UsageError(operands.empty() ? "missing PICTURE and OUTPUT (velmora-cli [OPTIONS] PICTURE OUTPUT)"
                                      : "missing OUTPUT (velmora-cli [OPTIONS] PICTURE OUTPUT)");
  if (operands.size() > 2) throw UsageError("unexpected argument " + Quoted(operands[2]));
  o.picture = operands[0];
  o.output = operands[1];
  CheckDistinctFiles(o);
  return result;
}

std::string HelpText() {
  return "Usage: velmora-cli [OPTIONS] PICTURE OUTPUT\n"
         "Turns PICTURE into a raster G-code program in OUTPUT, exactly as the Velmora window's\n"
         "\"Create Gcode\" and \"Save...\" do after loading PICTURE into a new window.\n"
         "\n"
         "  -s, --scale N          pixels per millimetre, integer 1..100. Default: what loading PICTURE\n"
         "                         into a new window gives (the longer side spans 60 mm, by the initial placement)\n"
         "  -x, --x-offset MM      integer -100..100, default 0\n"
         "  -y, --y-offset MM      integer -100..100, default 0\n"
         "      --black-point N    levels black point, 0..127, default 0\n"
         "      --white-point N    levels white point, 129..255, default 255\n"
         "      --min-white N      lower power limit (\"Min value for Black\"), 0..100, default 0\n"
         "      --max-black N      upper power limit (\"Max value for White\"), 150..255, default 255\n"
         "      --preview FILE     also write the working-area preview (as with \"Preview\" checked) as PNG\n"
         "      --intensity        the preview shows laser intensity\n"
         "      --levels FILE      also write the levels graph (300 x 61) as PNG\n"
         "      --grayscale FILE   also write the grayscale preview as PNG\n"
         "      --channel NAME     red | green | blue: the channel of the grayscale preview, default red\n"
         "  -q, --quiet            no progress\n"
         "  -h, --help             show this help and exit\n"
         "      --version          show the version and exit\n"
         "\n"
         "On success the final status text (\"Done Writing; laser min ...\") goes to stdout.\n"
         "Progress goes to stderr when it is a terminal. Exit status: 0 done; 1 the picture cannot\n"
         "be loaded, is over 4000 pixels, or an output cannot be written (no output is created or\n"
         "changed); 2 a bad command line (nothing is written).\n";
}

}  // namespace velmora_cli
