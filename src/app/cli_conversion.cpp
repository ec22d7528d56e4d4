#include "cli_conversion.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <cstdint>
#include <list>
#include <memory>

#include "bitmap.h"
#include "converter_session.h"
#include "design.h"
#include "gcode_file.h"
#include "gcode_generator.h"
#include "numeric.h"
#include "picture_intake.h"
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
    throw Error("Cannot make the " + what + " PNG. " + velmora::TrimDescription(writer.errorString().toStdString()));
  return bytes;
}

// A PNG written to a temporary file beside its target and renamed into place
// by Commit; dropped without a trace when Commit is never reached.
class PendingPng {
 public:
  PendingPng(const std::string& path, const QByteArray& bytes) : path_(path), file_(QFile::decodeName(path.c_str())) {
    if (!file_.open(QIODevice::WriteOnly)) Fail();
    if (file_.write(bytes) != bytes.size()) Fail();
  }
  void Commit() {
    if (!file_.commit()) Fail();
  }

 private:
  [[noreturn]] void Fail() {
    throw Error("Cannot create file \"" + path_ + "\". " + velmora::TrimDescription(file_.errorString().toStdString()));
  }

  std::string path_;
  QSaveFile file_;
};

// The intake; a failure's message is followed by what the picture libraries
// said about the file, one line each, unless -q asks for quiet.
velmora::Bitmap IntakeExplained(const CliOptions& options, const velmora::PictureLimits& limits) {
  std::string notes;
  try {
    return velmora::IntakePicture(options.picture, limits, &notes);
  } catch (const Error& e) {
    if (options.quiet || notes.empty()) throw;
    if (notes.back() == '\n') notes.pop_back();
    throw Error(std::string(e.what()) + "\n" + notes);
  }
}

}  // namespace

std::string Convert(const CliOptions& options, const StatusSink& status) {
  using velmora::Slider;
  CliView view(status);
  velmora::ConverterSession session(view);
  velmora::ConverterState& state = session.State();
  session.Load(options.picture, [&options] {
    // A picture over kMaxPictureSide is refused from its header where the
    // header tells the size, before it is decoded.
    velmora::PictureLimits limits;
    limits.max_usable_side = velmora::kMaxPictureSide;
    velmora::Bitmap picture = IntakeExplained(options, limits);
    // The window would load it and refuse it at "Create Gcode"; it is not
    // worth the pixel buffer.
    if (picture.Width() > velmora::kMaxPictureSide || picture.Height() > velmora::kMaxPictureSide)
      throw Error(velmora::kImageTooBig);
    return picture;
  });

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

  if (!session.CreateGcode(!options.previewPath.empty(), options.intensity)) throw Error(velmora::kImageTooBig);
  state.MyBytes = {};

  // Every PNG waits in a temporary file until OUTPUT is saved.
  std::list<PendingPng> pngs;
  if (!options.previewPath.empty()) pngs.emplace_back(options.previewPath, EncodePng(session.Preview(), "preview"));
  if (!options.levelsPath.empty()) pngs.emplace_back(options.levelsPath, levelsPng);
  if (!options.grayscalePath.empty()) pngs.emplace_back(options.grayscalePath, grayscalePng);

  velmora::SaveProgram(session.Document(), options.output);
  for (PendingPng& png : pngs) png.Commit();
  return view.LastStatusText();
}

}  // namespace velmora_cli
