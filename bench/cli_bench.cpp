// velmora-cli end to end on a 4000 x 4000 JPEG (photo-like: smooth gradients
// with seeded noise, quality 90), against its bound: decoding the JPEG alone
// plus writing as many bytes as the CLI writes the way dd does (write_bound.h).
//
//   cli_bench [FOLDER] [benchmark flags]   BM_Decode, BM_WriteBound, BM_CliEndToEnd
//                                          (the last two to a new file and over an existing one)
//   cli_bench --prepare FOLDER             makes FOLDER/picture.jpg and FOLDER/photo.jpg, prints the first path
//
// bench/cli_bench.sh runs it, works out the ratio and measures the CLI's peak
// memory with /usr/bin/time -v.
//
// A phone photo (4032 x 3024 JPEG, made the same way) engraved 50 mm wide at
// 10 pixels per mm with Floyd-Steinberg dithering, against decoding the photo
// alone, in this process (BM_DecodePhoto, its image reused: no new pages) and
// as a process of its own (BM_DecodePhotoProcess): BM_CliPhotoToFiftyMillimetres
// (bench/cli_resample_bench.sh).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "write_bound.h"

extern char** environ;

namespace {

constexpr int kSide = 4000;
constexpr int kPhotoWidth = 4032;
constexpr int kPhotoHeight = 3024;

std::string& Folder() {
  static std::string folder = "/tmp/velmora-cli-bench";
  return folder;
}

std::string PicturePath() { return Folder() + "/picture.jpg"; }
std::string PhotoPath() { return Folder() + "/photo.jpg"; }

bool MakeJpeg(const std::string& path, int width, int height) {
  if (std::filesystem::exists(path)) return true;
  QImage image(width, height, QImage::Format_RGB32);
  std::mt19937 random(42);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int r = (x * 255 / width + noise(random)) & 0xFF;
      const int g = (y * 255 / height + noise(random)) & 0xFF;
      const int b = ((x + y) * 255 / (width + height) + noise(random)) & 0xFF;
      line[x] = qRgb(r, g, b);
    }
  }
  QImageWriter writer(QString::fromStdString(path), "jpeg");
  writer.setQuality(90);
  return writer.write(image);
}

bool MakePicture() { return MakeJpeg(PicturePath(), kSide, kSide) && MakeJpeg(PhotoPath(), kPhotoWidth, kPhotoHeight); }

