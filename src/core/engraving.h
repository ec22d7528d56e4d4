// What a finished "Create Gcode" will burn: the raster as it burns (by the
// laser power of every tone value, LaserPowers in converter_state.h), and
// whether the job stays on the working area.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "converter_state.h"
#include "dither.h"
#include "gcode_dialect.h"

namespace velmora {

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
std::string WorkingAreaWarning(const RasterSetup& setup);

// Empty unless `method` dithers, `dialect` is the exact one and the upper
// power limit (maxblack, "Max value for White") is below 255: the exact
// dialect then writes every light dot with the power limits' lightest power,
// so the dithered picture burns as gray dust instead of clean dots. Else
// "dithering: the light dots burn at power 26 of 255 in the exact dialect,
// since \"Max value for White\" is 230 (255 gives them the least power; the
// GRBL dialect leaves them unburned)". Throws Error as LaserPowers does.
std::string DitherPowerWarning(const ConverterState& state, DitherMethod method, Dialect dialect);

}  // namespace velmora
