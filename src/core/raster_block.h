// The compact raster of a program document, built by the G-code generator.
//
// A raster block stands for 2 x width x height lines. The move line of the
// pixel in column x of row y and its power line are
//   column[x] + row[y] + tone[tones[y * width + x]]
// e.g. "G1 X5.0999999 Y" + "0.1\r\nM03 S" + "191\r\n". Rows are written in
// serpentine order: even rows left to right, odd rows right to left.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// A short text in a fixed 32-byte slot, so that writers copy all 32 bytes at
// once and advance by `size`.
struct alignas(32) TextSlot {
  static constexpr std::size_t kCapacity = 31;
  char text[kCapacity] = {};
  std::uint8_t size = 0;

  // Throws std::length_error when `value` does not fit.
  void Assign(std::string_view value);
  std::string_view View() const { return {text, size}; }
};
static_assert(sizeof(TextSlot) == 32);

struct RasterBlock {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<TextSlot> column;        // width entries: "G1 X<x> Y"
  std::vector<TextSlot> row;           // height entries: "<y>\r\nM03 S"
  std::array<TextSlot, 256> tone{};    // "<power>\r\n" of each tone value
  std::vector<std::uint8_t> tones;     // width * height tone values, rows from the top
  std::array<std::uint64_t, 256> tone_count{};  // how many pixels have each tone value

  std::size_t LineCount() const;
  std::size_t TextSize() const;
};

}  // namespace velmora
