// SoftReal against the x87 unit itself: every operation on edge operands
// (zeros, denormals, the ends of the range, infinities, NaNs, exact ties) and
// on generated ones, compared bit for bit with long double on x86-64.
// Not for valgrind: it emulates long double with 53 bits.
#include "soft_real.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Native lays its bytes out in the 80-bit x87 format, so the test builds only where long double
// has a 64-bit significand.
static_assert(std::numeric_limits<long double>::digits == 64, "compares with the x87's long double");

namespace velmora {
namespace {

// The significand fills the first 8 bytes and the sign with the biased exponent the next 2, the
// little-endian x87 layout; any padding up to sizeof(long double) stays zero.
long double Native(const SoftReal& x) {
  long double v = 0;
  unsigned char bytes[sizeof v] = {};
  const std::uint64_t m = x.Significand();
  const std::uint16_t se = x.SignExponent();
  std::memcpy(bytes, &m, 8);
  std::memcpy(bytes + 8, &se, 2);
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

std::string Hex(const SoftReal& x) {
  std::ostringstream out;
  out << std::hex << x.SignExponent() << ':' << x.Significand();
  return out.str();
}

// Compares results and counts operands; reports the first few differences.
class Checker {
 public:
  // The native result passes through SoftReal's long double constructor, so both sides are
  // compared as sign-exponent and significand bits; any NaN matches any NaN, whatever its payload
  // or sign. Every mismatch is counted, but only the first 20 are reported.
  void Same(const std::string& what, long double native, const SoftReal& soft) {
    ++checked_;
    const SoftReal expected(native);
    const bool same = std::isnan(native) ? isnan(soft)
                                         : expected.SignExponent() == soft.SignExponent() &&
                                               expected.Significand() == soft.Significand();
    if (!same && ++failures_ <= 20) ADD_FAILURE() << what << ": x87 " << Hex(expected) << ", soft " << Hex(soft);
  }
  template <typename T>
  void SameValue(const std::string& what, T native, T soft) {
    ++checked_;
    // memcmp tells -0 from +0 for float and double; x != x holds only for NaN.
    const bool same = std::memcmp(&native, &soft, sizeof native) == 0 || (native != native && soft != soft);
    if (!same && ++failures_ <= 20) ADD_FAILURE() << what << ": x87 " << native << ", soft " << soft;
  }
  std::size_t Checked() const { return checked_; }

 private:
  std::size_t checked_ = 0;
  int failures_ = 0;
};

SoftReal Bits(std::uint16_t se, std::uint64_t m) { return SoftReal::FromBits(se, m); }

std::vector<SoftReal> EdgeOperands() {
  const std::uint64_t top = std::uint64_t{1} << 63;
  const std::uint64_t ones = ~std::uint64_t{0};
  std::vector<SoftReal> v = {
      Bits(0, 0),  // 0
      Bits(0, 1),  // smallest denormal
      Bits(0, 2),
      Bits(0, 3),
      Bits(0, top - 1),  // largest denormal
      Bits(0, top >> 1),
      Bits(1, top),  // smallest normal
      Bits(1, top + 1),
      Bits(2, top),
      Bits(0x7FFE, ones),  // largest finite
      Bits(0x7FFE, top),
      Bits(0x7FFD, ones),
      Bits(0x7FFF, top),               // infinity
      Bits(0x7FFF, top | (top >> 1)),  // NaN
      Bits(16383, top),                // 1
      Bits(16383, top + 1),            // 1 + 2^-63
      Bits(16382, ones),               // 1 - 2^-64
      Bits(16383 - 64, top),           // 2^-64: half a unit of 1
      Bits(16383 - 65, top),           // 2^-65
      Bits(16383 - 64, top + 1),
      Bits(16383 - 65, ones),
      Bits(16384, top | (top >> 1)),                     // 3
      Bits(16383 + 63, top),                             // 2^63
      Bits(16383 + 64, top),                             // 2^64
      Bits(16383 + 62, ones),                            // 2^63 - 1
      Bits(16382, top),                                  // 0.5
      Bits(16382, top | (top >> 1)),                     // 0.75
      Bits(16383, top | (top >> 1)),                     // 1.5
      Bits(16384, top | (top >> 2)),                     // 2.5
      Bits(16383 + 52, top | 1024),                      // a tie for double
      Bits(16383 + 23, top | (std::uint64_t{1} << 39)),  // a tie for float
      Bits(16383 - 1022, top),
      Bits(16383 - 1023, top | (top >> 1)),
      Bits(16383 - 1074, top),
      Bits(16383 - 1075, top),
      Bits(16383 - 1075, top + 1),
      Bits(16383 + 1023, ones),
      Bits(16383 + 1024, top),
      Bits(16383 - 126, top),
      Bits(16383 - 149, top),
      Bits(16383 - 150, top),
      Bits(16383 - 150, top | 1),
      Bits(16383 + 127, ones),
      Bits(16383 + 128, top),
      SoftReal(1.0L / 3.0L),
      SoftReal(0.1L),
      SoftReal(255.0L / 130.0L),
      SoftReal(12.5L),
  };
  const std::size_t n = v.size();
  // Each edge value is added again negated, giving 96 operands with -0, negative infinity and a
  // negative NaN among them.
  for (std::size_t i = 0; i < n; ++i) v.push_back(-v[i]);
  return v;
}

// Generated operands: any sign, an exponent near `center` (within `spread`),
// a significand with long runs of equal bits now and then, which make
// exact ties and carries after the alignment.
class Generator {
 public:
  // A fixed seed makes every run draw the same operands, so a failure reproduces.
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t Significand() {
    // Cases 0 and 1 each come up a quarter of the time; the other half of the draws are fully
    // random significands.
    switch (rng_() % 4) {
      case 0: {  // a run of ones or zeros below a random head
        const int keep = static_cast<int>(rng_() % 64);
        // keep == 0 is handled apart because shifting a 64-bit value by 64 is undefined; keep
        // ranges from 0 to 63.
        const std::uint64_t head = keep == 0 ? 0 : rng_() >> (64 - keep) << (64 - keep);
        const std::uint64_t tail = keep == 64 ? 0 : (rng_() % 2 ? ~std::uint64_t{0} >> keep : 0);
        return head | tail;
      }
      case 1: {  // few bits set
        std::uint64_t m = 0;
        // i starts at 0 to 3 and counts down to 0, so one to four bit positions are set, fewer
        // when positions repeat.
        for (int i = static_cast<int>(rng_() % 4); i >= 0; --i) m |= std::uint64_t{1} << (rng_() % 64);
        return m;
      }
      default: return rng_();
    }
  }

  SoftReal Near(int center, int spread) {
    // With Anywhere's center 0x3FFF and spread 0x4000, the biased exponents run from -1 to 0x7FFF.
    const int biased = center + static_cast<int>(rng_() % (2 * spread + 1)) - spread;
    const std::uint16_t sign = rng_() % 2 ? 0x8000 : 0;
    std::uint64_t m = Significand();
    // A denormal needs a zero integer bit, which the shift by one clears.
    if (biased <= 0) return Bits(sign, m >> 1);  // denormal
    // Exponents at or past 0x7FFF are clamped to the largest finite one, so Near never yields
    // infinity or NaN.
    if (biased >= 0x7FFF) return Bits(sign | 0x7FFE, m | (std::uint64_t{1} << 63));
    return Bits(static_cast<std::uint16_t>(sign | biased), m | (std::uint64_t{1} << 63));
  }

  // Anywhere in the range, denormals included.
  SoftReal Anywhere() { return Near(0x3FFF, 0x4000); }

  int Int(int below) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(below)); }
  std::uint64_t Raw() { return rng_(); }

