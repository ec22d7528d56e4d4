// Fuzz target for the picture intake: any bytes in, a picture or an Error out.
// Built with libFuzzer by fuzz/run.sh, and with a small driver (replay_main.cpp)
// that replays the seed corpus in the normal test suite.
#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>

#include "converter_session.h"
#include "numeric.h"
#include "picture_intake.h"

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Fails loudly so that libFuzzer keeps the input.
void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "intake_fuzz";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);  // fonts for metafile text
  qInstallMessageHandler(Quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer fs;
  fs.setData(bytes);
  fs.open(QIODevice::ReadOnly);

  // Smaller than the program's limits so that the fuzzer's memory cap holds.
  velmora::PictureLimits limits;
  limits.max_pixels = 1'000'000;
  limits.max_side = 40'000;
  limits.max_metafile_bytes = 1 << 20;

  // The session's load with the intake on the bytes: a picture, or an error
  // that keeps the previous one.
  velmora::SessionView quiet;
  velmora::ConverterSession session(quiet);
  velmora::ConverterState& state = session.State();
  state.aBMP = std::make_unique<velmora::Bitmap>(2, 1);
  const velmora::Bitmap* previous = state.aBMP.get();
  try {
    session.Load("fuzz", [&] {
      velmora::Bitmap picture = velmora::IntakePictureFrom(fs, limits);
      Check(picture.PixelFormat() == velmora::TPixelFormat::pf24bit);
      Check(std::int64_t{picture.Width()} * picture.Height() <= limits.max_pixels);
      return picture;
    });
  } catch (const velmora::Error& e) {
    Check(e.what()[0] != '\0');
    Check(state.aBMP.get() == previous || state.picH == 0);
    return 0;
  }
  Check(state.aBMP && state.aBMP.get() != previous);
  Check(state.globalBPP == 3);
  Check(state.MyBytes.size() == static_cast<std::size_t>(state.picW) * static_cast<std::size_t>(state.picH) * 3);
  return 0;
}
