// Dithering of the pixel buffer: every pixel becomes the darkest or the
// lightest value that the power formula takes, so that "Create Gcode" writes
// only the two extreme powers of the current power limits. The window never
// dithers; velmora-cli does so (--dither) after the levels points are set and
// before "Create Gcode".
//
// The values dithered are the stretched values s of the levels stretch (0..T,
// T = the stretch of tone 255: 254 under the start-up points, 253 under some).
// A pixel ends either dark (s = 0, power 255 - minwhite) or light (s = T, the
// weakest power the picture can get). Its tone byte becomes 0 or 255, whose
// stretches are 0 and T, so the generator's own mapping, and the preview it
// plots, give exactly those powers. Only byte 0 (the tone) of a pixel changes.
//
// Threshold: a value v is light when v > T / 2 (exactly: 2 v > T), else dark;
// under T = 254, 127 is dark and 128 light.
//
// kOrdered: Bayer's 8 x 8 matrix M (entries 0..63, below); pixel (x, y) of the
// picture is light when 128 s > (2 M[y mod 8][x mod 8] + 1) T, i.e. s above
// the threshold (M + 0.5) / 64 x T. No error is carried.
//
// Error diffusion (Floyd-Steinberg, Jarvis-Judice-Ninke, Stucki, Atkinson):
//  - scan: rows top to bottom in serpentine order, even rows (0, 2, ...) left
//    to right, odd rows right to left; on odd rows the kernel is mirrored, so
//    "ahead" is always the next pixel in the scan;
//  - a pixel's value is v = s + C / D, where D is the kernel's divisor and C
//    the sum of w x E over the pixels that passed it an error E with weight w
//    (kept as the exact integer C);
//  - it becomes light when 2 v > T (2 (D s + C) > D T), else dark;
//  - its error E = Round(v - result), halves away from zero (a whole number of
//    steps), and each neighbour of the kernel inside the picture receives
//    w x E into its C; neighbours outside the picture receive nothing.
//  Kernels, as (columns ahead, rows down): weight, over divisor D:
//    floyd-steinberg, D 16: (1,0) 7; (-1,1) 3, (0,1) 5, (1,1) 1
//    jarvis, D 48: (1,0) 7, (2,0) 5; (-2,1) 3, (-1,1) 5, (0,1) 7, (1,1) 5, (2,1) 3;
//                  (-2,2) 1, (-1,2) 3, (0,2) 5, (1,2) 3, (2,2) 1
//    stucki, D 42: (1,0) 8, (2,0) 4; (-2,1) 2, (-1,1) 4, (0,1) 8, (1,1) 4, (2,1) 2;
//                  (-2,2) 1, (-1,2) 2, (0,2) 4, (1,2) 2, (2,2) 1
//    atkinson, D 8: (1,0) 1, (2,0) 1; (-1,1) 1, (0,1) 1, (1,1) 1; (0,2) 1
//                   (6/8 of the error travels; a quarter is dropped by design)
#pragma once

#include <array>
#include <cstdint>

#include "converter_state.h"

namespace velmora {

enum class DitherMethod { kNone, kThreshold, kOrdered, kFloydSteinberg, kJarvis, kStucki, kAtkinson };

// Bayer's ordered-dither matrix, indexed [y mod 8][x mod 8].
inline constexpr std::array<std::array<int, 8>, 8> kBayer8{{
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
}};

// Rewrites the tone byte of every pixel of state.MyBytes to 0 (dark) or 255
// (light) by `method` under state.startBlack and state.endWhite, as described
// above. kNone changes nothing. Throws Error(kPictureIncomplete) when the
// buffer does not hold picW x picH pixels; std::bad_alloc when its row
// buffers cannot be made.
void DitherTones(ConverterState& state, DitherMethod method);

}  // namespace velmora
