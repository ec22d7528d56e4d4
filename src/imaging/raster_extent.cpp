#include "raster_extent.h"

#include <QByteArray>
#include <algorithm>
#include <cstring>

#include "number_text.h"
#include "numeric.h"

namespace velmora {

namespace {

// The file from `origin` on, read through a window of 64 KB; the device's
// position is restored at the end.
class Bytes {
 public:
  Bytes(QIODevice& file, std::int64_t origin)
      : file_(file), position_(file.pos()), start_(origin), size_(file.size() - origin) {}
  ~Bytes() { file_.seek(position_); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;

  std::int64_t Size() const { return size_; }

  // The byte at `at`; -1 past the end.
  int At(std::int64_t at) {
    if (!Load(at, 1)) return -1;
    return static_cast<unsigned char>(window_[static_cast<qsizetype>(at - window_at_)]);
  }
  // `n` bytes at `at` (n <= kWindow), or throws kIncomplete.
  const unsigned char* Need(std::int64_t at, int n) {
    if (!Load(at, n)) throw Error(kIncomplete);
    return reinterpret_cast<const unsigned char*>(window_.constData()) + (at - window_at_);
  }
  std::uint32_t Le(std::int64_t at, int n) {
    const unsigned char* p = Need(at, n);
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
  }
  std::uint32_t Be(std::int64_t at, int n) {
    const unsigned char* p = Need(at, n);
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
  }
  // The first position from `at` of the byte `value`, or -1.
  std::int64_t Find(std::int64_t at, unsigned char value) {
    for (; at < size_; at = window_at_ + window_.size()) {
      if (!Load(at, 1)) return -1;
      const char* from = window_.constData() + (at - window_at_);
      const void* hit = std::memchr(from, value, static_cast<std::size_t>(window_.constData() + window_.size() - from));
      if (hit) return window_at_ + (static_cast<const char*>(hit) - window_.constData());
    }
    return -1;
  }

  static constexpr int kWindow = 1 << 16;

 private:
  bool Load(std::int64_t at, int n) {
    if (at < 0 || at + n > size_) return false;
    if (at >= window_at_ && at + n <= window_at_ + window_.size()) return true;
    if (!file_.seek(start_ + at)) return false;
    window_ = file_.read(std::max(n, kWindow));
    window_at_ = at;
    return window_.size() >= n;
  }

  QIODevice& file_;
  std::int64_t position_;
  std::int64_t start_;
  std::int64_t size_;
  QByteArray window_;
  std::int64_t window_at_ = 0;
};

// Sides beyond any picture the readers make: such a header is left to them.
constexpr std::int64_t kLargestSide = std::int64_t{1} << 24;

std::int64_t RowBytes(std::int64_t width, std::int64_t bits) { return (width * bits + 31) / 32 * 4; }

// BMP: uncompressed rows from the pixel offset, or RLE codes.
std::int64_t BmpEnd(Bytes& b) {
  if (b.Size() < 30) return -1;
  const std::int64_t offset = b.Le(10, 4);
  const std::uint32_t header = b.Le(14, 4);
  std::int64_t width, height, bits, compression = 0;
  if (header == 12) {
    width = b.Le(18, 2);
    height = b.Le(20, 2);
    bits = b.Le(24, 2);
  } else if (header >= 40) {
    width = static_cast<std::int32_t>(b.Le(18, 4));
    height = std::abs(std::int64_t{static_cast<std::int32_t>(b.Le(22, 4))});
    bits = b.Le(28, 2);
    compression = b.Le(30, 4);
  } else {
    return -1;
  }
  if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide || bits > 64 || offset < 14 + header)
    return -1;
  if (compression == 0 || compression == 3 || compression == 6) return offset + RowBytes(width, bits) * height;
  if (compression != 1 && compression != 2) return -1;
  // RLE8 / RLE4: pairs (count, index) or escapes 0 0 (end of row), 0 1 (end
  // of bitmap), 0 2 dx dy (move), 0 n (n literal pixels, padded to 2 bytes).
  std::int64_t at = offset;
  for (std::int64_t row = 0; row < height;) {
    const unsigned char* pair = b.Need(at, 2);
    at += 2;
    if (pair[0] != 0) continue;
    if (pair[1] == 0) {
      ++row;
    } else if (pair[1] == 1) {
      break;
    } else if (pair[1] == 2) {
      row += b.Need(at, 2)[1];
      at += 2;
    } else {
      const std::int64_t bytes = compression == 1 ? pair[1] : (pair[1] + 1) / 2;
      at += (bytes + 1) / 2 * 2;
    }
  }
  return at;
}

// PNG chunks from `at` (the signature) up to IEND's type.
std::int64_t PngEnd(Bytes& b, std::int64_t at) {
  for (at += 8;;) {
    const unsigned char* head = b.Need(at, 8);
    const std::int64_t length = std::int64_t{head[0]} << 24 | head[1] << 16 | head[2] << 8 | head[3];
    if (std::memcmp(head + 4, "IEND", 4) == 0) return at + 8;
    at += 12 + length;
    if (at > b.Size()) throw Error(kIncomplete);
  }
}

// GIF: blocks up to the end of the first image's data.
std::int64_t GifEnd(Bytes& b) {
  const auto colour_table = [&b](std::int64_t flags_at) -> std::int64_t {
    const int flags = b.Need(flags_at, 1)[0];
    return flags & 0x80 ? 3 << ((flags & 7) + 1) : 0;
  };
  const auto sub_blocks = [&b](std::int64_t at) {
    for (int n; (n = b.Need(at, 1)[0]) != 0;) at += 1 + n;
    return at + 1;
  };
  std::int64_t at = 13 + colour_table(10);
  for (;;) {
    const int block = b.At(at);
    if (block == 0x21) {
      b.Need(at + 1, 1);
      at = sub_blocks(at + 2);
    } else if (block == 0x2C) {
      at += 10 + colour_table(at + 9);
      return sub_blocks(at + 1);  // after the LZW code size
    } else if (block < 0) {
      throw Error(kIncomplete);
    } else {
      return -1;  // the trailer, or no block the readers know
    }
  }
}

// JPEG: segments and entropy-coded scans up to EOI, counting the scans.
std::int64_t JpegEnd(Bytes& b) {
  int scans = 0;
  const auto walk = [&b, &scans]() -> std::int64_t {
    for (std::int64_t at = 2;;) {
      at = b.Find(at, 0xFF);
      if (at < 0) throw Error(kIncomplete);
      int marker;
      while ((marker = b.At(++at)) == 0xFF) {
      }
      if (marker < 0) throw Error(kIncomplete);
      ++at;
      if (marker == 0xD9) return at;
      if (marker == 0 || marker == 1 || (marker >= 0xD0 && marker <= 0xD8)) continue;
      at += b.Be(at, 2);
      if (marker != 0xDA) continue;
      ++scans;
      // Entropy-coded data ends at a marker other than a stuffed 0 or a restart.
      for (;; ++at) {
        at = b.Find(at, 0xFF);
        const int next = at < 0 ? -1 : b.At(at + 1);
        if (next < 0) throw Error(kIncomplete);
        if (next != 0 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) break;
      }
    }
  };
  const auto check_scans = [&scans] {
    if (scans > kMaxJpegScans)
      throw Error("The JPEG's encoding is too costly: it has " + IntegerText(scans) + " scans; the limit is " +
                  IntegerText(kMaxJpegScans));
  };
  std::int64_t end;
  try {
    end = walk();
  } catch (const Error&) {
    check_scans();
    throw;
  }
  check_scans();
  return end;
}

// TIFF: the first directory and its strips or tiles (classic and BigTIFF).
std::int64_t TiffEnd(Bytes& b) {
  const bool little = b.Need(0, 1)[0] == 'I';
  const auto read = [&b, little](std::int64_t at, int n) {
    const unsigned char* p = b.Need(at, n);
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = little ? v | std::uint64_t{p[i]} << (8 * i) : v << 8 | p[i];
    return v;
  };
  const bool big = read(2, 2) == 43;
  const int word = big ? 8 : 4;  // offsets, and values held in an entry
  const std::uint64_t directory = read(big ? 8 : 4, word);
  if (directory > static_cast<std::uint64_t>(b.Size())) throw Error(kIncomplete);
  const std::uint64_t entries = read(static_cast<std::int64_t>(directory), big ? 8 : 2);
  const std::int64_t first = static_cast<std::int64_t>(directory) + (big ? 8 : 2);
  const int entry_bytes = big ? 20 : 12;
  if (entries > static_cast<std::uint64_t>(b.Size())) throw Error(kIncomplete);
  // Tag -> where its values are, how many, and how wide each is.
  struct Values {
    std::int64_t at = -1;
    std::uint64_t count = 0;
    int width = 0;
  };
  Values offsets, counts;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::int64_t entry = first + static_cast<std::int64_t>(i) * entry_bytes;
    const std::uint64_t tag = read(entry, 2);
    if (tag != 273 && tag != 279 && tag != 324 && tag != 325) continue;
    const std::uint64_t type = read(entry + 2, 2);
    const int width = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
    if (width == 0) return -1;
    Values v;
    v.count = read(entry + 4, word);
    v.width = width;
    const std::int64_t field = entry + 4 + word;
    v.at = v.count * width <= static_cast<std::uint64_t>(word) ? field : static_cast<std::int64_t>(read(field, word));
    if (v.count > static_cast<std::uint64_t>(b.Size()) || v.at < 0) throw Error(kIncomplete);
    (tag == 273 || tag == 324 ? offsets : counts) = v;
  }
  if (offsets.at < 0 || counts.at < 0) return -1;
  std::uint64_t end = static_cast<std::uint64_t>(first) + entries * entry_bytes;
  for (std::uint64_t i = 0; i < std::min(offsets.count, counts.count); ++i) {
    const std::uint64_t at = read(offsets.at + static_cast<std::int64_t>(i) * offsets.width, offsets.width);
    const std::uint64_t count = read(counts.at + static_cast<std::int64_t>(i) * counts.width, counts.width);
    if (at > static_cast<std::uint64_t>(b.Size()) || count > static_cast<std::uint64_t>(b.Size()))
      throw Error(kIncomplete);
    end = std::max(end, at + count);
  }
  return static_cast<std::int64_t>(end);
}

// Where an icon entry's data starts, and whether it is a PNG there.
std::int64_t IcoEntryAt(Bytes& b, int entry) { return b.Le(6 + 16 * std::int64_t{entry} + 12, 4); }
bool IsPngAt(Bytes& b, std::int64_t at) { return std::memcmp(b.Need(at, 8), "\x89PNG\r\n\x1A\n", 8) == 0; }

// ICO: an embedded PNG, or a bitmap's header, palette and pixel rows.
std::int64_t IcoEnd(Bytes& b, int entry) {
  const std::int64_t at = IcoEntryAt(b, entry);
  if (IsPngAt(b, at)) return PngEnd(b, at);
  const std::uint32_t header = b.Le(at, 4);
  const std::int64_t width = static_cast<std::int32_t>(b.Le(at + 4, 4));
  const std::int64_t height = std::abs(std::int64_t{static_cast<std::int32_t>(b.Le(at + 8, 4))}) / 2;
  const std::int64_t bits = b.Le(at + 14, 2);
  if (header < 40 || width <= 0 || width > kLargestSide || height > kLargestSide || bits == 0 || bits > 64) return -1;
  const std::int64_t colours = bits <= 8 ? (b.Le(at + 32, 4) != 0 ? b.Le(at + 32, 4) : 1 << bits) : 0;
  return at + header + 4 * colours + RowBytes(width, bits) * height;
}

}  // namespace

std::int64_t RasterDataEnd(std::string_view format, QIODevice& file, std::int64_t origin, int ico_entry) {
  if (file.isSequential()) return -1;
  Bytes bytes(file, origin);
  if (format == "bmp") return BmpEnd(bytes);
  if (format == "png") return PngEnd(bytes, 0);
  if (format == "gif") return GifEnd(bytes);
  if (format == "jpeg") return JpegEnd(bytes);
  if (format == "tiff") return TiffEnd(bytes);
  if (format == "ico") return IcoEnd(bytes, ico_entry);
  return -1;
}

std::optional<QSize> IcoPngEntrySize(QIODevice& file, std::int64_t origin, int entry) {
  if (file.isSequential()) return std::nullopt;
  Bytes b(file, origin);
  try {
    const std::int64_t at = IcoEntryAt(b, entry);
    if (!IsPngAt(b, at)) return std::nullopt;
    // IHDR comes first: width and height, big-endian, after its length and type.
    const std::uint32_t width = b.Be(at + 16, 4);
    const std::uint32_t height = b.Be(at + 20, 4);
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return QSize(0x7FFFFFFF, 0x7FFFFFFF);
    return QSize(static_cast<int>(width), static_cast<int>(height));
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace velmora
