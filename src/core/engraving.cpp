/*
 * Shows in advance what the engraving will burn and what it warns of. DrawEngraving turns each
 * pixel's tone byte into a gray shade through the power table of LaserPowers. WorkingAreaWarning
 * checks the outermost pixel positions against the working square. DitherPowerWarning reports the
 * power that light dots get in the exact dialect.
 */
#include "engraving.h"

#include "design.h"
#include "number_text.h"
#include "numeric.h"
#include "placement.h"

namespace velmora {

namespace {

std::string Millimetres(float value) { return RealText(value, 6, 2, "."); }

}  // namespace

void DrawEngraving(const ConverterState& state, std::uint8_t* rows, std::size_t stride) {
  if (!state.BufferMatchesSize()) throw Error(kPictureIncomplete);
  std::array<std::uint8_t, 256> shade{};
  const std::array<std::int32_t, 256> powers = LaserPowers(state);
  // Only the low byte of each power is used, so power 255 gives shade 0 (black) and power 0 gives
  // shade 255 (white).
  for (int t = 0; t < 256; ++t) shade[t] = static_cast<std::uint8_t>(255 - (powers[t] & 255));
  const std::size_t bpp = static_cast<std::size_t>(state.globalBPP);
  const std::size_t width = static_cast<std::size_t>(state.picW);
  for (std::int32_t y = 0; y < state.picH; ++y) {
    const std::uint8_t* in = state.MyBytes.data() + static_cast<std::size_t>(y) * width * bpp;
    std::uint8_t* out = rows + static_cast<std::size_t>(y) * stride;
    // Only byte 0 of each pixel, the tone, is read, stepping bpp bytes per pixel.
    for (std::size_t x = 0; x < width; ++x) out[x] = shade[in[x * bpp]];
  }
}

std::string WorkingAreaWarning(const ConverterState& state) { return WorkingAreaWarning(SetupOf(state)); }

std::string WorkingAreaWarning(const RasterSetup& s) {
  // With no picture or no positive scale there are no positions to check, so there is no warning.
  if (s.picW <= 0 || s.picH <= 0 || s.scale <= 0.0f) return {};
  // Positions are xx / scale + offset, which grow with the index when scale is positive, so the
  // first and last pixel bound each axis.
  const float left = PixelPosition(0, s.scale, s.Xoffset);
  const float right = PixelPosition(s.picW - 1, s.scale, s.Xoffset);
  const float top = PixelPosition(0, s.scale, s.Yoffset);
  const float bottom = PixelPosition(s.picH - 1, s.scale, s.Yoffset);
  const float area = static_cast<float>(kWorkingAreaMM);
  if (left >= 0.0f && top >= 0.0f && right <= area && bottom <= area) return {};
  const std::string side = IntegerText(kWorkingAreaMM);
  return "the job reaches beyond the " + side + " x " + side + " mm working area (X " + Millimetres(left) + " to " +
         Millimetres(right) + " mm, Y " + Millimetres(top) + " to " + Millimetres(bottom) + " mm)";
}

std::string DitherPowerWarning(const ConverterState& s, DitherMethod method, Dialect dialect) {
  // The warning applies only when dithering with the exact dialect and maxblack is below the
  // slider's maximum.
  if (method == DitherMethod::kNone || dialect != Dialect::kExact || s.maxblack >= kMaxBlackSlider.maximum) return {};
  // Dithering leaves every light dot at tone 255.
  const std::int32_t light = LaserPowers(s)[255];
  return "dithering: the light dots burn at power " + IntegerText(light) + " of 255 in the exact dialect, since " +
         "\"Max value for White\" is " + IntegerText(s.maxblack) + " (" + IntegerText(kMaxBlackSlider.maximum) +
         " gives them the least power; the GRBL dialect leaves them unburned)";
}

}  // namespace velmora
