// What a new window holds after FormCreate, and the handlers of a load and of
// the settings, without the controls: the converter state, the working-area
// preview bitmap with the size of the control Image2 that shows it, and the
// scale slider's position.
#pragma once

#include <functional>
#include <string>

#include "bitmap.h"
#include "converter_state.h"

namespace velmora_cli {

using StatusSink = std::function<void(const std::string&)>;

class HeadlessWindow {
 public:
  // FormCreate: power limits 0 and 255, levels points 0 and 255, the preview
  // an 89 x 41 white bitmap with its diagonal, Image2 105 x 105, scale slider 1.
  HeadlessWindow();

  velmora::ConverterState state;
  velmora::Bitmap& Preview() { return preview_; }

  // "Load image..." with `path` in a new window, in two parts. LoadPicture:
  // intake, sizes, ratio, the status "Image loaded: " + path; throws
  // velmora::Error with the intake's message. FinishLoad: initial placement,
  // buffer fill, "Image converted". The levels graph is left to LevelsGraph.
  void LoadPicture(const std::string& path, const StatusSink& status);
  void FinishLoad(const StatusSink& status);

  // The scale slider moved to `position` (1..100). Where it already stands
  // there but `scale` kept the fraction of the initial placement (30 x 20
  // pixels: slider 1, scale 0.5), the user moves it away and back, which
  // leaves the same white preview with its diagonal as a single move: either
  // way scale == position afterwards.
  void MoveScaleSlider(int position);

  // A click on the levels graph at the column of tone value v: 1..127 sets
  // the black point, 129..254 the white point.
  void ClickLevelsGraph(int v);

  // The levels graph as the load draws it into the new window's white 300 x 61 bitmap.
  velmora::Bitmap LevelsGraph(const StatusSink& status);

  // "Grayscale" with channel item `channel`, drawn into the working bitmap
  // state.aBMP (the window draws into its copy of it, which is the same picture).
  void Grayscale(int channel, const StatusSink& status);

 private:
  void SetScaleSlider(int position);
  void ScrollBar1Change();
  void InitialPlacement();

  velmora::Bitmap preview_;
  int image2Width_;
  int image2Height_;
  int scaleSlider_;
};

}  // namespace velmora_cli
