/*
 * Runs one conversion session: it loads a picture, derives the working bitmap, fills the pixel
 * buffer, draws the levels graph and creates the G-code, telling a SessionView about each change.
 * Load and SetPictureSteps build the working bitmap with SteppedPicture. TakeWorkingBitmap then
 * stores it in state_, FillBuffer copies it into the byte buffer, and BuildGraph draws the levels.
 * The setters clamp values to their slider ranges and notify the view only on a real change.
 * bufferDithered_ records that CreateGcode dithered the buffer in place, so that Undithered
 * refills it before the graph or grayscale work reads it.
 */
#include "converter_session.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "buffer_fill.h"
#include "gcode_generator.h"
#include "grayscale_preview.h"
#include "levels_graph.h"
#include "number_text.h"
#include "numeric.h"
#include "placement.h"

namespace velmora {

ConverterSession::ConverterSession(SessionView& view, SessionSetup setup)
    : view_(view),
      state_(NewWindowState()),
      preview_(kFootprintStartWidth, kFootprintStartHeight),
      graph_(kGraphWidth, kGraphHeight),
      setup_(std::move(setup)) {
  // A diagonal from the top-left corner toward the bottom-right, whose end pixel Line leaves
  // unpainted.
  preview_.Line(0, 0, preview_.Width(), preview_.Height(), kBlack);
}

// Unlike SetScale, this always renews the preview and notifies the view. The preview size in
// pixels is the engraved millimetres times kPreviewPixelsPerMM.
void ConverterSession::ChangeScale(int pixelsPerMM) {
  state_.scale = static_cast<float>(pixelsPerMM);
  state_.widthMM = EngravedMM(state_.picW, state_.scale);
  state_.heightMM = EngravedMM(state_.picH, state_.scale);
  RenewPreview(preview_, WrapMul(state_.widthMM, kPreviewPixelsPerMM), WrapMul(state_.heightMM, kPreviewPixelsPerMM),
               previewControlWidth_, previewControlHeight_);
  view_.ScaleChanged(state_.scale);
}

void ConverterSession::SetScale(int pixelsPerMM) {
  pixelsPerMM = std::clamp(pixelsPerMM, kScaleSlider.minimum, kScaleSlider.maximum);
  // The value is clamped before the comparison, so an out-of-range request equal to the current
  // limit changes nothing.
  if (state_.scale != static_cast<float>(pixelsPerMM)) ChangeScale(pixelsPerMM);
}

void ConverterSession::ChangePlacement(const Placement& placement) {
  // An unchanged placement returns early, so the view hears only real changes.
  if (placement == CurrentPlacement()) return;
  state_.Xoffset = placement.x;
  state_.Yoffset = placement.y;
  view_.PlacementChanged(placement);
}

void ConverterSession::SetXOffset(int mm) {
  ChangePlacement({std::clamp(mm, kOffsetSlider.minimum, kOffsetSlider.maximum), state_.Yoffset});
}

void ConverterSession::SetYOffset(int mm) {
  ChangePlacement({state_.Xoffset, std::clamp(mm, kOffsetSlider.minimum, kOffsetSlider.maximum)});
}

void ConverterSession::ChangePowerLimits(const PowerLimits& limits) {
  if (limits == CurrentPowerLimits()) return;
  state_.minwhite = limits.minWhite;
  state_.maxblack = limits.maxBlack;
  view_.PowerLimitsChanged(limits);
}

void ConverterSession::SetMinWhite(int power) {
  ChangePowerLimits({std::clamp(power, kMinWhiteSlider.minimum, kMinWhiteSlider.maximum), state_.maxblack});
}

void ConverterSession::SetMaxBlack(int power) {
  ChangePowerLimits({state_.minwhite, std::clamp(power, kMaxBlackSlider.minimum, kMaxBlackSlider.maximum)});
}

// Out-of-range tones throw and leave the state as it was. No view notification is sent either way.
void ConverterSession::SetBlackPoint(int tone) {
  if (tone < kStartBlack || tone > kHighestPickedBlack)
    throw Error("The black point must be " + IntegerText(kStartBlack) + " to " + IntegerText(kHighestPickedBlack));
  state_.startBlack = tone;
}

void ConverterSession::SetWhitePoint(int tone) {
  if (tone < kLowestPickedWhite || tone > kStartWhite)
    throw Error("The white point must be " + IntegerText(kLowestPickedWhite) + " to " + IntegerText(kStartWhite));
  state_.endWhite = tone;
}

// Placement and power are reset before decoding. If decode or SteppedPicture throws, the previous
// source, steps and working bitmap stay in place.
void ConverterSession::Load(const std::string& path, const std::function<Bitmap()>& decode, const PictureSteps& steps) {
  ChangePlacement({kOffsetSlider.start, kOffsetSlider.start});
  ChangePowerLimits({kMinWhiteSlider.start, kMaxBlackSlider.start});

  Bitmap decoded = decode();
  std::unique_ptr<Bitmap> source;
  // The source is copied before `decoded` is moved into the steps below.
  if (setup_.keepSource) source = std::make_unique<Bitmap>(decoded);
  // Without a source to keep, the decoded picture goes into the steps and is freed there.
  Bitmap picture = SteppedPicture(std::move(decoded), steps, setup_.resample);
  source_ = std::move(source);
  steps_ = steps;
  TakeWorkingBitmap(std::move(picture));
  picturePath_ = path;
  view_.StatusText("Image loaded: " + path, true);

  InitialPlacement();
  // A size given in the steps overrides the scale InitialPlacement chose.
  if (steps_.size.Given()) SetScale(steps_.size.scale);

  FillBuffer();
  view_.StatusText("Image converted", true);

  BuildGraph();
}

void ConverterSession::SetPictureSteps(const PictureSteps& steps) {
  const bool samePicture = steps.SamePicture(steps_);
  // Without a kept source, new steps can be stored only while no picture is loaded, or when
  // SamePicture says they leave the picture as it is.
  if (!samePicture && !source_ && state_.picW > 0)
    throw Error("The picture as decoded is not kept; load it again to change its steps");
  if (samePicture || !source_) {
    steps_ = steps;
    return;
  }
  Bitmap picture = SteppedPicture(*source_, steps, setup_.resample);
  steps_ = steps;
  // Compared before TakeWorkingBitmap overwrites picW and picH, so only a real size change redoes
  // the placement.
  const bool resized = picture.Width() != state_.picW || picture.Height() != state_.picH;
  TakeWorkingBitmap(std::move(picture));
  if (resized) InitialPlacement();
  if (steps_.size.Given()) SetScale(steps_.size.scale);
  FillBuffer();
  view_.StatusText("Image converted", true);
  BuildGraph();
}

Bitmap ConverterSession::PictureBeforeAdjustment() const {
  if (!source_) return Bitmap();
  PictureSteps steps = steps_;
  // The same steps with the tone adjustment reset; without a kept source, this gives an empty
  // bitmap.
  steps.adjustment = ToneAdjustment{};
  return SteppedPicture(*source_, steps, setup_.resample);
}

int ConverterSession::TurnedSourceWidth() const {
  if (!source_) return 0;
  // An odd number of quarter turns swaps the sides: a 400 x 300 source turned 3 times is 300 wide.
  return steps_.quarterTurns % 2 == 1 ? source_->Height() : source_->Width();
}

int ConverterSession::TurnedSourceHeight() const {
  if (!source_) return 0;
  return steps_.quarterTurns % 2 == 1 ? source_->Width() : source_->Height();
}

void ConverterSession::TakeWorkingBitmap(Bitmap picture) {
  state_.aBMP = std::make_unique<Bitmap>(std::move(picture));
  state_.picW = state_.aBMP->Width();
  state_.picH = state_.aBMP->Height();
  view_.PictureLoaded(*state_.aBMP);
  // The ratio is computed only after picW and picH hold the new size.
  state_.ratio = StoreSingle(Divide(state_.picW, state_.picH));
}

void ConverterSession::FillBuffer() {
  state_.MyBytes = TMyByteArray();  // its memory goes back before the new pixels are allocated
  bufferDithered_ = false;
  BitmapToBytes(*state_.aBMP, state_.MyBytes, state_.globalBPP);
}

void ConverterSession::Undithered() {
  // Without a working bitmap (after ReleasePicture), there is nothing to refill from.
  if (bufferDithered_ && state_.aBMP) FillBuffer();
}

Bitmap ConverterSession::ReleasePicture() {
  source_.reset();
  Bitmap picture;
  if (state_.aBMP) picture = std::move(*state_.aBMP);
  state_.aBMP.reset();
  return picture;
}

void ConverterSession::ReleasePixelBuffer() {
  state_.MyBytes = TMyByteArray();
  bufferDithered_ = false;
}

void ConverterSession::InitialPlacement() {
  // ChangeScale, with its preview renewal and view notice, runs only when the rounded scale
  // changes. When it runs, state_.scale becomes the whole number; otherwise it keeps
  // InitialScale's unrounded value, which the millimetre sizes below use.
  const int before = WholeScale(state_.scale);
  state_.scale = InitialScale(state_.picW, state_.picH, state_.ratio);
  const int whole = WholeScale(state_.scale);
  if (whole != before) ChangeScale(whole);
  state_.widthMM = EngravedMM(state_.picW, state_.scale);
  state_.heightMM = EngravedMM(state_.picH, state_.scale);
  view_.FootprintResized();
}

void ConverterSession::MouseMoveOverGraph(int x) { LevelsMouseMove(state_, x); }

std::string ConverterSession::ClickGraph() { return LevelsClick(state_); }

void ConverterSession::BuildGraph() {
  Undithered();
  // The graph is skipped only when it is switched off and a picture with a matching buffer exists;
  // otherwise it is built even when switched off.
  if (!setup_.levelsGraph && state_.picW > 0 && state_.picH > 0 && state_.BufferMatchesSize()) return;
  BuildLevelsGraph(state_, graph_, [this](const std::string& text) {
    view_.RepaintGraph();
    view_.StatusText(text, true);
  });
}

void ConverterSession::Grayscale(int channel, Bitmap& image) {
  Undithered();
  ApplyGrayscale(state_, channel, image, [this](const std::string& text) { view_.StatusText(text, true); });
}

bool ConverterSession::CreateGcode(bool preview, bool intensity, int previewScale) {
  if (previewScale < kPreviewScale.minimum || previewScale > kPreviewScale.maximum)
    throw Error("The preview scale must be " + IntegerText(kPreviewScale.minimum) + " to " +
                IntegerText(kPreviewScale.maximum) + " pixels per mm");
  if (!FitsGcode(state_)) {
    view_.ShowMessage(kImageTooBig);
    return false;
  }
  // Undithered first, so dithering always starts from the picture's own pixels rather than from an
  // earlier dithering. The flag then makes later graph and grayscale work refill the buffer.
  if (steps_.dither != DitherMethod::kNone) {
    Undithered();
    DitherTones(state_, steps_.dither);
    bufferDithered_ = true;
  }
  const auto document = std::make_shared<ProgramDocument>();
  // The new document is stored before GcodeStarted, so the view sees it while creation runs.
  document_ = document;
  view_.GcodeStarted();
  warnings_.clear();
  const GcodeJob job{dialect_, picturePath_, steps_.dither != DitherMethod::kNone,
                     PreviewPlot{preview ? &preview_ : nullptr, previewScale, intensity}};
  warnings_ = velmora::CreateGcode(state_, *document, view_, job).warnings;
  view_.GcodeCreated();
  return true;
}

int WholeScale(float scale) {
  // Round's result is clamped to the slider range before it is narrowed to int.
  return static_cast<int>(std::clamp<std::int64_t>(Round(scale), kScaleSlider.minimum, kScaleSlider.maximum));
}

// For example, "640 x 480 pixels".
std::string PictureSizeCaption(std::int32_t picW, std::int32_t picH) {
  return IntegerText(picW) + " x " + IntegerText(picH) + " pixels";
}
std::string XOffsetCaption(std::int32_t Xoffset) { return "X Pos: " + IntegerText(Xoffset) + " mm"; }
std::string YOffsetCaption(std::int32_t Yoffset) { return "Y Pos: " + IntegerText(Yoffset) + " mm"; }
std::string MinWhiteCaption(std::int32_t minwhite) { return "Min value for Black: " + IntegerText(minwhite); }
std::string MaxBlackCaption(std::int32_t maxblack) { return "Max value for White: " + IntegerText(maxblack); }

}  // namespace velmora
