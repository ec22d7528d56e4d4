// The grayscale preview: the loaded picture drawn the way its tones will be
// engraved, each pixel's value passed through the levels stretch.
#pragma once

#include <functional>
#include <string>

#include "bitmap.h"
#include "converter_state.h"

namespace velmora {

// The byte of a buffer pixel (blue, green, red) that a channel item takes:
//   0 "Red Value"   byte 0 (blue): the tone value that the graph counts and the
//                   G-code engraves, so this item previews exactly what is burnt
//   1 "Green Value" byte 1 (green)
//   2 "Blue Value"  byte 0 (blue), the value its text names; same as index 0
//  -1 (no item selected, the text edited) and any other index: byte 0, like 0.
// A pixel of fewer bytes than the chosen one (globalBPP 1) falls back to byte 0.
int GrayscaleChannelByte(int channel_index, int bytes_per_pixel);

// Writes pixel (x, y) of `image` with the gray (r = g = b) of
// LevelsStretch(chosen byte of buffer pixel (x, y)) under state.startBlack and
// state.endWhite, for every pixel of the picW x picH buffer, in one pass.
// Under (0, 255) a blue byte b shows as gray b (255 as 254); under (125, 131)
// 125 and below show black, 130 and above gray 212.
//
// `image` is the picture preview, a picW x picH copy of the loaded picture,
// pf24bit or pf32bit (other formats are left as they are); pixels outside it
// are skipped. state is only read, so a rerun after new points draws the
// loaded picture through the new points. Calls status_now("Applying
// grayscale...") before and status_now("Applied grayscale.") after the pass
// (status_now may be empty); with no picture (picW = picH = 0) only the two
// texts appear.
//
// Throws Error(kPictureIncomplete) when the sizes name more bytes than the
// buffer holds, before any status text or pixel changes.
void ApplyGrayscale(const ConverterState& state, int channel_index, Bitmap& image,
                    const std::function<void(const std::string&)>& status_now);

}  // namespace velmora
