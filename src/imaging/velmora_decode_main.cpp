// velmora-decode-qt: decodes one picture for velmora and velmora-cli in a
// contained process (decode_worker.h): every type, with Qt's readers, the
// metafile libraries and scaling. velmora-decode, which the programs start,
// becomes this program (execve, same arguments and descriptors) for every
// picture but the plain BMP (velmora_decode_plain_main.cpp). Not meant to be
// run by hand.
//   velmora-decode-qt [--max-pixels N] [--max-side N] [--usable-side N]
//                     [--max-metafile-bytes N] [--cpu S] [--fit W H]
//                     [--reduce W H] [--resample W H] [--keep-orientation]
// with /dev/null on descriptors 0 and 1, a pipe for the libraries' chatter on
// 2, the picture file on 3, a memfd for the pixels on 4 and the report pipe
// on 5 (decode_protocol.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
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
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode_containment.h"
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

void NotesHandler(QtMsgType, const QMessageLogContext&, const QString& text) {
  const QByteArray line = text.toLocal8Bit() + '\n';
  [[maybe_unused]] const ssize_t n = ::write(kNotesFd, line.constData(), static_cast<std::size_t>(line.size()));
}

// The rows of `image` (Format_BGR888) as the pixels.
void WriteImage(const QImage& image) {
  if (!SizePixels(image.width(), image.height())) return;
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
  if (!SizePixels(drawn.width(), drawn.height())) return drawn;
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
  if (name.rfind("sendfile ", 0) == 0) {
    off_t at = 0;
    if (name == "sendfile picture to notes") return outcome(::sendfile(kNotesFd, kPictureFd, &at, 1));
    if (name == "sendfile pixels to pixels") return outcome(::sendfile(kPixelsFd, kPixelsFd, &at, 1));
    if (name == "sendfile picture to pixels") return outcome(::sendfile(kPixelsFd, kPictureFd, &at, 1));
  }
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
  EnterWorker();
  WorkerArguments arguments;
  if (const int unknown = ParseWorkerArguments(argc, argv, arguments)) {
    std::fprintf(stderr, "%s: unknown argument %s\n", kWorkerName, argv[unknown]);
    return 2;
  }
  PictureLimits limits;
  if (arguments.max_pixels) limits.max_pixels = *arguments.max_pixels;
  if (arguments.max_side) limits.max_side = *arguments.max_side;
  if (arguments.usable_side) limits.max_usable_side = *arguments.usable_side;
  if (arguments.max_metafile_bytes) limits.max_metafile_bytes = *arguments.max_metafile_bytes;
  const auto size = [](const WorkerArguments::Size& s) {
    return QSize(static_cast<int>(s.first), static_cast<int>(s.second));
  };
  if (arguments.fit) limits.fit_within = size(*arguments.fit);
  if (arguments.reduce) limits.reduce_to_at_least = size(*arguments.reduce);
  if (arguments.resample)
    limits.resample_to =
        RasterSize{static_cast<int>(arguments.resample->first), static_cast<int>(arguments.resample->second), 0};
  limits.keep_orientation = arguments.keep_orientation;
  LimitResources(arguments.cpu);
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

  DrawAndReport([&]() -> std::optional<std::pair<int, int>> {
    try {
#ifdef VELMORA_DECODE_TEST_HOOKS
      // Tests stand in for a decoder that crashes, hangs or turns hostile.
      if (const char* hook = std::getenv("VELMORA_DECODE_TEST_HOOK")) {
        if (std::string_view(hook).rfind("report:", 0) == 0) {  // whatever report it is given
          Report(hook + 7);
          return std::nullopt;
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
          return std::nullopt;
        }
        if (std::string_view(hook) == "seal") {  // seals the pixels against the parent's seals
          const int sealed = ::fcntl(kPixelsFd, F_ADD_SEALS, F_SEAL_SEAL);
          Report("error\nF_ADD_SEALS: " + (sealed < 0 ? SystemReason(errno) : std::string("sealed")));
          return std::nullopt;
        }
        if (std::string_view(hook).rfind("hostile:", 0) == 0) {  // one call the filter refuses, or allows
          Report("error\n" + std::string(hook + 8) + ": " + HostileCall(hook + 8));
          return std::nullopt;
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
      return std::pair(drawn.width(), drawn.height());
    } catch (const PictureTooBig& e) {
      Report(TooBigReport(e));
      return std::nullopt;
    }
  });
  return 0;
}

}  // namespace velmora

int main(int argc, char** argv) { return velmora::RunDecodeWorker(argc, argv); }
