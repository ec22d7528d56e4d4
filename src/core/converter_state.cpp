/*
 * Holds the state's buffer check, its start-up values and the levels stretch, which LevelsTable
 * tabulates for all 256 tones and LaserPowers maps through the power limits.
 */
#include "converter_state.h"

#include "numeric.h"

namespace velmora {

bool ConverterState::BufferMatchesSize() const {
  if (picW <= 0 || picH <= 0) return true;  // nothing to read
  if (globalBPP <= 0) return false;
  // 64-bit products keep a large picture's byte count from overflowing; a buffer longer than
  // needed still matches.
  const auto needed =
      static_cast<std::uint64_t>(picW) * static_cast<std::uint64_t>(picH) * static_cast<std::uint64_t>(globalBPP);
  return MyBytes.size() >= needed;
}

ConverterState NewWindowState() {
  ConverterState s;
  s.minwhite = kMinWhiteSlider.start;
  s.maxblack = kMaxBlackSlider.start;
  s.endWhite = kStartWhite;
  s.startBlack = kStartBlack;
  return s;
}

float LevelsRange(std::int32_t startBlack, std::int32_t endWhite) {
  return StoreSingle(Divide(255, static_cast<Real>(WrapSub(endWhite, startBlack))));
}

std::int32_t LevelsStretch(std::int32_t v, std::int32_t startBlack, std::int32_t endWhite, float range) {
  if (v < startBlack) v = startBlack;
  // Clamping to endWhite - 1 makes tone 255 stretch to 254 under (0, 255), where range is 1.
  if (v >= endWhite) v = WrapSub(endWhite, 1);
  return RoundInt32(static_cast<Real>(WrapSub(v, startBlack)) * static_cast<Real>(range));
}

std::array<std::int32_t, 256> LevelsTable(std::int32_t startBlack, std::int32_t endWhite) {
  const float range = LevelsRange(startBlack, endWhite);
  std::array<std::int32_t, 256> table{};
  for (std::int32_t v = 0; v < 256; ++v) table[v] = LevelsStretch(v, startBlack, endWhite, range);
  return table;
}

std::array<std::int32_t, 256> LaserPowers(const ConverterState& s) {
  std::array<std::int32_t, 256> powers = LevelsTable(s.startBlack, s.endWhite);
  for (std::int32_t& p : powers) {
    // With limits 0 and 255 a stretch of 128 gives 255 - (128 + 0) = 127, so high tones get low
    // power.
    const std::int32_t product = WrapMul(WrapSub(s.maxblack, s.minwhite), p);
    p = WrapSub(255, WrapAdd(RoundInt32(Divide(product, 255)), s.minwhite));
  }
  return powers;
}

}  // namespace velmora
