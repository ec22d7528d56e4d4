#include "setting_tables.h"

#include <cmath>
#include <string>

#include "number_text.h"

namespace velmora {

namespace {

// A decimal text split for comparison: its sign and its digits without the
// whole part's leading zeros or the fraction's trailing ones ("-007.50" ->
// negative, "7", "5"; "0.0" -> "", "", not negative: zero has no sign).
struct Digits {
  bool negative;
  std::string_view whole;
  std::string_view fraction;
};

Digits DigitsOf(std::string_view text) {
  Digits d{};
  if (!text.empty() && text[0] == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  d.whole = text.substr(0, point);
  d.fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  while (!d.whole.empty() && d.whole.front() == '0') d.whole.remove_prefix(1);
  while (!d.fraction.empty() && d.fraction.back() == '0') d.fraction.remove_suffix(1);
  if (d.whole.empty() && d.fraction.empty()) d.negative = false;
  return d;
}

// -1, 0 or 1 as the magnitude of `a` is below, equal to or above that of `b`.
int CompareMagnitudes(const Digits& a, const Digits& b) {
  if (a.whole.size() != b.whole.size()) return a.whole.size() < b.whole.size() ? -1 : 1;
  if (const int c = a.whole.compare(b.whole)) return c < 0 ? -1 : 1;
  if (const int c = a.fraction.compare(b.fraction)) return c < 0 ? -1 : 1;
  return 0;
}

// -1, 0 or 1 as `a` is below, equal to or above `b`.
int Compare(const Digits& a, const Digits& b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  const int magnitude = CompareMagnitudes(a, b);
  return a.negative ? -magnitude : magnitude;
}

// `bound` as its shortest decimal text, with its sign: -10000 -> "-10000".
std::string BoundText(double bound) { return bound < 0 ? "-" + DecimalNumberText(-bound) : DecimalNumberText(bound); }

}  // namespace

double SettingValue(const GrblSettings& settings, const GrblNumberSetting& setting) {
  if (setting.integer) return settings.*setting.integer;
  if (setting.real) return settings.*setting.real;
  return settings.*setting.pair.*setting.axis;
}

void SetSetting(GrblSettings& settings, const GrblNumberSetting& setting, double value) {
  if (setting.integer)
    settings.*setting.integer = static_cast<int>(std::lround(value));
  else if (setting.real)
    settings.*setting.real = value;
  else
    settings.*setting.pair.*setting.axis = value;
}

bool TypedInRange(std::string_view typed, double minimum, double maximum) {
  const std::string low = BoundText(minimum);
  const std::string high = BoundText(maximum);
  const Digits value = DigitsOf(typed);
  return Compare(value, DigitsOf(low)) >= 0 && Compare(value, DigitsOf(high)) <= 0;
}

std::optional<double> TypedSetting(const GrblNumberSetting& setting, std::string_view typed) {
  if (setting.whole) {
    const std::optional<std::int32_t> n = IntegerNumber(typed);
    if (!n || *n < setting.range.minimum || *n > setting.range.maximum) return std::nullopt;
    return *n;
  }
  const std::optional<double> value = DecimalNumber(typed);
  if (!value || !TypedInRange(typed, setting.range.minimum, setting.range.maximum)) return std::nullopt;
  return value;
}

}  // namespace velmora
