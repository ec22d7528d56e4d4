// SoftReal: the x87 extended format and its arithmetic in portable C++, for
// processors whose long double is something else (ARM: a 128-bit quad; some
// others: a double). numeric.h makes it Real where the build asks for it.
//
// The format. A value is a sign, a 15-bit biased exponent b and a 64-bit
// significand m whose top bit (the integer bit) is written out:
//   0 < b < 32767:  (-1)^s x m x 2^(b - 16383 - 63), m >= 2^63   (normal)
//   b = 0:          (-1)^s x m x 2^(1 - 16383 - 63), m < 2^63    (zero, denormal)
//   b = 32767:      m = 2^63 an infinity; any other m a NaN.
// The largest finite value is (2^64 - 1) x 2^(16383 - 63) ~ 1.19e4932, the
// smallest normal 2^-16382 ~ 3.36e-4932, the smallest denormal 2^-16445.
//
// The rounding. Every operation computes its exact result and rounds it once
// to the nearest value of the format; an exact tie goes to the even
// significand (last bit 0). A result too small for a normal significand is
// rounded to the denormal grid (gradual underflow); one beyond the largest
// finite value becomes an infinity. This is what the x87 unit does with its
// default control word (64-bit precision, round to nearest), so a SoftReal
// and an x86-64 long double hold the same bits after the same operations.
//
// Worked examples (a unit is the last place of the 64-bit significand):
//   a + b   1 + 2^-64: half a unit above 1, a tie; 1 (significand
//           0x8000000000000000) is even -> 1. 1 + 3 x 2^-65: 0.75 of a unit,
//           above half -> 1 + 2^-63. x + (-x) = +0.
//   a - b   1 - 2^-65: halfway between 1 - 2^-64 (0xFFFFFFFFFFFFFFFF, odd)
//           and 1 (even) -> 1. (1 + 2^-63) - 1 = 2^-63, exact.
//   a x b   (2^64 - 1)^2 = 0xFFFFFFFFFFFFFFFE'0000000000000001: the low half
//           is below half a unit -> 0xFFFFFFFFFFFFFFFE x 2^64.
//           2^-16382 x 0.5 = 2^-16383, a denormal (m = 2^62, b = 0), exact.
//   a / b   1 / 3 = 0xAAAAAAAAAAAAAAAA|AAAA... x 2^-65: the rest is 2/3 of
//           a unit, above half -> 0xAAAAAAAAAAAAAAAB x 2^-65.
//           255 / 6 = 42.5 exactly. x / 0 is an infinity of the sign of x,
//           0 / 0 a NaN.
//   compare NaN is unordered (every comparison false but !=); -0 == +0.
//   from an integer: exact up to 64 bits (INT64_MIN -> -2^63).
//   from float or double: exact (both fit; their denormals become normals).
//   to float / double: rounded to 24 / 53 bits, nearest, ties to even, with
//           their denormals and infinities: 1 + 2^-24 -> 1.0f (a tie, even),
//           1 + 3 x 2^-24 -> 1 + 2^-22 (a tie, even).
//   nearbyint / floor / ceil / trunc: an integer value by the rounding
//           named: nearbyint(2.5) = 2, nearbyint(-0.5) = -0, floor(-0.5) = -1.
//   ldexp(x, n) = x x 2^n, rounded only where the result is a denormal;
//   frexp(x, &e) = x / 2^e in [0.5, 1).
// NaNs behave as the x87's for the program's needs: an invalid operation
// (0 / 0, inf - inf, 0 x inf) gives a NaN, a NaN operand gives a NaN; their
// sign and payload are not the x87's and nothing may depend on them.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <limits>

namespace velmora {

class SoftReal {
 public:
  constexpr SoftReal() = default;
  // Exact: every integer of up to 64 bits, every float and double.
  template <std::integral Integer>
  SoftReal(Integer value) {  // NOLINT: converts implicitly, as long double does
    if constexpr (std::is_signed_v<Integer>) {
      const bool negative = value < 0;
      const std::uint64_t magnitude =
          negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
      *this = FromInteger(negative, magnitude);
    } else {
      *this = FromInteger(false, static_cast<std::uint64_t>(value));
    }
  }
  SoftReal(float value);   // NOLINT
  SoftReal(double value);  // NOLINT
  // The nearest SoftReal to this compiler's long double: a bit copy where it
  // is the x87 format, rounded where it is wider. For long double literals
  // (1.0L / 3.0L, 1e4000L) in tests and tables.
  SoftReal(long double value);  // NOLINT

  // The value in its raw form: sign and biased exponent (16 bits, sign on
  // top), significand. Any bits make a SoftReal; the arithmetic expects the
  // encodings the operations produce (no unnormals or pseudo-denormals).
  static constexpr SoftReal FromBits(std::uint16_t sign_exponent, std::uint64_t significand) {
    SoftReal r;
    r.sign_exponent_ = sign_exponent;
    r.significand_ = significand;
    return r;
  }
  constexpr std::uint16_t SignExponent() const { return sign_exponent_; }
  constexpr std::uint64_t Significand() const { return significand_; }

