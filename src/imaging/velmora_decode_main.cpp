// velmora-decode: decodes one picture for velmora and velmora-cli in a
// contained process (decode_worker.h). Not meant to be run by hand.
//   velmora-decode [--max-pixels N] [--max-side N] [--usable-side N]
//                  [--max-metafile-bytes N] [--cpu S] [--fit W H]
//                  [--reduce W H] [--resample W H] [--keep-orientation]
// with /dev/null on descriptors 0 and 1, a pipe for the libraries' chatter on
// 2, the picture file on 3, a memfd for the pixels on 4 and the report pipe
// on 5 (decode_worker.h).
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode_worker.h"
#include "number_text.h"
#include "numeric.h"
#include "picture_decoder.h"
#include "picture_steps.h"
#include "resampling.h"

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer's check at exit stops the world through ptrace, which the
// seccomp filter forbids; the same code is leak-checked in-process by the tests.
extern "C" int __lsan_is_turned_off() { return 1; }
#endif

namespace velmora {
namespace {

bool ParseInt(const char* text, long long& value) {
  const std::string_view s(text);
  return std::from_chars(s.data(), s.data() + s.size(), value).ec == std::errc();
}

void Report(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(kReportFd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void NotesHandler(QtMsgType, const QMessageLogContext&, const QString& text) {
  const QByteArray line = text.toLocal8Bit() + '\n';
  [[maybe_unused]] const ssize_t n = ::write(kNotesFd, line.constData(), static_cast<std::size_t>(line.size()));
}

void LimitResources(long long cpu_seconds) {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  const rlimit cpu{static_cast<rlim_t>(cpu_seconds), static_cast<rlim_t>(cpu_seconds + 1)};
  ::setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__)
  const rlimit space{static_cast<rlim_t>(kWorkerAddressSpace), static_cast<rlim_t>(kWorkerAddressSpace)};
  ::setrlimit(RLIMIT_AS, &space);
#endif
}

// The filter allows these calls and refuses every other with EPERM; where a
// call could reach beyond this process, only the arguments that cannot are
// allowed (decode_worker.h has the list with the reason for each).
void InstallSeccompFilter() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (!filter) return;
  const auto self = static_cast<scmp_datum_t>(::getpid());
  // Calls that act only on this process's own memory, descriptors, time and
  // identity, whatever their arguments.
  const int allowed[] = {
      SCMP_SYS(read),         SCMP_SYS(pread64),
      SCMP_SYS(readv),        SCMP_SYS(preadv),
      SCMP_SYS(lseek),        SCMP_SYS(close),
      SCMP_SYS(fstat),        SCMP_SYS(newfstatat),
      SCMP_SYS(statx),        SCMP_SYS(stat),
      SCMP_SYS(lstat),        SCMP_SYS(access),
      SCMP_SYS(faccessat),    SCMP_SYS(faccessat2),
      SCMP_SYS(getdents64),   SCMP_SYS(readlink),
      SCMP_SYS(readlinkat),   SCMP_SYS(statfs),
      SCMP_SYS(fstatfs),      SCMP_SYS(getcwd),
      SCMP_SYS(mmap),         SCMP_SYS(munmap),
      SCMP_SYS(mprotect),     SCMP_SYS(brk),
      SCMP_SYS(futex),        SCMP_SYS(exit),
      SCMP_SYS(exit_group),   SCMP_SYS(rt_sigreturn),
      SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask),
      SCMP_SYS(sigaltstack),  SCMP_SYS(clock_gettime),
      SCMP_SYS(gettimeofday), SCMP_SYS(getrandom),
      SCMP_SYS(sched_yield),  SCMP_SYS(gettid),
      SCMP_SYS(getpid),       SCMP_SYS(getppid),
      SCMP_SYS(getuid),       SCMP_SYS(geteuid),
      SCMP_SYS(getgid),       SCMP_SYS(getegid),
      SCMP_SYS(uname),        SCMP_SYS(sysinfo),
      SCMP_SYS(getrlimit),    SCMP_SYS(poll),
      SCMP_SYS(ppoll),        SCMP_SYS(set_robust_list),
      SCMP_SYS(rseq),         SCMP_SYS(clock_nanosleep),
      SCMP_SYS(nanosleep),    SCMP_SYS(fadvise64),
      SCMP_SYS(eventfd2),     SCMP_SYS(pipe2),
  };
  // A call this architecture lacks is not needed; the rule is skipped.
  for (int call : allowed) seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
  bool ok = true;
  const auto allow = [&](int call, unsigned count, auto... conditions) {
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, count, conditions...) == 0;
  };
  // Files open for reading only.
  allow(SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, O_ACCMODE | O_CREAT | O_TRUNC, O_RDONLY));
  seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(open), 1,
                   SCMP_A1(SCMP_CMP_MASKED_EQ, O_ACCMODE | O_CREAT | O_TRUNC, O_RDONLY));
  // Writing: the notes and the report only. Qt makes thread wake-up
  // descriptors (eventfd, pipe) for itself; nothing here waits on them, and
  // writing to them fails harmlessly.
  for (int call : {SCMP_SYS(write), SCMP_SYS(writev)}) {
    for (int fd : {kNotesFd, kReportFd}) allow(call, 1, SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd)));
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers test whether memory is readable by writing it into a
    // pipe of their own, made after the descriptors of the protocol.
    allow(call, 1, SCMP_A0(SCMP_CMP_GT, static_cast<scmp_datum_t>(kReportFd)));
