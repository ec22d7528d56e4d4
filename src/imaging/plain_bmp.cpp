/*
 * Recognises the plain BMP from its 54-byte header, carries its geometry between processes as a
 * text report, checks picture sizes against the limits, and reads the rows with pread straight
 * into a top-first bitmap. PlainBmpOf and PlainBmpOfRowsReport apply the same bounds to width,
 * height and rows_at.
 */
#include "plain_bmp.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "decode_protocol.h"
#include "number_text.h"
#include "numeric.h"
#include "two_halves.h"

namespace velmora {

namespace {

// Little-endian: the highest byte is shifted in first, so the bytes 28 00 00 00 give 40.
std::uint32_t Le(const unsigned char* at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | at[i];
  return v;
}

// Sides beyond any picture the readers make (raster_extent.cpp's limit too).
constexpr std::int64_t kLargestSide = std::int64_t{1} << 24;

}  // namespace

SizeRefusal SizeRefusalOf(std::int64_t width, std::int64_t height, std::int64_t max_pixels, std::int64_t max_side,
                          std::int64_t max_usable_side, int reduction, bool wide) {
  // The usable-side limit is tested first, so with max_usable_side 8000 a 100000-pixel side
  // reports kUsableSide even though it also exceeds a smaller max_side.
  if (max_usable_side > 0 && (width > max_usable_side || height > max_usable_side)) return SizeRefusal::kUsableSide;
  if (width > max_side || height > max_side) return SizeRefusal::kSide;
  // Each side is divided on its own, rounding down: 1001 x 1001 at reduction 8 counts 125 * 125 =
  // 15625 pixels.
  const std::int64_t pixels = (width / reduction) * (height / reduction);
  if (pixels > max_pixels) return SizeRefusal::kPixels;
  // Tested only after the plain count passes, so kPixels wins when both would refuse.
  if (wide && pixels * 2 > max_pixels) return SizeRefusal::kWidePixels;
  return SizeRefusal::kNone;
}

std::optional<PlainBmp> PlainBmpOf(const unsigned char* head, std::size_t size) {
  // Offsets 14, 26, 28 and 30 hold the header size (40), planes (1), bits per pixel (24) and
  // compression (0).
  if (size < kPlainBmpHead || head[0] != 'B' || head[1] != 'M' || Le(head + 14, 4) != 40 || Le(head + 26, 2) != 1 ||
      Le(head + 28, 2) != 24 || Le(head + 30, 4) != 0)
    return std::nullopt;
  PlainBmp bmp;
  // A negative height, meaning top-down rows, is refused below, so such files go to Qt.
  bmp.width = static_cast<std::int32_t>(Le(head + 18, 4));
  bmp.height = static_cast<std::int32_t>(Le(head + 22, 4));
  bmp.rows_at = Le(head + 10, 4);
  if (bmp.width <= 0 || bmp.height <= 0 || bmp.width > kLargestSide || bmp.height > kLargestSide ||
      bmp.rows_at < static_cast<std::int64_t>(kPlainBmpHead))
    return std::nullopt;
  return bmp;
}

std::string RowsReport(const PlainBmp& bmp) {
  return std::string(kRowsReport) + IntegerText(bmp.width) + " " + IntegerText(bmp.height) + " " +
         IntegerText(bmp.rows_at);
}

std::optional<PlainBmp> PlainBmpOfRowsReport(std::string_view report) {
  if (!report.starts_with(kRowsReport)) return std::nullopt;
  const auto numbers = ReportNumbers(report.substr(kRowsReport.size()), 3);
  if (!numbers || (*numbers)[0] <= 0 || (*numbers)[0] > kLargestSide || (*numbers)[1] <= 0 ||
      (*numbers)[1] > kLargestSide || (*numbers)[2] < static_cast<std::int64_t>(kPlainBmpHead))
    return std::nullopt;
  return PlainBmp{static_cast<std::int32_t>((*numbers)[0]), static_cast<std::int32_t>((*numbers)[1]), (*numbers)[2]};
}

void ReadPlainBmpRows(int from, const PlainBmp& bmp, std::uint8_t* out) {
  // width_bytes are the pixel bytes of a row; the bitmap's stride (row_bytes) and the file's
  // (RowStride) may each add different padding.
  const auto width_bytes = static_cast<std::size_t>(bmp.width) * 3;
  const std::size_t row_bytes = RowBytes(bmp.width);
  // The rows are read last first: the kernel is asked to read them all
  // ahead, which its read-ahead would do only for reads in order.
  ::posix_fadvise(from, static_cast<off_t>(bmp.rows_at), static_cast<off_t>(bmp.End() - bmp.rows_at),
                  POSIX_FADV_WILLNEED);
  // Rows [first, end) of the bitmap; false when the file ends before them.
  const auto read = [&](std::size_t first, std::size_t end) {
    for (std::size_t y = first; y < end; ++y) {
      std::uint8_t* row = out + row_bytes * y;
      // The file is bottom row first: with height 3, bitmap row 0 is read from rows_at + 2 *
      // RowStride().
      off_t at = static_cast<off_t>(bmp.rows_at + bmp.RowStride() * (bmp.height - 1 - static_cast<std::int64_t>(y)));
      std::size_t done = 0;
      while (done < width_bytes) {
        const ssize_t n = ::pread(from, row + done, width_bytes - done, at);
        // EINTR retries the read; 0 bytes means end of file, which makes the row incomplete.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
        at += n;
      }
      std::memset(row + width_bytes, 0, row_bytes - width_bytes);
    }
    return true;
  };
  const auto rows = static_cast<std::size_t>(bmp.height);
  // Any range that hits the end of file fails the whole read with kIncomplete.
  if (!InTwoHalves(rows, row_bytes * rows, read)) throw Error(kIncomplete);
}

}  // namespace velmora
