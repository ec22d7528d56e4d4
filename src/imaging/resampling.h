// The size step's resampler (picture_steps.h): Qt's smooth scaling.
#pragma once

#include "bitmap.h"

namespace velmora {

// `picture` (24-bit) resampled to width x height pixels by Qt's smooth scaling:
// area averaging when shrinking, bilinear when enlarging; the picture itself
// when the size is its own. Throws Error(kOutOfMemory).
Bitmap SmoothResampled(const Bitmap& picture, int width, int height);

}  // namespace velmora