#endif
  }
  // Descriptor flags and copies only: no owner or signal for I/O (F_SETOWN,
  // F_SETSIG and O_ASYNC would signal any process of the user), no leases,
  // directory notices or locks (a lock would hold the user's files), no seals
  // (the parent seals the pixels' memfd once this process has ended).
  for (int command : {F_GETFL, F_GETFD, F_SETFD, F_DUPFD, F_DUPFD_CLOEXEC, F_GET_SEALS})
    allow(SCMP_SYS(fcntl), 1, SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(command)));
  allow(SCMP_SYS(fcntl), 2, SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(F_SETFL)),
        SCMP_A2(SCMP_CMP_MASKED_EQ, static_cast<scmp_datum_t>(O_ASYNC), 0));
  // Limits of this process only (pid 0 or its own): never another's.
  allow(SCMP_SYS(prlimit64), 1, SCMP_A0(SCMP_CMP_EQ, 0));
  allow(SCMP_SYS(prlimit64), 1, SCMP_A0(SCMP_CMP_EQ, self));
  // Reading a thread's processor affinity: the C library asks by the thread's
  // id (pthread_getattr_np), which a filter cannot tell from another
  // process's; it only reads.
  allow(SCMP_SYS(sched_getaffinity), 0);
  // Advice about its own pages that the allocators give; no other advice.
  for (int advice : {MADV_NORMAL, MADV_RANDOM, MADV_SEQUENTIAL, MADV_WILLNEED, MADV_DONTNEED, MADV_FREE, MADV_HUGEPAGE,
                     MADV_NOHUGEPAGE, MADV_DONTDUMP, MADV_DODUMP})
    allow(SCMP_SYS(madvise), 1, SCMP_A2(SCMP_CMP_EQ, static_cast<scmp_datum_t>(advice)));
  // Growing or moving its own mappings (realloc of large blocks); not
  // MREMAP_DONTUNMAP, which keeps the old range mapped.
  allow(SCMP_SYS(mremap), 1,
        SCMP_A3(SCMP_CMP_MASKED_EQ, ~static_cast<std::uint32_t>(MREMAP_MAYMOVE | MREMAP_FIXED), 0));
  allow(SCMP_SYS(ftruncate), 1, SCMP_A0(SCMP_CMP_EQ, kPixelsFd));
  // The rows go into the pixels' memfd by pwrite (it could be mapped and
  // written anyway); no other descriptor is written at an offset.
  allow(SCMP_SYS(pwrite64), 1, SCMP_A0(SCMP_CMP_EQ, kPixelsFd));
  // Threads (Qt converts and scales large images on a thread pool), but no
  // new processes: clone only with CLONE_THREAD; clone3, whose flags a filter
  // cannot see, is "not implemented" so that the C library falls back to clone.
  allow(SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
  ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  // abort() signals the process itself.
  allow(SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, self));
  allow(SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_EQ, self));
  // The kernel may not offer seccomp (or not to us); the other limits still hold.
  if (ok) seccomp_load(filter);
  seccomp_release(filter);
}

