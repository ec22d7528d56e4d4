#include "levels_graph.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "design.h"
#include "number_text.h"
#include "numeric.h"

namespace velmora {

namespace {
constexpr int kFootRow = 50;
constexpr int kFrameTop = kFootRow + 2;
constexpr int kFrameBottom = kGraphHeight - 1;
constexpr int kFrameLeft = kGraphFirstColumn - 1;
constexpr int kFrameRight = kGraphFirstColumn + 256;
// The column of tone value v.
constexpr int Column(int v) { return kGraphFirstColumn + v; }
}  // namespace

void BuildLevelsGraph(ConverterState& state, Bitmap& graph, const std::function<void(const std::string&)>& status_now) {
  if (!state.BufferMatchesSize()) throw Error(kPictureIncomplete);

  state.tonals.fill(0);

  // 64-bit counts: a picture of more than 2^31 pixels of one value must not wrap.
  std::array<std::int64_t, 256> counts{};
  if (state.picW > 0 && state.picH > 0) {
    const std::size_t pixels = static_cast<std::size_t>(state.picW) * static_cast<std::size_t>(state.picH);
    const std::size_t step = static_cast<std::size_t>(state.globalBPP);
    const std::uint8_t* p = state.MyBytes.data();
    // Four counters per tone value, so that runs of one tone do not wait on
    // the same counter; 32 bits each, merged before any can wrap.
    std::array<std::array<std::uint32_t, 256>, 4> lanes{};
    const auto merge = [&] {
      for (auto& lane : lanes) {
        for (std::size_t v = 0; v < 256; ++v) counts[v] += lane[v];
        lane.fill(0);
      }
    };
    constexpr std::size_t kChunk = std::size_t{1} << 30;  // pixels between merges: no lane reaches 2^32
    std::size_t i = 0;
    while (i < pixels) {
      const std::size_t end = i + std::min(kChunk, pixels - i);
      for (; i + 4 <= end; i += 4, p += 4 * step) {
        ++lanes[0][p[0]];
        ++lanes[1][p[step]];
        ++lanes[2][p[2 * step]];
        ++lanes[3][p[3 * step]];
      }
      for (; i < end; ++i, p += step) ++lanes[0][*p];
      merge();
    }
  }

  std::int64_t tempMax = 0;
  for (std::int64_t count : counts)
    if (count > tempMax) tempMax = count;

  // count * 100 is exact in the 64-bit significand; an empty picture divides 0 by 0.
  std::array<std::int32_t, 256> heights{};
  for (std::size_t v = 0; v < 256; ++v)
    heights[v] = RoundInt32(Divide(static_cast<Real>(counts[v]) * 100, static_cast<Real>(tempMax)));
  state.tonals = heights;

  graph.FillRect(0, 0, kGraphWidth, kFootRow, kWhite);
  for (int v = 0; v < 256; ++v) {
    const int k = heights[v] / 2;
    graph.Line(Column(v), kFootRow, Column(v), kFootRow - k, kBlack);
  }
  graph.Line(kFrameLeft, kFrameTop, kFrameRight, kFrameTop, kBlack);
  graph.Line(kFrameLeft, kFrameBottom, kFrameRight, kFrameBottom, kBlack);
  graph.Line(kFrameLeft, kFrameTop, kFrameLeft, kFrameBottom, kBlack);
  graph.Line(kFrameRight, kFrameTop, kFrameRight, kFrameBottom, kBlack);
  for (int v = 0; v < 256; ++v) graph.Line(Column(v), kFrameTop + 1, Column(v), kFrameBottom, Gray(v));

  if (status_now) status_now("Graph built");
}

void LevelsMouseMove(ConverterState& state, std::int32_t x) { state.mx = x; }

std::string LevelsClick(ConverterState& state) {
  // Strictly between the columns of 0 and 128 picks black (1..127), strictly
  // between those of 128 and 255 picks white (129..254).
  if (Column(kStartBlack) < state.mx && state.mx < Column(kMiddleTone)) state.startBlack = state.mx - Column(0);
  if (Column(kMiddleTone) < state.mx && state.mx < Column(kStartWhite)) state.endWhite = state.mx - Column(0);
  return "Min: " + IntegerText(state.startBlack) + " ; Max: " + IntegerText(state.endWhite) +
         " (Click on graph to pick values)";
}

}  // namespace velmora
