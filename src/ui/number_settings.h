// The process-wide number settings (DecimalSeparator) taken from the
// user's locale: at program start, and again whenever the locale changes.
#pragma once

#include <QLocale>
#include <string>

namespace velmora {

// The locale's decimal separator when it is exactly one character, else ".".
std::string SeparatorOf(const QLocale& locale);

// Sets the separator from the default locale (the system's unless the
// program chose another).
void ReadNumberSettings();

}  // namespace velmora
