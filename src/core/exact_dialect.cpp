/*
 * Turns a raster plan into exact-dialect text and writes it. ExactRaster builds a fixed text slot
 * for each column ("G1 X<x> Y"), each row ("<y>", CR LF, "M03 S") and each tone ("<power>", CR
 * LF). A pixel's two lines are then its column slot, its row slot and its tone slot, one after
 * another. RasterBlock copies these slots through a PieceWriter in serpentine rows, either whole
 * or in bands that other threads can write at the same time. ExactWriter brackets the raster with
 * the header from Begin and the footer and status text from End.
 */
#include "exact_dialect.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "number_text.h"
#include "engraving.h"
#include "numeric.h"

namespace velmora {

void TextSlot::Assign(std::string_view value) {
  if (value.size() > kCapacity) throw std::length_error("text slot overflow");
  // Zeroing the tail means the whole-slot copy in PieceWriter::Put never carries stale bytes; the
  // next Put overwrites them, because Put advances only by size.
  std::memset(text, 0, kCapacity);
  std::memcpy(text, value.data(), value.size());
  size = static_cast<std::uint8_t>(value.size());
}

std::size_t RasterBlock::LineCount() const {
  if (width <= 0 || height <= 0) return 0;
  // Each pixel writes two lines, the G1 move and the M03 power.
  return 2 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

std::size_t RasterBlock::TextSize() const {
  if (width <= 0 || height <= 0) return 0;
  std::size_t columns = 0;
  for (const TextSlot& s : column) columns += s.size;
  std::size_t rows = 0;
  for (const TextSlot& s : row) rows += s.size;
  // Each column text appears once per row, each row text once per column, and each tone text
  // tone_count times.
  std::size_t size = columns * static_cast<std::size_t>(height) + rows * static_cast<std::size_t>(width);
  for (std::size_t t = 0; t < tone.size(); ++t) size += tone_count[t] * tone[t].size;
  return size;
}

void RasterBlock::Write(PieceWriter& writer) const {
  if (width <= 0 || height <= 0) return;
  WriteRows(writer, 0, static_cast<std::size_t>(height));
}

std::size_t RasterBlock::RowsPerBand() const {
  // A pixel's two lines take about 32 bytes: "G1 X12.345678 Y23.456789\r\nM03 S255\r\n".
  const std::size_t row_bytes = 32 * static_cast<std::size_t>(width);
  // Example: width 1000 gives 32000 bytes per row and 4194304 / 32000 = 131 rows per band. The
  // result is at least 1, even when a single row exceeds a piece.
  return std::max<std::size_t>(1, PieceWriter::kPiece / row_bytes);
}

std::size_t RasterBlock::Bands() const {
  if (width <= 0 || height <= 0) return 1;
  const std::size_t rows = RowsPerBand();
  // Rounds up, so height 300 at 131 rows per band gives 3 bands.
  return (static_cast<std::size_t>(height) + rows - 1) / rows;
}

void RasterBlock::WriteBand(PieceWriter& writer, std::size_t band) const {
  if (width <= 0 || height <= 0) return;
  const std::size_t rows = RowsPerBand();
  const std::size_t first = band * rows;
  // The last band stops at the picture's height.
  WriteRows(writer, first, std::min(first + rows, static_cast<std::size_t>(height)));
}

void RasterBlock::WriteRows(PieceWriter& writer, std::size_t first, std::size_t end) const {
  const std::size_t w = static_cast<std::size_t>(width);
  const TextSlot* columns = column.data();
  const TextSlot* tone_text = tone.data();
  char* p = writer.Cursor();
  const char* limit = writer.Limit();
  for (std::size_t y = first; y < end; ++y) {
    const TextSlot& row_text = row[y];
    const std::uint8_t* row_tones = tones.data() + y * w;
    // Even rows run left to right, odd rows right to left.
    const bool forward = y % 2 == 0;
    for (std::size_t i = 0; i < w; ++i) {
      const std::size_t x = forward ? i : w - 1 - i;
      // A single room check covers this pixel's three slots, because kSlack leaves room for four
      // whole slots past Limit.
      if (p >= limit) {
        p = writer.Refill(p);
        // Emit may return a different buffer, so the limit is read again.
        limit = writer.Limit();
      }
      p = PieceWriter::Put(p, columns[x]);
      p = PieceWriter::Put(p, row_text);
      p = PieceWriter::Put(p, tone_text[row_tones[x]]);
    }
  }
  // Handing the cursor back lets later Line calls continue after the raster.
  writer.SetCursor(p);
}

std::unique_ptr<RasterBlock> ExactRaster(RasterPlan&& plan) {
  auto block = std::make_unique<RasterBlock>();
  block->width = plan.width;
  block->height = plan.height;
  // Assign throws std::length_error if a text exceeds 31 bytes.
  for (int t = 0; t < 256; ++t) block->tone[t].Assign(IntegerText(plan.power[t]) + "\r\n");
  block->column.resize(plan.columnX.size());
  for (std::size_t x = 0; x < plan.columnX.size(); ++x)
    block->column[x].Assign("G1 X" + RealText(plan.columnX[x], 8, 4, ".") + " Y");
  block->row.resize(plan.rowY.size());
  for (std::size_t y = 0; y < plan.rowY.size(); ++y)
    block->row[y].Assign(RealText(plan.rowY[y], 8, 4, ".") + "\r\nM03 S");
  // The tone bytes are moved, leaving the plan's tones empty.
  block->tones = std::move(plan.tones);
  block->tone_count = plan.tone_count;
  return block;
}

void ExactWriter::Begin(ProgramDocument& document, const RasterSetup& s) {
  setup_ = s;
  document.Clear();
  document.AppendLine("G1 X0 Y0");
  document.AppendLine("W0 " + IntegerText(Round(s.scale)));
  document.AppendLine("W1 " + IntegerText(s.minwhite));
  document.AppendLine("W2 " + IntegerText(s.maxblack));
}

std::string ExactWriter::End(ProgramDocument& document, FinishedRaster run) {
  // A run without pixels has no plan, so only the header and footer are written.
  if (run.plan) document.AppendRaster(ExactRaster(std::move(*run.plan)));
  document.AppendLine("M03 S00");
  document.AppendLine("M05");
  document.AppendLine("G1 X0 Y0");
  // GRBL cannot run it: the sender refuses it on its dialect alone.
  ProgramFacts facts;
  facts.dialect = ProgramDialect::kExact;
  document.SetFacts(std::move(facts));
  const PlanExtent& e = run.extent;
  return "Done Writing; laser min " + IntegerText(run.min) + " , max " + IntegerText(run.max) + "; range " +
         RealText(e.minx, 6, 2, ".") + ", " + RealText(e.miny, 6, 2, ".") + " to " + RealText(e.maxx, 6, 2, ".") +
         ", " + RealText(e.maxy, 6, 2, ".");
}

std::vector<std::string> ExactWriter::Warnings() const {
  // The check uses the setup stored by Begin.
  std::string outside = WorkingAreaWarning(setup_);
  if (outside.empty()) return {};
  return {std::move(outside)};
}

namespace {

std::unique_ptr<DialectWriter> MakeExactWriter(const GcodeDialect&, const WriterInputs&) {
  return std::make_unique<ExactWriter>();
}

}  // namespace

// The factory ignores the dialect settings and writer inputs, because the exact writer has no
// options.
const DialectEntry kExactDialect{"exact", "&Original engraver", "actionDialectExact", "exact (default: as the window)",
                                 &MakeExactWriter};

}  // namespace velmora
