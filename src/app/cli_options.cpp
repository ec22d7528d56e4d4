#include "cli_options.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cli_words.h"
#include "design.h"
#include "number_text.h"
#include "output_file.h"
#include "setting_tables.h"

namespace velmora_cli {

namespace {

// kDecimal: a number with an optional fraction; kAxes: one for both axes or "X,Y".
// kHundredths: a number with at most two decimals, kept in hundredths (its
// range too: 20..500 is 0.2..5).
enum class Kind { kInteger, kPath, kChoice, kSize, kFlag, kHelp, kVersion, kDecimal, kAxes, kHundredths };

// The field of CliOptions that an option sets; the GRBL dialect's settings
// are fields of CliOptions::dialect.grbl.
using Field =
    std::variant<std::monostate, int CliOptions::*, std::optional<int> CliOptions::*, std::string CliOptions::*,
                 bool CliOptions::*, velmora::MirrorAxis CliOptions::*, velmora::DitherMethod CliOptions::*,
                 velmora::ToneSource CliOptions::*, velmora::Dialect velmora::GcodeDialect::*,
                 int velmora::GrblSettings::*, double velmora::GrblSettings::*, bool velmora::GrblSettings::*,
                 velmora::AxisPair velmora::GrblSettings::*>;

// A value of a kChoice option: its name and what the field gets.
struct Choice {
  const char* name;
  int value;
};

constexpr Choice kChannels[] = {{"red", 0}, {"green", 1}, {"blue", 2}};
constexpr Choice kTurns[] = {{"90", 1}, {"180", 2}, {"270", 3}};
constexpr Choice kMirrors[] = {{"horizontal", static_cast<int>(velmora::MirrorAxis::kHorizontal)},
                               {"vertical", static_cast<int>(velmora::MirrorAxis::kVertical)}};
constexpr Choice kDithers[] = {{"threshold", static_cast<int>(velmora::DitherMethod::kThreshold)},
                               {"ordered", static_cast<int>(velmora::DitherMethod::kOrdered)},
                               {"floyd-steinberg", static_cast<int>(velmora::DitherMethod::kFloydSteinberg)},
                               {"jarvis", static_cast<int>(velmora::DitherMethod::kJarvis)},
                               {"stucki", static_cast<int>(velmora::DitherMethod::kStucki)},
                               {"atkinson", static_cast<int>(velmora::DitherMethod::kAtkinson)}};
// --dialect: the registered dialects (gcode_dialect.h), by their words.
const std::vector<Choice> kDialects = [] {
  std::vector<Choice> choices;
  for (const velmora::DialectEntry* entry : velmora::Dialects())
    choices.push_back({entry->word, static_cast<int>(choices.size())});
  return choices;
}();
const std::string kDialectsHelp = velmora::DialectsHelp();

// --tone: where the tone value of a pixel comes from.
constexpr Choice kTones[] = {{"blue", static_cast<int>(velmora::ToneSource::kBlue)},
                             {"luminance", static_cast<int>(velmora::ToneSource::kLuminance)},
                             {"red", static_cast<int>(velmora::ToneSource::kRed)},
                             {"green", static_cast<int>(velmora::ToneSource::kGreen)}};

struct OptionSpec {
  char shortName;  // 0: long form only
  const char* longName;
  Kind kind;
  Field field;
  int minimum = 0;  // kInteger, kDecimal, kAxes: the accepted range
  int maximum = 0;
  const char* value = "";  // the value's name in the help
  // The option's line in the help (the man page has the full texts).
  // "{min}", "{max}" and "{default}" stand for the range and the default,
  // "{min2}", "{max2}" and "{default2}" for those of the option after it;
  // "\n" continues the text on a line of its own. Null: the option is named
  // on the line of the option before it, whose text speaks for both.
  const char* help = "";
  int fallback = 0;                      // kInteger, kDecimal, kAxes: the default the help names
  std::span<const Choice> choices = {};  // kChoice: the accepted values
};

// An option of one of the GRBL dialect's numbers, from its row of
// kGrblNumberSettings (a pair's X row names both axes): a whole number, a
// number, or one for both axes or two.
OptionSpec GrblOption(const char* key, const char* value, const char* help) {
  const velmora::GrblNumberSetting& s = *velmora::GrblNumberSettingOf(key);
  const Kind kind = s.whole ? Kind::kInteger : s.pair ? Kind::kAxes : Kind::kDecimal;
  const Field field = s.integer ? Field(s.integer) : s.real ? Field(s.real) : Field(s.pair);
  return {0,
          s.word,
          kind,
          field,
          static_cast<int>(s.range.minimum),
          static_cast<int>(s.range.maximum),
          value,
          help,
          static_cast<int>(s.range.start)};
}

// An option of one of the GRBL dialect's yes/no settings (kGrblFlagSettings).
OptionSpec GrblFlag(std::size_t index, const char* help) {
  const velmora::GrblFlagSetting& s = velmora::kGrblFlagSettings[index];
  return {0, s.word, Kind::kFlag, s.field, 0, 0, "", help};
}

// In the order of --help.
const OptionSpec kOptions[] = {
    {'s', "scale", Kind::kInteger, &CliOptions::scale, velmora::kScaleSlider.minimum, velmora::kScaleSlider.maximum,
     "N", "pixels per mm, {min}..{max}; default: longer side 60 mm"},
    {'x', "x-offset", Kind::kInteger, &CliOptions::xOffset, velmora::kOffsetSlider.minimum,
     velmora::kOffsetSlider.maximum, "MM", "offsets, {min}..{max}, default {default}", velmora::kOffsetSlider.start},
    {'y', "y-offset", Kind::kInteger, &CliOptions::yOffset, velmora::kOffsetSlider.minimum,
     velmora::kOffsetSlider.maximum, "MM", nullptr, velmora::kOffsetSlider.start},
    {0, "width", Kind::kSize, &CliOptions::width, 1, velmora::kMaxPictureSide, "MM",
     "resample to this size; scale -s, default {default}", velmora::kSizedScale},
    {0, "height", Kind::kSize, &CliOptions::height, 1, velmora::kMaxPictureSide, "MM", nullptr, velmora::kSizedScale},
    {0, "rotate", Kind::kChoice, &CliOptions::rotate, 0, 0, "DEGREES", "90|180|270 clockwise; horizontal|vertical", 0,
     kTurns},
    {0, "mirror", Kind::kChoice, &CliOptions::mirror, 0, 0, "AXIS", nullptr, 0, kMirrors},
    {0, "negative", Kind::kFlag, &CliOptions::negative, 0, 0, "", "engrave the negative; ignore EXIF orientation"},
    {0, "keep-orientation", Kind::kFlag, &CliOptions::keepOrientation, 0, 0, "", nullptr},
    {0, "tone", Kind::kChoice, &CliOptions::tone, 0, 0, "SOURCE", "blue (default) | luminance | red | green", 0,
     kTones},
    {0, "brightness", Kind::kInteger, &CliOptions::brightness, velmora::kBrightnessRange.minimum,
     velmora::kBrightnessRange.maximum, "N", "tone {min}..{max}, {min2}..{max2}, 0.2..5",
     velmora::kBrightnessRange.start},
    {0, "contrast", Kind::kInteger, &CliOptions::contrast, velmora::kContrastRange.minimum,
     velmora::kContrastRange.maximum, "N", nullptr, velmora::kContrastRange.start},
    {0, "gamma", Kind::kHundredths, &CliOptions::gammaHundredths, velmora::kGammaHundredths.minimum,
     velmora::kGammaHundredths.maximum, "G", nullptr, velmora::kGammaHundredths.start},
    {0, "black-point", Kind::kInteger, &CliOptions::blackPoint, velmora::kStartBlack, velmora::kHighestPickedBlack, "N",
     "levels {min}..{max}, {min2}..{max2}; default {default}, {default2}", velmora::kStartBlack},
    {0, "white-point", Kind::kInteger, &CliOptions::whitePoint, velmora::kLowestPickedWhite, velmora::kStartWhite, "N",
     nullptr, velmora::kStartWhite},
    {0, "min-white", Kind::kInteger, &CliOptions::minWhite, velmora::kMinWhiteSlider.minimum,
     velmora::kMinWhiteSlider.maximum, "N", "power limits {min}..{max}, {min2}..{max2}; default {default}, {default2}",
     velmora::kMinWhiteSlider.start},
    {0, "max-black", Kind::kInteger, &CliOptions::maxBlack, velmora::kMaxBlackSlider.minimum,
     velmora::kMaxBlackSlider.maximum, "N", nullptr, velmora::kMaxBlackSlider.start},
    {0, "dither", Kind::kChoice, &CliOptions::dither, 0, 0, "METHOD",
     "every pixel at full or least power; default none:\n"
     "threshold: light above half; ordered: Bayer's 8 x 8 matrix; error diffusion\n"
     "to 4, 12, 12, 6 neighbours: floyd-steinberg, jarvis, stucki, atkinson",
     0, kDithers},
    {0, "preview", Kind::kPath, &CliOptions::previewPath, 0, 0, "FILE",
     "preview PNG, {min2}..{max2} px/mm, default {default2}"},
    {0, "preview-scale", Kind::kInteger, &CliOptions::previewScale, velmora::kPreviewScale.minimum,
     velmora::kPreviewScale.maximum, "N", nullptr, velmora::kPreviewScale.start},
    {0, "intensity", Kind::kFlag, &CliOptions::intensity, 0, 0, "", "it shows intensity; the burn, pixel for pixel"},
    {0, "raster", Kind::kPath, &CliOptions::rasterPath, 0, 0, "FILE", nullptr},
    {0, "levels", Kind::kPath, &CliOptions::levelsPath, 0, 0, "FILE", "also the levels graph, the grayscale"},
    {0, "grayscale", Kind::kPath, &CliOptions::grayscalePath, 0, 0, "FILE", nullptr},
    {0, "channel", Kind::kChoice, &CliOptions::channel, 0, 0, "NAME", "the grayscale's: red (default) | green | blue",
     0, kChannels},
    // The dialect, and the GRBL dialect's settings (grbl_dialect.h).
    {0, "dialect", Kind::kChoice, &velmora::GcodeDialect::kind, 0, 0, "NAME", kDialectsHelp.c_str(), 0, kDialects},
    GrblOption("sMax", "N", "need --dialect grbl"),
    GrblOption("blankPower", "N", nullptr),
    GrblOption("feed", "MM/MIN", nullptr),
    GrblOption("overscan", "MM|auto", ""),
    GrblFlag(0, nullptr),  // constant-power
    GrblFlag(1, nullptr),  // one-way
    GrblFlag(2, nullptr),  // y-down
    GrblOption("maxRateX", "X[,Y]", ""),
    GrblOption("accelerationX", "X[,Y]", nullptr),
    // The job's place by decimal millimetres instead of -x and -y.
    GrblOption("placeX", "X,Y", nullptr),
    GrblOption("passes", "N", "the raster N times, {min}..{max}; air assist: M8, M9"),
    GrblFlag(3, nullptr),  // air
    // The machine that gets the program (cli_machine.h).
    {0, "send", Kind::kPath, &CliOptions::sendPort, 0, 0, "DEVICE",
     "also send it to that GRBL machine, {default2} baud"},
    {0, velmora::kLinkBaud.word, Kind::kInteger, &CliOptions::baud, velmora::kLinkBaud.range.minimum,
     velmora::kLinkBaud.range.maximum, "N", nullptr, velmora::kLinkBaud.range.start},
    {'q', "quiet", Kind::kFlag, &CliOptions::quiet, 0, 0, "", "no progress and no warnings"},
    {'h', "help", Kind::kHelp, {}, 0, 0, "", "this help; the version"},
    {0, "version", Kind::kVersion, {}, 0, 0, "", nullptr},
};

bool TakesValue(const OptionSpec& option) {
  return option.kind == Kind::kInteger || option.kind == Kind::kPath || option.kind == Kind::kChoice ||
         option.kind == Kind::kSize || option.kind == Kind::kDecimal || option.kind == Kind::kAxes ||
         option.kind == Kind::kHundredths;
}

// "1.8" -> 180, "0.25" -> 25, "3" -> 300; nothing for more than two
// decimals or another form (".5", "5.", "1e1", "-1").
std::optional<int> Hundredths(const std::string& text) {
  if (!velmora::DecimalNumber(text)) return std::nullopt;
  const std::size_t point = text.find('.');
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  if (fraction.size() > 2 || point > 6) return std::nullopt;
  const std::optional<int> whole = velmora::IntegerNumber(text.substr(0, point));
  const std::optional<int> part = fraction.empty() ? 0 : velmora::IntegerNumber(fraction);
  if (!whole || !part) return std::nullopt;
  return *whole * 100 + *part * (fraction.size() == 1 ? 10 : 1);
}

std::string HundredthsText(int hundredths) {
  const std::string part = velmora::IntegerText(hundredths % 100);
  if (hundredths % 100 == 0) return velmora::IntegerText(hundredths / 100);
  std::string decimals = hundredths % 100 < 10 ? "0" + part : part;
  if (decimals.back() == '0') decimals.pop_back();
  return velmora::IntegerText(hundredths / 100) + "." + decimals;
}

std::string Name(const OptionSpec& option) { return std::string("--") + option.longName; }

std::string Quoted(const std::string& text) { return velmora::QuotedValue(text); }

// --overscan auto: the run-up the feed needs (GrblOverscan).
bool AllowsAuto(const OptionSpec& option) { return option.field == Field(&velmora::GrblSettings::overscan); }

std::string Accepts(const OptionSpec& option) {
  switch (option.kind) {
    case Kind::kInteger:
      return "an integer from " + velmora::IntegerText(option.minimum) + " to " + velmora::IntegerText(option.maximum);
    case Kind::kChoice: {
      // "red, green or blue"
      std::string names;
      for (std::size_t i = 0; i < option.choices.size(); ++i)
        names += (i == 0 ? "" : i + 1 == option.choices.size() ? " or " : ", ") + std::string(option.choices[i].name);
      return names;
    }
    case Kind::kSize: return "a size in millimetres above 0, such as 50 or 12.5";
    case Kind::kHundredths:
      return "a number from " + HundredthsText(option.minimum) + " to " + HundredthsText(option.maximum) +
             " with at most two decimals, such as 1.8";
    case Kind::kDecimal:
      return "a number from " + velmora::IntegerText(option.minimum) + " to " + velmora::IntegerText(option.maximum) +
             ", such as 12 or 2.5" + (AllowsAuto(option) ? ", or auto" : "");
    case Kind::kAxes:
      return "a number from " + velmora::IntegerText(option.minimum) + " to " + velmora::IntegerText(option.maximum) +
             " for both axes, or two separated by a comma (X,Y)";
    default: return "a file name";
  }
}

// Digits, optionally a "." and more digits, not all zero: "50", "12.5", "0.05";
// not "0", ".5", "5.", "1e3", "+2", " 3".
bool IsSize(const std::string& text) {
  return velmora::DecimalNumber(text) && text.find_first_not_of("0.") != std::string::npos;
}

// A name no file can have is refused before any work: an empty one, and one
// that the system refuses as a whole (PATH_MAX bytes with its final NUL).
void CheckFileName(const std::string& role, const std::string& name) {
  if (name.empty()) throw UsageError(role + " needs a file name, got an empty one");
  if (name.size() >= PATH_MAX)
    throw UsageError(role + " is too long for a file name (" +
                     velmora::IntegerText(static_cast<std::int64_t>(name.size())) + " bytes, at most " +
                     velmora::IntegerText(PATH_MAX - 1) + "): " + Quoted(name));
}

// Digits, optionally a "." and more digits, from `minimum` to `maximum` as
// written (TypedInRange: "100.000000000000001" is over 100): "3000", "2.5",
// "0"; not ".5", "5.", "1e3", "+2", "-1", " 3".
std::optional<double> Decimal(const std::string& text, int minimum, int maximum) {
  const std::optional<double> value = velmora::DecimalNumber(text);
  if (!value || !velmora::TypedInRange(text, minimum, maximum)) return std::nullopt;
  return value;
}

// The GRBL dialect's settings: a number in the option's range, or for kAxes
// also two of them, "X,Y".
void ApplyGrblNumber(const OptionSpec& option, const std::string& value, CliOptions& o) {
  const auto number = [&](const std::string& text) {
    const std::optional<double> v = Decimal(text, option.minimum, option.maximum);
    if (!v) throw UsageError(Name(option) + " must be " + Accepts(option) + ", got " + Quoted(value));
    return *v;
  };
  velmora::GrblSettings& grbl = o.dialect.grbl;
  if (option.kind == Kind::kDecimal) {
    const bool automatic = AllowsAuto(option) && value == "auto";
    if (AllowsAuto(option)) grbl.autoOverscan = automatic;
    if (!automatic) grbl.*std::get<double velmora::GrblSettings::*>(option.field) = number(value);
    return;
  }
  const std::size_t comma = value.find(',');
  const double x = number(value.substr(0, comma));
  const double y = comma == std::string::npos ? x : number(value.substr(comma + 1));
  const auto field = std::get<velmora::AxisPair velmora::GrblSettings::*>(option.field);
  grbl.*field = {x, y};
  if (field == &velmora::GrblSettings::place) grbl.decimalPlace = true;
}

void SetFlag(const OptionSpec& option, CliOptions& o) {
  if (const auto* field = std::get_if<bool CliOptions::*>(&option.field)) o.*(*field) = true;
  if (const auto* field = std::get_if<bool velmora::GrblSettings::*>(&option.field)) o.dialect.grbl.*(*field) = true;
}

// An option that sets one of the GRBL dialect's settings.
bool IsGrblSetting(const OptionSpec& option) {
  return std::holds_alternative<int velmora::GrblSettings::*>(option.field) ||
         std::holds_alternative<double velmora::GrblSettings::*>(option.field) ||
         std::holds_alternative<bool velmora::GrblSettings::*>(option.field) ||
         std::holds_alternative<velmora::AxisPair velmora::GrblSettings::*>(option.field);
}

void Apply(const OptionSpec& option, const std::string& value, CliOptions& o) {
  switch (option.kind) {
    case Kind::kDecimal:
    case Kind::kAxes: ApplyGrblNumber(option, value, o); return;
    case Kind::kPath:
      CheckFileName(Name(option), value);
      o.*std::get<std::string CliOptions::*>(option.field) = value;
      return;
    case Kind::kHundredths: {
      const std::optional<int> number = Hundredths(value);
      if (!number || *number < option.minimum || *number > option.maximum)
        throw UsageError(Name(option) + " must be " + Accepts(option) + ", got " + Quoted(value));
      o.*std::get<int CliOptions::*>(option.field) = *number;
      return;
    }
    case Kind::kSize:
      if (!IsSize(value)) throw UsageError(Name(option) + " must be " + Accepts(option) + ", got " + Quoted(value));
      o.*std::get<std::string CliOptions::*>(option.field) = value;
      return;
    case Kind::kChoice:
      for (const Choice& choice : option.choices) {
        if (value == choice.name) {
          std::visit(
              [&](auto field) {
                using F = decltype(field);
                if constexpr (std::is_same_v<F, int CliOptions::*>) {
                  o.*field = choice.value;
                } else if constexpr (std::is_same_v<F, velmora::Dialect velmora::GcodeDialect::*>) {
                  o.dialect.*field = static_cast<velmora::Dialect>(choice.value);
                } else if constexpr (std::is_invocable_v<F, CliOptions&>) {
                  // An enumeration field of CliOptions: --mirror, --dither, --tone.
                  using Value = std::remove_cvref_t<std::invoke_result_t<F, CliOptions&>>;
                  if constexpr (std::is_enum_v<Value>) o.*field = static_cast<Value>(choice.value);
                }
              },
              option.field);
          return;
        }
      }
      throw UsageError(Name(option) + " must be " + Accepts(option) + ", got " + Quoted(value));
    default: {
      const std::optional<int> number = velmora::IntegerNumber(value);
      if (!number || *number < option.minimum || *number > option.maximum)
        throw UsageError(Name(option) + " must be " + Accepts(option) + ", got " + Quoted(value));
      std::visit(
          [&](auto field) {
            using F = decltype(field);
            if constexpr (std::is_same_v<F, int CliOptions::*> || std::is_same_v<F, std::optional<int> CliOptions::*>)
              o.*field = *number;
            else if constexpr (std::is_same_v<F, int velmora::GrblSettings::*>)
              o.dialect.grbl.*field = *number;
          },
          option.field);
    }
  }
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

// --width and --height in pixels at the scale they use; each must give
// 1..kMaxPictureSide pixels.
void SizeInPixels(CliOptions& o) {
  if (o.width.empty() && o.height.empty()) return;
  if (!o.scale) o.scale = velmora::kSizedScale;
  const int scale = *o.scale;
  const auto pixels = [scale](const char* name, const std::string& mm) {
    const long long count = velmora::PixelsOf(mm, scale);
    if (count < 1 || count > velmora::kMaxPictureSide)
      throw UsageError(std::string("--") + name + " must give 1 to " + velmora::IntegerText(velmora::kMaxPictureSide) +
                       " pixels at " + velmora::IntegerText(scale) + " pixels per mm (" +
                       velmora::MillimetreRangeText(1, velmora::kMaxPictureSide, scale) + "), got " + Quoted(mm));
    return static_cast<int>(count);
  };
  if (!o.width.empty()) o.widthPixels = pixels("width", o.width);
  if (!o.height.empty()) o.heightPixels = pixels("height", o.height);
}

void CheckDistinctFiles(const CliOptions& o) {
  const FileName files[] = {{"PICTURE", &o.picture, false},       {"OUTPUT", &o.output, o.outputIsStdout},
                            {"--preview", &o.previewPath, false}, {"--raster", &o.rasterPath, false},
                            {"--levels", &o.levelsPath, false},   {"--grayscale", &o.grayscalePath, false},
                            {"--send", &o.sendPort, false}};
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
  CommandWords words(args, 0);
  std::string grblSetting;  // the last GRBL dialect option given
  bool baudGiven = false;

  while (const std::string* word = words.NextOption()) {
    const std::string& arg = *word;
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
          if (option->kind == Kind::kFlag) SetFlag(*option, o);
          if (result.action != CliAction::kRun) return result;
        }
      }
    }