 private:
  std::mt19937_64 rng_;
};

void CheckBinary(Checker& check, const SoftReal& a, const SoftReal& b) {
  // volatile makes the native operations run at run time on the loaded values instead of being
  // folded by the compiler.
  const volatile long double x = Native(a);
  const volatile long double y = Native(b);
  const std::string ab = Hex(a) + " , " + Hex(b);
  check.Same("+ " + ab, x + y, a + b);
  check.Same("- " + ab, x - y, a - b);
  check.Same("* " + ab, x * y, a * b);
  check.Same("/ " + ab, x / y, a / b);
  // With a NaN operand the native comparisons are false for all but !=, and SoftReal must give the
  // same bools.
  check.SameValue("== " + ab, x == y, a == b);
  check.SameValue("< " + ab, x < y, a < b);
  check.SameValue("<= " + ab, x <= y, a <= b);
  check.SameValue("> " + ab, x > y, a > b);
  check.SameValue(">= " + ab, x >= y, a >= b);
  check.SameValue("!= " + ab, x != y, a != b);
}

void CheckUnary(Checker& check, const SoftReal& a) {
  const volatile long double x = Native(a);
  const std::string h = Hex(a);
  check.Same("nearbyint " + h, std::nearbyint(x), nearbyint(a));
  check.Same("floor " + h, std::floor(x), floor(a));
  check.Same("ceil " + h, std::ceil(x), ceil(a));
  check.Same("trunc " + h, std::trunc(x), trunc(a));
  check.Same("fabs " + h, std::fabs(x), fabs(a));
  check.Same("neg " + h, -x, -a);
  check.SameValue("to double " + h, static_cast<double>(x), static_cast<double>(a));
  check.SameValue("to float " + h, static_cast<float>(x), static_cast<float>(a));
  check.SameValue("isnan " + h, static_cast<bool>(std::isnan(x)), isnan(a));
  check.SameValue("isinf " + h, static_cast<bool>(std::isinf(x)), isinf(a));
  int ne = 0;
  int se = 0;
  const long double nf = std::frexp(x, &ne);
  const SoftReal sf = frexp(a, &se);
  check.Same("frexp " + h, nf, sf);
  // frexp's exponent is unspecified for infinity and NaN, so it is compared only for finite
  // values.
  if (std::isfinite(x)) check.SameValue("frexp exponent " + h, ne, se);
  // The shifts run from past both ends of the exponent range, where ±16500 forces overflow or
  // underflow, down to small ones that keep most values normal.
  for (int n : {-16500, -16446, -200, -64, -1, 1, 63, 200, 16500}) {
    check.Same("ldexp " + h + " " + std::to_string(n), std::ldexp(x, n), ldexp(a, n));
  }
  // Converting a floating value that does not fit the integer type is undefined in C++, so int64
  // is checked only below 2^63 in magnitude and uint64 only strictly between -1 and 2^64.
  if (std::isfinite(x) && std::fabs(x) < 0x1p63L) {
    check.SameValue("to int64 " + h, static_cast<std::int64_t>(x), static_cast<std::int64_t>(a));
  }
  if (std::isfinite(x) && x > -1 && x < 0x1p64L) {
    check.SameValue("to uint64 " + h, static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(a));
  }
}

TEST(SoftReal, EdgeOperandsAgreeWithX87) {
  Checker check;
  const std::vector<SoftReal> edges = EdgeOperands();
  for (const SoftReal& a : edges) {
    CheckUnary(check, a);
    // Each ordered pair is checked, each value against itself too: 96 × 96 = 9216 pairs.
    for (const SoftReal& b : edges) CheckBinary(check, a, b);
  }
  std::cout << "edge operands: " << edges.size() << " values, " << check.Checked() << " results compared\n";
}

// Operand pairs whose exponents lie close together (alignment, cancellation,
// ties), far apart, at the bottom of the range (denormal results) and at
// the top (overflow).
TEST(SoftReal, GeneratedOperandsAgreeWithX87) {
  Checker check;
  Generator gen(20261217);
  constexpr int kPairs = 60000;
  std::size_t operands = 0;
  for (int i = 0; i < kPairs; ++i) {
    const SoftReal a = gen.Near(16383, 40);
    const SoftReal b = gen.Near(16383, 70);          // near a: add, sub, ties
    // Unbiased exponents near -8191 sum to about -16382, biased 1, the smallest normal exponent,
    // so products of c-type operands straddle the denormal boundary.
    const SoftReal c = gen.Near(16383 - 8191, 40);   // products and quotients near the bottom
    const SoftReal d = gen.Near(0, 70);              // denormals and the smallest normals
    // Unbiased exponents near 8192 sum to about 16384, biased 0x7FFF, so these products straddle
    // overflow.
    const SoftReal e = gen.Near(0x7FFE - 8191, 40);  // products near the top
    const SoftReal f = gen.Anywhere();
    CheckBinary(check, a, b);
    CheckBinary(check, c, gen.Near(16383 - 8191, 40));
    CheckBinary(check, d, gen.Near(0, 70));
    CheckBinary(check, c, d);
    CheckBinary(check, e, gen.Near(0x7FFE - 8191, 40));
    CheckBinary(check, f, gen.Anywhere());
    CheckBinary(check, a, e);
    // Seven pairs per round make 14 operands; the report halves the count back to pairs.
    operands += 14;
  }
  std::cout << "generated operand pairs: " << operands / 2 << ", " << check.Checked() << " results compared\n";
}

TEST(SoftReal, UnaryOperationsAgreeWithX87) {
  Checker check;
  Generator gen(4242);
  constexpr int kValues = 60000;
  for (int i = 0; i < kValues; ++i) {
    // Unbiased exponents of 30 ± 40 cover fractions and integers up past 2^64, so the int64 and
    // uint64 limits come up.
    CheckUnary(check, gen.Near(16383 + 30, 40));    // integers and fractions, int64 edges
    CheckUnary(check, gen.Near(16383 - 1022, 60));  // double's denormals and rounding
    CheckUnary(check, gen.Near(16383 + 1023, 3));   // double's overflow
    CheckUnary(check, gen.Near(16383 - 126, 30));   // float's denormals
    CheckUnary(check, gen.Near(16383 + 127, 3));    // float's overflow
    CheckUnary(check, gen.Anywhere());
  }
  std::cout << "unary operands: " << 6 * kValues << ", " << check.Checked() << " results compared\n";
}

TEST(SoftReal, ConversionsAgreeWithX87) {
  Checker check;
  Generator gen(77);
  constexpr int kValues = 200000;
  for (int i = 0; i < kValues; ++i) {
    const std::uint64_t raw = gen.Raw();
    // Shifting right by 0 to 63 bits spreads the magnitude of the int64 operand over its whole
    // range.
    const auto i64 = static_cast<std::int64_t>(raw >> gen.Int(64));
    check.Same("int64 " + std::to_string(i64), static_cast<long double>(i64), SoftReal(i64));
    check.Same("-int64 " + std::to_string(i64), static_cast<long double>(-i64), SoftReal(-i64));
    check.Same("uint64 " + std::to_string(raw), static_cast<long double>(raw), SoftReal(raw));
    const auto i32 = static_cast<std::int32_t>(raw);
    check.Same("int32 " + std::to_string(i32), static_cast<long double>(i32), SoftReal(i32));
    double d;
    // Reinterpreting raw bits gives every double pattern a chance, infinities, NaNs and denormals
    // included; the float takes the top 32 bits.
    std::memcpy(&d, &raw, sizeof d);
    check.Same("double " + std::to_string(raw), static_cast<long double>(d), SoftReal(d));
    const auto bits32 = static_cast<std::uint32_t>(raw >> 32);
    float f;
    std::memcpy(&f, &bits32, sizeof f);
    check.Same("float " + std::to_string(bits32), static_cast<long double>(f), SoftReal(f));
  }
  // The int64 ends, 0 and -1 are checked outright, since random draws hardly reach them.
  for (std::int64_t v : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                         std::int64_t{0}, std::int64_t{-1}}) {
    check.Same("int64 " + std::to_string(v), static_cast<long double>(v), SoftReal(v));
  }
  std::cout << "conversion operands: " << check.Checked() << "\n";
}

