// The buffer fill: copies a bitmap's pixels into the pixel buffer (layout in
// converter_state.h).
#pragma once

#include <cstdint>

#include "bitmap.h"
#include "converter_state.h"
#include "numeric.h"

namespace velmora {

inline constexpr const char* kUnknownPixelFormat = "Unknown pixel format";

// Bytes one pixel takes: pf8bit 1, pf16bit 2, pf24bit 3, pf32bit 4; -1 for
// every other format (pfDevice, pf1bit, pf4bit, pf15bit, pfCustom).
std::int32_t BytesPerPixel(TPixelFormat APixelFormat);

// Bytes := the pixels of ABitmap, rows from the top, Width * BytesPerPixel bytes
// per row with no padding; globalBPP := BytesPerPixel of its format. One block
// copy per row, or none where the rows have no padding and the bitmap's
// pixels give another view of themselves (PixelMemory::AnotherView): Bytes
// then takes that view over. Throws Error("Unknown pixel format") when BytesPerPixel is -1
// and Error("Out of memory") when the buffer cannot be allocated; Bytes is
// empty after either.
void BitmapToBytes(const Bitmap& ABitmap, TMyByteArray& Bytes, std::int32_t& globalBPP);

}  // namespace velmora
