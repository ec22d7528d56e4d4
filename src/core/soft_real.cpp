#include "soft_real.h"

#include <bit>
#include <cstring>
#include <utility>

namespace velmora {

namespace {

__extension__ typedef unsigned __int128 U128;

constexpr int kBias = 16383;
constexpr int kMaxExponent = 0x7FFF;
constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

// A binary format's limits: significand bits (with the integer bit) and the
// exponent range of its normal numbers, unbiased.
struct Format {
  int bits;
  int min_exponent;
  int max_exponent;
};
constexpr Format kExtended{64, 1 - kBias, kBias};
constexpr Format kDouble{53, -1022, 1023};
constexpr Format kSingle{24, -126, 127};

// A finite non-zero value as significand x 2^exponent (the exponent of the
// significand's last bit).
struct Unpacked {
  bool negative;
  int exponent;
  std::uint64_t significand;
};

// A value rounded to a format: zero, infinity, or significand x 2^exponent
// with the significand below 2^bits (below 2^(bits-1) only at the format's
// least exponent: a denormal).
struct Rounded {
  bool infinite = false;
  std::uint64_t significand = 0;
  int exponent = 0;
};

int BitLength(U128 v) {
  const auto high = static_cast<std::uint64_t>(v >> 64);
  if (high != 0) return 128 - std::countl_zero(high);
  return 64 - std::countl_zero(static_cast<std::uint64_t>(v));
}

// (significand + sticky) x 2^exponent, where `sticky` stands for a non-zero
// amount below the significand's last bit, rounded to the nearest value of
// `format`, ties to even.
Rounded RoundTo(const Format& format, int exponent, U128 significand, bool sticky) {
  Rounded r;
  if (significand == 0) return r;                             // sticky alone never happens: callers keep a guard bit
  const int leading = exponent + BitLength(significand) - 1;  // exponent of the top bit
  if (leading > format.max_exponent) {
    r.infinite = true;
    return r;
  }
  // The exponent of the result's last bit: the normal grid, or the denormal one.
  const int last = (leading > format.min_exponent ? leading : format.min_exponent) - (format.bits - 1);
  const int shift = last - exponent;
  U128 kept;
  if (shift <= 0) {
    kept = significand << -shift;
  } else {
    bool half = false;
    bool below = sticky;
    if (shift > 128) {
      kept = 0;
      below = true;
    } else if (shift == 128) {
      kept = 0;
      half = (significand >> 127) != 0;
      below = below || (significand << 1) != 0;
    } else {
      kept = significand >> shift;
      const U128 dropped = significand & ((U128{1} << shift) - 1);
      const U128 halfway = U128{1} << (shift - 1);
      half = (dropped & halfway) != 0;
      below = below || (dropped & (halfway - 1)) != 0;
    }
    if (half && (below || (kept & 1) != 0)) ++kept;
  }
  int result_exponent = last;
  if (kept >> format.bits) {  // rounded up to the next power of two
    kept >>= 1;
    ++result_exponent;
  }
  if (kept != 0 && result_exponent + BitLength(kept) - 1 > format.max_exponent) {
    r.infinite = true;
    return r;
  }
  r.significand = static_cast<std::uint64_t>(kept);
  r.exponent = result_exponent;
  return r;
}

SoftReal Infinity(bool negative) { return SoftReal::FromBits(negative ? 0xFFFF : 0x7FFF, kTop); }
SoftReal Zero(bool negative) { return SoftReal::FromBits(negative ? 0x8000 : 0, 0); }
SoftReal NaN() { return std::numeric_limits<SoftReal>::quiet_NaN(); }

SoftReal Pack(bool negative, const Rounded& r) {
  const std::uint16_t sign = negative ? 0x8000 : 0;
  if (r.infinite) return Infinity(negative);
  if (r.significand == 0) return SoftReal::FromBits(sign, 0);
  if ((r.significand & kTop) == 0) return SoftReal::FromBits(sign, r.significand);  // denormal
  return SoftReal::FromBits(static_cast<std::uint16_t>(sign | (r.exponent + 63 + kBias)), r.significand);
}

SoftReal Make(bool negative, int exponent, U128 significand, bool sticky) {
  return Pack(negative, RoundTo(kExtended, exponent, significand, sticky));
}

bool Negative(const SoftReal& x) { return (x.SignExponent() & 0x8000) != 0; }
int BiasedExponent(const SoftReal& x) { return x.SignExponent() & 0x7FFF; }
bool IsZero(const SoftReal& x) { return BiasedExponent(x) == 0 && x.Significand() == 0; }

// A finite, non-zero x.
Unpacked Unpack(const SoftReal& x) {
  const int biased = BiasedExponent(x);
  return {Negative(x), (biased == 0 ? 1 : biased) - kBias - 63, x.Significand()};
}

// The same value with the significand's top bit set.
Unpacked Normalized(Unpacked u) {
  const int zeros = std::countl_zero(u.significand);
  u.significand <<= zeros;
  u.exponent -= zeros;
  return u;
}

SoftReal Add(const SoftReal& a, const SoftReal& b) {
  if (isnan(a) || isnan(b)) return NaN();
  if (isinf(a)) return isinf(b) && Negative(a) != Negative(b) ? NaN() : a;
  if (isinf(b)) return b;
  if (IsZero(a) && IsZero(b)) return Zero(Negative(a) && Negative(b));
  if (IsZero(a)) return b;
  if (IsZero(b)) return a;
  Unpacked x = Unpack(a);
  Unpacked y = Unpack(b);
  if (x.exponent < y.exponent || (x.exponent == y.exponent && x.significand < y.significand)) std::swap(x, y);
  // |x| >= |y|. 62 guard bits below x's last bit; y's bits shifted out
  // beyond them only mark the sum as inexact.
  const int distance = x.exponent - y.exponent;
  const U128 big = U128{x.significand} << 62;
  U128 small = U128{y.significand} << 62;
  bool sticky = false;
  if (distance >= 127) {
    small = 0;
    sticky = true;
  } else if (distance > 0) {
    sticky = (small & ((U128{1} << distance) - 1)) != 0;
    small >>= distance;
  }
  const int exponent = x.exponent - 62;
  if (x.negative == y.negative) return Make(x.negative, exponent, big + small, sticky);
  // big - (small + a part below the last bit) = (big - small - 1) + (the rest of that bit).
  const U128 difference = big - small - (sticky ? 1 : 0);
  if (difference == 0 && !sticky) return Zero(false);
  return Make(x.negative, exponent, difference, sticky);
}

}  // namespace

SoftReal SoftReal::FromInteger(bool negative, std::uint64_t magnitude) { return Make(negative, 0, magnitude, false); }

SoftReal::SoftReal(double value) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0x7FF) {
    // A NaN keeps its payload and becomes quiet, as on the x87.
    *this = fraction == 0 ? Infinity(negative)
                          : FromBits(negative ? 0xFFFF : 0x7FFF, kTop | (std::uint64_t{1} << 62) | (fraction << 11));
    return;
  }
  if (biased == 0) {
    *this = Make(negative, -1074, fraction, false);
    if (fraction == 0) *this = Zero(negative);
    return;
  }
  *this = Make(negative, biased - 1075, fraction | (std::uint64_t{1} << 52), false);
}

