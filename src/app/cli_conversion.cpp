#include "cli_conversion.h"

#include <unistd.h>

#include <QByteArray>
#include <QImage>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include "bitmap.h"
#include "cli_picture.h"
#include "converter_session.h"
#include "design.h"
#include "engraving.h"
#include "gcode_generator.h"
#include "number_text.h"
#include "numeric.h"
#include "output_file.h"
#include "picture_steps.h"
#include "png_bytes.h"
#include "program_document.h"
#include "resampling.h"

namespace velmora_cli {

namespace {

using velmora::Bitmap;
using velmora::Error;

// "The preview is empty (0 x 0 pixels); a PNG cannot hold it"
std::string EmptyPicture(const std::string& what, int width, int height) {
  return "The " + what + " is empty (" + velmora::IntegerText(width) + " x " + velmora::IntegerText(height) +
         " pixels); a PNG cannot hold it";
}

// A 24-bit bitmap as PNG bytes. `what` names the picture in the refusal of an
// empty one, which no PNG can hold.
QByteArray EncodePng(const Bitmap& bitmap, const std::string& what) {
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0) throw Error(EmptyPicture(what, bitmap.Width(), bitmap.Height()));
  // Rows top first, blue first, padded to 4 bytes: Format_BGR888 over the same memory.
  const QImage view(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), static_cast<qsizetype>(bitmap.Stride()),
                    QImage::Format_BGR888);
  return velmora::PngBytes(view, what);
}

// The picture as it burns (DrawEngraving), one gray pixel per pixel, as PNG bytes.
QByteArray RasterPng(const velmora::ConverterState& state) {
  if (state.picW <= 0 || state.picH <= 0) throw Error(EmptyPicture("raster", state.picW, state.picH));
  QImage raster(state.picW, state.picH, QImage::Format_Grayscale8);
  if (raster.isNull()) throw Error(velmora::kOutOfMemory);
  velmora::DrawEngraving(state, raster.bits(), static_cast<std::size_t>(raster.bytesPerLine()));
  return velmora::PngBytes(raster, "raster");
}

// A preview at --preview-scale other than the window's: refused when it would
// be larger than kMaxScaledPreviewPixels; it starts white, since the window's
// last drawing, which its own preview keeps where no pixel lands, would not
// line up with it.
void PreparePreview(const CliOptions& options, velmora::ConverterSession& session) {
  const velmora::ConverterState& state = std::as_const(session).State();
  const auto side = [&](std::int32_t pixels) {
    return std::llround(static_cast<double>(pixels) / static_cast<double>(state.scale) * options.previewScale);
  };
  const long long width = side(state.picW);
  const long long height = side(state.picH);
  if (width * height > velmora::kMaxScaledPreviewPixels)
    throw Error("--preview-scale " + velmora::IntegerText(options.previewScale) + " makes the preview " +
                velmora::IntegerText(static_cast<std::int64_t>(width)) + " x " +
                velmora::IntegerText(static_cast<std::int64_t>(height)) + " pixels; the limit is " +
                velmora::IntegerText(velmora::kMaxScaledPreviewPixels) + " pixels in all");
  session.Preview().SetSize(0, 0);
}

}  // namespace

// The session's status texts go to `status`; the last one is the result.
// The generator's rows go to `rows`.
class Conversion::View final : public velmora::SessionView {
 public:
  View(StatusSink status, RowsSink rows) : status_(std::move(status)), rows_(std::move(rows)) {}

  void StatusText(const std::string& text, bool /*now*/) override {
    last_ = text;
    if (status_) status_(text);
  }
  void RowsWritten(int row, int total) override {
    if (rows_) rows_(row, total);
  }
  const std::string& LastStatusText() const { return last_; }

 private:
  StatusSink status_;
  RowsSink rows_;
  std::string last_;
};

std::string Convert(const CliOptions& options, const StatusSink& status, const StatusSink& warn) {
  return Conversion(options, status, warn).Save();
}

Conversion::~Conversion() = default;

const velmora::ProgramDocument& Conversion::Document() const { return session_->Document(); }

