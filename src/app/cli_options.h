// The command line of velmora-cli:
//   velmora-cli [OPTIONS] PICTURE OUTPUT
//   velmora-cli [OPTIONS] --dialect grbl --send DEVICE PICTURE [OUTPUT]
// Options take their value as the next argument or attached ("-s12",
// "--scale=12"); a value may start with "-" ("-x -5"). "--" ends the options.
// Given twice, the last one counts. OUTPUT "-" or "/dev/stdout" is standard
// output. File names are kept as the bytes they are.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli_machine.h"
#include "design.h"
#include "dither.h"
#include "picture_steps.h"
#include "gcode_dialect.h"
#include "material_test.h"
#include "picture_transforms.h"

namespace velmora_cli {

// Settings of one conversion; the defaults are those of a new window.
struct CliOptions {
  std::string picture;
  std::string output;
  bool outputIsStdout = false;  // OUTPUT "-" or "/dev/stdout"
  std::optional<int> scale;     // none: what the load gives
  int xOffset = 0;
  int yOffset = 0;
  int blackPoint = 0;
  int whitePoint = 255;
  int minWhite = 0;
  int maxBlack = 255;
  std::string previewPath;                          // empty: no preview ("Preview" not ticked)
  std::string rasterPath;                           // the raster as it burns, one pixel per pixel
  bool intensity = false;                           // "Preview shows laser intensity"
  int previewScale = velmora::kPreviewScale.start;  // pixels per mm of the preview
  std::string levelsPath;
  std::string grayscalePath;
  int channel = 0;     // item of the channel list: 0 red, 1 green, 2 blue
  bool quiet = false;  // no progress, no warnings

  // Picture steps (picture_steps.h), on the decoded picture before the load
  // takes it, and on the pixel buffer before "Create Gcode".
  bool keepOrientation = false;  // the pixels as stored, whatever a photo's orientation tag says
  int rotate = 0;                // clockwise quarter turns: --rotate 90, 180, 270 -> 1, 2, 3
  velmora::MirrorAxis mirror = velmora::MirrorAxis::kNone;
  bool negative = false;
  std::string width;    // --width MM as given ("12.5"); empty: not given
  std::string height;   // --height MM
  int widthPixels = 0;  // Round(MM x scale), 1..kMaxPictureSide; 0: not given
  int heightPixels = 0;
  velmora::DitherMethod dither = velmora::DitherMethod::kNone;
  velmora::ToneSource tone = velmora::ToneSource::kBlue;
  int brightness = velmora::kBrightnessRange.start;  // the tone adjustment (picture_steps.h)
  int contrast = velmora::kContrastRange.start;
  int gammaHundredths = velmora::kGammaHundredths.start;  // --gamma 1.8 -> 180

  // The G-code dialect (gcode_dialect.h): --dialect, and the GRBL dialect's
  // settings, which need --dialect grbl.
  velmora::GcodeDialect dialect;

  // --send DEVICE: the program also goes to the GRBL machine on that serial
  // port (cli_machine.h), at --baud; OUTPUT may then be left out. The
  // machine commands' options (cli_machine_line.h) set the rest.
  MachinePort machine;

  // material-test's grid (cli_material_test.h); its machine's settings are
  // dialect.grbl's.
  velmora::MaterialTestGrid materialTest;
};

enum class CliAction { kRun, kHelp, kVersion };

struct CommandLine {
  CliAction action = CliAction::kRun;
  CliOptions options;
};

// A command line that cannot run; what() is one line naming the option and
// what it accepts: "--scale must be an integer from 1 to 100, got \"0\"".
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. With --send, OUTPUT may be
// left out, and may not be standard output (the machine's result goes there). --help and --version end the
// parse where they stand (an error before them still counts). Throws
// UsageError for an unknown option, a missing or malformed value, a value out
// of range, a missing or extra operand, and outputs that name the picture or
// each other: the same existing file (device and inode, links followed;
// standard output's file for "-"), or the same place by name. With --width or
// --height, scale defaults to kSizedScale and the pixel sizes are set; a size
// that gives 0 or over kMaxPictureSide pixels is refused:
// "--width must give 1 to 4000 pixels at 10 pixels per mm (more than 0.05 and
// at most 400.05 mm), got \"500\"" (MillimetreRangeText).
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text of --help, ending with a newline.
std::string HelpText();

// `text` as one printable line, for messages: a backslash becomes \\, a
// newline \n, a tab \t, a carriage return \r, any other control character
// (C1 controls included) and every byte that is not part of valid UTF-8 \xNN
// in lower case: the name "pic", byte 0xFF, ".jpg" is shown as pic\xff.jpg.
std::string Printable(std::string_view text);

}  // namespace velmora_cli