SoftReal::SoftReal(float value) : SoftReal(static_cast<double>(value)) {}

SoftReal::SoftReal(long double value) {
#if __LDBL_MANT_DIG__ == 64
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &value, sizeof value);
  std::memcpy(&significand_, bytes, 8);
  std::memcpy(&sign_exponent_, bytes + 8, 2);
#elif __LDBL_MANT_DIG__ == 113
  // IEEE quad: sign, the same 15-bit exponent, 112 fraction bits.
  U128 bits;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof value);
  const bool negative = (bits >> 127) != 0;
  const int biased = static_cast<int>((bits >> 112) & 0x7FFF);
  const U128 fraction = bits & ((U128{1} << 112) - 1);
  if (biased == 0x7FFF) {
    *this = fraction == 0 ? Infinity(negative)
                          : FromBits(negative ? 0xFFFF : 0x7FFF,
                                     kTop | (std::uint64_t{1} << 62) | static_cast<std::uint64_t>(fraction >> 49));
  } else if (biased == 0) {
    *this = fraction == 0 ? Zero(negative) : Make(negative, 1 - kBias - 112, fraction, false);
  } else {
    *this = Make(negative, biased - kBias - 112, fraction | (U128{1} << 112), false);
  }
#elif __LDBL_MANT_DIG__ == 53
  *this = SoftReal(static_cast<double>(value));
#else
#error "long double is neither the x87 format, a quad nor a double"
#endif
}

