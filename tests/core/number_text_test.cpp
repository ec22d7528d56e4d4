#include "number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "test_locales.h"

namespace velmora {
namespace {

struct RealRow {
  const char* name;
  Real value;
  const char* p8d4;
  const char* p6d2;
  const char* p6d3;
};

const RealRow kRealRows[] = {
    {"0", 0.0L, "0", "0", "0"},
    {"-0", -0.0L, "0", "0", "0"},
    {"12.5", 12.5L, "12.5", "12.5", "12.5"},
    {"-2.25", -2.25L, "-2.25", "-2.25", "-2.25"},
    {"1/3 float32", 1.0f / 3.0f, "0.33333334", "0.333333", "0.333333"},
    {"1/3 extended", 1.0L / 3.0L, "0.33333333", "0.333333", "0.333333"},
    {"-1/3 extended", -1.0L / 3.0L, "-0.33333333", "-0.333333", "-0.333333"},
    {"1/60 float32", 1.0f / 60.0f, "0.016666668", "0.0166667", "0.0166667"},
    {"0.0001 float32", 0.0001f, "9.9999997E-0005", "0.0001", "0.0001"},
    {"0.0001 extended", 0.0001L, "0.0001", "0.0001", "0.0001"},
    {"1.5e-7 float32", 1.5e-7f, "1.5000001E-0007", "1.5E-07", "1.5E-007"},
    {"-0.0000123 float32", -0.0000123f, "-1.23E-0005", "-1.23E-05", "-1.23E-005"},
    {"10.0078125", 10.0078125L, "10.007813", "10.0078", "10.0078"},
    {"59.999996185302734 float32", 59.999996185302734f, "59.999996", "60", "60"},
    {"1200", 1200.0L, "1200", "1200", "1200"},
    {"123456", 123456.0L, "123456", "123456", "123456"},
    {"1000000", 1000000.0L, "1000000", "1E06", "1E006"},
    {"12345678", 12345678.0L, "12345678", "1.23457E07", "1.23457E007"},
    {"99999999.5", 99999999.5L, "1E0008", "1E08", "1E008"},
    {"123456789", 123456789.0L, "1.2345679E0008", "1.23457E08", "1.23457E008"},
    {"2147483648", 2147483648.0L, "2.1474836E0009", "2.14748E09", "2.14748E009"},
};

TEST(RealText, EdgeTable) {
  for (const RealRow& row : kRealRows) {
    EXPECT_EQ(RealText(row.value, 8, 4, "."), row.p8d4) << row.name;
    EXPECT_EQ(RealText(row.value, 6, 2, "."), row.p6d2) << row.name;
    EXPECT_EQ(RealText(row.value, 6, 3, "."), row.p6d3) << row.name;
  }
}

TEST(RealText, CommaSeparator) {
  EXPECT_EQ(RealText(12.5L, 8, 4, ","), "12,5");
  EXPECT_EQ(RealText(1.0f / 60.0f, 8, 4, ","), "0,016666668");
  EXPECT_EQ(RealText(640.0L / 11.0L, 6, 3, ","), "58,1818");
  EXPECT_EQ(RealText(1.5e-7f, 8, 4, ","), "1,5000001E-0007");
  EXPECT_EQ(RealText(1200.0L, 8, 4, ","), "1200");  // no separator without fraction
}

TEST(RealText, SpecialValuesAndClamps) {
  EXPECT_EQ(RealText(INFINITY, 8, 4, "."), "INF");
  EXPECT_EQ(RealText(-INFINITY, 8, 4, "."), "-INF");
  EXPECT_EQ(RealText(-NAN, 8, 4, "."), "NAN");
  EXPECT_EQ(RealText(1e-4940L, 8, 4, "."), "0");                         // below the smallest normal extended value
  EXPECT_EQ(RealText(1.0L / 3.0L, 1, 4, "."), "0.33");                   // P clamped up to 2
  EXPECT_EQ(RealText(1.0L / 3.0L, 30, 4, "."), "0.333333333333333333");  // and down to 18
  EXPECT_EQ(RealText(1e-12L, 8, 7, "."), "1E-12");                       // D above 4 adds no zeros
  EXPECT_EQ(RealText(1e100L, 8, 2, "."), "1E100");                       // more digits than D
  EXPECT_EQ(RealText(9.99999999L, 8, 4, "."), "10");                     // carry out of the first digit
  EXPECT_EQ(RealText(-8.940696716308594e-8f, 8, 4, "."), "-8.9406967E-0008");
}

TEST(IntegerText, Forms) {
  EXPECT_EQ(IntegerText(std::int32_t{0}), "0");
  EXPECT_EQ(IntegerText(std::int32_t{-7}), "-7");
  EXPECT_EQ(IntegerText(std::int32_t{255}), "255");
  EXPECT_EQ(IntegerText(INT32_MIN), "-2147483648");
  EXPECT_EQ(IntegerText(std::int64_t{17}), "17");
  EXPECT_EQ(IntegerText(INT64_MIN), "-9223372036854775808");
}

// Typed numbers: exactly the forms the options and dialogs take; a decimal
// text reads back as the same double.
TEST(TypedNumbers, IntegerAndDecimalForms) {
  const struct {
    const char* text;
    std::optional<std::int32_t> integer;
    std::optional<double> decimal;
  } rows[] = {
      {"12", 12, 12.0},
      {"+7", 7, std::nullopt},
      {"-5", -5, std::nullopt},
      {"0", 0, 0.0},
      {"2.5", std::nullopt, 2.5},
      {"0.05", std::nullopt, 0.05},
      {"", std::nullopt, std::nullopt},
      {" 3", std::nullopt, std::nullopt},
      {".5", std::nullopt, std::nullopt},
      {"5.", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"1,5", std::nullopt, std::nullopt},
      {"2147483647", 2147483647, 2147483647.0},
      {"2147483648", std::nullopt, 2147483648.0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(IntegerNumber(row.text), row.integer) << '"' << row.text << '"';
    EXPECT_EQ(DecimalNumber(row.text), row.decimal) << '"' << row.text << '"';
  }
  // Beyond a double: a huge number is infinite (above every range), a tiny one 0.
  EXPECT_EQ(DecimalNumber("1" + std::string(400, '0')), HUGE_VAL);
  EXPECT_EQ(DecimalNumber("0." + std::string(400, '0') + "1"), 0.0);

  for (const double value : {0.0, 1.0, 2.5, 0.1, 3000.0, 1234.56789, 99999.5, 1e15, 0.000123})
    EXPECT_EQ(DecimalNumber(DecimalNumberText(value)), value) << DecimalNumberText(value);
  EXPECT_EQ(DecimalNumberText(3000), "3000");
  EXPECT_EQ(DecimalNumberText(0.1), "0.1");
}

// ---- The C library's locale reaches no number text ----

// One text to compare: RealText(value, p, d, separator), or the integer texts
// of value when p is 0.
struct TextCase {
  Real value;
  int p;
  int d;
  const char* separator;
};

std::string TextOf(const TextCase& c) {
  if (c.p == 0) {
    return IntegerText(static_cast<std::int64_t>(c.value)) + " " +
           IntegerText(static_cast<std::int32_t>(static_cast<std::int64_t>(c.value)));
  }
  return RealText(c.value, c.p, c.d, c.separator);
}

class NumberTextUnderLocale : public ::testing::Test {
 protected:
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(NumberTextUnderLocale, SameTextsAsInTheCLocale) {
  std::vector<Real> values{std::numeric_limits<Real>::min(), std::numeric_limits<Real>::max(),
                           -std::numeric_limits<Real>::max(), INFINITY, NAN};
  for (const RealRow& row : kRealRows) values.push_back(row.value);
  std::mt19937_64 rng(20261218);
  std::uniform_real_distribution<double> exponent(-8.0, 10.0);
  for (int i = 0; i < 2000; ++i) {
    const float f = static_cast<float>(std::pow(10.0, exponent(rng)));
    values.push_back(i % 2 ? f : -f);
    const Real x = ldexp(static_cast<Real>(rng() | (std::uint64_t{1} << 63)), static_cast<int>(rng() % 140) - 130);
    values.push_back(i % 2 ? x : -x);
  }
  std::vector<TextCase> cases;
  for (const Real v : values) {
    for (const char* separator : {".", ",", "\xD9\xAB"}) {
      for (const auto& [p, d] : {std::pair{8, 4}, std::pair{6, 2}, std::pair{6, 3}, std::pair{18, 4}})
        cases.push_back({v, p, d, separator});
    }
    if (isfinite(v) && fabs(v) < 9e18L) cases.push_back({v, 0, 0, ""});
  }
  std::vector<std::string> in_c;
  for (const TextCase& c : cases) in_c.push_back(TextOf(c));

  for (const test::TestLocale& locale : test::kTestLocales) {
    ASSERT_EQ(test::SwitchCLocale(locale), "");
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const TextCase& c = cases[i];
      ASSERT_EQ(TextOf(c), in_c[i]) << locale.name << ": value " << std::hexfloat << static_cast<long double>(c.value)
                                    << " P=" << c.p << " D=" << c.d << " separator " << c.separator;
    }
  }
}

// ---- Randomized cross-check against an exact decimal expansion ----

// Exact decimal digits of a positive float32 with big-integer arithmetic:
// value = m * 2^e; returns all significant digits and k (value = 0.d1d2... x 10^k).
struct ExactDecimal {
  std::string digits;
  int k;
};

ExactDecimal ExactExpansion(float f) {
  int e2 = 0;
  const float frac = std::frexp(f, &e2);  // f = frac * 2^e2, frac in [0.5, 1)
  auto m = static_cast<std::uint64_t>(std::ldexp(frac, 24));
  int e = e2 - 24;  // f = m * 2^e exactly
  // Little-endian base-10^9 big integer.
  std::vector<std::uint32_t> big{static_cast<std::uint32_t>(m % 1000000000u),
                                 static_cast<std::uint32_t>(m / 1000000000u)};
  auto mul = [&big](std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : big) {
      const std::uint64_t v = static_cast<std::uint64_t>(limb) * factor + carry;
      limb = static_cast<std::uint32_t>(v % 1000000000u);
      carry = v / 1000000000u;
    }
    while (carry) {
      big.push_back(static_cast<std::uint32_t>(carry % 1000000000u));
      carry /= 1000000000u;
    }
  };
  int decimal_shift = 0;  // value = big * 10^-decimal_shift
  if (e >= 0) {
    for (int i = 0; i < e; ++i) mul(2);
  } else {
    for (int i = 0; i < -e; ++i) mul(5);  // m * 2^e = m * 5^-e / 10^-e
    decimal_shift = -e;
  }
  std::string text;
  for (auto it = big.rbegin(); it != big.rend(); ++it) {
    char buf[16];
    std::snprintf(buf, sizeof buf, it == big.rbegin() ? "%u" : "%09u", *it);
    text += buf;
  }
  const auto first = text.find_first_not_of('0');
  text.erase(0, first);
  ExactDecimal out{text, static_cast<int>(text.size()) - decimal_shift};
  return out;
}

// The formatter's rules applied to the digits x: round half away from zero at
// P digits, strip zeros, then the layout.
std::string ReferenceText(bool negative, const ExactDecimal& x, int p, int d) {
  std::string g = x.digits;
  int k = x.k;
  if (static_cast<int>(g.size()) > p) {
    const bool up = g[p] >= '5';
    g.resize(p);
    if (up) {
      int i = p - 1;
      while (i >= 0 && g[i] == '9') g[i--] = '0';
      if (i < 0) {
        g = "1";
        ++k;
      } else {
        ++g[i];
      }
    }
  }
  while (g.size() > 1 && g.back() == '0') g.pop_back();
  const int n = static_cast<int>(g.size());
  std::string out = negative ? "-" : "";
  if (k >= -3 && k <= p) {
    if (k > 0) {
      out += g.substr(0, std::min(n, k)) + std::string(std::max(0, k - n), '0');
      if (n > k) out += "." + g.substr(k);
    } else {
      out += "0." + std::string(-k, '0') + g;
    }
  } else {
    out += g.substr(0, 1);
    if (n > 1) out += "." + g.substr(1);
    std::string ex = std::to_string(std::abs(k - 1));
    if (static_cast<int>(ex.size()) < d) ex.insert(0, d - ex.size(), '0');
    out += std::string("E") + (k - 1 < 0 ? "-" : "") + ex;
  }
  return out;
}

std::string ReferenceText(float f, int p, int d) { return ReferenceText(f < 0, ExactExpansion(std::fabs(f)), p, d); }

// True when the exact digits after position p read 5000...0 (a tie), or
// 4999...9 up to digit 18: the only case where rounding first to 18 digits
// and then to p may differ from rounding the exact value at once.
bool IsAllowedG18Case(float f, int p) {
  const std::string g = ExactExpansion(std::fabs(f)).digits;
  if (static_cast<int>(g.size()) <= 18) return false;
  const std::string tail = g.substr(p, 18 - p);
  return tail == std::string("4").append(17 - p, '9');
}

TEST(RealText, RandomFloat32AgreesWithExactExpansion) {
  std::mt19937_64 rng(20261217);
  std::uniform_real_distribution<double> exponent(-8.0, 10.0);
  std::uniform_int_distribution<int> sign(0, 1);
  int checked = 0;
  int allowed_g18 = 0;
  for (int i = 0; i < 2000000; ++i) {
    float f = static_cast<float>(std::pow(10.0, exponent(rng)));
    if (sign(rng)) f = -f;
    for (const auto& [p, d] : {std::pair{8, 4}, std::pair{6, 2}}) {
      const std::string got = RealText(f, p, d, ".");
      const std::string want = ReferenceText(f, p, d);
      if (got != want) {
        // Rounding the exact value to 18 digits first can turn ...4999 into
        // ...5000 and round up: the one difference the formatter may have.
        ASSERT_TRUE(IsAllowedG18Case(f, p))
            << "value " << std::hexfloat << f << " P=" << p << " got " << got << " want " << want;
        ++allowed_g18;
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 4000000);
  RecordProperty("allowed_g18_differences", allowed_g18);
}

// Extended values with all 64 significand bits in use, over the whole normal
// range, and 19-digit integers (ties at the 19th digit): the 18 digits against
// those of std::to_chars, which libstdc++ takes from glibc's exact printf.
TEST(RealText, ExtendedAgreesWithToChars) {
  std::mt19937_64 rng(20261218);
  std::vector<Real> values;
  for (int i = 0; i < 300; ++i) {
    const int e = static_cast<int>(rng() % 32760) - 16380;
    values.push_back(ldexp(static_cast<Real>(rng() | (std::uint64_t{1} << 63)), e - 63));
  }
  for (int i = 0; i < 20000; ++i) {
    const int e = static_cast<int>(rng() % 200) - 160;
    values.push_back(ldexp(static_cast<Real>(rng() | (std::uint64_t{1} << 63)), e));
    const std::uint64_t n = 1000000000000000000u + rng() % 8000000000000000000u;
    values.push_back(static_cast<Real>(n / 10 * 10 + (i % 2 ? 5 : n % 10)));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Real v = i % 3 ? values[i] : -values[i];
    // "1.25000000000000000e+01" -> digits "125000000000000000", k = 2
    char buf[64];
    const auto end =
        std::to_chars(buf, buf + sizeof buf, static_cast<long double>(fabs(v)), std::chars_format::scientific, 17).ptr;
    ASSERT_EQ(buf[1], '.');
    int exponent = 0;
    std::from_chars(buf + 20 + (buf[20] == '+'), end, exponent);
    const ExactDecimal x{std::string(1, buf[0]) + std::string(buf + 2, 17), exponent + 1};
    for (const auto& [p, d] : {std::pair{18, 4}, std::pair{8, 4}, std::pair{6, 2}}) {
      ASSERT_EQ(RealText(v, p, d, "."), ReferenceText(v < 0, x, p, d))
          << "value " << std::hexfloat << static_cast<long double>(v) << " P=" << p << " to_chars "
          << std::string(buf, end);
    }
  }
}

}  // namespace
}  // namespace velmora
