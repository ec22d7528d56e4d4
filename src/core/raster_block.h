// The compact raster of a program document in the exact dialect.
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
#include <vector>

#include "document_raster.h"
#include "huge_pages.h"

namespace velmora {

struct RasterBlock final : DocumentRaster {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<TextSlot> column;                 // width entries: "G1 X<x> Y"
  std::vector<TextSlot> row;                    // height entries: "<y>\r\nM03 S"
  std::array<TextSlot, 256> tone{};             // "<power>\r\n" of each tone value
  LargeBytes tones;                             // width * height tone values, rows from the top
  std::array<std::uint64_t, 256> tone_count{};  // how many pixels have each tone value

  std::size_t LineCount() const override;
  std::size_t TextSize() const override;
  void Write(PieceWriter& writer) const override;
  // Bands of whole rows, about a piece of text each.
  std::size_t Bands() const override;
  void WriteBand(PieceWriter& writer, std::size_t band) const override;

 private:
  std::size_t RowsPerBand() const;
  void WriteRows(PieceWriter& writer, std::size_t first, std::size_t end) const;
};

}  // namespace velmora
