// Intake + buffer fill of a 4000 x 4000 JPEG and PNG against QImageReader alone
// decoding the same file, in one run. Target: intake + fill <= 1.3 x the decode.
// The intake decodes in the velmora-decode process; BM_DecoderProcessStart
// gives the fixed cost of that process (intake of a 1 x 1 PNG).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "buffer_fill.h"
#include "picture_intake.h"

namespace {

constexpr int kSide = 4000;

// A photo-like picture (gradients plus fixed-seed noise) saved once per format.
const std::string& PicturePath(const char* format) {
  // Static, so the folder and both pictures outlive each benchmark call and are made at most once
  // per format in the process.
  static QTemporaryDir dir;
  static std::string jpeg;
  static std::string png;
  // Any format other than "jpeg" uses the PNG slot; an empty path there means that picture has not
  // been written yet.
  std::string& path = std::string(format) == "jpeg" ? jpeg : png;
  if (path.empty()) {
    QImage image(kSide, kSide, QImage::Format_RGB32);
    std::uint32_t seed = 42;
    for (int y = 0; y < kSide; ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < kSide; ++x) {
        // A fixed-seed linear congruential step, so every run gets the same pixels; seed >> 28
        // keeps the top four bits, noise 0 to 15. At x = 100 red is 6 plus noise, 6 to 21, and &
        // 255 wraps sums past 255.
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>(seed >> 28);
        line[x] = qRgb((x / 16 + noise) & 255, (y / 16 + noise) & 255, ((x + y) / 32) & 255);
      }
    }
    path = dir.filePath(QString("picture.") + format).toStdString();
    // Every benchmark depends on this file, so a failed save aborts the whole run.
    if (!image.save(QString::fromStdString(path), format, 90)) std::abort();
  }
  return path;
}

void BM_QImageReaderDecode(benchmark::State& state, const char* format) {
  const QString path = QString::fromStdString(PicturePath(format));
  for (auto _ : state) {
    QImageReader reader(path);
    QImage image = reader.read();
    benchmark::DoNotOptimize(image.constBits());
    if (image.width() != kSide) state.SkipWithError("decode failed");
  }
  state.SetLabel(std::string(format) + " " + std::to_string(kSide) + "x" + std::to_string(kSide));
}

void BM_IntakeAndBufferFill(benchmark::State& state, const char* format) {
  const std::string& path = PicturePath(format);
  for (auto _ : state) {
    // Timed per iteration: intake plus conversion to tone bytes, compared with the bare decode
    // above.
    const velmora::Bitmap picture = velmora::IntakePicture(path);
    velmora::TMyByteArray bytes;
    std::int32_t bpp = 0;
    velmora::BitmapToBytes(picture, bytes, bpp);
    benchmark::DoNotOptimize(bytes.data());
    // Three bytes per pixel are expected: 4000 x 4000 x 3 = 48,000,000.
    if (bytes.size() != std::size_t{kSide} * kSide * 3) state.SkipWithError("wrong buffer size");
  }
  state.SetLabel(std::string(format) + " " + std::to_string(kSide) + "x" + std::to_string(kSide));
}

void BM_DecoderProcessStart(benchmark::State& state) {
  static QTemporaryDir dir;
  // The 1 x 1 file is rewritten each time this function runs, outside the timed loop.
  const std::string path = dir.filePath("one.png").toStdString();
  QImage one(1, 1, QImage::Format_RGB32);
  one.fill(Qt::black);
  if (!one.save(QString::fromStdString(path), "png")) std::abort();
  for (auto _ : state) {
    const velmora::Bitmap picture = velmora::IntakePicture(path);
    benchmark::DoNotOptimize(picture.ScanLine(0));
    // The pixel was filled black, so its first byte must be 0 after intake.
    if (picture.Width() != 1 || picture.ScanLine(0)[0] != 0) state.SkipWithError("wrong picture");
  }
}

// A minimum time instead of a fixed iteration count, so repeated runs average out process start-up
// jitter.
BENCHMARK(BM_DecoderProcessStart)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_QImageReaderDecode, jpeg, "jpeg")->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK_CAPTURE(BM_IntakeAndBufferFill, jpeg, "jpeg")->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK_CAPTURE(BM_QImageReaderDecode, png, "png")->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK_CAPTURE(BM_IntakeAndBufferFill, png, "png")->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform lets the Qt application start without a display, unless the caller
  // already chose a platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
