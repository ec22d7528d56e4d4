#include "buffer_fill.h"

#include <cstdint>
#include <new>

#include "huge_pages.h"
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
    // The final length is reserved once; each row is then one block append,
    // so nothing is zero-filled before being copied over.
    Bytes.reserve(length);
    AdviseLargeBlock(Bytes.data(), length);
  } catch (const std::exception&) {  // std::bad_alloc, or std::length_error past max_size()
    throw Error(kOutOfMemory);
  }
  for (int r = 0; r < ABitmap.Height(); ++r) {
    const std::uint8_t* row = ABitmap.ScanLine(r);
    Bytes.insert(Bytes.end(), row, row + L);
  }
}

}  // namespace velmora
