// What a face of the converter session (the window, velmora-cli) shows of
// the session's work: the one interface the faces implement. The session
// and the steps it runs (the G-code generator among them) report through it.
#pragma once

#include <string>

#include "bitmap.h"

namespace velmora {

// The five sliders: ScrollBar1 .. ScrollBar5.
enum class Slider { kScale, kXOffset, kYOffset, kMinWhite, kMaxBlack };

// What a face shows of the session's work. Every call does nothing unless a
// face overrides it.
class SessionView {
 public:
  virtual ~SessionView() = default;
  // The status text; with `now` the status bar is repainted at once.
  virtual void StatusText(const std::string& /*text*/, bool /*now*/) {}
  // The generator has written `row` rows of the picture's `total` (0 <= row <
  // total) and goes on; its status text "Writing row <row> of <total>" follows.
  virtual void RowsWritten(int /*row*/, int /*total*/) {}
  // The session set `slider` to `position`: its change work is done (the
  // window moves its control and shows the slider's labels). SetScale also
  // reports a scale made whole where the slider already stood.
  virtual void SliderMoved(Slider /*slider*/, int /*position*/) {}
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
  // CreateGcode has written the document from the pixel buffer as it stands
  // now (dithered when asked), the levels points and the power limits.
  virtual void GcodeCreated() {}
};

}  // namespace velmora
