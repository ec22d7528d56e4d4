// Number texts: how every number shown in the window or written into the
// G-code becomes text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "numeric.h"

namespace velmora {

// Shortest decimal form: "-" for negatives, no plus sign, no grouping.
// IntegerText(-2147483648) == "-2147483648".
std::string IntegerText(std::int32_t value);
std::string IntegerText(std::int64_t value);

// General real text of v with `precision` significant digits (clamped to 2..18)
// and exponent width `exponent_digits`, using `separator` as decimal separator.
//   RealText(12.5, 8, 4, ".")      -> "12.5"
//   RealText(1000000, 6, 2, ".")   -> "1E06"
//   RealText(1.5e-7f, 8, 4, ".")   -> "1.5000001E-0007"
// Never fails; the text is at most 26 characters plus separator bytes.
std::string RealText(Real v, int precision, int exponent_digits, const std::string& separator);

// Numbers typed by a user (options, dialogs, remembered settings), read
// without the C library's locale.
// A whole number: digits with an optional sign, nothing else: "12", "-5",
// "+7"; not "1.5", " 3", "", nor one beyond int32.
std::optional<std::int32_t> IntegerNumber(std::string_view text);
// Digits, optionally a "." and more digits: "3000", "2.5", "0"; not ".5",
// "5.", "1e3", "+2", "-1", " 3". The nearest double.
std::optional<double> DecimalNumber(std::string_view text);
// The shortest text of a finite, non-negative `value` in DecimalNumber's form
// that reads back as the same double: 3000 -> "3000", 2.5 -> "2.5".
std::string DecimalNumberText(double value);

}  // namespace velmora
