/*
 * HeadlessWindow replays the window's load and setting handlers on a ConverterState, without any
 * controls. LoadPicture runs first: it resets the offsets and power limits, takes in the picture,
 * and sets its size and ratio. FinishLoad then places the picture at an initial scale and fills
 * state.MyBytes from state.aBMP. The scale slider position, the preview bitmap and the Image2 size
 * are shared by SetScaleSlider, ScrollBar1Change and InitialPlacement. Each real slider change
 * sets scale to the slider position, recomputes the millimetre sizes and renews the preview.
 */
#include "cli_window.h"

#include <algorithm>
#include <cstdint>

#include "buffer_fill.h"
#include "grayscale_preview.h"
#include "levels_graph.h"
#include "numeric.h"
#include "picture_intake.h"
#include "placement.h"

namespace velmora_cli {

namespace {

// The window's design sizes: the footprint Panel2 (and so the first preview
// bitmap) and the picture control Image2 that shows the preview bitmap.
constexpr int kPanel2Width = 89;
constexpr int kPanel2Height = 41;
constexpr int kImage2Size = 105;
constexpr int kGraphWidth = 300;
constexpr int kGraphHeight = 61;
constexpr int kScaleMin = 1;
constexpr int kScaleMax = 100;
// Tone value v sits in column v + 22 of the levels graph.
constexpr std::int32_t kGraphColumnOfZero = 22;

void Status(const StatusSink& status, const std::string& text) {
  // An empty sink makes every status text a no-op.
  if (status) status(text);
}

}  // namespace

HeadlessWindow::HeadlessWindow()
    : preview_(kPanel2Width, kPanel2Height), image2Width_(kImage2Size), image2Height_(kImage2Size),
      scaleSlider_(kScaleMin) {
  state.minwhite = 0;
  state.maxblack = 255;
  preview_.Line(0, 0, preview_.Width(), preview_.Height(), velmora::kBlack);
  state.endWhite = 255;
  state.startBlack = 0;
}

// The sliders of a new window already stand at the load's reset positions,
// so of the resets only the direct ones remain.
void HeadlessWindow::LoadPicture(const std::string& path, const StatusSink& status) {
  state.Xoffset = 0;
  state.Yoffset = 0;
  state.minwhite = 0;
  state.maxblack = 255;
  velmora::IntakePicture(state, path);
  velmora::IntakeSize(state);
  velmora::IntakeRatio(state);
  Status(status, "Image loaded: " + path);
}

void HeadlessWindow::FinishLoad(const StatusSink& status) {
  InitialPlacement();
  state.MyBytes.clear();
  velmora::BitmapToBytes(*state.aBMP, state.MyBytes, state.globalBPP);
  Status(status, "Image converted");
}

void HeadlessWindow::MoveScaleSlider(int position) {
  if (position != scaleSlider_) {
    SetScaleSlider(position);
  } else if (state.scale != static_cast<float>(position)) {
    ScrollBar1Change();
  }
}

void HeadlessWindow::ClickLevelsGraph(int v) {
  // The graph is hit by column, so v = 1 moves to column 23 before the click.
  velmora::LevelsMouseMove(state, v + kGraphColumnOfZero);
  velmora::LevelsClick(state);
}

velmora::Bitmap HeadlessWindow::LevelsGraph(const StatusSink& status) {
  velmora::Bitmap graph(kGraphWidth, kGraphHeight);
  velmora::BuildLevelsGraph(state, graph, status);
  return graph;
}

void HeadlessWindow::Grayscale(int channel, const StatusSink& status) {
  velmora::ApplyGrayscale(state, channel, *state.aBMP, status);
}

void HeadlessWindow::SetScaleSlider(int position) {
  position = std::clamp(position, kScaleMin, kScaleMax);
  // An unchanged position recomputes nothing, so a fractional scale left by InitialPlacement
  // survives.
  if (position == scaleSlider_) return;
  scaleSlider_ = position;
  ScrollBar1Change();
}

void HeadlessWindow::ScrollBar1Change() {
  // The scale becomes a whole number here, equal to the slider position.
  state.scale = static_cast<float>(scaleSlider_);
  state.widthMM = velmora::EngravedMM(state.picW, state.scale);
  state.heightMM = velmora::EngravedMM(state.picH, state.scale);
  velmora::RenewPreview(preview_, velmora::WrapMul(state.widthMM, velmora::kPreviewPixelsPerMM),
                        velmora::WrapMul(state.heightMM, velmora::kPreviewPixelsPerMM), image2Width_,
                        image2Height_);
}

void HeadlessWindow::InitialPlacement() {
  state.scale = velmora::InitialScale(state.picW, state.picH, state.ratio);
  // The slider starts at 1. A scale of 0.5 is clamped to position 1, so the slider does not move
  // and the scale stays 0.5. A scale of 2.7 becomes position 3, and ScrollBar1Change sets the
  // scale to 3 before the sizes below use it.
  const std::int64_t rounded = std::clamp<std::int64_t>(velmora::Round(state.scale), kScaleMin, kScaleMax);
  SetScaleSlider(static_cast<int>(rounded));
  state.widthMM = velmora::EngravedMM(state.picW, state.scale);
  state.heightMM = velmora::EngravedMM(state.picH, state.scale);
}

}  // namespace velmora_cli
