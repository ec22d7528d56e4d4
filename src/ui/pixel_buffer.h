// The buffer-fill step of the load, kept in its own file: buffer_fill.h and
// program_document.h (which the window header needs) both define
// velmora::kOutOfMemory and cannot meet in one translation unit.
#pragma once

#include "converter_state.h"

// Empties state.MyBytes (its memory goes back before the new pixels are
// allocated), then fills it from state.aBMP with BitmapToBytes, setting
// globalBPP. Throws BitmapToBytes' errors ("Out of memory", "Unknown pixel
// format"), leaving MyBytes empty; with no aBMP the buffer just stays empty.
void FillPixelBuffer(velmora::ConverterState& state);
