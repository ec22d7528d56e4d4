// "Create Gcode" and "Save..." on the largest picture accepted: 4000 x 4000
// pixels of varied tones at scale 67 with offsets -3 and 7, about 32 million
// lines and 600 MB of text.
//
// The GRBL dialect against the exact one on a 4000 x 4000 photo (smooth
// shading with a grain of +-2 tones, on a white ground; same placement):
// BM_PhotoExact and BM_PhotoGrbl, Create + Save each; the ratios of their
// bytes and times follow the table (bench/grbl_bench.sh also runs GRBL 1.1h's
// parser over the GRBL program).
//
//   gcode_bench                  Create (preview off / on), Save, CreateAndSave
//                                and the bound: the same number of bytes written
//                                into the same folder as dd does it, one 8 MB
//                                buffer again and again (write_bound.h); Save and
//                                the bound both to a new file and over an
//                                existing one. The ratios to the bound follow
//                                the table.
//   gcode_bench --peak [folder]  one Create + Save and nothing else, for
//                                /usr/bin/time -v (peak memory).
//   gcode_bench --grbl-program FILE  the photo's GRBL program into FILE.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "converter_state.h"
#include "gcode_file.h"
#include "gcode_generator.h"
#include "program_document.h"
#include "write_bound.h"

namespace velmora {
namespace {

constexpr std::int32_t kSide = 4000;

std::string& Folder() {
  static std::string folder = "/tmp/velmora-bench";
  return folder;
}

class BenchView : public SessionView {
 public:
  explicit BenchView(bool preview) : preview_(preview), bitmap_(180, 180) {}
  // The preview bitmap when "Preview" is checked, else null.
  Bitmap* Preview() { return preview_ ? &bitmap_ : nullptr; }
  void StatusText(const std::string& text, bool /*now*/) override { status_ = text; }
  void RepaintPreview() override { benchmark::DoNotOptimize(bitmap_.ScanLine(0)); }
  const std::string& Status() const { return status_; }

 private:
  bool preview_;
  Bitmap bitmap_;
  std::string status_;
};

// A 4000 x 4000 picture at scale 67, offsets -3 and 7, its tone bytes set by
// `fill` (all three bytes of a pixel, rows from the top).
ConverterState Placed(const std::function<void(TMyByteArray&)>& fill) {
  ConverterState p = NewWindowState();
  p.picW = kSide;
  p.picH = kSide;
  p.globalBPP = 3;
  p.MyBytes.resize(static_cast<std::size_t>(kSide) * kSide * 3);
  fill(p.MyBytes);
  p.scale = 67.0f;
  p.Xoffset = -3;
  p.Yoffset = 7;
  return p;
}

ConverterState& Picture() {
  static ConverterState s = Placed([](TMyByteArray& bytes) {
    std::mt19937 random(42);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
      const std::uint32_t r = random();
      std::memcpy(&bytes[i], &r, std::min<std::size_t>(4, bytes.size() - i));
    }
  });
  return s;
}

// A photo as an engraver gets it: a subject of smooth shading with a fine
// grain, on a white ground that fills a fifth of the frame.
ConverterState& Photo() {
  static ConverterState s = Placed([](TMyByteArray& bytes) {
    std::mt19937 random(7);
    for (std::int32_t y = 0; y < kSide; ++y) {
      for (std::int32_t x = 0; x < kSide; ++x) {
        const double u = static_cast<double>(x) / kSide - 0.5, v = static_cast<double>(y) / kSide - 0.5;
        int tone = 255;
        if (u * u + v * v < 0.2) {
          const double shade = 120 + 70 * std::sin(9 * u + 2) * std::cos(7 * v) + 50 * (u + v);
          tone = std::clamp(static_cast<int>(shade) + static_cast<int>(random() % 5) - 2, 0, 250);
        }
        std::uint8_t* pixel = &bytes[(static_cast<std::size_t>(y) * kSide + x) * 3];
        pixel[0] = pixel[1] = pixel[2] = static_cast<std::uint8_t>(tone);
      }
    }
  });
  return s;
}

// A run in the exact dialect with the view's preview.
GcodeJob Plain(BenchView& view) {
  GcodeJob job;
  job.preview.bitmap = view.Preview();
  return job;
}

// The photo's run in `dialect`, without a preview.
GcodeJob PhotoJob(Dialect dialect) {
  GcodeJob job;
  job.dialect.kind = dialect;
  job.picture = "photo.png";
  return job;
}

void CheckDocument(benchmark::State& state, const ProgramDocument& document) {
  const std::size_t expected = 7 + 2 * static_cast<std::size_t>(kSide) * kSide;
  if (document.LineCount() != expected) state.SkipWithError("wrong line count");
}

void Create(benchmark::State& state, bool preview) {
  ProgramDocument document;
  BenchView view(preview);
  Picture();  // made once, outside the timing
  for (auto _ : state) {
    CreateGcode(Picture(), document, view, Plain(view));
    benchmark::DoNotOptimize(document);
  }
  CheckDocument(state, document);
  if (view.Status().rfind("Done Writing; laser min 1 , max 255; range -3, 7 to 56.6866, 66.6866", 0) != 0)
    state.SkipWithError(("unexpected status: " + view.Status()).c_str());
  state.counters["pixels"] = static_cast<double>(kSide) * kSide;
}

void BM_CreatePreviewOff(benchmark::State& state) { Create(state, false); }
void BM_CreatePreviewOn(benchmark::State& state) { Create(state, true); }

const ProgramDocument& Document() {
  static ProgramDocument document = [] {
    ProgramDocument d;
    BenchView view(false);
    CreateGcode(Picture(), d, view, Plain(view));
    return d;
  }();
  return document;
}

void CheckFile(benchmark::State& state, const std::string& path, std::size_t size) {
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) != size) state.SkipWithError(("wrong file size: " + path).c_str());
  std::filesystem::remove(path, ec);
}

