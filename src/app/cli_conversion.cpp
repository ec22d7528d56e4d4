#include "cli_conversion.h"

#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <cstdint>
#include <string_view>

#include "bitmap.h"
#include "cli_window.h"
#include "converter_state.h"
#include "gcode_generator.h"
#include "numeric.h"
#include "output_file.h"
#include "program_document.h"

namespace velmora_cli {

namespace {

using velmora::Bitmap;
using velmora::Error;

constexpr std::int32_t kMaxSide = 4000;

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  return text;
}

class CliGcodeView final : public velmora::GcodeView {
 public:
  CliGcodeView(bool preview, bool intensity, Bitmap& bitmap, const StatusSink& status)
      : preview_(preview), intensity_(intensity), bitmap_(bitmap), status_(status) {}

  bool PreviewChecked() const override { return preview_; }
  bool IntensityChecked() const override { return intensity_; }
  Bitmap& PreviewBitmap() override { return bitmap_; }
  void SetStatusText(const std::string& text) override {
    statusText_ = text;
    if (status_) status_(text);
  }
  void ShowMessage(const std::string& text) override { message_ = text; }
  void RepaintPreview() override {}

  const std::string& StatusText() const { return statusText_; }
  const std::string& Message() const { return message_; }

 private:
  bool preview_;
  bool intensity_;
  Bitmap& bitmap_;
  const StatusSink& status_;
  std::string statusText_;
  std::string message_;
};

// A 24-bit bitmap as PNG bytes. `what` names the picture in the refusal of an
// empty one, which no PNG can hold.
QByteArray EncodePng(const Bitmap& bitmap, const std::string& what) {
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0)
    throw Error("The " + what + " is empty (" + std::to_string(bitmap.Width()) + " x " +
                std::to_string(bitmap.Height()) + " pixels); a PNG cannot hold it");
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
    throw Error("Cannot make the " + what + " PNG. " + Trimmed(writer.errorString().toStdString()));
  return bytes;
}

}  // namespace

std::string Convert(const CliOptions& options, const StatusSink& status) {
  HeadlessWindow window;
  velmora::ConverterState& state = window.state;
  window.LoadPicture(options.picture, status);
  // The window would load it and refuse it at "Create Gcode"; it is not worth
  // the pixel buffer.
  if (state.picW > kMaxSide || state.picH > kMaxSide) throw Error(velmora::kImageTooBig);
  window.FinishLoad(status);

  // The levels points are clicked before "Grayscale", so the grayscale preview
  // shows them.
  if (options.blackPoint != 0) window.ClickLevelsGraph(options.blackPoint);
  if (options.whitePoint != 255) window.ClickLevelsGraph(options.whitePoint);

  QByteArray levelsPng;
  if (!options.levelsPath.empty()) levelsPng = EncodePng(window.LevelsGraph(status), "levels graph");
  QByteArray grayscalePng;
  if (!options.grayscalePath.empty()) {
    window.Grayscale(options.channel, status);
    grayscalePng = EncodePng(*state.aBMP, "grayscale preview");
  }
  state.aBMP.reset();

  if (options.scale) window.MoveScaleSlider(*options.scale);
  state.Xoffset = options.xOffset;
  state.Yoffset = options.yOffset;
  state.minwhite = options.minWhite;
  state.maxblack = options.maxBlack;

  velmora::ProgramDocument document;
  CliGcodeView view(!options.previewPath.empty(), options.intensity, window.Preview(), status);
  velmora::CreateGcode(state, document, view);
  if (!view.Message().empty()) throw Error(view.Message());
  state.MyBytes = {};

  // OUTPUT and the PNGs are saved together: all of them or none.
  const QByteArray previewPng =
      options.previewPath.empty() ? QByteArray() : EncodePng(window.Preview(), "preview");
  velmora::OutputFiles outputs;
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
  return view.StatusText();
}

}  // namespace velmora_cli
