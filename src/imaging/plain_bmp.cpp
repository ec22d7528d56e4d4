#include "plain_bmp.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "decode_protocol.h"
#include "numeric.h"

namespace velmora {

namespace {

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
  if (max_usable_side > 0 && (width > max_usable_side || height > max_usable_side)) return SizeRefusal::kUsableSide;
  if (width > max_side || height > max_side) return SizeRefusal::kSide;
  const std::int64_t pixels = (width / reduction) * (height / reduction);
  if (pixels > max_pixels) return SizeRefusal::kPixels;
  if (wide && pixels * 2 > max_pixels) return SizeRefusal::kWidePixels;
  return SizeRefusal::kNone;
}

std::optional<PlainBmp> PlainBmpOf(const unsigned char* head, std::size_t size) {
  if (size < kPlainBmpHead || head[0] != 'B' || head[1] != 'M' || Le(head + 14, 4) != 40 || Le(head + 26, 2) != 1 ||
      Le(head + 28, 2) != 24 || Le(head + 30, 4) != 0)
    return std::nullopt;
  PlainBmp bmp;
  bmp.width = static_cast<std::int32_t>(Le(head + 18, 4));
  bmp.height = static_cast<std::int32_t>(Le(head + 22, 4));
  bmp.rows_at = Le(head + 10, 4);
  if (bmp.width <= 0 || bmp.height <= 0 || bmp.width > kLargestSide || bmp.height > kLargestSide ||
      bmp.rows_at < static_cast<std::int64_t>(kPlainBmpHead))
    return std::nullopt;
  return bmp;
}

void CopyPlainBmpRows(int from, const PlainBmp& bmp, int to) {
  const auto width_bytes = static_cast<std::size_t>(bmp.width) * 3;
  const auto padding = static_cast<off_t>(RowBytes(bmp.width) - width_bytes);
  // The rows are read last first: the kernel is asked to read them all
  // ahead, which its read-ahead would do only for reads in order.
  ::posix_fadvise(from, static_cast<off_t>(bmp.rows_at), static_cast<off_t>(bmp.End() - bmp.rows_at),
                  POSIX_FADV_WILLNEED);
  // `to` is written in order (sendfile writes at its position), skipping
  // each row's padding: a seek a row only where there is padding.
  if (::lseek(to, 0, SEEK_SET) != 0) throw std::bad_alloc();
  for (std::int32_t y = 0; y < bmp.height; ++y) {
    off_t at = static_cast<off_t>(bmp.rows_at + bmp.RowStride() * (bmp.height - 1 - y));
    std::size_t left = width_bytes;
    while (left > 0) {
      const ssize_t n = ::sendfile(to, from, &at, left);
      if (n < 0 && errno == EINTR) continue;
      // The memfd's pages are memory: it fails to take them for want of it.
      if (n < 0 && (errno == ENOMEM || errno == ENOSPC || errno == EFBIG)) throw std::bad_alloc();
      // The file cut meanwhile, or unreadable: as when a read of it comes short.
      if (n <= 0) throw Error(kIncomplete);
      left -= static_cast<std::size_t>(n);
    }
    if (padding > 0 && ::lseek(to, padding, SEEK_CUR) < 0) throw std::bad_alloc();
  }
}

}  // namespace velmora