// Runs `args` (the program first) with stdout to /dev/null; its exit code, or -1.
int Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs velmora-cli quietly with `options` on `picture`; its exit code, or -1.
int RunCli(const std::string& output, const std::vector<std::string>& options = {},
           const std::string& picture = PicturePath()) {
  std::vector<std::string> args{VELMORA_CLI, "-q"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(picture);
  args.push_back(output);
  return Spawn(args);
}

// "cli_bench --decode FILE": a process that decodes the JPEG with Qt's reader
// and exits, 0 when the picture came out.
int DecodeOnly(const char* path) {
  QImageReader reader(QString::fromLocal8Bit(path), "jpeg");
  const QImage image = reader.read();
  return image.isNull() ? 1 : 0;
}

std::string OutputPath() { return Folder() + "/cli.nc"; }

// The size of the program the CLI writes for the picture.
std::uintmax_t OutputSize() {
  static const std::uintmax_t size = [] {
    std::error_code ec;
    if (RunCli(OutputPath()) != 0) return std::uintmax_t{0};
    return std::filesystem::file_size(OutputPath(), ec);
  }();
  return size;
}

// Each file benchmark starts with no dirty pages waiting, so that write-back
// of an earlier iteration is not charged to the next one. With `replace` the
// target exists (the previous iteration's file); without, it is removed first.
// On ext4, replacing a file (rename over it, or O_TRUNC) makes the kernel
// allocate the new file's blocks at once, which costs about a second here.
void Settle(benchmark::State& state, const std::string& target) {
  state.PauseTiming();
  if (state.range(0) == 0) {
    std::error_code ec;
    std::filesystem::remove(target, ec);
  }
  sync();
  state.ResumeTiming();
}

void BM_Decode(benchmark::State& state) {
  QImage image;
  for (auto _ : state) {
    QImageReader reader(QString::fromStdString(PicturePath()), "jpeg");
    if (!reader.read(&image)) state.SkipWithError("cannot decode the picture");
    benchmark::DoNotOptimize(image.constBits());
  }
  if (image.size() != QSize(kSide, kSide)) state.SkipWithError("wrong picture size");
}

// As many bytes as the CLI writes, the way dd writes them, to a new file
// (`path` removed before) or over an existing one.
void BM_WriteBound(benchmark::State& state) {
  const std::uintmax_t size = OutputSize();
  if (size == 0) {
    state.SkipWithError("velmora-cli failed");
    return;
  }
  const std::string buffer(velmora_bench::kBoundBufferBytes, 'G');
  const std::string path = Folder() + "/bound.nc";
  if (!velmora_bench::WriteLikeDd(path, size, buffer)) state.SkipWithError("write failed");
  for (auto _ : state) {
    Settle(state, path);
    if (!velmora_bench::WriteLikeDd(path, size, buffer)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

void BM_CliEndToEnd(benchmark::State& state) {
  const std::uintmax_t size = OutputSize();
  for (auto _ : state) {
    Settle(state, OutputPath());
    if (RunCli(OutputPath()) != 0) state.SkipWithError("velmora-cli failed");
  }
  std::error_code ec;
  if (size == 0 || std::filesystem::file_size(OutputPath(), ec) != size) state.SkipWithError("wrong output size");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_DecodePhoto(benchmark::State& state) {
  QImage image;
  for (auto _ : state) {
    QImageReader reader(QString::fromStdString(PhotoPath()), "jpeg");
    if (!reader.read(&image)) state.SkipWithError("cannot decode the photo");
    benchmark::DoNotOptimize(image.constBits());
  }
  if (image.size() != QSize(kPhotoWidth, kPhotoHeight)) state.SkipWithError("wrong photo size");
}

// Decoding the photo as a process of its own, as the CLI runs: start, decode into
// a new image, exit.
void BM_DecodePhotoProcess(benchmark::State& state) {
  for (auto _ : state) {
    if (Spawn({"/proc/self/exe", "--decode", PhotoPath()}) != 0) state.SkipWithError("cannot decode the photo");
  }
}

// 50 mm at 10 pixels per mm: a 500 x 375 raster, 7 + 2 x 187500 lines.
void BM_CliPhotoToFiftyMillimetres(benchmark::State& state) {
  const std::string output = Folder() + "/photo.nc";
  for (auto _ : state) {
    if (RunCli(output, {"--width", "50", "-s", "10", "--dither", "floyd-steinberg"}, PhotoPath()) != 0)
      state.SkipWithError("velmora-cli failed");
  }
  std::ifstream in(output, std::ios::binary);
  const auto lines = std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  if (lines != 7 + 2 * 500 * 375) state.SkipWithError("wrong line count");
  std::error_code ec;
  std::filesystem::remove(output, ec);
}

BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->Iterations(5);
// Three rounds of the three, so that a change of the machine's load meets all of them.
BENCHMARK(BM_DecodePhoto)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
BENCHMARK(BM_DecodePhotoProcess)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
BENCHMARK(BM_CliPhotoToFiftyMillimetres)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
// Argument: 0 writes a new file, 1 replaces an existing one.
BENCHMARK(BM_WriteBound)->ArgName("replace")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CliEndToEnd)->ArgName("replace")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--decode") return DecodeOnly(argv[2]);
  if (argc >= 3 && std::string(argv[1]) == "--prepare") {
    Folder() = argv[2];
    std::filesystem::create_directories(Folder());
    if (!MakePicture()) return 1;
    std::printf("%s\n", PicturePath().c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (argc >= 2 && argv[1][0] != '-')
    Folder() = argv[1];
  else if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  std::filesystem::create_directories(Folder());
  if (!MakePicture()) {
    std::fprintf(stderr, "cannot make %s\n", PicturePath().c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove(OutputPath(), ec);
  return 0;
}