    if (IsGrblSetting(*option)) grblSetting = Name(*option);
    if (option->field == Field(&CliOptions::baud)) baudGiven = true;
    switch (option->kind) {
      case Kind::kHelp: result.action = CliAction::kHelp; return result;
      case Kind::kVersion: result.action = CliAction::kVersion; return result;
      case Kind::kFlag: SetFlag(*option, o); break;
      default: {
        std::string value;
        if (attached) {
          value = *attached;
        } else if (const std::string* next = words.NextValue()) {
          value = *next;
        } else {
          throw UsageError(Name(*option) + " needs a value: " + Accepts(*option));
        }
        Apply(*option, value, o);
      }
    }
  }

  if (!grblSetting.empty() && o.dialect.kind != velmora::Dialect::kGrbl)
    throw UsageError(grblSetting + " needs --dialect grbl");
  if (baudGiven && o.sendPort.empty()) throw UsageError("--baud needs --send");
  SizeInPixels(o);
  const std::vector<std::string>& operands = words.Operands();
  const bool sending = !o.sendPort.empty();
  if (operands.empty())
    throw UsageError(sending ? "missing PICTURE (velmora-cli [OPTIONS] --send DEVICE PICTURE [OUTPUT])"
                             : "missing PICTURE and OUTPUT (velmora-cli [OPTIONS] PICTURE OUTPUT)");
  if (operands.size() < 2 && !sending) throw UsageError("missing OUTPUT (velmora-cli [OPTIONS] PICTURE OUTPUT)");
  if (operands.size() > 2) throw UsageError("unexpected argument " + Quoted(operands[2]));
  o.picture = operands[0];
  CheckFileName("PICTURE", o.picture);
  if (operands.size() == 2) {
    o.output = operands[1];
    CheckFileName("OUTPUT", o.output);
    o.outputIsStdout = o.output == "-" || o.output == "/dev/stdout";
  }
  if (sending && o.outputIsStdout)
    throw UsageError("--send puts the machine's result on standard output: give OUTPUT as a file or leave it out");
  CheckDistinctFiles(o);
  return result;
}

