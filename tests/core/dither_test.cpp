#include "dither.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "converter_state.h"
#include "numeric.h"

namespace velmora {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

using Tones = std::vector<std::vector<int>>;

// A state holding `tones` (rows from the top) as a loaded picture would: the
// tone in byte 0, the other two bytes 77 and 99.
ConverterState StateOf(const Tones& tones, int startBlack = 0, int endWhite = 255) {
  ConverterState s = NewWindowState();
  s.picH = static_cast<int>(tones.size());
  s.picW = static_cast<int>(tones[0].size());
  s.globalBPP = 3;
  for (const auto& row : tones)
    for (int t : row) s.MyBytes.insert(s.MyBytes.end(), {static_cast<std::uint8_t>(t), 77, 99});
  s.startBlack = startBlack;
  s.endWhite = endWhite;
  return s;
}

// The tone bytes as rows of '#' (0, dark) and '.' (255, light); anything else as '?'.
std::vector<std::string> Pattern(const ConverterState& s) {
  std::vector<std::string> rows;
  for (int y = 0; y < s.picH; ++y) {
    std::string row;
    for (int x = 0; x < s.picW; ++x) {
      const std::uint8_t t = s.MyBytes[(static_cast<std::size_t>(y) * s.picW + x) * 3];
      row += t == 0 ? '#' : t == 255 ? '.' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

const char* Name(DitherMethod m) {
  switch (m) {
    case DitherMethod::kNone: return "none";
    case DitherMethod::kThreshold: return "threshold";
    case DitherMethod::kOrdered: return "ordered";
    case DitherMethod::kFloydSteinberg: return "floyd-steinberg";
    case DitherMethod::kJarvis: return "jarvis";
    case DitherMethod::kStucki: return "stucki";
    case DitherMethod::kAtkinson: return "atkinson";
  }
  return "?";
}

constexpr DitherMethod kAll[] = {DitherMethod::kThreshold, DitherMethod::kOrdered, DitherMethod::kFloydSteinberg,
                                 DitherMethod::kJarvis,    DitherMethod::kStucki,  DitherMethod::kAtkinson};

// The slow reference: the textbook kernels as weight grids whose top row
// starts at the current pixel (the centre column), a whole picture of carried
// errors as exact fractions over the divisor, and the matrix built by
// Bayer's recursion instead of the table.
struct Grid {
  int divisor;
  std::vector<std::vector<int>> weights;  // [row down][column - centre]; 5 columns wide
};

Grid GridOf(DitherMethod m) {
  switch (m) {
    case DitherMethod::kJarvis: return {48, {{0, 0, 0, 7, 5}, {3, 5, 7, 5, 3}, {1, 3, 5, 3, 1}}};
    case DitherMethod::kStucki: return {42, {{0, 0, 0, 8, 4}, {2, 4, 8, 4, 2}, {1, 2, 4, 2, 1}}};
    case DitherMethod::kAtkinson: return {8, {{0, 0, 0, 1, 1}, {0, 1, 1, 1, 0}, {0, 0, 1, 0, 0}}};
    default: return {16, {{0, 0, 0, 7, 0}, {0, 3, 5, 1, 0}}};
  }
}

int BayerEntry(int x, int y) {
  // M(2n) = [[4 M(n), 4 M(n) + 2], [4 M(n) + 3, 4 M(n) + 1]], M(1) = [[0]].
  int value = 0;
  for (int bit = 0; bit <= 2; ++bit) {  // the finest level gives the most significant digit
    const int bx = (x >> bit) & 1;
    const int by = (y >> bit) & 1;
    value = 4 * value + (by ? (bx ? 1 : 3) : (bx ? 2 : 0));
  }
  return value;
}

std::vector<std::string> Reference(const Tones& tones, DitherMethod m, int startBlack, int endWhite) {
  const int h = static_cast<int>(tones.size());
  const int w = static_cast<int>(tones[0].size());
  const float range = LevelsRange(startBlack, endWhite);
  const long long top = LevelsStretch(255, startBlack, endWhite, range);
  std::vector<std::string> out(h, std::string(w, '?'));
  const Grid grid = GridOf(m);
  std::vector<std::vector<long long>> numerator(h, std::vector<long long>(w, 0));  // carried error x divisor
  for (int y = 0; y < h; ++y) {
    for (int i = 0; i < w; ++i) {
      const int x = y % 2 == 0 ? i : w - 1 - i;
      const long long s = LevelsStretch(tones[y][x], startBlack, endWhite, range);
      bool light = false;
      if (m == DitherMethod::kThreshold) {
        light = 2 * s > top;
      } else if (m == DitherMethod::kOrdered) {
        light = 128 * s > (2LL * BayerEntry(x % 8, y % 8) + 1) * top;
      } else {
        const long long d = grid.divisor;
        const long long value = d * s + numerator[y][x];  // value x d
        light = 2 * value > d * top;
        const long long rest = value - (light ? top * d : 0);
        // Round(rest / d), halves away from zero.
        long long error = (2 * (rest < 0 ? -rest : rest) + d) / (2 * d);
        if (rest < 0) error = -error;
        for (int down = 0; down < static_cast<int>(grid.weights.size()); ++down) {
          for (int c = 0; c < 5; ++c) {
            const int nx = y % 2 == 0 ? x + (c - 2) : x - (c - 2);
            if (nx < 0 || nx >= w || y + down >= h) continue;
            numerator[y + down][nx] += grid.weights[down][c] * error;
          }
        }
      }
      out[y][x] = light ? '.' : '#';
    }
  }
  return out;
}

TEST(DitherTest, WorkedExamplesOnAFourByFourPicture) {
  const Tones picture = {{10, 60, 110, 160}, {40, 90, 140, 190}, {70, 120, 170, 220}, {100, 150, 200, 250}};
  struct Case {
    DitherMethod method;
    std::vector<std::string> pattern;
  };
  // Worked out by hand from the rules in dither.h. Floyd-Steinberg, first
  // pixels: 10 -> dark, error 10: 60 + 70/16 = 64.375 dark, error 64: 110 + 28 = 138
  // light, error -116 ...
  const Case cases[] = {
      {DitherMethod::kThreshold, {"###.", "##..", "##..", "#..."}},
      {DitherMethod::kOrdered, {".#.#", "#.#.", ".#..", "#.#."}},
      {DitherMethod::kFloydSteinberg, {"##.#", "#.#.", "##..", "#..."}},
      {DitherMethod::kJarvis, {"###.", "##..", "#...", "##.."}},
      {DitherMethod::kStucki, {"###.", "##..", "#...", "##.."}},
      {DitherMethod::kAtkinson, {"###.", "##..", "#...", "#..."}},
  };
  for (const Case& c : cases) {
    ConverterState s = StateOf(picture);
    DitherTones(s, c.method);
    EXPECT_EQ(Pattern(s), c.pattern) << Name(c.method);
    EXPECT_EQ(Pattern(s), Reference(picture, c.method, 0, 255)) << Name(c.method);
  }
}

// Random pictures under several levels points, against the slow reference;
// only the tone bytes change.
TEST(DitherTest, MatchesTheReference) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::pair<int, int> points[] = {{0, 255}, {10, 200}, {0, 130}, {125, 131}, {127, 129}};
  for (const auto& [black, white] : points) {
    Tones picture(23, std::vector<int>(37));
    for (auto& row : picture)
      for (int& t : row) t = byte(random);
    for (DitherMethod m : kAll) {
      ConverterState s = StateOf(picture, black, white);
      DitherTones(s, m);
      EXPECT_EQ(Pattern(s), Reference(picture, m, black, white)) << Name(m) << " under " << black << ", " << white;
      for (std::size_t i = 0; i < s.MyBytes.size(); i += 3) {
        ASSERT_EQ(s.MyBytes[i + 1], 77);
        ASSERT_EQ(s.MyBytes[i + 2], 99);
      }
    }
  }
}

// A 256-step gradient: only the two extreme stretched values remain, and the
// share of dark pixels is the gradient's mean darkness within 1 %.
TEST(DitherTest, GradientKeepsItsMeanTone) {
  Tones gradient(64, std::vector<int>(256));
  for (auto& row : gradient)
    for (int x = 0; x < 256; ++x) row[x] = x;
  const std::pair<int, int> points[] = {{0, 255}, {0, 130}, {40, 200}};
  for (const auto& [black, white] : points) {
    const float range = LevelsRange(black, white);
    const double top = LevelsStretch(255, black, white, range);
    double meanStretched = 0;
    for (int x = 0; x < 256; ++x) meanStretched += LevelsStretch(x, black, white, range);
    meanStretched /= 256;
    const double expectedDark = 1.0 - meanStretched / top;
    for (DitherMethod m : kAll) {
      ConverterState s = StateOf(gradient, black, white);
      DitherTones(s, m);
      std::set<std::int32_t> stretched;
      int dark = 0;
      for (std::size_t i = 0; i < s.MyBytes.size(); i += 3) {
        stretched.insert(LevelsStretch(s.MyBytes[i], black, white, range));
        dark += s.MyBytes[i] == 0;
      }
      EXPECT_EQ(stretched, (std::set<std::int32_t>{0, static_cast<std::int32_t>(top)})) << Name(m);
      EXPECT_NEAR(dark / (256.0 * 64.0), expectedDark, 0.01) << Name(m) << " under " << black << ", " << white;
    }
  }
}

TEST(DitherTest, EdgeCases) {
  // One pixel; an all-white and an all-black picture stay as they are.
  struct Case {
    Tones picture;
    DitherMethod method;
    std::vector<std::string> pattern;
  };
  const Case cases[] = {
      {{{127}}, DitherMethod::kFloydSteinberg, {"#"}},  // 2 x 127 = 254 is not above 254
      {{{128}}, DitherMethod::kFloydSteinberg, {"."}},
      {{{127}}, DitherMethod::kThreshold, {"#"}},
      {{{128}}, DitherMethod::kThreshold, {"."}},
      {{{255, 255, 255}, {255, 255, 255}}, DitherMethod::kJarvis, {"...", "..."}},
      {{{0, 0, 0}, {0, 0, 0}}, DitherMethod::kAtkinson, {"###", "###"}},
      // Ordered on a flat 50 % gray (s = 127, T = 254): light where 2 M + 1 < 64, i.e. M < 32.
      {{{127, 127, 127, 127}, {127, 127, 127, 127}}, DitherMethod::kOrdered, {".#.#", "#.#."}},
  };
  for (const Case& c : cases) {
    ConverterState s = StateOf(c.picture);
    DitherTones(s, c.method);
    EXPECT_EQ(Pattern(s), c.pattern) << Name(c.method) << " " << c.picture[0][0];
  }

  ConverterState none = StateOf({{10, 200}});
  DitherTones(none, DitherMethod::kNone);
  EXPECT_EQ(none.MyBytes, StateOf({{10, 200}}).MyBytes);

  ConverterState broken = StateOf({{10, 200}});
  broken.picH = 2;
  EXPECT_THAT([&] { DitherTones(broken, DitherMethod::kFloydSteinberg); },
              ThrowsMessage<Error>(StrEq(kPictureIncomplete)));
}

// velmora-cli(1) prints the matrix row by row; it must be this one, not,
// say, its transpose.
TEST(DitherTest, ManualPrintsTheBayerMatrixInUse) {
  std::ifstream page(VELMORA_TEST_DATA_DIR "/../../data/man/velmora-cli.1.in");
  ASSERT_TRUE(page) << "velmora-cli.1.in not found";
  // The lines of eight whole numbers and nothing else.
  std::vector<std::array<int, 8>> printed;
  for (std::string line; std::getline(page, line);) {
    std::array<int, 8> row{};
    std::size_t count = 0;
    bool numbers = true;
    for (std::size_t at = line.find_first_not_of(' '); numbers && at != std::string::npos;
         at = line.find_first_not_of(' ', at)) {
      const std::size_t end = std::min(line.find(' ', at), line.size());
      int value = 0;
      const auto [ptr, error] = std::from_chars(line.data() + at, line.data() + end, value);
      numbers = error == std::errc() && ptr == line.data() + end && count < 8;
      if (numbers) row[count++] = value;
      at = end;
    }
    if (numbers && count == 8) printed.push_back(row);
  }
  ASSERT_EQ(printed.size(), 8u);
  for (std::size_t y = 0; y < 8; ++y) EXPECT_EQ(printed[y], kBayer8[y]) << "row " << y;
}

}  // namespace
}  // namespace velmora
