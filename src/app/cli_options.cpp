/*
 * Turns velmora-cli's conversion command line into a CliOptions through one table of OptionSpec
 * rows, builds the --help text from that same table, and makes arbitrary bytes printable for
 * messages. ParseCommandLine walks the option words from CommandWords, finds each word's row among
 * the rows marked kConvertCommand, and stores its value. After the last option it checks the
 * options against each other, turns --width and --height into pixels, reads the operands, and
 * refuses outputs that name the picture or each other. HelpText walks the same rows in table
 * order. Each row with a null help joins the line of the row before it, and the {min}, {max} and
 * {default} keys in a help text are filled from that row and, with the suffix "2", from the row
 * after it.
 */
#include "cli_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "cli_grammar.h"
#include "cli_words.h"
#include "design.h"
#include "number_text.h"
#include "output_file.h"
#include "setting_tables.h"

namespace velmora_cli {

namespace {

// Values are the items of CliOptions::channel: red 0, green 1, blue 2.
constexpr Choice kChannels[] = {{"red", 0}, {"green", 1}, {"blue", 2}};
// Degrees map to clockwise quarter turns, so "180" stores 2 in CliOptions::rotate.
constexpr Choice kTurns[] = {{"90", 1}, {"180", 2}, {"270", 3}};
constexpr Choice kMirrors[] = {{"horizontal", static_cast<int>(velmora::MirrorAxis::kHorizontal)},
                               {"vertical", static_cast<int>(velmora::MirrorAxis::kVertical)}};
// There is no word for kNone; it stays the default because CliOptions starts with it.
constexpr Choice kDithers[] = {{"threshold", static_cast<int>(velmora::DitherMethod::kThreshold)},
                               {"ordered", static_cast<int>(velmora::DitherMethod::kOrdered)},
                               {"floyd-steinberg", static_cast<int>(velmora::DitherMethod::kFloydSteinberg)},
                               {"jarvis", static_cast<int>(velmora::DitherMethod::kJarvis)},
                               {"stucki", static_cast<int>(velmora::DitherMethod::kStucki)},
                               {"atkinson", static_cast<int>(velmora::DitherMethod::kAtkinson)}};
// --dialect: the registered dialects (gcode_dialect.h), by their words.
const std::vector<Choice> kDialects = [] {
  // Built at static initialisation, so the numbers follow the order of Dialects().
  std::vector<Choice> choices;
  for (const velmora::DialectEntry* entry : velmora::Dialects())
    choices.push_back({entry->word, static_cast<int>(choices.size())});
  return choices;
}();
// Kept as a std::string because kOptions stores its c_str() pointer. It is defined above kOptions,
// so within this file it is initialised first.
const std::string kDialectsHelp = velmora::DialectsHelp();

// --origin, --anchor of the machine commands (job_origin.h).
constexpr Choice kOrigins[] = {{"absolute", static_cast<int>(velmora::JobOrigin::kAbsolute)},
                               {"current", static_cast<int>(velmora::JobOrigin::kCurrentPosition)}};
// Every anchor of kAnchors under its own name, then "center" appended as another word for kCentre.
const std::vector<Choice> kAnchorChoices = [] {
  std::vector<Choice> choices;
  for (const velmora::Anchor anchor : velmora::kAnchors)
    choices.push_back({velmora::AnchorName(anchor).data(), static_cast<int>(anchor)});
  choices.push_back({"center", static_cast<int>(velmora::Anchor::kCentre), true});
  return choices;
}();

// --tone: where the tone value of a pixel comes from.
constexpr Choice kTones[] = {{"blue", static_cast<int>(velmora::ToneSource::kBlue)},
                             {"luminance", static_cast<int>(velmora::ToneSource::kLuminance)},
                             {"red", static_cast<int>(velmora::ToneSource::kRed)},
                             {"green", static_cast<int>(velmora::ToneSource::kGreen)}};

// An option of one of the GRBL dialect's numbers, from its row of
// kGrblNumberSettings (a pair's X row names both axes): a whole number, a
// number, or one for both axes or two.
OptionSpec GrblOption(const char* key, const char* value, const char* help) {
  // `key` must name a row of kGrblNumberSettings, since the returned pointer is dereferenced while
  // kOptions is initialised.
  const velmora::GrblNumberSetting& s = *velmora::GrblNumberSettingOf(key);
  // whole wins over pair: a whole-number row gives kInteger, a pair row kAxes, and anything else
  // kDecimal.
  const Kind kind = s.whole ? Kind::kInteger : s.pair ? Kind::kAxes : Kind::kDecimal;
  // Takes whichever member pointer the row sets, looked at in this order: integer, then real, then
  // pair.
  const Field field = s.integer ? Field(s.integer) : s.real ? Field(s.real) : Field(s.pair);
  // The row's range bounds are cut to int for the table. range.start becomes the fallback that
  // {default} shows in help.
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
OptionSpec GrblFlag(std::size_t index, const char* help, unsigned commands = kConvertCommand) {
  // Rows by position: the table below uses 0 constant-power, 1 one-way, 2 y-down and 3 air. Only
  // air adds kMaterialTestCommand.
  const velmora::GrblFlagSetting& s = velmora::kGrblFlagSettings[index];
  return {0, s.word, Kind::kFlag, s.field, 0, 0, "", help, 0, {}, commands};
}

// --baud, of --send and of the machine commands (kLinkBaud).
OptionSpec BaudOption() {
  // Its help is null, so in --help it shares the line of --send, whose {default2} is filled from
  // this row's start.
  const velmora::SliderRange& range = velmora::kLinkBaud.range;
  return {.shortName = 0,
          .longName = velmora::kLinkBaud.word,
          .kind = Kind::kInteger,
          .field = &MachinePort::baud,
          .minimum = range.minimum,
          .maximum = range.maximum,
          .value = "N",
          .help = nullptr,
          .fallback = range.start,
          .commands = kConvertCommand | kPortCommands};
}

// An option of some of the machine commands alone; their help
// (cli_machine_line.cpp) names it.
OptionSpec MachineOption(const char* word, Kind kind, Field field, unsigned commands,
                         const velmora::SettingRange& range = {}, std::span<const Choice> choices = {}) {
  // Rows without kConvertCommand are skipped by the conversion's parse and by HelpText. The range
  // defaults to {0, 0} when none is given.
  return {.shortName = 0,
          .longName = word,
          .kind = kind,
          .field = field,
          .minimum = static_cast<int>(range.minimum),
          .maximum = static_cast<int>(range.maximum),
          .choices = choices,
          .commands = commands};
}

// A choice of material-test's grid, or its S max; checked as the window's
// dialog checks it (TakeMaterialTestChoice). Its help is material-test's.
OptionSpec MaterialTestOption(const char* word, velmora::MaterialTestChoice choice) {
  // The field holds which grid choice this is, not a member pointer, so one kind serves all six
  // material-test values.
  return {
      .shortName = 0, .longName = word, .kind = Kind::kMaterialTest, .field = choice, .commands = kMaterialTestCommand};
}

// One of material-test's numbers for its estimate, X or X,Y, from its row of
// kGrblNumberSettings.
OptionSpec MaterialTestPair(const char* key) {
  // Same precondition on `key` as GrblOption. kAxisPair takes X or X,Y and is limited to
  // material-test.
  const velmora::GrblNumberSetting& s = *velmora::GrblNumberSettingOf(key);
  return {.shortName = 0,
          .longName = s.word,
          .kind = Kind::kAxisPair,
          .field = s.pair,
          .minimum = static_cast<int>(s.range.minimum),
          .maximum = static_cast<int>(s.range.maximum),
          .commands = kMaterialTestCommand};
}

// In the order of --help; the machine commands' own and material-test's at the end.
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
    GrblFlag(3, nullptr, kConvertCommand | kMaterialTestCommand),  // air
    // The machine that gets the program (cli_machine.h).
    {0, "send", Kind::kPath, &MachinePort::device, 0, 0, "DEVICE",
     "also send it to that GRBL machine, {default2} baud"},
    BaudOption(),
    {'q', "quiet", Kind::kFlag, &CliOptions::quiet, 0, 0, "", "no progress and no warnings"},
    {'h', "help", Kind::kHelp, {}, 0, 0, "", "this help; the version", 0, {}, kConvertCommand | kSubcommands},
    {0, "version", Kind::kVersion, {}, 0, 0, "", nullptr},
    // The machine commands' own.
    MachineOption("port", Kind::kDevice, &MachinePort::device, kPortCommands),
    MachineOption("progress", Kind::kFlag, &MachinePort::progress, kStreamCommands),
    MachineOption("quiet", Kind::kFlag, &MachinePort::quiet, kStreamCommands),
    MachineOption("origin", Kind::kChoice, &velmora::JobPlacement::origin, kPlaceCommands, {}, kOrigins),
    MachineOption("anchor", Kind::kChoice, &velmora::JobPlacement::anchor, kPlaceCommands, {}, kAnchorChoices),
    MachineOption("power", Kind::kDecimal, &MachinePort::framePower, kFrameCommand, {0, velmora::kGrblSMax.maximum, 0}),
    MachineOption("feed", Kind::kDecimal, &MachinePort::jogFeed, kJogCommand, velmora::kGrblJogFeed),
    MachineOption("yes", Kind::kFlag, &MachinePort::yes, kSendCommand),
    // material-test's own (cli_material_test.cpp); --air is the conversion's.
    MaterialTestOption("powers", velmora::MaterialTestChoice::kPowers),
    MaterialTestOption("speeds", velmora::MaterialTestChoice::kSpeeds),
    MaterialTestOption("cell", velmora::MaterialTestChoice::kCell),
    MaterialTestOption("gap", velmora::MaterialTestChoice::kGap),
    MaterialTestOption("interval", velmora::MaterialTestChoice::kInterval),
    MaterialTestOption(velmora::GrblNumberSettingOf("sMax")->word, velmora::MaterialTestChoice::kSMax),
    MaterialTestPair("maxRateX"),
    MaterialTestPair("accelerationX"),
};

// An option that sets one of the GRBL dialect's settings.
bool IsGrblSetting(const OptionSpec& option) {
  // True for a field pointing into GrblSettings with any of the four member types. Only such
  // options need --dialect grbl.
  return std::holds_alternative<int velmora::GrblSettings::*>(option.field) ||
         std::holds_alternative<double velmora::GrblSettings::*>(option.field) ||
         std::holds_alternative<bool velmora::GrblSettings::*>(option.field) ||
         std::holds_alternative<velmora::AxisPair velmora::GrblSettings::*>(option.field);
}

// A name on the command line; `isStdout` for OUTPUT "-" and "/dev/stdout".
struct FileName {
  // The name used in the error message, such as "--preview".
  const char* role;
  // Points at the CliOptions string; empty means the file was not given.
  const std::string* path;
  bool isStdout;
};

// The existing file a name stands for (links followed), by device and inode.
std::optional<std::pair<dev_t, ino_t>> Identity(const FileName& name) {
  struct stat st {};
  // For standard output, the descriptor is examined, so "-" matches whatever file stdout is
  // redirected to. A name that does not exist gives nullopt.
  if ((name.isStdout ? fstat(STDOUT_FILENO, &st) : stat(name.path->c_str(), &st)) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// The place a name leads to, for names that do not exist yet: absolute, the
// links at its end and in its existing folders followed.
std::filesystem::path Place(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  // The error_code overloads give an empty path instead of throwing, and SameFile never counts an
  // empty place as a match.
  return fs::weakly_canonical(fs::absolute(velmora::SaveTarget(path), error), error);
}

// Two names of the same file: the same existing file, or the same place.
bool SameFile(const FileName& a, const FileName& b) {
  // An existing `a` matches `b` only when `b` exists with the same device and inode. Hard links
  // and symlinks to one file are caught here.
  const auto ia = Identity(a);
  if (ia && ia == Identity(b)) return true;
  // Standard output has no place by name, so only the identity test above applies to it.
  if (a.isStdout || b.isStdout) return false;
  const std::filesystem::path pa = Place(*a.path);
  return !pa.empty() && pa == Place(*b.path);
}

// --width and --height in pixels at the scale they use; each must give
// 1..kMaxPictureSide pixels.
void SizeInPixels(CliOptions& o) {
  // Without a size, the scale is left as given or unset.
  if (o.width.empty() && o.height.empty()) return;
  // kSizedScale is used only when a size is given and -s is not.
  if (!o.scale) o.scale = velmora::kSizedScale;
  const int scale = *o.scale;
  const auto pixels = [scale](const char* name, const std::string& mm) {
    // The CliOptions comment gives Round(MM x scale): --width 40 at 10 pixels per mm is 400
    // pixels. A count of 0 or one above kMaxPictureSide throws.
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

// Each pair is tested once (i < j), and the message names the later of the two as it stands in
// `files`. For example, --raster equal to OUTPUT is reported as "--raster names the same file as
// OUTPUT".
void CheckDistinctFiles(const CliOptions& o) {
  const FileName files[] = {{"PICTURE", &o.picture, false},       {"OUTPUT", &o.output, o.outputIsStdout},
                            {"--preview", &o.previewPath, false}, {"--raster", &o.rasterPath, false},
                            {"--levels", &o.levelsPath, false},   {"--grayscale", &o.grayscalePath, false},
                            {"--send", &o.machine.device, false}};
  for (std::size_t i = 0; i < std::size(files); ++i) {
    for (std::size_t j = i + 1; j < std::size(files); ++j) {
      // Names that were not given are never compared.
      if (files[i].path->empty() || files[j].path->empty()) continue;
      if (SameFile(files[i], files[j]))
        throw UsageError(std::string(files[j].role) + " names the same file as " + files[i].role + ": " +
                         Quoted(*files[j].path));
    }
  }
}

}  // namespace

std::span<const OptionSpec> OptionTable() { return kOptions; }

// The loop handles options only; the operands that CommandWords collects are read after it.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine result;
  CliOptions& o = result.options;
  CommandWords words(args, 0);
  // Overwritten by each GRBL option, so the error names the last one given.
  std::string grblSetting;  // the last GRBL dialect option given
  bool baudGiven = false;

  while (const std::string* word = words.NextOption()) {
    const std::string& arg = *word;
    // The option, and its value when it came attached to it.
    const OptionSpec* option = nullptr;
    std::optional<std::string> attached;
    // A second '-' marks a long option; otherwise the word is a cluster of one-letter names.
    if (arg[1] == '-') {
      OptionWord given = SplitOptionWord(arg);
      // substr(2) drops "--". Only conversion rows are searched, so machine-only and
      // material-test-only options are unknown here.
      option = FindLong(std::string_view(given.name).substr(2), kConvertCommand);
      if (!option) throw UsageError("unknown option " + Quoted(given.name));
      // "--quiet=yes" is refused, while "--scale=12" keeps "12" as the attached value.
      if (given.attached && !TakesValue(*option)) throw UsageError(Name(*option) + " takes no value");
      attached = std::move(given.attached);
    } else {
      // A cluster of short flags, the last of which may take a value: "-qs12".
      for (std::size_t k = 1; k < arg.size(); ++k) {
        option = FindShort(arg[k], kConvertCommand);
        if (!option) throw UsageError("unknown option " + Quoted(std::string("-") + arg[k]));
        if (TakesValue(*option)) {
          // "-s12" attaches "12". With "-s" alone, `attached` stays empty and the value comes from
          // the next argument.
          if (k + 1 < arg.size()) attached = arg.substr(k + 1);
          break;
        }
        if (k + 1 < arg.size()) {
          if (option->kind == Kind::kHelp) result.action = CliAction::kHelp;
          if (option->kind == Kind::kFlag) SetFlag(*option, o);
          // "-hq" stops at h with kHelp. In "-qh", q is set here and h reaches the switch.
          if (result.action != CliAction::kRun) return result;
        }
      }
    }

    if (IsGrblSetting(*option)) grblSetting = Name(*option);
    // Recorded here because --baud has a fallback, so the stored value alone cannot show whether
    // it was given.
    if (option->field == Field(&MachinePort::baud)) baudGiven = true;
    switch (option->kind) {
      case Kind::kHelp: result.action = CliAction::kHelp; return result;
      case Kind::kVersion: result.action = CliAction::kVersion; return result;
      case Kind::kFlag: SetFlag(*option, o); break;
      default: {
        // The attached value when there is one, otherwise the next argument as TakeValue supplies
        // it.
        const std::optional<std::string> value = TakeValue(attached, words);
        if (!value) throw UsageError(Name(*option) + " needs a value: " + Accepts(*option));
        Apply(*option, *value, o);
      }
    }
  }

  // Checked after every option, so "--feed 1000 --dialect grbl" is accepted in either order.
  if (!grblSetting.empty() && o.dialect.kind != velmora::Dialect::kGrbl)
    throw UsageError(grblSetting + " needs --dialect grbl");
  if (baudGiven && o.machine.device.empty()) throw UsageError("--baud needs --send");
  // Run after the loop, so -s counts even when it follows --width.
  SizeInPixels(o);
  const std::vector<std::string>& operands = words.Operands();
  const bool sending = !o.machine.device.empty();
  // With no operand the message depends on --send. One operand is enough only with --send. A third
  // operand is always refused.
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
    // Both spellings mean standard output. Other names are kept as given.
    o.outputIsStdout = o.output == "-" || o.output == "/dev/stdout";
  }
  // With --send the machine's result goes to standard output, so OUTPUT may not go there too.
  if (sending && o.outputIsStdout)
    throw UsageError("--send puts the machine's result on standard output: give OUTPUT as a file or leave it out");
  // Run last, once the picture and OUTPUT are known.
  CheckDistinctFiles(o);
  return result;
}

std::string HelpText() {
  // Help text starts at this column, or two spaces after names that are longer.
  constexpr std::size_t kTextColumn = 30;
  constexpr std::size_t kContinuationIndent = 4;
  // Replaces every occurrence of `key`, not just the first.
  const auto replace = [](std::string text, const std::string& key, int value) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), velmora::IntegerText(value));
    return text;
  };
  // Suffix "" fills from `option` itself; "2" is used with the following row, so one line can show
  // two ranges.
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
  std::vector<const OptionSpec*> rows;
  // Only rows marked for the conversion; the machine commands and material-test have their own
  // help.
  for (const OptionSpec& option : kOptions)
    if ((option.commands & kConvertCommand) != 0) rows.push_back(&option);
  const std::size_t count = rows.size();
  for (std::size_t i = 0; i < count;) {
    const OptionSpec& first = *rows[i];
    // The option and those named on its line.
    std::string names = "  ";
    std::size_t next = i;
    // Rows with a null help join this line: -x and -y share one. "overscan" has an empty help, not
    // a null one, so it starts its own line with no text.
    do {
      const OptionSpec& option = *rows[next];
      if (next > i) names += ", ";
      if (option.shortName) names += std::string("-") + option.shortName + ", ";
      names += Name(option);
      if (*option.value) names += std::string(" ") + option.value;
      ++next;
    } while (next < count && rows[next]->help == nullptr);
    // first.help is not null: i is 0 (--scale) or the row that ended the previous group.
    std::string text = fill(first.help, first, "");
    // For example, --brightness's {min2}..{max2} comes from --contrast, and --preview's {default2}
    // from --preview-scale.
    if (i + 1 < count) text = fill(std::move(text), *rows[i + 1], "2");
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
      text.insert(at + 1, kContinuationIndent, ' ');
    // A line with no text is not padded, so it has no trailing spaces.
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
  // Positions past the end read as 0. A cut-off sequence then fails the second-byte range or the
  // continuation test and gives 0.
  const auto byte = [&text](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned first = byte(0);
  const auto continuation = [&byte](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  std::size_t length;
  // Continuation bytes are 80..BF; the lead bytes below narrow only the second byte.
  unsigned low = 0x80;
  unsigned high = 0xBF;  // the range of the second byte
  // C0 and C1 can only start overlong forms, and 80..BF and F5..FF start nothing, so all of them
  // give 0.
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    // E0 needs A0 or above to reject overlong three-byte forms. ED stops at 9F to reject
    // surrogates: E2 82 AC gives 3, ED A0 80 gives 0.
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    // F0 needs 90 or above against overlong forms. F4 stops at 8F, keeping code points at or below
    // U+10FFFF.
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
    // An ASCII byte is length 1; any other byte takes its sequence length, 0 when invalid.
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
      // Lower-case hex: byte 0xFF gives \xff.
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