std::string HelpText() {
  constexpr std::size_t kTextColumn = 30;
  constexpr std::size_t kContinuationIndent = 4;
  const auto replace = [](std::string text, const std::string& key, int value) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), velmora::IntegerText(value));
    return text;
  };
  const auto fill = [&replace](std::string text, const OptionSpec& option, const std::string& suffix) {
    return replace(
        replace(replace(std::move(text), "{min" + suffix + "}", option.minimum), "{max" + suffix + "}", option.maximum),
        "{default" + suffix + "}", option.fallback);
  };
  const std::string side = velmora::IntegerText(velmora::kWorkingAreaMM);
  std::string help =
      "Usage: velmora-cli [OPTIONS] PICTURE OUTPUT\n"
      "       velmora-cli send|check|frame|home|ports ...   (velmora-cli send --help)\n"
      "       velmora-cli material-test OUTPUT --powers RANGE --speeds RANGE ...\n"
      "G-code for a " +
      side + " x " + side +
      " mm laser; OUTPUT \"-\" is stdout. In full: man velmora-cli\n"
      "\n";
  constexpr std::size_t kCount = std::size(kOptions);
  for (std::size_t i = 0; i < kCount;) {
    const OptionSpec& first = kOptions[i];
    // The option and those named on its line.
    std::string names = "  ";
    std::size_t next = i;
    do {
      const OptionSpec& option = kOptions[next];
      if (next > i) names += ", ";
      if (option.shortName) names += std::string("-") + option.shortName + ", ";
      names += Name(option);
      if (*option.value) names += std::string(" ") + option.value;
      ++next;
    } while (next < kCount && kOptions[next].help == nullptr);
    std::string text = fill(first.help, first, "");
    if (i + 1 < kCount) text = fill(std::move(text), kOptions[i + 1], "2");
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
      text.insert(at + 1, kContinuationIndent, ' ');
    if (!text.empty()) names.resize(std::max(names.size() + 2, kTextColumn), ' ');
    help += names + text + "\n";
    i = next;
  }
  help +=
      "\n"
      "EXAMPLES\n"
      "  A photo 40 mm wide for a GRBL laser, dithered, then sent to it:\n"
      "    velmora-cli --dialect grbl --width 40 --dither stucki photo.jpg photo.gcode\n"
      "    velmora-cli send photo.gcode --port /dev/ttyUSB0\n"
      "  A logo for the original engraver, 30 mm wide at 20 pixels per mm:\n"
      "    velmora-cli --width 30 -s 20 --dither threshold logo.png logo.nc\n"
      "  Every JPEG of a folder, four at a time (photo.jpg -> photo.jpg.nc):\n"
      "    printf '%s\\0' *.jpg | xargs -0 -P 4 -I{} velmora-cli -q --width 40 {} {}.nc\n"
      "\n"
      "Exit status: 0 done; 1 the picture or an output failed; 2 a bad command line.\n";
  return help;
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
