// What the decoder process and its parent agree on (decode_worker.h): the
// child's descriptors, the layout of the pixels it hands back, its limits and
// its arguments. Qt-free: velmora-decode, which tells the plain BMP apart
// and hands every other picture to velmora-decode-qt, links no Qt.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// The child's descriptors, beside /dev/null on 0 and 1.
inline constexpr int kNotesFd = 2;    // pipe: what the libraries print on stderr
inline constexpr int kPictureFd = 3;  // the picture file, read from its start
inline constexpr int kPixelsFd = 4;   // memfd: the drawn rows, top first, each padded to 4 bytes
inline constexpr int kReportFd = 5;   // pipe: "ok W H", "rows W H AT", "error\n<message>" or TooBigReport
// The report of a plain BMP (plain_bmp.h) W x H pixels whose rows start AT
// bytes into the file: the program reads them itself, the pixels stay empty.
inline constexpr std::string_view kRowsReport = "rows ";
inline constexpr const char* kWorkerName = "velmora-decode";
// The full decoder (Qt's readers, metafiles, scaling), beside velmora-decode,
// which becomes it for every picture but the plain BMP.
inline constexpr const char* kQtWorkerName = "velmora-decode-qt";
// The numbers "N N ..." of a report's `text` (after its keyword), `count`
// of them, each at least 0; none when the text is anything else.
inline std::optional<std::vector<std::int64_t>> ReportNumbers(std::string_view text, std::size_t count) {
  std::vector<std::int64_t> numbers;
  const char* at = text.data();
  const char* last = text.data() + text.size();
  while (numbers.size() < count) {
    if (!numbers.empty()) {
      if (at == last || *at != ' ') return std::nullopt;
      ++at;
    }
    std::int64_t n = -1;
    const auto [p, e] = std::from_chars(at, last, n);
    if (e != std::errc() || n < 0) return std::nullopt;
    numbers.push_back(n);
    at = p;
  }
  if (at != last) return std::nullopt;
  return numbers;
}

inline std::size_t RowBytes(int width) { return (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4; }

// "The picture could not be decoded (the decoder stopped: <why>)".
inline std::string WorkerStopped(const std::string& why) {
  return "The picture could not be decoded (the decoder stopped: " + why + ")";
}

inline constexpr std::int64_t kWorkerAddressSpace = std::int64_t{4} << 30;

struct WorkerTime {
  int wall_seconds = 20;
  int cpu_seconds = 30;
};
inline constexpr WorkerTime kLoadTime{20, 30};
inline constexpr WorkerTime kPreviewTime{5, 6};

// The decoder's arguments (velmora_decode_main.cpp has their form); a limit
// not given keeps PictureLimits' default.
struct WorkerArguments {
  using Size = std::pair<long long, long long>;
  std::optional<long long> max_pixels;
  std::optional<std::int32_t> max_side;  // PictureLimits' type: a larger number is cut to it
  std::optional<std::int32_t> usable_side;
  std::optional<long long> max_metafile_bytes;
  std::optional<Size> fit;
  std::optional<Size> reduce;
  std::optional<Size> resample;
  bool keep_orientation = false;
  long long cpu = kLoadTime.cpu_seconds;
};

// Reads argv[1 ..]: the index of the first argument not understood, or 0
// when every one is.
int ParseWorkerArguments(int argc, char** argv, WorkerArguments& arguments);

}  // namespace velmora
