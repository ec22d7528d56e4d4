/*
 * Keeps the decimal separator in a function-local static, made on first use as ".", and sets it
 * from a locale's decimal point.
 */
#include "number_settings.h"

#include <utility>

namespace velmora {

namespace {
std::string& SeparatorSetting() {
  static std::string separator = ".";
  return separator;
}
}  // namespace

const std::string& DecimalSeparator() { return SeparatorSetting(); }
void SetDecimalSeparator(std::string separator) { SeparatorSetting() = std::move(separator); }

std::string SeparatorOf(const QLocale& locale) {
  const QString point = locale.decimalPoint();
  // A point of more than one code point falls back to "."; one code point may still be several
  // UTF-8 bytes.
  if (point.toUcs4().size() != 1) return ".";
  return point.toStdString();
}

void ReadNumberSettings() { SetDecimalSeparator(SeparatorOf(QLocale())); }

}  // namespace velmora
