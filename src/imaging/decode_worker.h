// Decoding in a contained child process: a picture file is handed, as an open
// descriptor, to the helper program velmora-decode, which decodes it with
// DecodePicture and draws it into shared memory. A decoder that crashes, runs
// out of memory or overruns its time takes only the child with it.
//
// The child (RunDecodeWorker) runs with
//  - an address-space limit of kWorkerAddressSpace (not in AddressSanitizer
//    builds, whose shadow memory needs terabytes of address space): enough for
//    the largest picture the decoder limits let through, a 16384 x 16384
//    picture with 16-bit channels (2 GB decoded + 0.8 GB bitmap);
//  - a processor-time limit a little above the wall-time limit;
//  - no core dumps, and a seccomp filter (where the kernel offers one) that
//    allows reading files, memory management and little else: no writing or
//    creating files, no sockets, no starting programs;
//  - its stderr (library warnings) captured for the parent.
// The parent kills it when the wall-time limit runs out.
//
// The helper is found, in this order, at $VELMORA_DECODE_WORKER, beside the
// running program, or where the build tree made it (tests and benchmarks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bitmap.h"
#include "picture_decoder.h"

namespace velmora {

// The child's descriptors: the picture file on 0, then these.
inline constexpr int kNotesFd = 2;   // memfd: what the libraries print on stderr
inline constexpr int kPixelsFd = 3;  // memfd: the drawn rows, top first, each padded to 4 bytes
inline constexpr int kReportFd = 4;  // pipe: "ok W H" or "error\n<message>"
inline constexpr const char* kWorkerName = "velmora-decode";
inline std::size_t RowBytes(int width) { return (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4; }

inline constexpr std::int64_t kWorkerAddressSpace = std::int64_t{4} << 30;

struct WorkerTime {
  int wall_seconds = 20;
  int cpu_seconds = 30;
};
inline constexpr WorkerTime kLoadTime{20, 30};
inline constexpr WorkerTime kPreviewTime{5, 6};

// Decodes the open file `fd` (read from its start) in a child process and
// returns the picture as a white 24-bit bitmap it was drawn into.
// With limits.fit_within valid, the picture is drawn scaled to fit inside it
// (never enlarged), as for a preview; otherwise at its own size.
// Failures (Error):
//  - the decoder's own message (DecodePicture), exactly as in-process;
//  - "Out of system resources" when the parent cannot hold the bitmap;
//  - the child stopped: "The picture could not be decoded (the decoder stopped:
//    took longer than 20 s)", "(... stopped: used more than 30 s of processor
//    time)", "(... stopped: out of memory)", "(the decoder crashed: Aborted)",
//    or "(the decoder velmora-decode cannot be started: No such file or directory)".
// `notes` (when not null) receives what the libraries printed, also on failure.
Bitmap DecodeInWorker(int fd, const PictureLimits& limits, WorkerTime time, std::string* notes = nullptr);

}  // namespace velmora
