#include "numeric.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace velmora {

Real Checked(Real v) {
  if (isnan(v)) throw Error(kInvalidOperation);
  if (isinf(v)) throw Error(kOverflow);
  return v;
}

Real Divide(Real a, Real b) {
  if (isnan(a) || isnan(b)) throw Error(kInvalidOperation);
  if (b == 0) throw Error(a == 0 ? kInvalidOperation : kDivisionByZero);
  if (isinf(a) && isinf(b)) throw Error(kInvalidOperation);
  return Checked(a / b);
}

float StoreSingle(Real v) {
  Checked(v);
  const float f = static_cast<float>(v);
  if (std::isinf(f)) throw Error(kOverflow);
  return f;
}

std::int64_t Round(Real v) {
  // Both bounds are exact in extended precision: -2^63 and 2^63.
  const Real low = static_cast<Real>(std::numeric_limits<std::int64_t>::min());
  const Real high = -low;
  if (isnan(v)) throw Error(kInvalidOperation);
  const Real r = nearbyint(v);  // default rounding mode: ties to even
  if (r < low || r >= high) throw Error(kInvalidOperation);
  return static_cast<std::int64_t>(r);
}

std::string TrimDescription(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  return text;
}

std::string SystemReason(int error) {
  // strerrordesc_np (glibc 2.32) never consults the message catalogues.
  if (const char* text = ::strerrordesc_np(error)) return TrimDescription(text);
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, error).ptr;
  return "Unknown error " + std::string(digits, end);
}

std::string QuotedValue(std::string_view text) {
  // Where the character after the first kQuotedCharacters ones starts; a byte
  // 10xxxxxx continues a sequence. The byte bound holds for text that is not UTF-8.
  std::size_t characters = 0;
  std::size_t end = 0;
  for (; end < text.size() && end < 4 * kQuotedCharacters; ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && characters++ == kQuotedCharacters) break;
  }
  if (end == text.size()) return "\"" + std::string(text) + "\"";
  return "\"" + std::string(text.substr(0, end)) + "...\"";
}

}  // namespace velmora
