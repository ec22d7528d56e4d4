/*
 * Builds a 256-bin histogram of each pixel's first byte, stores it scaled to percent of the
 * tallest bin in state.tonals, and draws it as bars above a framed grey ramp; mouse moves record a
 * column that a click turns into the black or the white point.
 */
#include "levels_graph.h"

#include <array>
#include <cstddef>

#include "number_text.h"
#include "numeric.h"

namespace velmora {

namespace {
constexpr int kFirstColumn = 22;  // column of tone value 0
constexpr int kFootRow = 50;
}  // namespace

void BuildLevelsGraph(ConverterState& state, Bitmap& graph,
                      const std::function<void(const std::string&)>& status_now) {
  if (!state.BufferMatchesSize()) throw Error(kPictureIncomplete);

  state.tonals.fill(0);

  // 64-bit counts: a picture of more than 2^31 pixels of one value must not wrap.
  std::array<std::int64_t, 256> counts{};
  if (state.picW > 0 && state.picH > 0) {
    const std::size_t pixels = static_cast<std::size_t>(state.picW) * static_cast<std::size_t>(state.picH);
    const std::size_t step = static_cast<std::size_t>(state.globalBPP);
    const std::uint8_t* p = state.MyBytes.data();
    // Only the first byte of each pixel is counted, stepping globalBPP bytes from one pixel to the
    // next.
    for (std::size_t i = 0; i < pixels; ++i, p += step) ++counts[*p];
  }

  std::int64_t tempMax = 0;
  for (std::int64_t count : counts)
    if (count > tempMax) tempMax = count;

  // count * 100 is exact in the 64-bit significand; an empty picture divides 0 by 0.
  std::array<std::int32_t, 256> heights{};
  for (std::size_t v = 0; v < 256; ++v)
    heights[v] = RoundInt32(Divide(static_cast<Real>(counts[v]) * 100, static_cast<Real>(tempMax)));
  state.tonals = heights;

  graph.FillRect(0, 0, 300, kFootRow, kWhite);
  for (int v = 0; v < 256; ++v) {
    // A bin at 100 percent draws a 50-pixel bar, from kFootRow up to row 0; one at 50 percent
    // draws 25 pixels.
    const int k = heights[v] / 2;
    graph.Line(v + kFirstColumn, kFootRow, v + kFirstColumn, kFootRow - k, kBlack);
  }
  graph.Line(21, 52, 278, 52, kBlack);
  graph.Line(21, 60, 278, 60, kBlack);
  graph.Line(21, 52, 21, 60, kBlack);
  graph.Line(278, 52, 278, 60, kBlack);
  for (int v = 0; v < 256; ++v) graph.Line(v + kFirstColumn, 53, v + kFirstColumn, 60, Gray(v));

  if (status_now) status_now("Graph built");
}

void LevelsMouseMove(ConverterState& state, std::int32_t x) { state.mx = x; }

std::string LevelsClick(ConverterState& state) {
  // Columns are tone values offset by 22: mx 100 sets startBlack 78, and mx 200 sets endWhite 178;
  // mx 150, or any column outside 23 to 276, sets neither.
  if (22 < state.mx && state.mx < 150) state.startBlack = state.mx - 22;
  if (150 < state.mx && state.mx < 277) state.endWhite = state.mx - 22;
  return "Min: " + IntegerText(state.startBlack) + " ; Max: " + IntegerText(state.endWhite) +
         " (Click on graph to pick values)";
}

}  // namespace velmora
