/*
 * Turns the pixel buffer's tone bytes into only 0 and 255. Each tone is first stretched through
 * the levels points. The threshold and ordered methods decide each pixel alone. The diffusion
 * methods scan rows in alternating directions and push each pixel's rounding error onto neighbours
 * ahead and below through a weighted kernel. All of it is integer arithmetic, with values held
 * multiplied by the kernel's divisor.
 */
#include "dither.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "numeric.h"

namespace velmora {

namespace {

// An offset relative to the scan direction, so a backward row mirrors ahead; weight is a share of
// the kernel's divisor.
struct KernelEntry {
  int ahead;  // columns in the scan direction
  int down;   // rows below
  int weight;
};

struct Kernel {
  int divisor;
  std::vector<KernelEntry> entries;
};

// Methods other than the three named get Floyd-Steinberg; threshold and ordered return before
// asking. Atkinson's weights sum to 6 of 8, so a quarter of each error is dropped.
const Kernel& KernelOf(DitherMethod method) {
  static const Kernel kFloydSteinberg{16, {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}};
  static const Kernel kJarvis{48,
                              {{1, 0, 7},
                               {2, 0, 5},
                               {-2, 1, 3},
                               {-1, 1, 5},
                               {0, 1, 7},
                               {1, 1, 5},
                               {2, 1, 3},
                               {-2, 2, 1},
                               {-1, 2, 3},
                               {0, 2, 5},
                               {1, 2, 3},
                               {2, 2, 1}}};
  static const Kernel kStucki{42,
                              {{1, 0, 8},
                               {2, 0, 4},
                               {-2, 1, 2},
                               {-1, 1, 4},
                               {0, 1, 8},
                               {1, 1, 4},
                               {2, 1, 2},
                               {-2, 2, 1},
                               {-1, 2, 2},
                               {0, 2, 4},
                               {1, 2, 2},
                               {2, 2, 1}}};
  static const Kernel kAtkinson{8, {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}}};
  switch (method) {
    case DitherMethod::kJarvis: return kJarvis;
    case DitherMethod::kStucki: return kStucki;
    case DitherMethod::kAtkinson: return kAtkinson;
    default: return kFloydSteinberg;
  }
}

// q / d rounded to the nearest integer, halves away from zero (d > 0).
std::int64_t RoundHalfAway(std::int64_t q, std::int64_t d) {
  // Doubling both sides rounds without floating point: q = -24, d = 16 gives -2.
  return q >= 0 ? (2 * q + d) / (2 * d) : -((-2 * q + d) / (2 * d));
}

}  // namespace

void DitherTones(ConverterState& s, DitherMethod method) {
  if (method == DitherMethod::kNone) return;
  if (!s.BufferMatchesSize()) throw Error(kPictureIncomplete);
  const int width = s.picW;
  const int height = s.picH;
  if (width <= 0 || height <= 0) return;
  // Dithering works on stretched tones, so the levels points shape which pixels burn.
  const std::array<std::int32_t, 256> stretch = LevelsTable(s.startBlack, s.endWhite);
  // Every page is written: a view of a bitmap's pages becomes a block of its
  // own in one copy rather than one page fault at a time.
  if (s.MyBytes.get_allocator().HoldsView()) {
    TMyByteArray own;
    own.resize(s.MyBytes.size());
    std::memcpy(own.data(), s.MyBytes.data(), own.size());
    s.MyBytes = std::move(own);
  }
  // The stretched white, 254 at start-up: a light pixel's error is taken against it, though its
  // byte becomes 255.
  const std::int64_t top = stretch[255];
  const std::size_t bpp = static_cast<std::size_t>(s.globalBPP);
  const auto tone = [&](int x, int y) -> std::uint8_t& {
    return s
        .MyBytes[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * bpp];
  };

  if (method == DitherMethod::kThreshold || method == DitherMethod::kOrdered) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint8_t& t = tone(x, y);
        const std::int64_t v = stretch[t];
        const bool light = method == DitherMethod::kThreshold
                               ? 2 * v > top
                               : 128 * v > (2 * std::int64_t{kBayer8[y % 8][x % 8]} + 1) * top;
        t = light ? 255 : 0;
      }
    }
    return;
  }

  const Kernel& kernel = KernelOf(method);
  const std::int64_t d = kernel.divisor;
  // The carried sums C of this row and of the next two.
  const std::size_t span = static_cast<std::size_t>(width);
  std::array<std::vector<std::int64_t>, 3> carried;
  for (auto& row : carried) row.assign(span, 0);

  for (int y = 0; y < height; ++y) {
    // Even rows run left to right and odd rows back; step also turns each kernel offset.
    const bool forward = y % 2 == 0;
    const int step = forward ? 1 : -1;
    for (int i = 0; i < width; ++i) {
      const int x = forward ? i : width - 1 - i;
      std::uint8_t& t = tone(x, y);
      // Floyd-Steinberg at top 254: stretch 100 with nothing carried gives a = 1600, dark since
      // 3200 <= 4064, error 100, and 7 x 100 is carried to the next column.
      const std::int64_t a = d * stretch[t] + carried[0][static_cast<std::size_t>(x)];  // D v
      const bool light = 2 * a > d * top;
      const std::int64_t error = RoundHalfAway(a - (light ? d * top : 0), d);
      t = light ? 255 : 0;
      if (error == 0) continue;
      for (const KernelEntry& k : kernel.entries) {
        const int nx = x + step * k.ahead;
        // Shares that fall off the picture are dropped.
        if (nx < 0 || nx >= width || y + k.down >= height) continue;
        carried[static_cast<std::size_t>(k.down)][static_cast<std::size_t>(nx)] += k.weight * error;
      }
    }
    // The next row's sums move to slot 0, and a zeroed slot takes the row two below.
    std::rotate(carried.begin(), carried.begin() + 1, carried.end());
    carried[2].assign(span, 0);
  }
}

}  // namespace velmora
