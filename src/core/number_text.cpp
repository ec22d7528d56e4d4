#include "number_text.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace velmora {

namespace {

// Decimal digits of an integer, without the C library: to_chars ignores the
// locale.
template <typename Integer>
std::string DecimalDigits(Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string IntegerText(std::int32_t value) { return DecimalDigits(value); }
std::string IntegerText(std::int64_t value) { return DecimalDigits(value); }

std::optional<std::int32_t> IntegerNumber(std::string_view text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

std::optional<double> DecimalNumber(std::string_view text) {
  const std::size_t point = text.find('.');
  const auto digits = [](std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(text.substr(0, point))) return std::nullopt;
  if (point != std::string_view::npos && !digits(text.substr(point + 1))) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // Beyond a double's range: infinity for a huge number, 0 for a tiny one.
  if (error == std::errc::result_out_of_range)
    value = text.substr(0, point).find_first_not_of('0') != std::string_view::npos ? HUGE_VAL : 0.0;
  return value;
}

std::string DecimalNumberText(double value) {
  char buffer[400];  // the longest fixed form of a double
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

namespace {

constexpr int kDigits = 18;  // significant digits of the first, exact rounding

// Decimal form of a finite, non-zero magnitude: digits d1..dn (d1 != 0) and k
// such that the magnitude is 0.d1d2...dn x 10^k.
struct DecimalForm {
  char digits[kDigits];
  int count = 0;
  int k = 0;
};

// A non-negative integer in base 10^9, least significant limb first.
class BigDecimal {
 public:
  static constexpr std::uint32_t kBase = 1000000000;

  explicit BigDecimal(std::uint64_t value) {
    do {
      limbs_.push_back(static_cast<std::uint32_t>(value % kBase));
      value /= kBase;
    } while (value != 0);
  }

  // *this *= factor; a limb times any 32-bit factor plus the carry fits 64 bits.
  void Multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t v = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(v % kBase);
      carry = v / kBase;
    }
    while (carry != 0) {
      limbs_.push_back(static_cast<std::uint32_t>(carry % kBase));
      carry /= kBase;
    }
  }

  // *this *= base^exponent, in steps of base^step (base^step < 2^32).
  void MultiplyPower(std::uint32_t base, int step, int exponent) {
    std::uint32_t chunk = 1;
    for (int i = 0; i < step; ++i) chunk *= base;
    for (; exponent >= step; exponent -= step) Multiply(chunk);
    std::uint32_t rest = 1;
    for (; exponent > 0; --exponent) rest *= base;
    if (rest != 1) Multiply(rest);
  }

  // Calls digit(c) for each decimal digit, most significant first, without
  // leading zeros.
  template <typename DigitSink>
  void ForEachDigit(DigitSink digit) const {
    char buffer[9];
    auto top = std::to_chars(buffer, buffer + sizeof buffer, limbs_.back());
    for (const char* c = buffer; c != top.ptr; ++c) digit(*c);
    for (auto limb = limbs_.rbegin() + 1; limb != limbs_.rend(); ++limb) {
      std::uint32_t v = *limb;
      for (int i = 8; i >= 0; --i) {
        buffer[i] = static_cast<char>('0' + v % 10);
        v /= 10;
      }
      for (char c : buffer) digit(c);
    }
  }

 private:
  std::vector<std::uint32_t> limbs_;
};

// The magnitude (finite, at least the smallest normal) rounded to 18 significant digits,
// to nearest with ties to even, from its exact decimal expansion.
// With magnitude = m x 2^e: for e >= 0 it is the integer m x 2^e; for e < 0 it
// is m x 5^-e / 10^-e, so its digits are those of the integer m x 5^-e with
// the point -e places from the right. 12.5 = 25 x 2^-1 -> 125, k = 3 - 1 = 2.
DecimalForm EighteenDigits(Real magnitude) {
  int e = 0;
  const Real fraction = frexp(magnitude, &e);  // in [0.5, 1), 64 bits
  std::uint64_t m = static_cast<std::uint64_t>(ldexp(fraction, 64));
  e -= 64;
  const int zeros = std::countr_zero(m);
  m >>= zeros;
  e += zeros;

  BigDecimal exact(m);
  if (e >= 0)
    exact.MultiplyPower(2, 31, e);
  else
    exact.MultiplyPower(5, 13, -e);

  // The first 19 digits, and whether any digit after them is not zero.
  DecimalForm form;
  char next = '0';
  bool sticky = false;
  int total = 0;
  exact.ForEachDigit([&](char c) {
    if (total < kDigits)
      form.digits[total] = c;
    else if (total == kDigits)
      next = c;
    else if (c != '0')
      sticky = true;
    ++total;
  });
  form.k = total - (e < 0 ? -e : 0);
  for (int i = total; i < kDigits; ++i) form.digits[i] = '0';
  form.count = kDigits;

  // Ties to even: ...25|0 stays, ...35|0 and ...25|01 go up.
  const bool odd = (form.digits[kDigits - 1] - '0') % 2 != 0;
  if (next > '5' || (next == '5' && (sticky || odd))) {
    int i = kDigits - 1;
    while (i >= 0 && form.digits[i] == '9') form.digits[i--] = '0';
    if (i >= 0) {
      ++form.digits[i];
    } else {  // 999...9|5 -> 100...0 one place up
      form.digits[0] = '1';
      ++form.k;
    }
  }
  return form;
}

DecimalForm ToDecimalForm(Real magnitude, int precision) {
  DecimalForm form = EighteenDigits(magnitude);

  // Round to `precision` digits, decided by the next digit alone (half away
  // from zero on the 18-digit value): 10.0078125 at 8 digits -> 10.007813.
  const bool up = precision < kDigits && form.digits[precision] >= '5';
  form.count = precision;
  if (up) {
    int i = precision - 1;
    while (i >= 0 && form.digits[i] == '9') form.digits[i--] = '0';
    if (i >= 0) {
      ++form.digits[i];
    } else {  // 9999... carried out of the first digit
      form.digits[0] = '1';
      form.count = 1;
      ++form.k;
    }
  }
  while (form.count > 1 && form.digits[form.count - 1] == '0') --form.count;
  return form;
}

}  // namespace

std::string RealText(Real v, int precision, int exponent_digits, const std::string& separator) {
  if (precision < 2) precision = 2;
  if (precision > kDigits) precision = kDigits;
  if (isnan(v)) return "NAN";
  if (isinf(v)) return v < 0 ? "-INF" : "INF";
  const Real magnitude = fabs(v);
  if (magnitude < std::numeric_limits<Real>::min()) return "0";  // zero of either sign, and denormals

  const DecimalForm form = ToDecimalForm(magnitude, precision);
  const char* d = form.digits;
  const int n = form.count;
  const int k = form.k;

  std::string text;
  if (v < 0) text.push_back('-');
  if (k >= -3 && k <= precision) {
    if (k > 0) {
      // 12.5 -> "12.5"; 1200 -> "1200"
      if (n <= k) {
        text.append(d, n);
        text.append(k - n, '0');
      } else {
        text.append(d, k);
        text += separator;
        text.append(d + k, n - k);
      }
    } else {
      // 0.0123 -> "0.0123"
      text += '0';
      text += separator;
      text.append(-k, '0');
      text.append(d, n);
    }
  } else {
    // 1.5e-7 -> "1.5E-0007" (D = 4); 1e6 -> "1E06" (D = 2)
    text += d[0];
    if (n > 1) {
      text += separator;
      text.append(d + 1, n - 1);
    }
    text += 'E';
    const int exponent = k - 1;
    if (exponent < 0) text += '-';
    const std::string e = DecimalDigits(std::abs(exponent));
    if (exponent_digits >= 0 && exponent_digits <= 4 && static_cast<int>(e.size()) < exponent_digits) {
      text.append(exponent_digits - e.size(), '0');
    }
    text += e;
  }
  return text;
}

}  // namespace velmora
