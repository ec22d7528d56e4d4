// The levels graph: a histogram of the tone values (byte 0 of each pixel) drawn
// over a gray ramp, and the picking of the black and white points on it.
//
// Graph bitmap (300 x 61): tone value v belongs to column v + 22.
//   rows 0..49   cleared to white at each build, then the bars
//   row 50       the foot of every bar; never cleared, so it keeps the feet of
//                earlier builds where the new bar of that value paints nothing
//   row 51       white gap
//   rows 52..60  black frame over columns 21..278, its corner (278, 60) white
//   rows 53..59  gray ramp, column v + 22 in the gray of v
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bitmap.h"
#include "converter_state.h"

namespace velmora {

// Counts byte 0 of every pixel of state.MyBytes into state.tonals, turns the
// counts into bar heights Round(count * 100 / largest count) (0..100, ties to
// even; a 3:1 picture gives 100 and 33), and redraws `graph`: a bar of height h
// is h div 2 pixels high, standing on row 50. Ends with status_now("Graph built")
// (status_now may be empty).
//
// Throws Error(kPictureIncomplete) when the sizes name more bytes than the buffer
// holds, before anything changes. Throws Error(kInvalidOperation) for a picture
// without pixels (0 / 0): tonals is then all 0 and neither the graph nor the
// status text has changed.
void BuildLevelsGraph(ConverterState& state, Bitmap& graph, const std::function<void(const std::string&)>& status_now);

// Remembers the mouse column over the graph in state.mx.
void LevelsMouseMove(ConverterState& state, std::int32_t x);

// Picks a point at column state.mx: 22 < mx < 150 sets startBlack to mx - 22
// (1..127); 150 < mx < 277 sets endWhite to mx - 22 (129..254); other columns
// change nothing. Returns the caption for the label under the graph, on every
// click: "Min: 0 ; Max: 255 (Click on graph to pick values)".
std::string LevelsClick(ConverterState& state);

}  // namespace velmora
