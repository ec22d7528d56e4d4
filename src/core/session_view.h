// What a face of the converter session (the window, velmora-cli) shows of
// the session's work: the one interface the faces implement. The session
// and the steps it runs (the G-code generator among them) report through it.
#pragma once

#include <cstdint>
#include <string>

#include "bitmap.h"

namespace velmora {

// Where the picture lies on the working area: its top-left corner, whole
// millimetres from the origin (Xoffset, Yoffset).
struct Placement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Placement&) const = default;
};

// The two power limits (minwhite, maxblack): the darkest pixels get
// 255 - minWhite, the lightest 255 - maxBlack.
struct PowerLimits {
  std::int32_t minWhite = 0;
  std::int32_t maxBlack = 255;
  bool operator==(const PowerLimits&) const = default;
};

// What a face shows of the session's work. Every call does nothing unless a
// face overrides it.
class SessionView {
 public:
  virtual ~SessionView() = default;
  // The status text; with `now` the status bar is repainted at once.
  virtual void StatusText(const std::string& /*text*/, bool /*now*/) {}
  // The scale changed to the whole `scale` (pixels per millimetre): widthMM,
  // heightMM and the preview bitmap are renewed (the window moves its scale
  // control there and shows the footprint and the scale's labels). Also
  // heard when a fractional scale is made whole.
  virtual void ScaleChanged(float /*scale*/) {}
  // The placement or the power limits changed: the new values, each heard
  // only when it really changed.
  virtual void PlacementChanged(const Placement& /*placement*/) {}
  virtual void PowerLimitsChanged(const PowerLimits& /*limits*/) {}
  // The generator has written `row` rows of the picture's `total` (0 <= row <
  // total) and goes on; its status text "Writing row <row> of <total>" follows.
  virtual void RowsWritten(int /*row*/, int /*total*/) {}
  // A load, or the picture steps run again, made the new working bitmap and
  // set picW and picH (the window shows a copy of the picture and its size).
  virtual void PictureLoaded(const Bitmap& /*picture*/) {}
  // The initial placement has given the footprint its size (widthMM x heightMM).
  virtual void FootprintResized() {}
  // Repaint now: the working-area preview (during CreateGcode), the levels graph.
  virtual void RepaintPreview() {}
  virtual void RepaintGraph() {}
  // A plain message box (no error): the size refusal of CreateGcode.
  virtual void ShowMessage(const std::string& /*text*/) {}
  // CreateGcode starts to write the program, after its size check and the
  // dithering (the window's own number texts use "." from here on).
  virtual void GcodeStarted() {}
  // CreateGcode has written the document from the pixel buffer as it stands
  // now (dithered when asked), the levels points and the power limits.
  virtual void GcodeCreated() {}
};

}  // namespace velmora
