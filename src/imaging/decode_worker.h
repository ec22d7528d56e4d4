// Decoding in a contained child process: a picture file is handed, as an open
// descriptor, to the helper program velmora-decode, which decodes it and
// draws it into shared memory (a memfd). velmora-decode links no Qt: a plain
// BMP (plain_bmp.h) within the limits it only tells apart, reporting where
// its rows are ("rows W H AT"), and the parent reads them from the file
// itself (ReadPlainBmpRows: bytes at checked places, no decoding); for any
// other picture it becomes velmora-decode-qt, beside
// it (execve, same arguments and descriptors, before its filter), which
// decodes it with DecodePicture and writes it band by band through a small
// buffer where the picture draws its rows on their own, else through a
// mapping. Both hold to what follows. A decoder that crashes, runs
// out of memory or overruns its time takes only the child with it, and what
// the child reports is checked before the parent acts on it.
//
// The child (RunDecodeWorker) runs with
//  - an address-space limit of kWorkerAddressSpace (not in AddressSanitizer
//    builds, whose shadow memory needs terabytes of address space): enough for
//    the largest picture the decoder limits let through, 16384 x 16384 pixels
//    (1 GB decoded at 4 bytes a pixel, or half as many pixels with 16-bit
//    channels, + 0.8 GB bitmap); a lower limit inherited from the user
//    (ulimit -v) stays;
//  - a processor-time limit a little above the wall-time limit;
//  - no core dumps, and a seccomp filter (where the kernel offers one) that
//    refuses (EPERM) every call but these, each allowed only with the
//    arguments given, so that nothing run inside the child reaches another
//    process, a file or the network:
//      read, pread64, readv, preadv, lseek, close, fstat, newfstatat, statx,
//        stat, lstat, access, faccessat(2), getdents64, readlink(at), statfs,
//        fstatfs, getcwd, fadvise64: reading what it may read (fonts);
//      openat, open: read-only, never O_CREAT or O_TRUNC;
//      write, writev: to the notes and the report only (and, under the
//        sanitizers, to their own pipe above the protocol's descriptors);
//      ftruncate, pwrite64: the pixels' memfd only;
//      mmap, munmap, mprotect, brk: its own memory;
//      madvise: NORMAL, RANDOM, SEQUENTIAL, WILLNEED, DONTNEED, FREE,
//        (NO)HUGEPAGE, DONTDUMP, DODUMP, the advice the allocators give;
//      mremap: MREMAP_MAYMOVE and MREMAP_FIXED only, moving its own pages;
//      fcntl: F_GETFL, F_SETFL without O_ASYNC, F_GETFD, F_SETFD, F_DUPFD,
//        F_DUPFD_CLOEXEC, F_GET_SEALS; never F_SETOWN(_EX) or F_SETSIG (a
//        signal to any process of the user), F_SETLEASE, F_NOTIFY, locks (a
//        hold on the user's files) or F_ADD_SEALS (the parent seals the
//        pixels' memfd once the child has ended);
//      prlimit64: pid 0 or its own, never another process;
//      sched_getaffinity: any thread (the C library asks by thread id, which
//        a filter cannot tell from another process's); it only reads;
//      getrlimit, getpid, getppid, gettid, get(e)uid, get(e)gid, uname,
//        sysinfo, getrandom, clock_gettime, gettimeofday, nanosleep,
//        clock_nanosleep, sched_yield: facts and time;
//      futex, poll, ppoll, eventfd2, pipe2, set_robust_list, rseq: its own
//        threads' waits (Qt's thread pool and wake-up descriptors);
//      clone: with CLONE_THREAD only (threads, no processes); clone3 fails
//        with ENOSYS, its flags being out of a filter's sight, and the C
//        library falls back to clone;
//      rt_sigaction, rt_sigprocmask, rt_sigreturn, sigaltstack; kill and
//        tgkill to itself only (abort);
//      exit, exit_group.
//    Not allowed, among others: ioctl, sockets of every family, ptrace,
//    process_vm_*, pidfd_*, setrlimit on others, fork and exec;
//  - /dev/null as stdin and stdout, and a pipe of its own as stderr.
// The parent kills it when the wall-time limit runs out, whether or not it
// has closed its report, and stops reading a report or notes at a cap.
//
// The helper is found only by an absolute path: $VELMORA_DECODE_WORKER when
// that is one, beside the running program, where installing puts it relative
// to the running program (../libexec/velmora), or, for a program inside the
// build tree, where the build made it. Never by a bare name, PATH or the
// current folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bitmap.h"
#include "decode_protocol.h"
#include "number_text.h"
#include "picture_decoder.h"

namespace velmora {

// The report of a size refusal, which the parent throws again as one:
// "too-big L W H\n<message>", L the refusing limit (PictureTooBig::Limit).
inline constexpr std::string_view kTooBigReport = "too-big ";
inline std::string TooBigReport(const PictureTooBig& refusal) {
  return std::string(kTooBigReport) + IntegerText(static_cast<std::int32_t>(refusal.Which())) + " " +
         IntegerText(refusal.Width()) + " " + IntegerText(refusal.Height()) + "\n" + refusal.what();
}

// Decodes the open file `fd` (read from its start) in a child process and
// returns the picture as a white 24-bit bitmap it was drawn into: the
// bitmap maps the child's pages (privately, once the child has ended and the
// memfd is sealed) rather than copying them, and until it is drawn on gives
// copies of them read from the memfd (PixelMemory::AnotherView: the pixel
// buffer's, on huge pages).
// With limits.fit_within valid, the picture is drawn scaled to fit inside it
// (never enlarged), as for a preview; with limits.resample_to given, it comes
// resampled as the load's size step would resample it (picture_decoder.h);
// otherwise at its own size.
// Failures (Error):
//  - the decoder's own message (DecodePicture), exactly as in-process;
//  - "Out of system resources" when the parent cannot hold the bitmap;
//  - the child stopped: "The picture could not be decoded (the decoder stopped:
//    took longer than 20 s)", "(... stopped: used more than 30 s of processor
//    time)", "(... stopped: out of memory)", "(... stopped: out of memory under
//    the address-space limit of 1048576 KB, ulimit -v)", "(... stopped: its
//    pixels need 1440000 bytes, over the file size limit of 1048576 bytes,
//    ulimit -f)", "(the decoder crashed: Aborted)", "(the decoder
//    velmora-decode cannot be started: No such file or directory)", "(the
//    decoder velmora-decode-qt cannot be started: No such file or directory)"
//    (velmora-decode without the full decoder beside it), or, when no
//    helper is found, "(the decoder cannot be started: velmora-decode is
//    neither at /usr/bin/velmora-decode nor at /usr/libexec/velmora/velmora-decode)";
//  - the child broke the protocol: "(... stopped: its report is too long)",
//    "(the decoder reported a picture of 20000 x 20000 pixels, beyond its
//    limits)", "(... stopped: its picture is incomplete)", "(... stopped: its
//    picture could not be sealed)".
// `notes` (when not null) receives what the libraries printed, also on failure.
Bitmap DecodeInWorker(int fd, const PictureLimits& limits, WorkerTime time, std::string* notes = nullptr);

}  // namespace velmora