// The numbers the program's texts and rules meet, worked through by hand.
TEST(SoftReal, WorkedExamples) {
  const SoftReal one = 1;
  // Above 1 the spacing is 2^-63, so 1 + 2^-64 is a tie and goes to 1, whose significand is even.
  EXPECT_EQ(one + ldexp(one, -64), one);  // a tie, to even
  // 3 × 2^-65 is 1.5 × 2^-64, past the halfway point, so the sum rounds up to 1 + 2^-63.
  EXPECT_EQ(one + 3 * ldexp(one, -65), one + ldexp(one, -63));
  // Below 1 the spacing is 2^-64, so 1 - 2^-65 is a tie between 1 - 2^-64 (all ones, odd) and 1,
  // and goes to 1.
  EXPECT_EQ(one - ldexp(one, -65), one);
  // 1/3 repeats the bits 10; the bits past the 64th read 1010…, more than half a unit, so the last
  // hex digit rounds from A up to B.
  EXPECT_EQ((one / 3).Significand(), 0xAAAAAAAAAAAAAAABu);
  EXPECT_EQ(SoftReal(255) / 6, SoftReal(42.5));
  // In float the spacing above 1 is 2^-23, so 2^-24 is a tie and goes to the even 1; 3 × 2^-24 is
  // 1.5 units and rounds up to 2 units, 2^-22.
  EXPECT_EQ(static_cast<float>(one + ldexp(one, -24)), 1.0f);
  EXPECT_EQ(static_cast<float>(one + 3 * ldexp(one, -24)), 1.0f + 0x1p-22f);
  // nearbyint sends ties to even, and -0.5 goes to -0 with its sign kept.
  EXPECT_EQ(nearbyint(SoftReal(2.5)), 2);
  EXPECT_TRUE(signbit(nearbyint(SoftReal(-0.5))));
  EXPECT_EQ(floor(SoftReal(-0.5)), -1);
  EXPECT_TRUE(isinf(one / 0));
  EXPECT_TRUE(isnan(SoftReal(0) / 0));
  EXPECT_FALSE(std::numeric_limits<SoftReal>::quiet_NaN() == std::numeric_limits<SoftReal>::quiet_NaN());
  // Zeros of either sign compare equal.
  EXPECT_EQ(SoftReal(-0.0), SoftReal(0));
}

}  // namespace
}  // namespace velmora
