#include "buffer_fill.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "numeric.h"
#include "two_halves.h"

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
  InTwoHalves(static_cast<std::size_t>(ABitmap.Height()), length, [&](std::size_t first, std::size_t end) {
    for (std::size_t r = first; r < end; ++r)
      std::memcpy(Bytes.data() + L * r, ABitmap.ScanLine(static_cast<int>(r)), L);
    return true;
  });
}

}  // namespace velmora
