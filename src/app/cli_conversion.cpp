#include "cli_conversion.h"

#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <cstdint>
#include <string_view>

#include "bitmap.h"
#include "cli_picture.h"
#include "converter_session.h"
#include "design.h"
#include "gcode_generator.h"
#include "number_text.h"
#include "numeric.h"
#include "output_file.h"
#include "program_document.h"

namespace velmora_cli {

namespace {

using velmora::Bitmap;
using velmora::Error;

// The session's status texts go to `status`; the last one is the result.
class CliView final : public velmora::SessionView {
 public:
  explicit CliView(const StatusSink& status) : status_(status) {}

  void StatusText(const std::string& text, bool /*now*/) override {
    last_ = text;
    if (status_) status_(text);
  }
  const std::string& LastStatusText() const { return last_; }

 private:
  const StatusSink& status_;
  std::string last_;
};

// --scale: the user moves the scale slider to `position`. Where the load left
// it there with a fractional scale (30 x 20 pixels: slider 1, scale 0.5), the
// user moves it away and back.
void MoveScaleSlider(velmora::ConverterSession& session, int position) {
  using velmora::Slider;
  if (session.SliderPosition(Slider::kScale) == position && session.State().scale != static_cast<float>(position)) {
    const bool atTop = position == velmora::kScaleSlider.maximum;
    session.SetSlider(Slider::kScale, atTop ? position - 1 : position + 1);
  }
  session.SetSlider(Slider::kScale, position);
}

// A click on the levels graph at the column of tone value v.
void ClickLevelsGraph(velmora::ConverterSession& session, int v) {
  session.MouseMoveOverGraph(velmora::kGraphFirstColumn + v);
  session.ClickGraph();
}

// A 24-bit bitmap as PNG bytes. `what` names the picture in the refusal of an
// empty one, which no PNG can hold.
QByteArray EncodePng(const Bitmap& bitmap, const std::string& what) {
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0)
    throw Error("The " + what + " is empty (" + velmora::IntegerText(bitmap.Width()) + " x " +
                velmora::IntegerText(bitmap.Height()) + " pixels); a PNG cannot hold it");
  // Rows top first, blue first, padded to 4 bytes: Format_BGR888 over the same memory.
  const QImage view(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), static_cast<qsizetype>(bitmap.Stride()),
                    QImage::Format_BGR888);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  // Qt maps quality 80 to zlib level 1: a 4000 x 4000 grayscale preview takes
  // about 1.7 s instead of 6 s at the default, for a file about as small.
  writer.setQuality(80);
  if (!writer.write(view))
    throw Error("Cannot make the " + what + " PNG. " + velmora::TrimDescription(writer.errorString().toStdString()));
  return bytes;
}

}  // namespace

std::string Convert(const CliOptions& options, const StatusSink& status) {
  using velmora::Slider;
  CliView view(status);
  velmora::ConverterSession session(view);
  velmora::ConverterState& state = session.State();
  // Turned, mirrored, negated and resampled as asked (cli_picture.h).
  session.Load(options.picture, [&options] { return TakePicture(options); });

  // The levels points are clicked before "Grayscale", so the grayscale preview
  // shows them.
  if (options.blackPoint != velmora::kStartBlack) ClickLevelsGraph(session, options.blackPoint);
  if (options.whitePoint != velmora::kStartWhite) ClickLevelsGraph(session, options.whitePoint);

  QByteArray levelsPng;
  if (!options.levelsPath.empty()) levelsPng = EncodePng(session.Graph(), "levels graph");
  QByteArray grayscalePng;
  if (!options.grayscalePath.empty()) {
    // The window draws into its copy of the working bitmap, which is the same picture.
    session.Grayscale(options.channel, *state.aBMP);
    grayscalePng = EncodePng(*state.aBMP, "grayscale preview");
  }
  state.aBMP.reset();

  if (options.scale) MoveScaleSlider(session, *options.scale);
  session.SetSlider(Slider::kXOffset, options.xOffset);
  session.SetSlider(Slider::kYOffset, options.yOffset);
  session.SetSlider(Slider::kMinWhite, options.minWhite);
  session.SetSlider(Slider::kMaxBlack, options.maxBlack);

  // After the levels points and before "Create Gcode": the preview then
  // shows the dithered tones, the levels graph and grayscale preview do not.
  session.Dither(options.dither);
  session.SetDialect(options.dialect);
  if (!session.CreateGcode(!options.previewPath.empty(), options.intensity)) throw Error(velmora::kImageTooBig);
  state.MyBytes = {};

  // OUTPUT and the PNGs are saved together: all of them or none.
  const QByteArray previewPng =
      options.previewPath.empty() ? QByteArray() : EncodePng(session.Preview(), "preview");
  velmora::OutputFiles outputs;
  const velmora::ProgramDocument& document = session.Document();
  const auto writeDocument = [&document](const velmora::ByteSink& sink) { document.WriteTo(sink); };
  if (options.outputIsStdout)
    outputs.AddStream(STDOUT_FILENO, options.output == "-" ? kStandardOutput : options.output, writeDocument);
  else
    outputs.Add(options.output, document.TextSize(), writeDocument);
  const auto addPng = [&outputs](const std::string& path, const QByteArray& bytes) {
    if (path.empty()) return;
    outputs.Add(path, static_cast<std::uint64_t>(bytes.size()), [&bytes](const velmora::ByteSink& sink) {
      sink(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    });
  };
  addPng(options.previewPath, previewPng);
  addPng(options.levelsPath, levelsPng);
  addPng(options.grayscalePath, grayscalePng);
  outputs.Save();
  return view.LastStatusText();
}

}  // namespace velmora_cli
