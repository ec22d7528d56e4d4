/*
 * Refills the converter state's byte buffer from its bitmap, releasing the old buffer first.
 */
#include "pixel_buffer.h"

#include "buffer_fill.h"

void FillPixelBuffer(velmora::ConverterState& state) {
  state.MyBytes = velmora::TMyByteArray();
  if (state.aBMP) velmora::BitmapToBytes(*state.aBMP, state.MyBytes, state.globalBPP);
}
