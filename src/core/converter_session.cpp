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

namespace {

// What the generator sees of a session: the check boxes, the preview and the view.
class SessionGcodeView final : public GcodeView {
 public:
  SessionGcodeView(SessionView& view, Bitmap& preview, bool previewChecked, bool intensityChecked)
      : view_(view), preview_(preview), previewChecked_(previewChecked), intensityChecked_(intensityChecked) {}

  bool PreviewChecked() const override { return previewChecked_; }
  bool IntensityChecked() const override { return intensityChecked_; }
  Bitmap& PreviewBitmap() override { return preview_; }
  void SetStatusText(const std::string& text) override { view_.StatusText(text, false); }
  void RepaintPreview() override { view_.RepaintPreview(); }

 private:
  SessionView& view_;
  Bitmap& preview_;
  bool previewChecked_;
  bool intensityChecked_;
};

}  // namespace

const SliderRange& RangeOf(Slider slider) {
  switch (slider) {
    case Slider::kScale: return kScaleSlider;
    case Slider::kXOffset:
    case Slider::kYOffset: return kOffsetSlider;
    case Slider::kMinWhite: return kMinWhiteSlider;
    case Slider::kMaxBlack: break;
  }
  return kMaxBlackSlider;
}

ConverterSession::ConverterSession(SessionView& view)
    : view_(view),
      state_(NewWindowState()),
      preview_(kFootprintStartWidth, kFootprintStartHeight),
      graph_(kGraphWidth, kGraphHeight) {
  preview_.Line(0, 0, preview_.Width(), preview_.Height(), kBlack);
  for (Slider slider : {Slider::kScale, Slider::kXOffset, Slider::kYOffset, Slider::kMinWhite, Slider::kMaxBlack})
    sliders_[Index(slider)] = RangeOf(slider).start;
}

void ConverterSession::SetSlider(Slider slider, int position) {
  const SliderRange& range = RangeOf(slider);
  position = std::clamp(position, range.minimum, range.maximum);
  if (position == sliders_[Index(slider)]) return;
  sliders_[Index(slider)] = position;
  SliderChanged(slider);
  view_.SliderMoved(slider, position);
}

void ConverterSession::SliderChanged(Slider slider) {
  const int position = sliders_[Index(slider)];
  switch (slider) {
    case Slider::kScale: ScaleChanged(); break;
    case Slider::kXOffset: state_.Xoffset = position; break;
    case Slider::kYOffset: state_.Yoffset = position; break;
    case Slider::kMinWhite: state_.minwhite = position; break;
    case Slider::kMaxBlack: state_.maxblack = position; break;
  }
}

void ConverterSession::ScaleChanged() {
  state_.scale = static_cast<float>(sliders_[Index(Slider::kScale)]);
  state_.widthMM = EngravedMM(state_.picW, state_.scale);
  state_.heightMM = EngravedMM(state_.picH, state_.scale);
  RenewPreview(preview_, WrapMul(state_.widthMM, kPreviewPixelsPerMM), WrapMul(state_.heightMM, kPreviewPixelsPerMM),
               previewControlWidth_, previewControlHeight_);
}

void ConverterSession::Load(const std::string& path, const std::function<Bitmap()>& decode) {
  SetSlider(Slider::kXOffset, kOffsetSlider.start);
  SetSlider(Slider::kYOffset, kOffsetSlider.start);
  SetSlider(Slider::kMinWhite, kMinWhiteSlider.start);
  SetSlider(Slider::kMaxBlack, kMaxBlackSlider.start);
  state_.Xoffset = kOffsetSlider.start;
  state_.Yoffset = kOffsetSlider.start;
  state_.minwhite = kMinWhiteSlider.start;
  state_.maxblack = kMaxBlackSlider.start;

  state_.aBMP = std::make_unique<Bitmap>(decode());
  state_.picW = state_.aBMP->Width();
  state_.picH = state_.aBMP->Height();
  view_.PictureLoaded(*state_.aBMP);
  state_.ratio = StoreSingle(Divide(state_.picW, state_.picH));
  picturePath_ = path;
  view_.StatusText("Image loaded: " + path, true);

  InitialPlacement();

  state_.MyBytes = TMyByteArray();  // its memory goes back before the new pixels are allocated
  BitmapToBytes(*state_.aBMP, state_.MyBytes, state_.globalBPP);
  view_.StatusText("Image converted", true);

  BuildGraph();
}

void ConverterSession::InitialPlacement() {
  state_.scale = InitialScale(state_.picW, state_.picH, state_.ratio);
  const std::int64_t rounded = std::clamp<std::int64_t>(Round(state_.scale), kScaleSlider.minimum, kScaleSlider.maximum);
  SetSlider(Slider::kScale, static_cast<int>(rounded));
  state_.widthMM = EngravedMM(state_.picW, state_.scale);
  state_.heightMM = EngravedMM(state_.picH, state_.scale);
  view_.FootprintResized();
}

void ConverterSession::MouseMoveOverGraph(int x) { LevelsMouseMove(state_, x); }

std::string ConverterSession::ClickGraph() { return LevelsClick(state_); }

void ConverterSession::BuildGraph() {
  BuildLevelsGraph(state_, graph_, [this](const std::string& text) {
    view_.RepaintGraph();
    view_.StatusText(text, true);
  });
}

void ConverterSession::Grayscale(int channel, Bitmap& image) {
  ApplyGrayscale(state_, channel, image, [this](const std::string& text) { view_.StatusText(text, true); });
}

void ConverterSession::Dither(DitherMethod method) { DitherTones(state_, method); }

bool ConverterSession::CreateGcode(bool preview, bool intensity) {
  if (!FitsGcode(state_)) {
    view_.ShowMessage(kImageTooBig);
    return false;
  }
  SetDecimalSeparator(".");
  SessionGcodeView gcodeView(view_, preview_, preview, intensity);
  velmora::CreateGcode(state_, document_, gcodeView, dialect_, picturePath_);
  return true;
}

std::string PictureSizeCaption(std::int32_t picW, std::int32_t picH) {
  return IntegerText(picW) + " x " + IntegerText(picH) + " pixels";
}
std::string XOffsetCaption(std::int32_t Xoffset) { return "X Pos: " + IntegerText(Xoffset) + " mm"; }
std::string YOffsetCaption(std::int32_t Yoffset) { return "Y Pos: " + IntegerText(Yoffset) + " mm"; }
std::string MinWhiteCaption(std::int32_t minwhite) { return "Min value for Black: " + IntegerText(minwhite); }
std::string MaxBlackCaption(std::int32_t maxblack) { return "Max value for White: " + IntegerText(maxblack); }

}  // namespace velmora
