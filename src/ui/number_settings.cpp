#include "number_settings.h"

#include "number_text.h"

namespace velmora {

std::string SeparatorOf(const QLocale& locale) {
  const QString point = locale.decimalPoint();
  if (point.toUcs4().size() != 1) return ".";
  return point.toStdString();
}

void ReadNumberSettings() { SetDecimalSeparator(SeparatorOf(QLocale())); }

}  // namespace velmora
