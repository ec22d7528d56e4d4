/*
 * Turns and mirrors 24-bit bitmaps and inverts their colour bytes, and each function first refuses
 * any other pixel format. Rotation builds a new bitmap and fetches each result pixel from its
 * source. Mirroring and negation change the given bitmap in place, three bytes per pixel, and stop
 * at the last pixel of each row.
 */
#include "picture_transforms.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "numeric.h"

namespace velmora {

namespace {

void Require24Bit(const Bitmap& picture) {
  if (picture.PixelFormat() != TPixelFormat::pf24bit) throw Error("Only a 24-bit picture can be turned or mirrored");
}

}  // namespace

Bitmap RotatedClockwise(const Bitmap& picture, int quarterTurns) {
  Require24Bit(picture);
  const int turns = ((quarterTurns % 4) + 4) % 4;
  const int w = picture.Width();
  const int h = picture.Height();
  // The format check comes first, so even a zero turn refuses a bitmap that is not 24-bit.
  if (turns == 0) return picture;
  // Odd turns swap width and height; an empty picture yields the blank result of that size.
  Bitmap result = turns == 2 ? Bitmap(w, h) : Bitmap(h, w);
  if (w <= 0 || h <= 0) return result;
  for (int y = 0; y < result.Height(); ++y) {
    std::uint8_t* out = result.ScanLine(y);
    for (int x = 0; x < result.Width(); ++x, out += 3) {
      // The source pixel of result pixel (x, y).
      int sx = 0;
      int sy = 0;
      // Each branch inverts the mapping in its comment: on a 3 x 2 picture a quarter turn fills
      // result (0, 0) from source (0, 1), the bottom-left pixel.
      if (turns == 1) {  // (sx, sy) -> (h - 1 - sy, sx)
        sx = y;
        sy = h - 1 - x;
      } else if (turns == 2) {
        sx = w - 1 - x;
        sy = h - 1 - y;
      } else {  // (sx, sy) -> (sy, w - 1 - sx)
        sx = w - 1 - y;
        sy = x;
      }
      std::memcpy(out, picture.ScanLine(sy) + 3 * static_cast<std::size_t>(sx), 3);
    }
  }
  return result;
}

void Mirror(Bitmap& picture, MirrorAxis axis) {
  Require24Bit(picture);
  const int w = picture.Width();
  const int h = picture.Height();
  if (w <= 0 || h <= 0) return;
  // kNone matches neither branch and changes nothing once the format has passed.
  if (axis == MirrorAxis::kHorizontal) {
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = picture.ScanLine(y);
      // l and r meet in the middle; with an odd width the centre pixel stays where it is.
      for (int l = 0, r = w - 1; l < r; ++l, --r) std::swap_ranges(row + 3 * l, row + 3 * l + 3, row + 3 * r);
    }
  } else if (axis == MirrorAxis::kVertical) {
    const std::size_t bytes = 3 * static_cast<std::size_t>(w);
    for (int t = 0, b = h - 1; t < b; ++t, --b)
      std::swap_ranges(picture.ScanLine(t), picture.ScanLine(t) + bytes, picture.ScanLine(b));
  }
}

void Negate(Bitmap& picture) {
  Require24Bit(picture);
  const std::size_t bytes = 3 * static_cast<std::size_t>(std::max(picture.Width(), 0));
  for (int y = 0; y < picture.Height(); ++y) {
    std::uint8_t* row = picture.ScanLine(y);
    for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(255 - row[i]);
  }
}

}  // namespace velmora
