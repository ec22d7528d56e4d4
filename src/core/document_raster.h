// The raster part of a program document and the writer that turns it into
// text. A dialect keeps its raster compact (tone bytes and short texts) and
// writes it only when the document is written: one virtual call per write,
// the loop over the pixels inside it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

// Where a PieceWriter hands its full buffers: Emit() takes the filled bytes
// and returns the buffer to fill next.
class PieceTarget {
 public:
  virtual ~PieceTarget() = default;
  virtual char* Emit(char* begin, std::size_t size) = 0;
};

// Gathers text into a buffer and emits it a piece of about kPiece bytes at a
// time. The buffer keeps kSlack bytes beyond kPiece so that a raster loop can
// copy whole slots after a single room check per pixel:
//   char* p = writer.Cursor();
//   for (...) { if (p >= writer.Limit()) p = writer.Refill(p); p = PieceWriter::Put(p, slot); ... }
//   writer.SetCursor(p);
// Between two room checks a loop may copy at most four slots.
class PieceWriter {
 public:
  static constexpr std::size_t kPiece = std::size_t{4} << 20;
  static constexpr std::size_t kSlack = 4 * sizeof(TextSlot);
  static constexpr std::size_t kBufferSize = kPiece + kSlack;

  // `buffer` holds kBufferSize bytes; every line gets `lineEnd`.
  PieceWriter(PieceTarget& target, char* buffer, std::string_view lineEnd)
      : target_(target), buffer_(buffer), end_(buffer), lineEnd_(lineEnd) {}

  void Line(std::string_view line) {
    Bytes(line);
    Bytes(lineEnd_);
  }

  void Bytes(std::string_view text) {
    while (!text.empty()) {
      std::size_t used = static_cast<std::size_t>(end_ - buffer_);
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

  char* Cursor() const { return end_; }
  const char* Limit() const { return buffer_ + kPiece; }
  void SetCursor(char* p) { end_ = p; }
  // Emits the full piece that ends at `p`; returns where to go on.
  char* Refill(char* p) {
    end_ = p;
    Flush();
    return end_;
  }
  static char* Put(char* p, const TextSlot& slot) {
    std::memcpy(p, &slot, sizeof slot);
    return p + slot.size;
  }

  void Flush() {
    if (end_ == buffer_) return;
    buffer_ = target_.Emit(buffer_, static_cast<std::size_t>(end_ - buffer_));
    end_ = buffer_;
  }

 private:
  PieceTarget& target_;
  char* buffer_;
  char* end_;
  std::string_view lineEnd_;
};

// The raster lines of one program, in the dialect that made them.
class DocumentRaster {
 public:
  virtual ~DocumentRaster() = default;
  virtual std::size_t LineCount() const = 0;
  virtual std::size_t TextSize() const = 0;
  virtual void Write(PieceWriter& writer) const = 0;
  // The text of Write in Bands() consecutive parts that may be made on
  // different threads at once, each into its own writer: band 0's text, then
  // band 1's, ... is Write's text. A raster that does not split is one band.
  virtual std::size_t Bands() const { return 1; }
  virtual void WriteBand(PieceWriter& writer, std::size_t /*band*/) const { Write(writer); }
};

}  // namespace velmora
