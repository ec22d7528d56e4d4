#include "buffer_fill.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "numeric.h"

namespace velmora {

std::int32_t BytesPerPixel(TPixelFormat APixelFormat) {
  switch (APixelFormat) {
    case TPixelFormat::pf8bit: return 1;
    case TPixelFormat::pf16bit: return 2;
    case TPixelFormat::pf24bit: return 3;
    case TPixelFormat::pf32bit: return 4;
    default: return -1;
  }
}

void BitmapToBytes(const Bitmap& ABitmap, TMyByteArray& Bytes, std::int32_t& globalBPP) {
  Bytes = TMyByteArray();  // releases the old storage, not only its contents
  const std::int32_t b = BytesPerPixel(ABitmap.PixelFormat());
  globalBPP = b;
  if (b < 1) throw Error(kUnknownPixelFormat);
  const std::size_t L = static_cast<std::size_t>(ABitmap.Width()) * static_cast<std::size_t>(b);
  const std::size_t length = L * static_cast<std::size_t>(ABitmap.Height());
  try {
    if (L == ABitmap.Stride() && length > 0) {
      // Rows without padding are the buffer's layout: a second view of the
      // bitmap's pages, where it has one, is taken over as the buffer.
      if (PixelMemory view = ABitmap.Pixels().AnotherView(); view.size() == length) {
        Bytes = TMyByteArray(PixelAllocator(std::move(view)));
        Bytes.reserve(length);
        Bytes.resize(length);  // leaves the view's bytes as they are
        return;
      }
    }
    // Nothing is zero-filled before being copied over.
    Bytes.resize(length);
  } catch (const std::exception&) {  // std::bad_alloc, or std::length_error past max_size()
    Bytes = TMyByteArray();
    throw Error(kOutOfMemory);
  }
  if (length == 0) return;
  const auto copy = [&](int first, int end) {
    for (int r = first; r < end; ++r)
      std::memcpy(Bytes.data() + L * static_cast<std::size_t>(r), ABitmap.ScanLine(r), L);
  };
  // A large buffer's second half on another thread where one can be had:
  // its fresh pages and the copying are split over two processors.
  constexpr std::size_t kSplitFrom = std::size_t{8} << 20;
  const int half = length >= kSplitFrom ? ABitmap.Height() / 2 : 0;
  std::thread second;
  if (half > 0) {
    try {
      second = std::thread(copy, half, ABitmap.Height());
    } catch (const std::system_error&) {
    }
  }
  copy(0, second.joinable() ? half : ABitmap.Height());
  if (second.joinable()) second.join();
}

}  // namespace velmora
