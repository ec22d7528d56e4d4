// The size step's resampler (picture_steps.h): Qt's smooth scaling.
#pragma once

#include <QImage>

#include "bitmap.h"

namespace velmora {

// `picture` (24-bit) resampled to width x height pixels by Qt's smooth scaling:
// area averaging when shrinking, bilinear when enlarging; the picture itself
// when the size is its own. Throws Error(kOutOfMemory).
Bitmap SmoothResampled(const Bitmap& picture, int width, int height);

// The scaling itself, on the picture as Format_RGB32: a Format_BGR888 image of
// width x height. SmoothResampled is this on its picture converted to
// Format_RGB32; the decoder process runs it on the decoded pixels (each
// colour channel is averaged on its own, so the alpha byte of an RGB32 pixel
// changes nothing). Throws Error(kOutOfMemory).
QImage SmoothScaledRgb32(const QImage& rgb32, int width, int height);

}  // namespace velmora