Conversion::Conversion(const CliOptions& options, const StatusSink& status, const StatusSink& warn,
                       const RowsSink& rows)
    : options_(options), view_(std::make_unique<View>(status, rows)) {
  // The decoded picture is not kept: the steps are fixed, and it is freed as
  // soon as they have made the working bitmap.
  session_ = std::make_unique<velmora::ConverterSession>(
      *view_,
      velmora::SessionSetup{
          .resample = velmora::SmoothResampled, .keepSource = false, .levelsGraph = !options.levelsPath.empty()});
  velmora::ConverterSession& session = *session_;
  try {
    session.Load(
        options.picture, [&options] { return DecodePicture(options); }, StepsOf(options));
  } catch (const velmora::RasterSizeError& e) {
    throw Error(SizeRefusal(options, e));
  }

  // The levels points are set before "Grayscale", so the grayscale preview
  // shows them.
  session.SetBlackPoint(options.blackPoint);
  session.SetWhitePoint(options.whitePoint);

  if (!options.levelsPath.empty()) levelsPng_ = EncodePng(session.Graph(), "levels graph");
  {
    // The window draws into its copy of the working bitmap, which is the same picture.
    Bitmap picture = session.ReleasePicture();
    if (!options.grayscalePath.empty()) {
      session.Grayscale(options.channel, picture);
      grayscalePng_ = EncodePng(picture, "grayscale preview");
    }
  }

  if (options.scale) session.SetScale(*options.scale);
  session.SetXOffset(options.xOffset);
  session.SetYOffset(options.yOffset);
  session.SetMinWhite(options.minWhite);
  session.SetMaxBlack(options.maxBlack);

  // Dithering comes with "Create Gcode": the preview then shows the dithered
  // tones, the levels graph and grayscale preview do not.
  session.SetDialect(options.dialect);
  if (!options.previewPath.empty() && options.previewScale != velmora::kPreviewPixelsPerMM)
    PreparePreview(options, session);
  if (!session.CreateGcode(!options.previewPath.empty(), options.intensity, options.previewScale)) {
    // The refusal names the picture as decoded, before any quarter turn.
    const velmora::ConverterState& state = std::as_const(session).State();
    const bool turned = options.rotate % 2 == 1;
    throw Error(TooBigRefusal(options, turned ? state.picH : state.picW, turned ? state.picW : state.picH));
  }
  // The raster is drawn from the pixel buffer as "Create Gcode" read it (dithered when asked).
  if (!options.rasterPath.empty()) rasterPng_ = RasterPng(session.State());
  session.ReleasePixelBuffer();
  if (warn) {
    for (const std::string& warning : session.Warnings()) warn(warning);
    const std::string dust =
        velmora::DitherPowerWarning(std::as_const(session).State(), options.dither, options.dialect.kind);
    if (!dust.empty()) warn(dust);
  }

  if (!options.previewPath.empty()) previewPng_ = EncodePng(session.Preview(), "preview");
}

std::string Conversion::Save() {
  const CliOptions& options = options_;
  // OUTPUT and the PNGs are saved together: all of them or none.
  velmora::OutputFiles outputs;
  const velmora::ProgramDocument& document = session_->Document();
  const auto writeDocument = [&document](const velmora::ByteSink& sink) { document.WriteTo(sink); };
  if (options.outputIsStdout)
    outputs.AddStream(STDOUT_FILENO, options.output == "-" ? kStandardOutput : options.output, writeDocument);
  else if (!options.output.empty())
    outputs.Add(options.output, document.TextSize(), writeDocument);
  const auto addPng = [&outputs](const std::string& path, const QByteArray& bytes) {
    if (path.empty()) return;
    outputs.Add(path, static_cast<std::uint64_t>(bytes.size()), [&bytes](const velmora::ByteSink& sink) {
      sink(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    });
  };
  addPng(options.previewPath, previewPng_);
  addPng(options.rasterPath, rasterPng_);
  addPng(options.levelsPath, levelsPng_);
  addPng(options.grayscalePath, grayscalePng_);
  outputs.Save();
  return view_->LastStatusText();
}

}  // namespace velmora_cli
