// Placement of the picture on the 60 x 60 mm working area: scale, engraved
// size, the labels that report them, and the working-area preview bitmap
// (3 preview pixels per millimetre).
#pragma once

#include <cstdint>
#include <string>

#include "bitmap.h"
#include "design.h"

namespace velmora {

// The scale that lets the longer side span the working area, as float32:
// ratio <= 1 (portrait or square) -> picH / 60, else picW / 60.
//   640 x 480 -> 10.666666984558105;  90 x 60 -> 1.5;  30 x 20 -> 0.5.
// Throws Error only for arithmetic errors (it cannot for picW, picH >= 1).
float InitialScale(std::int32_t picW, std::int32_t picH, float ratio);

// Round(pixels / scale), the engraved length in whole millimetres; the low
// 32 bits of Round.  Before any load: 0 / 1 -> 0.
// Throws Error("Invalid floating point operation") for 0 / 0, and the
// division-by-zero error for pixels != 0 with scale 0.
std::int32_t EngravedMM(std::int32_t pixels, float scale);

// The position in mm of pixel column (or row) `index` as the G-code writes
// it: index / scale + offset, the quotient and the sum in extended precision,
// stored as float32. Throws Error for 0 / 0 and a division by zero.
float PixelPosition(std::int32_t index, float scale, std::int32_t offset);

// Round(scale) as wide integer text, then " pixel/mm":  11.0 -> "11 pixel/mm".
std::string ScaleLabelText(float scale);
// The scale label is red below 20 pixel/mm (19 red, 20 black).
bool ScaleLabelIsRed(float scale);

// "Engraving area ~ " + picW / scale + " x " + picH / scale + " mm", both
// quotients unrounded (extended precision), 6 significant digits, exponent
// width 3:  640 x 480 at 11 with "," -> "Engraving area ~ 58,1818 x 43,6364 mm".
// Throws Error for a zero scale (see EngravedMM).
std::string EngravingAreaText(std::int32_t picW, std::int32_t picH, float scale, const std::string& separator);

// Renews the working-area preview for a new footprint of width x height
// preview pixels, as the scale slider does:
//  1. the bitmap is resized (kept pixels stay, new area white, cropped beyond);
//  2. the old control rectangle (0, 0, controlWidth, controlHeight) is filled
//     white, clipped to the bitmap;
//  3. controlWidth/controlHeight become the bitmap's size;
//  4. a black diagonal is drawn from (0, 0) toward that size, end point excluded.
// Pixels of an earlier, larger G-code preview that lie outside the old control
// rectangle survive step 2.
void RenewPreview(Bitmap& preview, int width, int height, int& controlWidth, int& controlHeight);

}  // namespace velmora
