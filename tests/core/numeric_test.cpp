/*
 * Pins the numeric helpers by exact results. Round ties to even and throws Error outside the int64
 * range or on NaN. RoundInt32 keeps the low 32 bits, StoreSingle rounds to the nearest float with
 * ties to even and throws on overflow, and Divide throws a message for each kind of failure. The
 * Wrap functions wrap without any error.
 */
#include "numeric.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace velmora {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

TEST(Round, TiesToEven) {
  const struct {
    Real v;
    std::int64_t want;
  } rows[] = {
      {0.5L, 0},       {1.5L, 2},   {2.5L, 2},
      {3.5L, 4},       {-0.5L, 0},  {-1.5L, -2},
      {6.4999999L, 6}, {-2.6L, -3}, {9223372036854775806.5L, 9223372036854775806LL},
  };
  // The last row keeps its .5 only with a 64-bit significand, as an 80-bit long double has.
  for (const auto& row : rows) EXPECT_EQ(Round(row.v), row.want) << static_cast<double>(row.v);
}

TEST(Round, OutsideInt64IsInvalid) {
  for (Real v : std::initializer_list<Real>{9223372036854775808.0L, -9223372036854777856.0L,
                                            std::numeric_limits<Real>::quiet_NaN()}) {
    EXPECT_THAT([&] { Round(v); }, ThrowsMessage<Error>(StrEq("Invalid floating point operation")))
        << static_cast<double>(v);
  }
  // Only -2^63 itself fits, so the range is one-sided: +2^63 throws.
  EXPECT_EQ(Round(-9223372036854775808.0L), INT64_MIN);
}

TEST(RoundInt32, TakesLowBits) {
  // 4294967297 is 2^32 + 1, so its low bits give 1, and 2^31 comes out as INT32_MIN.
  EXPECT_EQ(RoundInt32(4294967297.0L), 1);
  EXPECT_EQ(RoundInt32(2147483648.0L), INT32_MIN);
}

TEST(StoreSingle, NearestEvenAndOverflow) {
  EXPECT_EQ(StoreSingle(1.0L / 3.0L), 0.3333333432674408f);
  EXPECT_EQ(static_cast<double>(StoreSingle(1.0L / 3.0L)), 0.3333333432674408);
  // 1 + 2^-24 lies exactly between 1 and the next float32: ties to even gives 1.
  EXPECT_EQ(StoreSingle(1.0L + 0x1p-24L), 1.0f);
  // 1 + 3·2^-24 lies halfway between 1 + 2^-23 and 1 + 2^-22, and the tie goes to the even one, 1
  // + 2^-22.
  EXPECT_EQ(StoreSingle(1.0L + 3 * 0x1p-24L), 1.0f + 0x1p-22f);
  EXPECT_THAT([&] { StoreSingle(1e39L); }, ThrowsMessage<Error>(StrEq("Floating point overflow")));
}

TEST(Divide, Errors) {
  const struct {
    Real a, b;
    const char* message;
  } rows[] = {
      {1, 0, "Floating point division by zero"},
      {-5, 0, "Floating point division by zero"},
      {0, 0, "Invalid floating point operation"},
      {1e4000L, 1e-4000L, "Floating point overflow"},
  };
  for (const auto& row : rows) {
    EXPECT_THAT([&] { Divide(row.a, row.b); }, ThrowsMessage<Error>(StrEq(row.message))) << row.message;
  }
  EXPECT_EQ(Divide(255, 6), 255.0L / 6.0L);
}

TEST(WrapArithmetic, WrapsWithoutError) {
  EXPECT_EQ(WrapAdd(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(WrapSub(INT32_MIN, 1), INT32_MAX);
  // 65536 · 65536 is 2^32, which wraps to 0 in 32 bits.
  EXPECT_EQ(WrapMul(65536, 65536), 0);
}

}  // namespace
}  // namespace velmora