// Sizes the pixels' memfd for `drawn`; false when there is nothing to draw.
bool SizePixels(QSize drawn) {
  const std::size_t bytes = RowBytes(drawn.width()) * static_cast<std::size_t>(std::max(drawn.height(), 0));
  if (bytes == 0) return false;
  if (::ftruncate(kPixelsFd, static_cast<off_t>(bytes)) != 0) {
    // The memfd counts against the user's file size limit.
    rlimit file_size{};
    if (errno == EFBIG && ::getrlimit(RLIMIT_FSIZE, &file_size) == 0)
      throw Error(WorkerStopped("its pixels need " + IntegerText(static_cast<std::int64_t>(bytes)) +
                                " bytes, over the file size limit of " +
                                IntegerText(static_cast<std::int64_t>(file_size.rlim_cur)) + " bytes, ulimit -f"));
    throw std::bad_alloc();
  }
  return true;
}

// `length` bytes at `data` into the pixels' memfd at `offset`.
void WritePixels(const uchar* data, std::size_t length, std::size_t offset) {
  while (length > 0) {
    const ssize_t n = ::pwrite(kPixelsFd, data, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::bad_alloc();  // the memfd's pages are memory
    data += n;
    offset += static_cast<std::size_t>(n);
    length -= static_cast<std::size_t>(n);
  }
}

// The rows of `image` (Format_BGR888) as the pixels.
void WriteImage(const QImage& image) {
  if (!SizePixels(image.size())) return;
  const std::size_t row = RowBytes(image.width());
  const std::size_t pixels = static_cast<std::size_t>(image.width()) * 3;
  if (pixels == row && static_cast<std::size_t>(image.bytesPerLine()) == row) {
    WritePixels(image.constBits(), row * static_cast<std::size_t>(image.height()), 0);
    return;
  }
  // Row by row, the memfd's padding left at zero.
  for (int y = 0; y < image.height(); ++y)
    WritePixels(image.constScanLine(y), pixels, row * static_cast<std::size_t>(y));
}

// The size the load's size step gives the picture when it comes first
// (PictureLimits::resample_to); none when it leaves the picture as it is or
// refuses it (the load then says why, from the whole picture).
std::optional<QSize> ResampledSize(const DecodedPicture& picture, const PictureLimits& limits) {
  const QSize own = picture.PixelSize();
  if (!limits.resample_to.Given() || limits.fit_within.isValid() || own.isEmpty()) return std::nullopt;
  try {
    const RasterSize size = ResolvedSize(limits.resample_to, own.width(), own.height());
    if (QSize(size.width, size.height) == own) return std::nullopt;
    return QSize(size.width, size.height);
  } catch (const RasterSizeError&) {
    return std::nullopt;
  }
}

// The picture drawn on white into the shared rows, at its own size or fitted
// inside `fit`. Returns the drawn size.
QSize DrawInto(const DecodedPicture& picture, QSize fit) {
  const QSize size = picture.PixelSize();
  QSize drawn = size;
  if (fit.isValid() && !size.isEmpty() && (size.width() > fit.width() || size.height() > fit.height()))
    drawn = size.scaled(fit, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
  if (!SizePixels(drawn)) return drawn;
  const std::size_t bytes = RowBytes(drawn.width()) * static_cast<std::size_t>(drawn.height());
  if (drawn == size && picture.RendersRows()) {
    // Band by band through a small buffer that stays in the caches: the
    // memfd's pages are filled by the kernel, never mapped here (a mapping's
    // every page faults in on its first write, which costs more than the copy).
    const std::size_t row = RowBytes(drawn.width());
    const auto height = static_cast<std::size_t>(drawn.height());
    const int rows = static_cast<int>(std::clamp<std::size_t>((std::size_t{1} << 20) / row, 1, height));
    std::vector<uchar> buffer(row * static_cast<std::size_t>(rows));
    for (int top = 0; top < drawn.height(); top += rows) {
      const int count = std::min(rows, drawn.height() - top);
      QImage band(buffer.data(), drawn.width(), count, static_cast<qsizetype>(row), QImage::Format_BGR888);
      picture.RenderRows(top, band);
      WritePixels(buffer.data(), row * static_cast<std::size_t>(count), row * static_cast<std::size_t>(top));
    }
    return drawn;
  }
  // MAP_POPULATE: the pages in one go rather than one fault each.
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, kPixelsFd, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  {
    QImage surface(static_cast<uchar*>(mapped), drawn.width(), drawn.height(),
                   static_cast<qsizetype>(RowBytes(drawn.width())), QImage::Format_BGR888);
    if (drawn != size || !picture.CoversOwnSize()) surface.fill(Qt::white);
    if (drawn == size) {
      picture.RenderAtOwnSize(surface);
    } else {
      QPainter painter(&surface);
      picture.Render(painter, QRectF(QPointF(0, 0), QSizeF(drawn)));
    }
  }
  ::munmap(mapped, bytes);
  return drawn;
}

#ifdef VELMORA_DECODE_TEST_HOOKS
// Stands in for code that a hostile picture runs in here once the filter is
// on: makes the call named `name` and says what became of it ("done" or the
// system's reason).
std::string HostileCall(std::string_view name) {
  const pid_t parent = ::getppid();
  const auto outcome = [](long result) { return result < 0 ? SystemReason(errno) : std::string("done"); };
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const rlimit one_file{1, 1};
  if (name == "F_SETOWN parent") return outcome(::fcntl(kNotesFd, F_SETOWN, parent));
  if (name == "F_SETOWN_EX parent") {
    f_owner_ex owner{F_OWNER_PID, parent};
    return outcome(::fcntl(kNotesFd, F_SETOWN_EX, &owner));
  }
  if (name == "F_SETSIG SIGKILL") return outcome(::fcntl(kNotesFd, F_SETSIG, SIGKILL));
  if (name == "F_SETFL O_ASYNC") return outcome(::fcntl(kNotesFd, F_SETFL, O_ASYNC | O_NONBLOCK));
  if (name == "F_SETLEASE") return outcome(::fcntl(kPictureFd, F_SETLEASE, F_RDLCK));
  if (name == "F_NOTIFY") {
    const int folder = ::open("/", O_RDONLY | O_DIRECTORY);
    if (folder < 0) return "open: " + SystemReason(errno);
    return outcome(::fcntl(folder, F_NOTIFY, DN_MODIFY));
  }
  if (name == "F_OFD_SETLK") {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    return outcome(::fcntl(kPictureFd, F_OFD_SETLK, &lock));
  }
  if (name == "F_SETLK") {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    return outcome(::fcntl(kPictureFd, F_SETLK, &lock));
  }
  if (name == "F_ADD_SEALS") return outcome(::fcntl(kPixelsFd, F_ADD_SEALS, F_SEAL_SEAL));
  if (name == "pwrite64 picture") return outcome(::pwrite(kPictureFd, "x", 1, 0));
  if (name == "pwrite64 notes") return outcome(::pwrite(kNotesFd, "x", 1, 0));
  if (name == "pwrite64 pixels") return outcome(::pwrite(kPixelsFd, "x", 1, 0));
  if (name == "prlimit64 parent") return outcome(::prlimit(parent, RLIMIT_NOFILE, &one_file, nullptr));
  if (name == "prlimit64 init") return outcome(::prlimit(1, RLIMIT_FSIZE, &one_file, nullptr));
  if (name == "kill parent") return outcome(::kill(parent, SIGKILL));
  if (name == "tgkill parent") return outcome(::syscall(SYS_tgkill, parent, parent, SIGKILL));
  if (name == "fork") return outcome(::fork());
  if (name == "socket") return outcome(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (name == "socketpair") {
    int pair[2];
    return outcome(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  }
  if (name == "ioctl TIOCSTI") {
    const char c = 'x';
    return outcome(::ioctl(kNotesFd, TIOCSTI, &c));
  }
  if (name == "madvise MADV_DONTFORK" || name == "mremap MREMAP_DONTUNMAP") {
    const std::size_t page = 4096;
    void* block = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return "mmap: " + SystemReason(errno);
    if (name == "madvise MADV_DONTFORK") return outcome(::madvise(block, page, MADV_DONTFORK));
    void* moved = ::mremap(block, page, page, MREMAP_MAYMOVE | MREMAP_DONTUNMAP);
    return moved == MAP_FAILED ? SystemReason(errno) : "done";
  }
  if (name == "ptrace parent") return outcome(::syscall(SYS_ptrace, PTRACE_ATTACH, parent, 0, 0));
  if (name == "pidfd_open parent") return outcome(::syscall(SYS_pidfd_open, parent, 0));
  // What the decoders do use still works.
  if (name == "prlimit64 self") return outcome(::prlimit(0, RLIMIT_NOFILE, &limit, nullptr));
  if (name == "prlimit64 own pid") return outcome(::prlimit(::getpid(), RLIMIT_NOFILE, &limit, nullptr));
  if (name == "F_SETFL O_NONBLOCK") return outcome(::fcntl(kNotesFd, F_SETFL, O_NONBLOCK));
  if (name == "F_DUPFD_CLOEXEC") return outcome(::fcntl(kPictureFd, F_DUPFD_CLOEXEC, 0));
  if (name == "madvise MADV_DONTNEED" || name == "mremap MREMAP_MAYMOVE") {
    const std::size_t page = 4096;
    void* block = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return "mmap: " + SystemReason(errno);
    if (name == "madvise MADV_DONTNEED") return outcome(::madvise(block, page, MADV_DONTNEED));
    void* moved = ::mremap(block, page, 4 * page, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? SystemReason(errno) : "done";
  }
  return "unknown call";
}
#endif

}  // namespace

int RunDecodeWorker(int argc, char** argv) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A file size limit makes growing the pixels' memfd fail with EFBIG, which is reported.
  ::signal(SIGXFSZ, SIG_IGN);
  // Only the descriptors of the protocol, whatever the parent left open.
  ::close_range(kReportFd + 1, ~0U, 0);
  PictureLimits limits;
  long long cpu = kLoadTime.cpu_seconds;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name(argv[i]);
    long long a = 0;
    long long b = 0;
    const bool one = i + 1 < argc && ParseInt(argv[i + 1], a);
    if (name == "--fit" && one && i + 2 < argc && ParseInt(argv[i + 2], b)) {
      limits.fit_within = QSize(static_cast<int>(a), static_cast<int>(b));
      i += 2;
    } else if (name == "--reduce" && one && i + 2 < argc && ParseInt(argv[i + 2], b)) {
      limits.reduce_to_at_least = QSize(static_cast<int>(a), static_cast<int>(b));
      i += 2;
    } else if (one && name == "--max-pixels") {
      limits.max_pixels = a, ++i;
    } else if (one && name == "--max-side") {
      limits.max_side = static_cast<std::int32_t>(a), ++i;
    } else if (one && name == "--usable-side") {
      limits.max_usable_side = static_cast<std::int32_t>(a), ++i;
    } else if (one && name == "--max-metafile-bytes") {
      limits.max_metafile_bytes = a, ++i;
    } else if (name == "--resample" && one && i + 2 < argc && ParseInt(argv[i + 2], b)) {
      limits.resample_to = RasterSize{static_cast<int>(a), static_cast<int>(b), 0};
      i += 2;
    } else if (name == "--keep-orientation") {
      limits.keep_orientation = true;
    } else if (one && name == "--cpu") {
      cpu = a, ++i;
    } else {
      std::fprintf(stderr, "%s: unknown argument %s\n", kWorkerName, argv[i]);
      return 2;
    }
  }
  LimitResources(cpu);
  // Qt's start-up notes ("XDG_RUNTIME_DIR not set") explain no picture.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  // Metafile text needs fonts, hence an application object (no display);
  // starting one reads the font configuration, which raster types can skip.
  char head[64];
  const ssize_t head_bytes = ::pread(kPictureFd, head, sizeof head, 0);
  std::unique_ptr<QGuiApplication> application;
  if (head_bytes > 0 && IsMetafile(QByteArray(head, static_cast<qsizetype>(head_bytes)))) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_NO_GLIB", "1", 1);
    static int qt_argc = 1;
    static char* qt_argv[] = {argv[0], nullptr};
    application = std::make_unique<QGuiApplication>(qt_argc, qt_argv);
  }
  qInstallMessageHandler(NotesHandler);
  InstallSeccompFilter();

  try {
#ifdef VELMORA_DECODE_TEST_HOOKS
    // Tests stand in for a decoder that crashes, hangs or turns hostile.
    if (const char* hook = std::getenv("VELMORA_DECODE_TEST_HOOK")) {
      if (std::string_view(hook).rfind("report:", 0) == 0) {  // whatever report it is given
        Report(hook + 7);
        return 0;
      }
      if (std::string_view(hook) == "close") {  // closes its report, then keeps running
        ::close(kReportFd);
        for (;;) ::pause();
      }
      if (std::string_view(hook) == "flood") {  // an endless report
        const std::string chunk(1 << 20, 'x');
        for (;;) Report(chunk);
      }
      if (std::string_view(hook) == "write") {  // writes where it may not, and reports what happened
        std::string outcome;
        for (int fd : {0, 1, kPictureFd, kPixelsFd}) {
          const ssize_t n = ::write(fd, "injected\n", 9);
          outcome += (fd == 0 ? "" : "; ") + IntegerText(fd) + ": " + (n < 0 ? SystemReason(errno) : "written");
        }
        Report("error\n" + outcome);
        return 0;
      }
      if (std::string_view(hook) == "seal") {  // seals the pixels against the parent's seals
        const int sealed = ::fcntl(kPixelsFd, F_ADD_SEALS, F_SEAL_SEAL);
        Report("error\nF_ADD_SEALS: " + (sealed < 0 ? SystemReason(errno) : std::string("sealed")));
        return 0;
      }
      if (std::string_view(hook).rfind("hostile:", 0) == 0) {  // one call the filter refuses, or allows
        Report("error\n" + std::string(hook + 8) + ": " + HostileCall(hook + 8));
        return 0;
      }
      if (std::string_view(hook) == "abort") std::abort();
      if (std::string_view(hook) == "hang")
        for (;;) ::pause();
      if (std::string_view(hook) == "alloc") {
        // Address space without touching it: stops at the limit at once.
        static std::vector<std::unique_ptr<char[]>> held;
        for (;;) held.emplace_back(new char[std::size_t{256} << 20]);
      }
      if (std::string_view(hook) == "spin") {
        volatile unsigned n = 0;
        for (;;) n = n + 1;
      }
    }
#endif
    QFile file;
    if (!file.open(kPictureFd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) throw Error(kOutOfMemory);
    const std::unique_ptr<DecodedPicture> picture = DecodePicture(file, limits);
    QSize drawn;
    if (const std::optional<QSize> resampled = ResampledSize(*picture, limits)) {
      // The load's size step, done here on the decoded pixels.
      const QImage scaled = SmoothScaledRgb32(picture->UprightRgb32(), resampled->width(), resampled->height());
      WriteImage(scaled);
      drawn = scaled.size();
    } else {
      drawn = DrawInto(*picture, limits.fit_within);
    }
    Report("ok " + IntegerText(drawn.width()) + " " + IntegerText(drawn.height()));
  } catch (const PictureTooBig& e) {
    Report(TooBigReport(e));
  } catch (const Error& e) {
    Report(std::string("error\n") + e.what());
  } catch (const std::bad_alloc&) {
    Report(std::string("error\n") + kOutOfMemory);
  }
  return 0;
}

}  // namespace velmora

int main(int argc, char** argv) { return velmora::RunDecodeWorker(argc, argv); }
