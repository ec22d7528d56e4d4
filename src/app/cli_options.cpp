#include "cli_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "output_file.h"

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

// A name on the command line; `isStdout` for OUTPUT "-" and "/dev/stdout".
struct FileName {
  const char* role;
  const std::string* path;
  bool isStdout;
};

// The existing file a name stands for (links followed), by device and inode.
std::optional<std::pair<dev_t, ino_t>> Identity(const FileName& name) {
  struct stat st {};
  if ((name.isStdout ? fstat(STDOUT_FILENO, &st) : stat(name.path->c_str(), &st)) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// The place a name leads to, for names that do not exist yet: absolute, the
// links at its end and in its existing folders followed.
std::filesystem::path Place(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  return fs::weakly_canonical(fs::absolute(velmora::SaveTarget(path), error), error);
}

// Two names of the same file: the same existing file, or the same place.
bool SameFile(const FileName& a, const FileName& b) {
  const auto ia = Identity(a);
  if (ia && ia == Identity(b)) return true;
  if (a.isStdout || b.isStdout) return false;
  const std::filesystem::path pa = Place(*a.path);
  return !pa.empty() && pa == Place(*b.path);
}

void CheckDistinctFiles(const CliOptions& o) {
  const FileName files[] = {{"PICTURE", &o.picture, false},
                            {"OUTPUT", &o.output, o.outputIsStdout},
                            {"--preview", &o.previewPath, false},
                            {"--levels", &o.levelsPath, false},
                            {"--grayscale", &o.grayscalePath, false}};
  for (std::size_t i = 0; i < std::size(files); ++i) {
    for (std::size_t j = i + 1; j < std::size(files); ++j) {
      if (files[i].path->empty() || files[j].path->empty()) continue;
      if (SameFile(files[i], files[j]))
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
  o.outputIsStdout = o.output == "-" || o.output == "/dev/stdout";
  CheckDistinctFiles(o);
  return result;
}

std::string HelpText() {
  return "Usage: velmora-cli [OPTIONS] PICTURE OUTPUT\n"
         "Turns PICTURE into a raster G-code program in OUTPUT, exactly as the Velmora window's\n"
         "\"Create Gcode\" and \"Save...\" do after loading PICTURE into a new window.\n"
         "OUTPUT \"-\" (or /dev/stdout) writes the program to standard output.\n"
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
         "On success the final status text (\"Done Writing; laser min ...\") goes to stdout, or to\n"
         "stderr when OUTPUT is standard output. Progress goes to stderr when it is a terminal.\n"
         "OUTPUT and the PNGs are written all or nothing. Exit status: 0 done; 1 the picture cannot\n"
         "be loaded, is over 4000 pixels, or an output or the status text cannot be written;\n"
         "2 a bad command line (nothing is read or written).\n";
}

}  // namespace velmora_cli

namespace velmora_cli {

namespace {

// The length of the valid UTF-8 sequence at the start of `text`; 0 when the
// first byte does not start one (overlong forms and surrogates included).
std::size_t Utf8Length(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned first = byte(0);
  const auto continuation = [&byte](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  std::size_t length;
  unsigned low = 0x80;
  unsigned high = 0xBF;  // the range of the second byte
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!continuation(i)) return 0;
  return length;
}

}  // namespace

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : Utf8Length(text.substr(i));
    // U+0080..U+009F, C2 80..C2 9F: controls for some terminals.
    if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) length = 0;
    if (c == '\\') {
      shown += "\\\\";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c < 0x20 || c == 0x7F || length == 0) {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 0xF];
      length = 1;
    } else {
      shown.append(text.substr(i, length));
    }
    i += length;
  }
  return shown;
}

}  // namespace velmora_cli