namespace {

// x rounded to a binary format of `format`, as IEEE bits: sign, biased
// exponent (`exponent_bits` wide), fraction.
std::uint64_t Narrow(const SoftReal& x, const Format& format, int exponent_bits) {
  const int fraction_bits = format.bits - 1;
  const std::uint64_t sign = Negative(x) ? std::uint64_t{1} << (fraction_bits + exponent_bits) : 0;
  const std::uint64_t all_ones = (std::uint64_t{1} << exponent_bits) - 1;
  const std::uint64_t infinity = sign | (all_ones << fraction_bits);
  if (isnan(x)) {
    const std::uint64_t quiet = std::uint64_t{1} << (fraction_bits - 1);
    return infinity | quiet | ((x.Significand() << 1) >> (64 - fraction_bits));
  }
  if (isinf(x)) return infinity;
  if (IsZero(x)) return sign;
  const Unpacked u = Unpack(x);
  const Rounded r = RoundTo(format, u.exponent, u.significand, false);
  if (r.infinite) return infinity;
  if (r.significand == 0) return sign;
  const std::uint64_t top = std::uint64_t{1} << fraction_bits;
  if ((r.significand & top) == 0) return sign | r.significand;  // denormal
  const auto biased = static_cast<std::uint64_t>(r.exponent + fraction_bits - format.min_exponent + 1);
  return sign | (biased << fraction_bits) | (r.significand & (top - 1));
}

// The integer value of finite x rounded toward zero, as a magnitude (the
// caller keeps it below 2^64).
std::uint64_t TruncatedMagnitude(const SoftReal& x) {
  if (IsZero(x)) return 0;
  const Unpacked u = Unpack(x);
  if (u.exponent >= 0) return u.exponent >= 64 ? 0 : u.significand << u.exponent;
  return u.exponent <= -64 ? 0 : u.significand >> -u.exponent;
}

}  // namespace

SoftReal::operator double() const { return std::bit_cast<double>(Narrow(*this, kDouble, 11)); }

SoftReal::operator float() const { return std::bit_cast<float>(static_cast<std::uint32_t>(Narrow(*this, kSingle, 8))); }

SoftReal::operator long double() const {
#if __LDBL_MANT_DIG__ == 64
  long double v = 0;
  unsigned char bytes[sizeof v] = {};
  std::memcpy(bytes, &significand_, 8);
  std::memcpy(bytes + 8, &sign_exponent_, 2);
  std::memcpy(&v, bytes, sizeof v);
  return v;
#elif __LDBL_MANT_DIG__ == 113
  const U128 sign = U128{Negative(*this) ? 1u : 0u} << 127;
  U128 bits;
  if (isnan(*this)) {
    bits = sign | (U128{0x7FFF} << 112) | (U128{1} << 111) | (U128{significand_ & (kTop - 1)} << 49);
  } else if (isinf(*this)) {
    bits = sign | (U128{0x7FFF} << 112);
  } else if (IsZero(*this)) {
    bits = sign;
  } else {
    // Every SoftReal is a normal quad but the smallest denormals: those of
    // the quad reach down to 2^-16494.
    const Unpacked u = Normalized(Unpack(*this));
    const int leading = u.exponent + 63;
    if (leading >= 1 - kBias) {
      bits = sign | (U128{static_cast<std::uint64_t>(leading + kBias)} << 112) |
             ((U128{u.significand} << 49) & ((U128{1} << 112) - 1));
    } else {
      bits = sign | (U128{u.significand} << 49 >> (1 - kBias - leading));
    }
  }
  long double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
#else
  return static_cast<double>(*this);
#endif
}

SoftReal::operator std::int64_t() const {
  const std::uint64_t magnitude = TruncatedMagnitude(*this);
  return static_cast<std::int64_t>(Negative(*this) ? std::uint64_t{0} - magnitude : magnitude);
}

SoftReal::operator std::uint64_t() const { return TruncatedMagnitude(*this); }

SoftReal operator+(const SoftReal& a, const SoftReal& b) { return Add(a, b); }
SoftReal operator-(const SoftReal& a, const SoftReal& b) { return Add(a, -b); }

SoftReal operator*(const SoftReal& a, const SoftReal& b) {
  const bool negative = Negative(a) != Negative(b);
  if (isnan(a) || isnan(b)) return NaN();
  if (isinf(a) || isinf(b)) return IsZero(a) || IsZero(b) ? NaN() : Infinity(negative);
  if (IsZero(a) || IsZero(b)) return Zero(negative);
  const Unpacked x = Unpack(a);
  const Unpacked y = Unpack(b);
  return Make(negative, x.exponent + y.exponent, U128{x.significand} * y.significand, false);
}

