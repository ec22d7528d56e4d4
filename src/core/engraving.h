// What a finished "Create Gcode" will burn: the laser power of every tone
// value, the raster as it burns, and whether the job stays on the working area.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "converter_state.h"

namespace velmora {

// The power written for each tone value t under the state's levels points and
// power limits: 255 - (Round((maxblack - minwhite) x stretch(t) / 255) + minwhite).
// Under the start-up settings tone 0 -> 255, 128 -> 127, 255 -> 1.
std::array<std::int32_t, 256> LaserPowers(const ConverterState& state);

// Draws the pixel buffer as it burns into picW x picH 8-bit gray rows of
// `stride` bytes at `rows`: one pixel per pixel, the shade 255 - power, so a
// full burn is black and no burn white. Throws Error(kPictureIncomplete) when
// the buffer does not hold picW x picH pixels.
void DrawEngraving(const ConverterState& state, std::uint8_t* rows, std::size_t stride);

// Empty when every position the job moves to lies on the kWorkingAreaMM
// square (0 to 60 mm on both axes), or when no picture is loaded; else
// "the job reaches beyond the 60 x 60 mm working area (X -3 to 22.56 mm,
// Y 7 to 26.16 mm)", the positions as the G-code writes them.
std::string WorkingAreaWarning(const ConverterState& state);

}  // namespace velmora