// Each file benchmark starts with no dirty pages waiting, so that write-back
// of an earlier iteration is not charged to the next one, and either with no
// file of that name ("new") or with one of the same size ("replacing"). On
// ext4, renaming over an existing file makes the kernel allocate and start
// writing the new file's blocks at once (its guard against empty files after
// a crash), so replacing costs more than the bound's truncate-and-write.
void Settle(benchmark::State& state, const std::string& remove) {
  state.PauseTiming();
  if (!remove.empty()) unlink(remove.c_str());
  sync();
  state.ResumeTiming();
}

void Save(benchmark::State& state, bool replacing) {
  const ProgramDocument& document = Document();
  const std::string path = Folder() + (replacing ? "/save-replacing.nc" : "/save.nc");
  SaveProgram(document, path);
  for (auto _ : state) {
    Settle(state, replacing ? "" : path);
    SaveProgram(document, path);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.TextSize()));
  CheckFile(state, path, document.TextSize());
}

void BM_Save(benchmark::State& state) { Save(state, false); }
void BM_SaveReplacing(benchmark::State& state) { Save(state, true); }

void BM_CreateAndSave(benchmark::State& state) {
  const std::string path = Folder() + "/create-and-save.nc";
  ProgramDocument document;
  BenchView view(false);
  for (auto _ : state) {
    Settle(state, path);
    CreateGcode(Picture(), document, view, Plain(view));
    SaveProgram(document, path);
  }
  CheckDocument(state, document);
  CheckFile(state, path, document.TextSize());
}

// Create + Save of the photo in a dialect.
void PhotoCreateAndSave(benchmark::State& state, Dialect dialect) {
  const std::string path = Folder() + (dialect == Dialect::kGrbl ? "/photo-grbl.nc" : "/photo-exact.nc");
  ProgramDocument document;
  BenchView view(false);
  Photo();  // made once, outside the timing
  for (auto _ : state) {
    Settle(state, path);
    CreateGcode(Photo(), document, view, PhotoJob(dialect));
    SaveProgram(document, path);
  }
  CheckFile(state, path, document.TextSize());
  state.counters["bytes"] = static_cast<double>(document.TextSize());
  state.counters["lines"] = static_cast<double>(document.LineCount());
}

