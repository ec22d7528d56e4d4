// The window's number settings: the decimal separator of the texts it shows
// that the user's locale decides (the engraving-area label). Process-wide,
// on the user-interface thread only. It is "." until read from the locale
// (at program start, and again whenever the locale changes), and "." again
// from each "Create Gcode" on (the window sets it when the session starts
// writing). The G-code and the status texts never use it.
#pragma once

#include <QLocale>
#include <string>

namespace velmora {

// The locale's decimal separator when it is exactly one character, else ".".
std::string SeparatorOf(const QLocale& locale);

// Sets the separator from the default locale (the system's unless the
// program chose another).
void ReadNumberSettings();

// The separator as it stands, and setting it. A separator is one character
// (possibly several UTF-8 bytes).
const std::string& DecimalSeparator();
void SetDecimalSeparator(std::string separator);

}  // namespace velmora
