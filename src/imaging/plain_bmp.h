// The plain BMP, which the decoder process (velmora-decode) tells apart
// without Qt and whose rows the program then reads itself, and the size
// limits every picture is held to. Qt-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr const char* kIncomplete = "The picture is incomplete: the file ends before its pixels do";

// Which size limit refuses a picture (PictureLimits has them), the first
// that does in this order.
enum class SizeRefusal {
  kNone,
  kUsableSide,  // a side over max_usable_side (when > 0)
  kSide,        // a side over max_side
  kPixels,      // (width / reduction) * (height / reduction) over max_pixels
  kWidePixels,  // twice that (16-bit channels, 8 bytes a pixel) over max_pixels
};
// A picture decoded at 1/reduction of its size counts that many pixels; one
// decoded with 16-bit channels (`wide`) counts each pixel twice.
SizeRefusal SizeRefusalOf(std::int64_t width, std::int64_t height, std::int64_t max_pixels, std::int64_t max_side,
                          std::int64_t max_usable_side, int reduction = 1, bool wide = false);

// An uncompressed 24-bit BMP with the common 40-byte header, bottom row
// first, whose rows of blue, green, red start after its header: its rows are
// those of a top-first 24-bit bitmap in the opposite order. Other BMPs (other
// depths, headers or compressions, top-down rows, sides over 2^24) are
// Qt's.
struct PlainBmp {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int64_t rows_at = 0;  // from the file's start

  // A row in the file: 3 bytes a pixel, padded to 4 bytes.
  std::int64_t RowStride() const { return (std::int64_t{width} * 3 + 3) / 4 * 4; }
  // Where the last row ends: a file of fewer bytes is incomplete.
  std::int64_t End() const { return rows_at + RowStride() * height; }
};
inline constexpr std::size_t kPlainBmpHead = 54;  // the bytes PlainBmpOf reads

// The BMP whose first `size` bytes are at `head`, when it is a plain one.
std::optional<PlainBmp> PlainBmpOf(const unsigned char* head, std::size_t size);

// The report "rows W H AT" of `bmp` (decode_protocol.h), and the plain BMP
// a report states: none when it is not such a report, or states no picture
// (a side of 0) or rows inside a BMP's header.
std::string RowsReport(const PlainBmp& bmp);
std::optional<PlainBmp> PlainBmpOfRowsReport(std::string_view report);

// Reads the rows of `bmp` from the file `from` into `out`, top row first, a
// row every RowBytes(bmp.width) bytes, each row's padding zeroed: the
// bitmap the pixels would give. Two halves at once where a second thread can
// be had. Throws Error(kIncomplete) when the file ends before the rows do.
void ReadPlainBmpRows(int from, const PlainBmp& bmp, std::uint8_t* out);

}  // namespace velmora