SoftReal operator/(const SoftReal& a, const SoftReal& b) {
  const bool negative = Negative(a) != Negative(b);
  if (isnan(a) || isnan(b)) return NaN();
  if (isinf(a)) return isinf(b) ? NaN() : Infinity(negative);
  if (isinf(b)) return Zero(negative);
  if (IsZero(b)) return IsZero(a) ? NaN() : Infinity(negative);
  if (IsZero(a)) return Zero(negative);
  const Unpacked x = Normalized(Unpack(a));
  const Unpacked y = Normalized(Unpack(b));
  // Both significands in [2^63, 2^64): the quotient of x x 2^64 has 64 or 65
  // bits; 62 more from the remainder, and whether anything is left.
  const U128 numerator = U128{x.significand} << 64;
  const U128 head = numerator / y.significand;
  const U128 rest = (numerator % y.significand) << 62;
  const U128 quotient = (head << 62) | (rest / y.significand);
  const bool sticky = rest % y.significand != 0;
  return Make(negative, x.exponent - y.exponent - 64 - 62, quotient, sticky);
}

bool operator==(const SoftReal& a, const SoftReal& b) {
  if (isnan(a) || isnan(b)) return false;
  if (IsZero(a) && IsZero(b)) return true;
  return a.sign_exponent_ == b.sign_exponent_ && a.significand_ == b.significand_;
}

std::partial_ordering operator<=>(const SoftReal& a, const SoftReal& b) {
  if (isnan(a) || isnan(b)) return std::partial_ordering::unordered;
  if (a == b) return std::partial_ordering::equivalent;
  // Exponent then significand orders the magnitudes of these encodings.
  const U128 ma = (U128{static_cast<std::uint64_t>(BiasedExponent(a))} << 64) | a.significand_;
  const U128 mb = (U128{static_cast<std::uint64_t>(BiasedExponent(b))} << 64) | b.significand_;
  const bool na = Negative(a) && !IsZero(a);
  const bool nb = Negative(b) && !IsZero(b);
  if (na != nb) return na ? std::partial_ordering::less : std::partial_ordering::greater;
  const bool less = na ? ma > mb : ma < mb;
  return less ? std::partial_ordering::less : std::partial_ordering::greater;
}

SoftReal ldexp(const SoftReal& x, int n) {
  if (!isfinite(x) || IsZero(x)) return x;
  const Unpacked u = Unpack(x);
  // Beyond these the result is an infinity or rounds to zero anyway.
  constexpr int kLimit = 4 * kBias;
  if (n > kLimit) n = kLimit;
  if (n < -kLimit) n = -kLimit;
  return Make(u.negative, u.exponent + n, u.significand, false);
}

SoftReal frexp(const SoftReal& x, int* exponent) {
  *exponent = 0;
  if (!isfinite(x) || IsZero(x)) return x;
  const Unpacked u = Normalized(Unpack(x));
  *exponent = u.exponent + 64;
  return SoftReal::FromBits(static_cast<std::uint16_t>((u.negative ? 0x8000 : 0) | (kBias - 1)), u.significand);
}

namespace {

enum class Direction { kNearest, kDown, kUp, kTowardZero };

// x rounded to an integer value in `direction`; zeros keep the sign of x.
SoftReal Integral(const SoftReal& x, Direction direction) {
  if (!isfinite(x) || IsZero(x)) return x;
  const Unpacked u = Unpack(x);
  if (u.exponent >= 0) return x;
  const int shift = -u.exponent;
  const std::uint64_t whole = shift >= 64 ? 0 : u.significand >> shift;
  // The fraction, compared with a half: below, exactly, above.
  const U128 fraction = shift >= 128 ? U128{u.significand} : U128{u.significand} & ((U128{1} << shift) - 1);
  const U128 half = shift > 128 ? 0 : U128{1} << (shift - 1);
  if (fraction == 0) return x;
  bool up = false;  // the magnitude goes to whole + 1
  switch (direction) {
    case Direction::kNearest: up = shift <= 128 && (fraction > half || (fraction == half && (whole & 1) != 0)); break;
    case Direction::kDown: up = u.negative; break;
    case Direction::kUp: up = !u.negative; break;
    case Direction::kTowardZero: up = false; break;
  }
  const U128 magnitude = U128{whole} + (up ? 1 : 0);
  if (magnitude == 0) return Zero(u.negative);
  return Make(u.negative, 0, magnitude, false);
}

}  // namespace

SoftReal nearbyint(const SoftReal& x) { return Integral(x, Direction::kNearest); }
SoftReal floor(const SoftReal& x) { return Integral(x, Direction::kDown); }
SoftReal ceil(const SoftReal& x) { return Integral(x, Direction::kUp); }
SoftReal trunc(const SoftReal& x) { return Integral(x, Direction::kTowardZero); }

}  // namespace velmora
