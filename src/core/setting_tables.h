// One table per family of settings, each row the one home of a setting's
// name, velmora-cli option word, dialog label, range, default and unit (the
// numbers themselves are design.h's): velmora-cli's option parser, the "GRBL
// settings..." dialog, the machine panel and the tests of the manual read
// them. A number typed on either face is checked once, by TypedSetting: its
// digits as typed against the range, so that "100000.0000000000001" is over
// 100000 on both faces although it is 100000 as a double.
#pragma once

#include <optional>
#include <string_view>

#include "design.h"
#include "gcode_dialect.h"

namespace velmora {

// A number of the GRBL dialect's settings (GrblSettings). Whole ones live in
// an int field; the others in a double field, or one axis of a pair.
struct GrblNumberSetting {
  const char* key;     // the dialog field's object name and the remembered key: "feed"
  const char* word;    // velmora-cli's option, "--" + word (a pair's Y row shares its X row's); null: none
  const char* label;   // the dialog's name for it in a problem text: "Feed (mm/min)"
  const char* title;   // the dialog row's title, with its shortcut: "&Feed:"; null for a pair's Y
  const char* unit;    // beside the dialog's field: "mm/min"
  SettingRange range;  // minimum, maximum, default
  bool whole;          // typed as a whole number
  int GrblSettings::*integer = nullptr;
  double GrblSettings::*real = nullptr;
  AxisPair GrblSettings::*pair = nullptr;
  double AxisPair::*axis = nullptr;
};

constexpr SettingRange AsSetting(const SliderRange& range) {
  return {static_cast<double>(range.minimum), static_cast<double>(range.maximum), static_cast<double>(range.start)};
}

// In the dialog's order.
inline constexpr GrblNumberSetting kGrblNumberSettings[] = {
    {"sMax", "s-max", "S of full power", "&S of full power ($30):", "", AsSetting(kGrblSMax), true,
     &GrblSettings::sMax},
    {"blankPower", "blank-power", "Blank power", "&Blank power:", "and weaker: not burned", AsSetting(kGrblBlankPower),
     true, &GrblSettings::blankPower},
    {"feed", "feed", "Feed (mm/min)", "&Feed:", "mm/min", kGrblFeed, false, nullptr, &GrblSettings::feed},
    {"overscan", "overscan", "Overscan (mm)", "O&verscan:", "mm at each row end", kGrblOverscan, false, nullptr,
     &GrblSettings::overscan},
    {"maxRateX", "max-rate", "Top speed of X (mm/min)", "&Top speed ($110, $111):", "mm/min", kGrblMaxRate, false,
     nullptr, nullptr, &GrblSettings::maxRate, &AxisPair::x},
    {"maxRateY", "max-rate", "Top speed of Y (mm/min)", nullptr, "mm/min", kGrblMaxRate, false, nullptr, nullptr,
     &GrblSettings::maxRate, &AxisPair::y},
    {"accelerationX", "acceleration", "Acceleration of X (mm/s²)", "&Acceleration ($120, $121):", "mm/s²",
     kGrblAcceleration, false, nullptr, nullptr, &GrblSettings::acceleration, &AxisPair::x},
    {"accelerationY", "acceleration", "Acceleration of Y (mm/s²)", nullptr, "mm/s²", kGrblAcceleration, false, nullptr,
     nullptr, &GrblSettings::acceleration, &AxisPair::y},
    {"passes", "passes", "Passes", "&Passes:", "times over the whole raster", AsSetting(kGrblPasses), true,
     &GrblSettings::passes},
    // The machine's working area (the window draws the job on it; no option:
    // velmora-cli's programs don't depend on it) and the place by decimal
    // millimetres (--place sets decimalPlace too).
    {"travelX", nullptr, "Travel of X (mm)", "T&ravel ($130, $131):", "mm", kGrblTravel, false, nullptr, nullptr,
     &GrblSettings::travel, &AxisPair::x},
    {"travelY", nullptr, "Travel of Y (mm)", nullptr, "mm", kGrblTravel, false, nullptr, nullptr, &GrblSettings::travel,
     &AxisPair::y},
    {"placeX", "place", "Place X (mm)", "Place (&mm):", "mm, with the check box below", kGrblPlace, false, nullptr,
     nullptr, &GrblSettings::place, &AxisPair::x},
    {"placeY", "place", "Place Y (mm)", nullptr, "mm, with the check box below", kGrblPlace, false, nullptr, nullptr,
     &GrblSettings::place, &AxisPair::y},
};

// A yes/no setting of the GRBL dialect: off by default.
struct GrblFlagSetting {
  const char* key;   // the dialog's check box and the remembered key: "oneWay"
  const char* word;  // velmora-cli's option: "one-way"; null: none (--place sets decimalPlace)
  const char* text;  // the check box's text, with its shortcut
  bool GrblSettings::*field;
};

inline constexpr GrblFlagSetting kGrblFlagSettings[] = {
    {"constantPower", "constant-power", "&Constant power: M3 instead of M4 (dynamic power)",
     &GrblSettings::constantPower},
    {"oneWay", "one-way", "Every row left to right (&one way, not serpentine)", &GrblSettings::oneWay},
    {"yDown", "y-down", "Y grows toward the user (the picture's top row at the smallest &Y)", &GrblSettings::yDown},
    {"airAssist", "air", "A&ir assist: M8 (air on) at the start, M9 (air off) at the end", &GrblSettings::airAssist},
    {"decimalPlace", nullptr, "Place the picture by &decimal millimetres instead of the X and Y sliders",
     &GrblSettings::decimalPlace},
};

// The row of kGrblNumberSettings with `key`; null when there is none.
constexpr const GrblNumberSetting* GrblNumberSettingOf(std::string_view key) {
  for (const GrblNumberSetting& setting : kGrblNumberSettings)
    if (key == setting.key) return &setting;
  return nullptr;
}

// The link to a machine: its serial port's speed (the machine panel,
// velmora-cli's --baud of --send and of the machine commands).
struct LinkSetting {
  const char* word;  // velmora-cli's option: "baud"
  SliderRange range;
};
inline constexpr LinkSetting kLinkBaud{"baud", kBaudRange};
// The speeds the machine panel offers (any of kLinkBaud's range may be typed).
inline constexpr int kCommonBauds[] = {9600, 19200, 38400, 57600, 115200, 230400, 250000, 460800, 921600};

// The value of `setting` in `settings`, and `settings` with it set to `value`
// (rounded to an int for a whole one).
double SettingValue(const GrblSettings& settings, const GrblNumberSetting& setting);
void SetSetting(GrblSettings& settings, const GrblNumberSetting& setting, double value);

// `typed` as a value of `setting` when it is one of its range; else nothing.
// A whole setting takes IntegerNumber's form ("12", "+7"), the others
// DecimalNumber's ("3000", "2.5"; not ".5", "1e3", "-1"), both compared with
// the range as written, not as rounded to a double: "100000.0000000000001" and
// "0.99999999999999999999" are outside 1..100000.
std::optional<double> TypedSetting(const GrblNumberSetting& setting, std::string_view typed);

// Whether the number `typed` (digits with an optional "." and more digits, an
// optional "-" before them) is from `minimum` to `maximum` exactly as typed,
// each bound taken as its shortest decimal text (0.01 as "0.01").
// ("100.000000000000001", 0, 100) -> false; ("-0", 0, 1) -> true.
bool TypedInRange(std::string_view typed, double minimum, double maximum);

}  // namespace velmora
