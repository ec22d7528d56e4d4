#include "program_document.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "program_document_impl.h"

namespace velmora {

void TextSlot::Assign(std::string_view value) {
  if (value.size() > kCapacity) throw std::length_error("text slot overflow");
  std::memset(text, 0, kCapacity);
  std::memcpy(text, value.data(), value.size());
  size = static_cast<std::uint8_t>(value.size());
}

std::size_t RasterBlock::LineCount() const {
  if (width <= 0 || height <= 0) return 0;
  return 2 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

std::size_t RasterBlock::TextSize() const {
  if (width <= 0 || height <= 0) return 0;
  std::size_t columns = 0;
  for (const TextSlot& s : column) columns += s.size;
  std::size_t rows = 0;
  for (const TextSlot& s : row) rows += s.size;
  std::size_t size = columns * static_cast<std::size_t>(height) + rows * static_cast<std::size_t>(width);
  for (std::size_t t = 0; t < tone.size(); ++t) size += tone_count[t] * tone[t].size;
  return size;
}

void ProgramDocument::Impl::AppendRaster(std::unique_ptr<RasterBlock> block) {
  if (raster) throw std::logic_error("the document already holds a raster block");
  raster = std::move(block);
}

ProgramDocument::ProgramDocument() : impl_(std::make_unique<Impl>()) { impl_->head.emplace_back("Memo1"); }
ProgramDocument::~ProgramDocument() = default;
ProgramDocument::ProgramDocument(ProgramDocument&&) noexcept = default;
ProgramDocument& ProgramDocument::operator=(ProgramDocument&&) noexcept = default;

void ProgramDocument::Clear() {
  impl_->head.clear();
  impl_->raster.reset();
  impl_->tail.clear();
}

void ProgramDocument::AppendLine(std::string line) {
  (impl_->raster ? impl_->tail : impl_->head).push_back(std::move(line));
}

std::size_t ProgramDocument::LineCount() const {
  return impl_->head.size() + (impl_->raster ? impl_->raster->LineCount() : 0) + impl_->tail.size();
}

std::size_t ProgramDocument::TextSize() const {
  std::size_t size = 0;
  for (const std::string& line : impl_->head) size += line.size() + 2;
  if (impl_->raster) size += impl_->raster->TextSize();
  for (const std::string& line : impl_->tail) size += line.size() + 2;
  return size;
}

namespace {

// Gathers text into a buffer and hands it to the sink a piece at a time. The
// buffer keeps kSlack bytes beyond kPiece so that the raster loop can copy
// whole slots after a single room check per pixel.
class PieceWriter {
 public:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  static constexpr std::size_t kSlack = 4 * sizeof(TextSlot);

  explicit PieceWriter(const std::function<void(std::string_view)>& sink)
      : sink_(sink), buffer_(new char[kPiece + kSlack]), end_(buffer_.get()) {}

  void Line(std::string_view line) {
    Bytes(line);
    Bytes("\r\n");
  }

  void Raster(const RasterBlock& r) {
    if (r.width <= 0 || r.height <= 0) return;
    const std::size_t width = static_cast<std::size_t>(r.width);
    const TextSlot* columns = r.column.data();
    const TextSlot* tone = r.tone.data();
    const char* limit = buffer_.get() + kPiece;
    char* p = end_;
    for (std::size_t y = 0; y < static_cast<std::size_t>(r.height); ++y) {
      const TextSlot& row = r.row[y];
      const std::uint8_t* tones = r.tones.data() + y * width;
      // Even rows run left to right, odd rows right to left.
      const bool forward = y % 2 == 0;
      for (std::size_t i = 0; i < width; ++i) {
        const std::size_t x = forward ? i : width - 1 - i;
        if (p >= limit) {
          end_ = p;
          Flush();
          p = end_;
        }
        p = Put(p, columns[x]);
        p = Put(p, row);
        p = Put(p, tone[tones[x]]);
      }
    }
    end_ = p;
  }

  void Flush() {
    const char* begin = buffer_.get();
    if (end_ != begin) sink_(std::string_view(begin, static_cast<std::size_t>(end_ - begin)));
    end_ = buffer_.get();
  }

 private:
  static char* Put(char* p, const TextSlot& slot) {
    std::memcpy(p, &slot, sizeof slot);
    return p + slot.size;
  }

  void Bytes(std::string_view text) {
    while (!text.empty()) {
      std::size_t used = static_cast<std::size_t>(end_ - buffer_.get());
      if (used >= kPiece) {
        Flush();
        used = 0;
      }
      const std::size_t n = std::min(kPiece - used, text.size());
      std::memcpy(end_, text.data(), n);
      end_ += n;
      text.remove_prefix(n);
    }
  }

  const std::function<void(std::string_view)>& sink_;
  std::unique_ptr<char[]> buffer_;
  char* end_;
};

}  // namespace

void ProgramDocument::WriteTo(const std::function<void(std::string_view)>& sink) const {
  PieceWriter writer(sink);
  for (const std::string& line : impl_->head) writer.Line(line);
  if (impl_->raster) writer.Raster(*impl_->raster);
  for (const std::string& line : impl_->tail) writer.Line(line);
  writer.Flush();
}

std::string ProgramDocument::Text() const {
  std::string text;
  text.reserve(TextSize());
  WriteTo([&text](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace velmora
