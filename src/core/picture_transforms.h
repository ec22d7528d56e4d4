// Lossless changes of a decoded 24-bit picture, made before the load sees it
// (velmora-cli's --rotate, --mirror and --negative). Only the pixel bytes of
// each row change; the row padding stays as it is.
#pragma once

#include "bitmap.h"

namespace velmora {

enum class MirrorAxis {
  kNone,
  kHorizontal,  // left and right swap: pixel (x, y) goes to (width - 1 - x, y)
  kVertical,    // top and bottom swap: pixel (x, y) goes to (x, height - 1 - y)
};

// `picture` turned clockwise by quarterTurns x 90 degrees (0..3; others are
// taken modulo 4). A quarter turn takes pixel (x, y) of a W x H picture to
// (H - 1 - y, x) of the H x W result. Accepts pf24bit only (throws Error
// otherwise); std::bad_alloc when the new bitmap cannot be made.
Bitmap RotatedClockwise(const Bitmap& picture, int quarterTurns);

// Mirrors `picture` in place (pf24bit only, else throws Error).
void Mirror(Bitmap& picture, MirrorAxis axis);

// Every colour byte v of every pixel becomes 255 - v (pf24bit only, else throws Error).
void Negate(Bitmap& picture);

}  // namespace velmora