void BM_PhotoExact(benchmark::State& state) { PhotoCreateAndSave(state, Dialect::kExact); }
void BM_PhotoGrbl(benchmark::State& state) { PhotoCreateAndSave(state, Dialect::kGrbl); }

// The bound: as many bytes as Save writes, the way dd writes them: the
// document's first 8 MB again and again.
void WriteBound(benchmark::State& state, bool replacing) {
  const std::size_t size = Document().TextSize();
  const std::string buffer = Document().Text().substr(0, velmora_bench::kBoundBufferBytes);
  const std::string path = Folder() + (replacing ? "/bound-replacing.nc" : "/bound.nc");
  SaveProgram(Document(), path);
  for (auto _ : state) {
    Settle(state, replacing ? "" : path);
    if (!velmora_bench::WriteLikeDd(path, size, buffer)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  CheckFile(state, path, size);
}

void BM_WriteBound(benchmark::State& state) { WriteBound(state, false); }
void BM_WriteBoundReplacing(benchmark::State& state) { WriteBound(state, true); }

BENCHMARK(BM_CreatePreviewOff)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CreatePreviewOn)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteBound)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CreateAndSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveReplacing)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteBoundReplacing)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PhotoExact)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PhotoGrbl)->Unit(benchmark::kMillisecond)->Iterations(3);

// The console table, then each file benchmark's time against its bound.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      times_[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
      if (run.counters.count("bytes")) bytes_[name.substr(0, name.find('/'))] = run.counters.at("bytes");
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto ratio = [this](const char* what, const std::vector<const char*>& bound) {
      if (!times_.count(what)) return;
      double sum = 0;
      std::string names;
      for (const char* b : bound) {
        if (!times_.count(b)) return;
        sum += times_[b];
        names += std::string(names.empty() ? "" : " + ") + b;
      }
      std::printf("%s / (%s) = %.2f\n", what, names.c_str(), times_[what] / sum);
    };
    ratio("BM_Save", {"BM_WriteBound"});
    ratio("BM_SaveReplacing", {"BM_WriteBoundReplacing"});
    ratio("BM_CreateAndSave", {"BM_CreatePreviewOff", "BM_WriteBound"});
    ratio("BM_PhotoGrbl", {"BM_PhotoExact"});
    if (bytes_.count("BM_PhotoGrbl") && bytes_.count("BM_PhotoExact"))
      std::printf("photo bytes: GRBL %.0f / exact %.0f = %.3f\n", bytes_["BM_PhotoGrbl"], bytes_["BM_PhotoExact"],
                  bytes_["BM_PhotoGrbl"] / bytes_["BM_PhotoExact"]);
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> bytes_;
};

int Peak() {
  ProgramDocument document;
  BenchView view(true);
  CreateGcode(Picture(), document, view, Plain(view));
  const std::string path = Folder() + "/peak.nc";
  SaveProgram(document, path);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  std::filesystem::remove(path, ec);
  std::printf("lines %zu, bytes %zu, file %ju\n", document.LineCount(), document.TextSize(),
              static_cast<std::uintmax_t>(size));
  return size == document.TextSize() ? 0 : 1;
}

// The photo's GRBL program into `path`.
int GrblProgram(const std::string& path) {
  ProgramDocument document;
  BenchView view(false);
  CreateGcode(Photo(), document, view, PhotoJob(Dialect::kGrbl));
  SaveProgram(document, path);
  std::printf("lines %zu, bytes %zu\n", document.LineCount(), document.TextSize());
  return 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--grbl-program") return velmora::GrblProgram(argv[2]);
  const bool peak = argc >= 2 && std::string(argv[1]) == "--peak";
  if (peak && argc >= 3) velmora::Folder() = argv[2];
  std::filesystem::create_directories(velmora::Folder());
  if (peak) return velmora::Peak();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bool console = true;  // the ratios go with the console table only
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--benchmark_format=", 0) == 0) console = std::string(argv[i]).ends_with("=console");
  velmora::RatioReporter reporter;
  if (console)
    benchmark::RunSpecifiedBenchmarks(&reporter);
  else
    benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
