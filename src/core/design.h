// The numbers of the design, each in one place: the window builds its
// controls from them, the session keeps its sliders in their ranges, and the
// command line takes its option ranges and help text from them. The families
// of settings (the GRBL dialect's, the link's) are tables of rows over these
// numbers, with their names, option words and labels: setting_tables.h.
#pragma once

#include <cstdint>

namespace velmora {

// A slider: its range and the position it has when the window is created.
struct SliderRange {
  int minimum;
  int maximum;
  int start;
};

inline constexpr SliderRange kScaleSlider{1, 100, 1};         // ScrollBar1, pixels per millimetre
inline constexpr SliderRange kOffsetSlider{-100, 100, 0};     // ScrollBar2 (X) and ScrollBar3 (Y), millimetres
inline constexpr SliderRange kMinWhiteSlider{0, 100, 0};      // ScrollBar4, lower power limit
inline constexpr SliderRange kMaxBlackSlider{150, 255, 255};  // ScrollBar5, upper power limit

// Pictures larger than this on either side are refused by "Create Gcode",
// with kImageTooBig in a plain message box.
inline constexpr std::int32_t kMaxPictureSide = 4000;
inline constexpr const char* kImageTooBig = "Image too big; please use a smaller image.";

// velmora-cli resamples no picture file over this many pixels: a 64 x 64 mm
// job at the finest scale, 100 pixels per millimetre, needs 41 million.
inline constexpr std::int64_t kMaxResampledSourcePixels = 120'000'000;

// The scale (pixels per millimetre) that a size in millimetres is first
// offered at: velmora-cli's --width and --height without --scale, the
// window's "Size in mm..." dialog.
inline constexpr int kSizedScale = 10;

// The working area is kWorkingAreaMM square; its preview has
// kPreviewPixelsPerMM pixels per millimetre.
inline constexpr int kWorkingAreaMM = 60;
inline constexpr int kPreviewPixelsPerMM = 3;
// The pixels per millimetre that velmora-cli's --preview-scale may ask of the
// preview instead (the window's is always kPreviewPixelsPerMM).
inline constexpr SliderRange kPreviewScale{1, 100, kPreviewPixelsPerMM};
// A preview at another scale has at most as many pixels as the largest one at
// kPreviewPixelsPerMM: 4000 x 4000 pixels at 1 pixel per mm.
inline constexpr std::int64_t kMaxScaledPreviewPixels =
    std::int64_t{kMaxPictureSide} * kPreviewPixelsPerMM * kMaxPictureSide * kPreviewPixelsPerMM;

// Design sizes: the footprint Panel2 (and so the first preview bitmap) and
// the picture control Image2 that shows the preview bitmap.
inline constexpr int kFootprintStartWidth = 89;
inline constexpr int kFootprintStartHeight = 41;
inline constexpr int kPreviewControlStartSize = 105;

// The levels graph: tone value v is drawn in column kGraphFirstColumn + v.
inline constexpr int kGraphWidth = 300;
inline constexpr int kGraphHeight = 61;
inline constexpr int kGraphFirstColumn = 22;

// The levels points: black and white at the start, and what clicks on the
// graph can pick (the column of tone value 128 picks nothing).
inline constexpr std::int32_t kStartBlack = 0;
inline constexpr std::int32_t kStartWhite = 255;
inline constexpr std::int32_t kMiddleTone = 128;
inline constexpr std::int32_t kLowestPickedBlack = kStartBlack + 1;   // 1
inline constexpr std::int32_t kHighestPickedBlack = kMiddleTone - 1;  // 127
inline constexpr std::int32_t kLowestPickedWhite = kMiddleTone + 1;   // 129
inline constexpr std::int32_t kHighestPickedWhite = kStartWhite - 1;  // 254

// The tone adjustments (picture_steps.h): range and the value that changes
// nothing. Gamma is counted in hundredths: 20..500 is 0.2..5.
inline constexpr SliderRange kBrightnessRange{-100, 100, 0};
inline constexpr SliderRange kContrastRange{-100, 100, 0};
inline constexpr SliderRange kGammaHundredths{20, 500, 100};

// The GRBL laser dialect's settings (gcode_dialect.h): range and default; the
// table of them is kGrblNumberSettings (setting_tables.h).
struct SettingRange {
  double minimum;
  double maximum;
  double start;
};
inline constexpr SliderRange kGrblSMax{1, 100000, 1000};           // S of full power, as GRBL's $30
inline constexpr SliderRange kGrblBlankPower{0, 255, 1};           // powers up to this are not burned
inline constexpr SettingRange kGrblFeed{1, 100000, 3000};          // burning speed, mm/min
inline constexpr SettingRange kGrblOverscan{0, 100, 3};            // run-up at each row end, mm
inline constexpr SettingRange kGrblMaxRate{1, 1000000, 6000};      // per axis, mm/min ($110, $111)
inline constexpr SettingRange kGrblAcceleration{1, 100000, 1000};  // per axis, mm/s^2 ($120, $121)
inline constexpr SliderRange kGrblPasses{1, 100, 1};               // the whole raster, burned this many times
inline constexpr SettingRange kGrblJogFeed{1, 100000, 1000};       // jogs, mm/min
inline constexpr SettingRange kGrblJogDistance{-10000, 10000, 0};  // one jog on each axis, mm
// A GRBL machine's working area and the job's place on it, mm: the travel
// ($130, $131) the window draws until a machine reports its own (a common
// diode laser's 400 x 400 mm), and the place by decimal millimetres.
inline constexpr SettingRange kGrblTravel{1, 10000, 400};
inline constexpr SettingRange kGrblPlace{0, 10000, 0};
// The machine panel's jog steps, mm, and the one it starts with.
inline constexpr double kGrblJogSteps[] = {0.1, 1, 10};
inline constexpr int kGrblJogStepStart = 1;  // index: 1 mm
// The machine panel's low-power frame, S (capped at FramePowerCap($30)).
inline constexpr SettingRange kGrblFramePower{1, 100000, 10};
// The material test (material_test.h): a grid of squares, one per power
// (percent of S max, columns) and speed (mm/min, rows), each filled by lines
// kMaterialTestInterval mm apart, at most kMaterialTestMaxSteps on each side.
inline constexpr SliderRange kMaterialTestPower{1, 100, 10};      // percent of S max
inline constexpr SliderRange kMaterialTestSpeed{1, 100000, 500};  // mm/min
inline constexpr int kMaterialTestMaxSteps = 20;
inline constexpr SettingRange kMaterialTestCell{5, 50, 5};          // square side, mm
inline constexpr SettingRange kMaterialTestGap{0, 20, 1};           // between squares, mm
inline constexpr SettingRange kMaterialTestInterval{0.01, 1, 0.1};  // between fill lines, mm
// The labels' digits: strokes at a low power and a fixed speed, each digit
// kMaterialTestDigitWidth x kMaterialTestDigitHeight mm.
inline constexpr int kMaterialTestLabelPercent = 20;
inline constexpr double kMaterialTestLabelSpeed = 1000;
inline constexpr double kMaterialTestDigitWidth = 1.2;
inline constexpr double kMaterialTestDigitHeight = 2;
// The serial link's speed, baud: what a machine may be given, and GRBL's
// default (kLinkBaud, setting_tables.h).
inline constexpr SliderRange kBaudRange{1200, 4000000, 115200};
// What the time estimate takes from GRBL's defaults: the junction deviation
// ($11, mm) and the serial link (baud, 10 bits a byte).
inline constexpr double kGrblJunctionDeviation = 0.01;
inline constexpr int kGrblBaud = kBaudRange.start;
// GRBL 1.1 holds at most this many characters of a line (80 give error:11).
inline constexpr int kGrblLineLength = 79;

}  // namespace velmora
