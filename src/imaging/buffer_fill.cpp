#include "buffer_fill.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "numeric.h"

namespace velmora {

namespace {

// A buffer of many megabytes is written once from start to end: 2 MB pages
// turn thousands of page faults into a few dozen. Only a hint; errors ignored.
void AdviseHugePages(void* data, std::size_t length) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + length) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

std::int32_t BytesPerPixel(TPixelFormat APixelFormat) {
  switch (APixelFormat) {
    case TPixelFormat::pf8bit: return 1;
    case TPixelFormat::pf16bit: return 2;
    case TPixelFormat::pf24bit: return 3;
    case TPixelFormat::pf32bit: return 4;
    default: return -1;
  }
}

void BitmapToBytes(const Bitmap& Bitmap, TMyByteArray& Bytes, std::int32_t& globalBPP) {
  Bytes = TMyByteArray();  // releases the old storage, not only its contents
  const std::int32_t b = BytesPerPixel(Bitmap.PixelFormat());
  globalBPP = b;
  if (b < 1) throw Error(kUnknownPixelFormat);
  const std::size_t L = static_cast<std::size_t>(Bitmap.Width()) * static_cast<std::size_t>(b);
  const std::size_t length = L * static_cast<std::size_t>(Bitmap.Height());
  try {
    // The final length is reserved once; each row is then one block append,
    // so nothing is zero-filled before being copied over.
    Bytes.reserve(length);
    AdviseHugePages(Bytes.data(), length);
  } catch (const std::exception&) {  // std::bad_alloc, or std::length_error past max_size()
    throw Error(kOutOfMemory);
  }
  for (int r = 0; r < Bitmap.Height(); ++r) {
    const std::uint8_t* row = Bitmap.ScanLine(r);
    Bytes.insert(Bytes.end(), row, row + L);
  }
}

}  // namespace velmora
