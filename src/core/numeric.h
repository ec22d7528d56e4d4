// Numeric rules shared by every calculation of the converter.
//
// Real expressions are evaluated with a 64-bit significand (x87 extended
// precision). Results that would be an infinity or a NaN raise Error instead,
// with the messages below. Integers are 32-bit and wrap.
//
// Real is the x87's own long double on x86-64, and SoftReal (soft_real.h),
// the same arithmetic in software, where the build defines
// VELMORA_SOFT_REAL=1 (CMake option VELMORA_SOFT_REAL; the only choice on
// other processors). Both give the same bits, so the same G-code.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#if VELMORA_SOFT_REAL
#include "soft_real.h"
#else
static_assert(std::numeric_limits<long double>::digits == 64,
              "Velmora needs long double with a 64-bit significand (x87 extended precision) "
              "or the software Real: configure with -DVELMORA_SOFT_REAL=ON");
#endif

namespace velmora {

#if VELMORA_SOFT_REAL
using Real = SoftReal;
#else
using Real = long double;
#endif
// The <cmath> functions on Real, called unqualified (isnan(v), frexp(v, &e)):
// these for long double, SoftReal's own for it.
using std::ceil;
using std::fabs;
using std::floor;
using std::frexp;
using std::isfinite;
using std::isinf;
using std::isnan;
using std::ldexp;
using std::nearbyint;
using std::signbit;
using std::trunc;

// The one error type of the program. The message is shown to the user as is.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kDivisionByZero = "Floating point division by zero";
inline constexpr const char* kInvalidOperation = "Invalid floating point operation";
inline constexpr const char* kOverflow = "Floating point overflow";
// Raised wherever an allocation fails (std::bad_alloc turned into Error).
inline constexpr const char* kOutOfMemory = "Out of memory";

// A system's description of a failure as the messages quote it, without its
// trailing blanks and full stops: "Unable to read image data. " -> "Unable to read image data".
std::string TrimDescription(std::string text);

// The system's text for an error number, untranslated whatever LC_MESSAGES
// says, so that a message stays in one language, and without a final full
// stop: ENOSPC -> "No space left on device"; an unknown number ->
// "Unknown error 4242".
std::string SystemReason(int error);

// How many characters of a value a message quotes at most.
inline constexpr std::size_t kQuotedCharacters = 60;

// `text` in double quotes, for a message that echoes a value: a text of more
// than kQuotedCharacters characters (UTF-8 sequences count as one, at most 4
// bytes each) is cut to that many, "..." marking the cut:
// "--scale must be ..., got \"1234567890...\"".
std::string QuotedValue(std::string_view text);

// a / b. Throws kDivisionByZero for x / 0 with x != 0, kInvalidOperation for 0 / 0
// (or any NaN operand), kOverflow when the quotient leaves the extended range.
Real Divide(Real a, Real b);

// Returns v unchanged; throws kOverflow for an infinity and kInvalidOperation for a NaN.
Real Checked(Real v);

// Stores v into a float32: nearest, ties to even. Throws kOverflow when the
// rounded value does not fit a float32, kInvalidOperation for NaN.
float StoreSingle(Real v);

// Round to nearest integer, ties to even: Round(2.5) = 2, Round(-0.5) = 0.
// Throws kInvalidOperation when v lies outside the int64 range or is NaN.
std::int64_t Round(Real v);

// The low 32 bits of Round(v), where the result is used as an int32.
inline std::int32_t RoundInt32(Real v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(Round(v))); }

// 32-bit two's-complement arithmetic that wraps instead of overflowing.
inline std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t WrapSub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
inline std::int32_t WrapMul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

}  // namespace velmora