  // Rounded to nearest, ties to even; beyond the range an infinity.
  explicit operator float() const;
  explicit operator double() const;
  // Exact where long double is the x87 format or a quad (which holds every
  // SoftReal), rounded where it is a double. For the C++ library's long
  // double functions (std::to_chars) in tests.
  explicit operator long double() const;
  // Toward zero, as a cast of a long double; the value must fit.
  explicit operator std::int64_t() const;
  explicit operator std::uint64_t() const;

  friend SoftReal operator+(const SoftReal& a, const SoftReal& b);
  friend SoftReal operator-(const SoftReal& a, const SoftReal& b);
  friend SoftReal operator*(const SoftReal& a, const SoftReal& b);
  friend SoftReal operator/(const SoftReal& a, const SoftReal& b);
  friend SoftReal operator-(const SoftReal& a) { return FromBits(a.sign_exponent_ ^ 0x8000, a.significand_); }
  friend SoftReal operator+(const SoftReal& a) { return a; }
  SoftReal& operator+=(const SoftReal& b) { return *this = *this + b; }
  SoftReal& operator-=(const SoftReal& b) { return *this = *this - b; }
  SoftReal& operator*=(const SoftReal& b) { return *this = *this * b; }
  SoftReal& operator/=(const SoftReal& b) { return *this = *this / b; }

  friend bool operator==(const SoftReal& a, const SoftReal& b);
  friend std::partial_ordering operator<=>(const SoftReal& a, const SoftReal& b);

  // The <cmath> functions the program uses, under their names, so that code
  // reads the same with either Real.
  friend bool isnan(const SoftReal& x) { return x.Exponent() == 0x7FFF && x.significand_ != kIntegerBit; }
  friend bool isinf(const SoftReal& x) { return x.Exponent() == 0x7FFF && x.significand_ == kIntegerBit; }
  friend bool isfinite(const SoftReal& x) { return x.Exponent() != 0x7FFF; }
  friend bool signbit(const SoftReal& x) { return (x.sign_exponent_ & 0x8000) != 0; }
  friend SoftReal fabs(const SoftReal& x) { return FromBits(x.sign_exponent_ & 0x7FFF, x.significand_); }
  friend SoftReal ldexp(const SoftReal& x, int n);
  friend SoftReal frexp(const SoftReal& x, int* exponent);
  friend SoftReal nearbyint(const SoftReal& x);
  friend SoftReal floor(const SoftReal& x);
  friend SoftReal ceil(const SoftReal& x);
  friend SoftReal trunc(const SoftReal& x);

 private:
  static constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
  static SoftReal FromInteger(bool negative, std::uint64_t magnitude);
  constexpr int Exponent() const { return sign_exponent_ & 0x7FFF; }

  std::uint64_t significand_ = 0;
  std::uint16_t sign_exponent_ = 0;
};

}  // namespace velmora

template <>
class std::numeric_limits<velmora::SoftReal> {
  using R = velmora::SoftReal;

 public:
  static constexpr bool is_specialized = true;
  static constexpr bool is_signed = true;
  static constexpr bool is_integer = false;
  static constexpr bool is_exact = false;
  static constexpr bool has_infinity = true;
  static constexpr bool has_quiet_NaN = true;
  static constexpr bool has_signaling_NaN = true;
  static constexpr bool is_iec559 = true;
  static constexpr bool is_bounded = true;
  static constexpr std::float_round_style round_style = std::round_to_nearest;
  static constexpr int radix = 2;
  static constexpr int digits = 64;
  static constexpr int digits10 = 18;
  static constexpr int max_digits10 = 21;
  static constexpr int min_exponent = -16381;
  static constexpr int max_exponent = 16384;
  static constexpr R min() noexcept { return R::FromBits(0x0001, std::uint64_t{1} << 63); }
  static constexpr R max() noexcept { return R::FromBits(0x7FFE, ~std::uint64_t{0}); }
  static constexpr R lowest() noexcept { return R::FromBits(0xFFFE, ~std::uint64_t{0}); }
  static constexpr R epsilon() noexcept { return R::FromBits(16383 - 63, std::uint64_t{1} << 63); }
  static constexpr R denorm_min() noexcept { return R::FromBits(0, 1); }
  static constexpr R infinity() noexcept { return R::FromBits(0x7FFF, std::uint64_t{1} << 63); }
  static constexpr R quiet_NaN() noexcept { return R::FromBits(0x7FFF, std::uint64_t{3} << 62); }
  static constexpr R signaling_NaN() noexcept { return R::FromBits(0x7FFF, (std::uint64_t{1} << 63) | 1); }
};
