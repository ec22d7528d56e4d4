/*
 * Draws the grayscale preview: after a size check, each pixel's chosen byte in the state's buffer
 * passes through a 256-entry levels table and is written as equal blue, green and red bytes of the
 * bitmap, between two status texts.
 */
#include "grayscale_preview.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "numeric.h"

namespace velmora {

int GrayscaleChannelByte(int channel_index, int bytes_per_pixel) {
  const int byte = channel_index == 1 ? 1 : 0;
  // With globalBPP 1, byte 1 lies outside the pixel, so it becomes 0.
  return byte < bytes_per_pixel ? byte : 0;
}

void ApplyGrayscale(const ConverterState& state, int channel_index, Bitmap& image,
                    const std::function<void(const std::string&)>& status_now) {
  // Checked first, so a failed load changes neither status nor image.
  if (!state.BufferMatchesSize()) throw Error(kPictureIncomplete);
  if (status_now) status_now("Applying grayscale...");

  // Clamped to both sizes so neither buffer is passed.
  const int width = std::min(state.picW, image.Width());
  const int height = std::min(state.picH, image.Height());
  const bool drawable = image.PixelFormat() == TPixelFormat::pf24bit || image.PixelFormat() == TPixelFormat::pf32bit;
  if (width > 0 && height > 0 && drawable) {
    const auto table = LevelsTable(state.startBlack, state.endWhite);
    std::array<std::uint8_t, 256> gray{};
    for (std::size_t v = 0; v < 256; ++v) gray[v] = static_cast<std::uint8_t>(table[v]);

    const std::size_t src_step = static_cast<std::size_t>(state.globalBPP);
    // Buffer rows are unpadded: picW 10 at globalBPP 3 gives 30 bytes a row.
    const std::size_t src_row = static_cast<std::size_t>(state.picW) * src_step;
    // 3 for pf24bit, 4 for pf32bit, whose fourth byte is left unchanged.
    const std::size_t dst_step = static_cast<std::size_t>(image.BitsPerPixel() / 8);
    const int channel = GrayscaleChannelByte(channel_index, state.globalBPP);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* src = state.MyBytes.data() + static_cast<std::size_t>(y) * src_row + channel;
      std::uint8_t* dst = image.ScanLine(y);
      for (int x = 0; x < width; ++x, src += src_step, dst += dst_step) {
        const std::uint8_t g = gray[*src];
        dst[0] = g;
        dst[1] = g;
        dst[2] = g;
      }
    }
  }

  if (status_now) status_now("Applied grayscale.");
}

}  // namespace velmora
