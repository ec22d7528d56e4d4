// C-library locales for the tests that run number texts and velmora-cli under
// them: built into the build folder by the make_locales test
// (tests/make_locales.sh), found through LOCPATH.
#pragma once

#include <clocale>
#include <cstdlib>
#include <string>

namespace velmora::test {

struct TestLocale {
  const char* name;
  const char* decimal_point;  // as localeconv() gives it
};

// A one-byte comma, and a two-byte point (U+066B ARABIC DECIMAL SEPARATOR).
inline constexpr TestLocale kTestLocales[] = {{"de_DE.UTF-8", ","}, {"ps_AF.UTF-8", "\xD9\xAB"}};

inline const char* LocaleDir() { return VELMORA_LOCALE_DIR; }

// Makes `locale` this process's C-library locale. Returns "" when done, else
// why not (the locale is then "C").
inline std::string SwitchCLocale(const TestLocale& locale) {
  setenv("LOCPATH", LocaleDir(), 1);
  if (!std::setlocale(LC_ALL, locale.name)) {
    std::setlocale(LC_ALL, "C");
    return std::string("locale ") + locale.name + " not found in " + LocaleDir() +
           ": localedef is missing or failed there (see the output of the test make_locales)";
  }
  const std::string point = std::localeconv()->decimal_point;
  if (point == locale.decimal_point) return "";
  std::setlocale(LC_ALL, "C");
  return std::string("locale ") + locale.name + " has the decimal point \"" + point + "\", not \"" +
         locale.decimal_point + "\"";
}

}  // namespace velmora::test
