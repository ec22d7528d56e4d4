#include "number_text.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velmora {

std::string IntegerText(std::int32_t value) { return std::to_string(value); }
std::string IntegerText(std::int64_t value) { return std::to_string(value); }

namespace {

// Decimal form of a finite, non-zero magnitude: digits d1..dn (d1 != 0) and k
// such that the magnitude is 0.d1d2...dn x 10^k.
struct DecimalForm {
  std::string digits;
  int k = 0;
};

DecimalForm ToDecimalForm(Real magnitude, int precision) {
  // Exact decimal conversion to 18 significant digits, ties to even:
  // "1.25000000000000000e+01" for 12.5.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17Le", magnitude);
  DecimalForm form;
  form.digits.assign(buf, 19);
  form.digits.erase(1, 1);  // the point after the first digit
  form.k = std::atoi(buf + 20) + 1;

  // Round to `precision` digits, decided by the next digit alone (half away
  // from zero on the 18-digit value): 10.0078125 at 8 digits -> 10.007813.
  const bool up = form.digits[precision] >= '5';
  form.digits.resize(precision);
  if (up) {
    int i = precision - 1;
    while (i >= 0 && form.digits[i] == '9') form.digits[i--] = '0';
    if (i >= 0) {
      ++form.digits[i];
    } else {  // 9999... carried out of the first digit
      form.digits = "1";
      ++form.k;
    }
  }
  const auto last = form.digits.find_last_not_of('0');
  form.digits.resize(last + 1);
  return form;
}

}  // namespace

std::string RealText(Real v, int precision, int exponent_digits, const std::string& separator) {
  if (precision < 2) precision = 2;
  if (precision > 18) precision = 18;
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  const Real magnitude = std::fabs(v);
  if (magnitude < LDBL_MIN) return "0";  // zero of either sign, and denormals

  const DecimalForm form = ToDecimalForm(magnitude, precision);
  const std::string& d = form.digits;
  const int n = static_cast<int>(d.size());
  const int k = form.k;

  std::string text;
  if (v < 0) text.push_back('-');
  if (k >= -3 && k <= precision) {
    if (k > 0) {
      // 12.5 -> "12.5"; 1200 -> "1200"
      if (n <= k) {
        text += d;
        text.append(k - n, '0');
      } else {
        text.append(d, 0, k);
        text += separator;
        text.append(d, k, std::string::npos);
      }
    } else {
      // 0.0123 -> "0.0123"
      text += '0';
      text += separator;
      text.append(-k, '0');
      text += d;
    }
  } else {
    // 1.5e-7 -> "1.5E-0007" (D = 4); 1e6 -> "1E06" (D = 2)
    text += d[0];
    if (n > 1) {
      text += separator;
      text.append(d, 1, std::string::npos);
    }
    text += 'E';
    const int exponent = k - 1;
    if (exponent < 0) text += '-';
    std::string e = std::to_string(std::abs(exponent));
    if (exponent_digits >= 0 && exponent_digits <= 4 && static_cast<int>(e.size()) < exponent_digits) {
      e.insert(0, exponent_digits - e.size(), '0');
    }
    text += e;
  }
  return text;
}

namespace {
std::string& SeparatorSetting() {
  static std::string separator = ".";
  return separator;
}
}  // namespace

const std::string& DecimalSeparator() { return SeparatorSetting(); }
void SetDecimalSeparator(std::string separator) { SeparatorSetting() = std::move(separator); }

}  // namespace velmora
