/*
 * Tests the start values of a ConverterState, its check that the pixel buffer size matches picW x
 * picH x globalBPP, and the levels stretch functions. The stretch tests compare LevelsStretch,
 * LevelsTable and LevelsRange against hand-computed tables.
 */
#include "converter_state.h"
#include "numeric.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace velmora {
namespace {

TEST(ConverterState, StartValues) {
  // A default-constructed state differs from a new window's state; for example, maxblack and
  // endWhite are both 0 here.
  const ConverterState s;
  EXPECT_EQ(s.picW, 0);
  EXPECT_EQ(s.picH, 0);
  EXPECT_TRUE(s.MyBytes.empty());
  EXPECT_EQ(s.globalBPP, 0);
  EXPECT_EQ(s.aBMP, nullptr);
  EXPECT_EQ(s.ratio, 0.0f);
  EXPECT_EQ(s.scale, 0.0f);
  EXPECT_EQ(s.maxblack, 0);
  EXPECT_EQ(s.endWhite, 0);
  for (int t : s.tonals) EXPECT_EQ(t, 0);
  // With 0 x 0 pixels, an empty buffer counts as matching.
  EXPECT_TRUE(s.BufferMatchesSize());
}

TEST(ConverterState, BufferMatchesSize) {
  ConverterState s;
  s.picW = 640;
  s.picH = 480;
  s.globalBPP = 3;
  EXPECT_FALSE(s.BufferMatchesSize());  // sizes of a load whose buffer never arrived
  // 640 x 480 x 3 = 921600 bytes match exactly, and one byte fewer does not.
  s.MyBytes.assign(921600, 0);
  EXPECT_TRUE(s.BufferMatchesSize());
  s.MyBytes.pop_back();
  EXPECT_FALSE(s.BufferMatchesSize());
}

struct StretchRow {
  int black, white;
  float range;
  std::vector<std::pair<int, int>> values;  // tone value -> stretched value
};

TEST(LevelsStretch, Table) {
  // The range is 255 over (white - black), for example 255 / 6 = 42.5. Values at or above white
  // give the result for white - 1. The rows expect halves to round to even: 4.5 gives 4, 7.5 gives
  // 8 and 212.5 gives 212.
  const StretchRow rows[] = {
      {0, 255, 1.0f, {{0, 0}, {128, 128}, {254, 254}, {255, 254}}},
      {125,
       131,
       42.5f,
       {{0, 0}, {125, 0}, {126, 42}, {127, 85}, {128, 128}, {129, 170}, {130, 212}, {131, 212}, {255, 212}}},
      {0, 136, 1.875f, {{4, 8}, {12, 22}, {135, 253}, {255, 253}}},
      {0, 130, 1.96153843402862548828125f, {{13, 25}, {65, 127}}},
      {127, 129, 127.5f, {{0, 0}, {127, 0}, {128, 128}, {255, 128}}},
      {1, 171, 1.5f, {{2, 2}, {3, 3}, {4, 4}, {5, 6}, {6, 8}}},
      {10, 200, 1.3421052694320679f, {{0, 0}, {5, 0}, {10, 0}, {11, 1}, {100, 121}, {199, 254}, {255, 254}}},
  };
  for (const StretchRow& row : rows) {
    const float range = LevelsRange(row.black, row.white);
    EXPECT_EQ(range, row.range) << row.black << ".." << row.white;
    // The precomputed table must give the same value as LevelsStretch for every tone checked.
    const auto table = LevelsTable(row.black, row.white);
    for (const auto& [v, want] : row.values) {
      EXPECT_EQ(LevelsStretch(v, row.black, row.white, range), want) << row.black << ".." << row.white << " v=" << v;
      EXPECT_EQ(table[v], want) << row.black << ".." << row.white << " v=" << v;
    }
  }
}

TEST(LevelsStretch, RangeMustBeTheStoredFloat) {
  // The exact quotient 255/130 would give 25.5 and 127.5, rounding to 26 and 128.
  const float range = LevelsRange(0, 130);
  EXPECT_NE(static_cast<long double>(range), 255.0L / 130.0L);
  EXPECT_EQ(LevelsStretch(13, 0, 130, range), 25);
}

// Equal black and white points make the divisor zero.
TEST(LevelsRange, ZeroDivisorRaises) { EXPECT_THROW(LevelsRange(100, 100), Error); }

}  // namespace
}  // namespace velmora
