#include "decode_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>  // memfd_create
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "number_text.h"
#include "numeric.h"
#include "plain_bmp.h"
#include "two_halves.h"

extern char** environ;

namespace velmora {

namespace {

constexpr const char* kOutOfSystemResources = "Out of system resources";
std::string Failed(const std::string& why) { return "The picture could not be decoded (the decoder " + why + ")"; }
std::string Stopped(const std::string& why) { return WorkerStopped(why); }

// A real report is a few dozen bytes; notes beyond this explain nothing more.
constexpr std::size_t kMaxReportBytes = 1 << 16;
constexpr std::size_t kMaxNotesBytes = 1 << 16;

// ---- parent ----

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int Get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::string Number(std::int64_t v) { return IntegerText(v); }

// The helper's absolute path (see decode_worker.h). Throws a message naming
// where it was looked for when there is none.
std::string WorkerPath() {
  if (const char* path = std::getenv("VELMORA_DECODE_WORKER"); path && *path) {
    if (*path == '/') return path;
    throw Error(Failed("cannot be started: VELMORA_DECODE_WORKER is not an absolute path"));
  }
  std::vector<char> self(4096);
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0 || self[0] != '/') {
    throw Error(Failed("cannot be started: the program's own path is unknown (/proc/self/exe: " +
                       SystemReason(n < 0 ? errno : ENOENT) + ")"));
  }
  const std::filesystem::path exe(std::string(self.data(), static_cast<std::size_t>(n)));
  // Beside the program (velmora and velmora-cli in the build tree), then where installing puts it.
  const std::string beside = (exe.parent_path() / kWorkerName).string();
  const std::string installed = (exe.parent_path() / VELMORA_DECODE_WORKER_FROM_BIN).lexically_normal().string();
  for (const std::string& candidate : {beside, installed})
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
#ifdef VELMORA_DECODE_WORKER_BUILT
  // The tests and benchmarks of the build tree, and only those.
  if (exe.string().rfind(VELMORA_BUILD_TREE, 0) == 0) return VELMORA_DECODE_WORKER_BUILT;
#endif
  throw Error(
      Failed("cannot be started: " + std::string(kWorkerName) + " is neither at " + beside + " nor at " + installed));
}

// A copy of `fd` at 10 or above, closed on exec (posix_spawn's dup2 puts it in place).
int Above(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 10); }

// A pipe with both ends at 10 or above; the parent's reading end does not block.
bool MakePipe(Fd& read_end, Fd& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  const Fd low_read(ends[0]);
  const Fd low_write(ends[1]);
  read_end.Reset(Above(ends[0]));
  write_end.Reset(Above(ends[1]));
  return read_end.Get() >= 0 && write_end.Get() >= 0 && ::fcntl(read_end.Get(), F_SETFL, O_NONBLOCK) == 0;
}

// Appends what the pipe holds now to `text`, keeping at most `cap` bytes
// (more is read and dropped, and sets `over`). False once the pipe is closed.
bool ReadAvailable(int fd, std::string& text, std::size_t cap, bool& over) {
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN;
    if (n == 0) return false;
    const std::size_t kept = std::min(static_cast<std::size_t>(n), cap - std::min(cap, text.size()));
    text.append(chunk, kept);
    if (kept < static_cast<std::size_t>(n)) over = true;
  }
}

// What the child said and how it ended.
struct ChildEnd {
  std::string report;
  std::string notes;
  bool overran = false;          // still running at the deadline: killed
  bool report_too_long = false;  // killed for it
  int status = 0;
};

// Reads the child's report and notes until it has ended, killing it at the
// deadline (whether or not it has closed its pipes) or when its report
// passes kMaxReportBytes; then reaps it.
ChildEnd AwaitChild(pid_t child, int report, int notes, std::chrono::steady_clock::time_point deadline) {
  ChildEnd end;
  // A descriptor that becomes readable when the child ends; without one
  // (kernels before 5.3) the child is looked at between short waits.
  const Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  pollfd waits[3] = {{report, POLLIN, 0}, {notes, POLLIN, 0}, {exit_fd.Get(), POLLIN, 0}};
  bool notes_over = false;
  const auto ended = [&] {
    if (exit_fd.Get() >= 0) return (waits[2].revents & POLLIN) != 0;
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
  };
  bool exited = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      end.overran = true;
      break;
    }
    const int timeout = exit_fd.Get() >= 0 ? static_cast<int>(left.count())
                                           : static_cast<int>(std::min<std::int64_t>(left.count(), 10));
    for (pollfd& w : waits) w.revents = 0;
    if (::poll(waits, 3, timeout) < 0 && errno != EINTR) break;
    if (waits[0].fd >= 0 && waits[0].revents != 0 &&
        !ReadAvailable(report, end.report, kMaxReportBytes, end.report_too_long))
      waits[0].fd = -1;
    if (waits[1].fd >= 0 && waits[1].revents != 0 && !ReadAvailable(notes, end.notes, kMaxNotesBytes, notes_over))
      waits[1].fd = -1;
    if (end.report_too_long) break;
    if (ended()) {
      exited = true;
      break;
    }
  }
  if (!exited) ::kill(child, SIGKILL);
  while (::waitpid(child, &end.status, 0) < 0 && errno == EINTR) {
  }
  // What the child wrote before it ended is in the pipes now.
  bool ignored = false;
  ReadAvailable(report, end.report, kMaxReportBytes, end.report_too_long);
  ReadAvailable(notes, end.notes, kMaxNotesBytes, ignored);
  return end;
}

// "out of memory", naming the user's address-space limit (ulimit -v) when it
// is below the one the child sets itself.
std::string OutOfMemory() {
#if !defined(__SANITIZE_ADDRESS__)
  rlimit space{};
  if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY &&
      space.rlim_cur < static_cast<rlim_t>(kWorkerAddressSpace))
    return "out of memory under the address-space limit of " + Number(static_cast<std::int64_t>(space.rlim_cur >> 10)) +
           " KB, ulimit -v";
#endif
  return "out of memory";
}

// Seals the pixel memfd once the child has ended: from then on nobody can
// write it, shrink it or grow it, so that what is checked of it stays true
// while the bitmap maps its pages. False when it cannot be sealed (someone
// still maps it for writing, or has sealed it against more seals).
bool Seal(int pixels) {
  constexpr int kSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
  return ::fcntl(pixels, F_ADD_SEALS, kSeals) == 0 && (::fcntl(pixels, F_GET_SEALS) & kSeals) == kSeals;
}

// What the child reported of the picture.
struct Reported {
  QSize size;
  std::int64_t rows_at = -1;  // a plain BMP's rows in the file ("rows W H AT"); -1: in the pixels
};

// The report "ok W H", checked against the limits the child was given and
// against what its pixel memfd holds (`sealed` first), or "rows W H AT"
// (a plain BMP at its own size, its rows after its header), checked against
// the limits; throws for a report that is not one of these, or breaks them.
Reported CheckedReport(const ChildEnd& end, const PictureLimits& limits, WorkerTime time, int pixels, bool sealed) {
  const std::string& report = end.report;
  if (end.report_too_long) throw Error(Stopped("its report is too long"));
  if (end.overran) throw Error(Stopped("took longer than " + Number(time.wall_seconds) + " s"));
  // A complete report stands, however the child ended after writing it.
  if (report.rfind("error\n", 0) == 0) {
    // Out of memory in the child means over its address-space limit.
    if (report.substr(6) == kOutOfMemory) throw Error(Stopped(OutOfMemory()));
    throw Error(report.substr(6));
  }
  if (report.rfind(kTooBigReport, 0) == 0) {
    // "too-big L W H\n<message>"; anything else is a broken report.
    const std::size_t newline = report.find('\n');
    const auto numbers =
        newline == std::string::npos
            ? std::nullopt
            : ReportNumbers(std::string_view(report).substr(kTooBigReport.size(), newline - kTooBigReport.size()), 3);
    if (numbers && (*numbers)[0] >= static_cast<std::int64_t>(PictureTooBig::Limit::kSide) &&
        (*numbers)[0] <= static_cast<std::int64_t>(PictureTooBig::Limit::kUsableSide))
      throw PictureTooBig(report.substr(newline + 1), (*numbers)[1], (*numbers)[2],
                          static_cast<PictureTooBig::Limit>((*numbers)[0]));
  }
  std::int64_t width = -1;
  std::int64_t height = -1;
  std::int64_t rows_at = -1;
  if (report.rfind("ok ", 0) == 0) {
    if (const auto numbers = ReportNumbers(std::string_view(report).substr(3), 2)) {
      width = (*numbers)[0];
      height = (*numbers)[1];
    }
  } else if (const std::optional<PlainBmp> bmp = PlainBmpOfRowsReport(report)) {
    // Only a picture asked for at its own size.
    if (!limits.fit_within.isValid() && !limits.resample_to.Given()) {
      width = bmp->width;
      height = bmp->height;
      rows_at = bmp->rows_at;
    }
  }
  if (width < 0 || height < 0) {
    if (WIFSIGNALED(end.status)) {
      const int signal = WTERMSIG(end.status);
      if (signal == SIGXCPU)
        throw Error(Stopped("used more than " + Number(time.cpu_seconds) + " s of processor time"));
      const char* description = ::sigdescr_np(signal);
      throw Error(Failed(std::string("crashed: ") + (description ? description : "signal " + Number(signal))));
    }
    throw Error(Stopped("exit status " + Number(WIFEXITED(end.status) ? WEXITSTATUS(end.status) : -1)));
  }
  const QSize fit = limits.fit_within.isValid() ? limits.fit_within.expandedTo(QSize(1, 1)) : QSize();
  const bool within =
      fit.isValid() ? width <= fit.width() && height <= fit.height()
                    : width <= limits.max_side && height <= limits.max_side && width * height <= limits.max_pixels;
  if (!within) {
    throw Error(
        Failed("reported a picture of " + Number(width) + " x " + Number(height) + " pixels, beyond its limits"));
  }
  if (rows_at >= 0) return {QSize(static_cast<int>(width), static_cast<int>(height)), rows_at};
  if (!sealed) throw Error(Stopped("its picture could not be sealed"));
  struct stat info {};
  if (::fstat(pixels, &info) != 0 ||
      static_cast<std::uint64_t>(info.st_size) < RowBytes(static_cast<int>(width)) * static_cast<std::uint64_t>(height))
    throw Error(Stopped("its picture is incomplete"));
  return {QSize(static_cast<int>(width), static_cast<int>(height))};
}

// A private mapping of the first `bytes` bytes of the sealed pixel memfd
// `fd`, its pages mapped as they are first read; empty when it cannot be
// mapped.
PixelMemory MapPrivately(int fd, std::size_t bytes) {
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return {};
  const auto unmap = [](std::uint8_t* data, std::size_t length) { ::munmap(data, length); };
  return PixelMemory(static_cast<std::uint8_t*>(mapped), bytes, unmap);
}

// A copy of the first `bytes` bytes of the sealed pixel memfd `fd` in this
// process's own memory, on huge pages where the system gives them; empty
// when there is no memory for it or the memfd holds less. For the pixel
// buffer, which a conversion reads whole: each 4 KB page of a mapping of the
// memfd costs a page walk on its first read, and on a virtual machine those
// cost several times the copy.
PixelMemory CopyPrivately(int fd, std::size_t bytes) {
  PixelMemory copy;
  try {
    copy = PixelMemory::Uninitialized(bytes);
  } catch (const std::bad_alloc&) {
    return {};
  }
  std::uint8_t* data = copy.data();
  // Bytes [begin, end) of the memfd into the copy; false when it holds less.
  const auto read = [fd, data](std::size_t begin, std::size_t end) {
    while (begin < end) {
      const ssize_t n = ::pread(fd, data + begin, end - begin, static_cast<off_t>(begin));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      begin += static_cast<std::size_t>(n);
    }
    return true;
  };
  if (!InTwoHalves(bytes, bytes, read)) return {};
  return copy;
}

// The bitmap of a plain BMP the child told apart, its rows read here from
// the file, which must still hold them: a file cut since is incomplete.
// A memfd's pages are not made for it: making them costs more than the copy.
Bitmap PlainBmpBitmap(int fd, const PlainBmp& bmp) {
  PixelMemory memory;
  try {
    memory = PixelMemory::Uninitialized(RowBytes(bmp.width) * static_cast<std::size_t>(bmp.height));
  } catch (const std::bad_alloc&) {
    throw Error(kOutOfMemory);
  }
  ReadPlainBmpRows(fd, bmp, memory.data());
  return Bitmap::Adopting(bmp.width, bmp.height, std::move(memory));
}

}  // namespace

Bitmap DecodeInWorker(int fd, const PictureLimits& limits, WorkerTime time, std::string* notes) {
  const std::string path = WorkerPath();
  // Every descriptor for the child at 10 or above, so that putting one in
  // place (0 to 5) cannot overwrite another.
  Fd input(Above(fd));
  const Fd memfd(::memfd_create("velmora-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  Fd pixels(Above(memfd.Get()));
  Fd report_read, report_write, notes_read, notes_write;
  if (input.Get() < 0 || pixels.Get() < 0 || !MakePipe(report_read, report_write) || !MakePipe(notes_read, notes_write))
    throw Error(kOutOfSystemResources);
  if (::lseek(input.Get(), 0, SEEK_SET) < 0) throw Error(SystemReason(errno));

  std::vector<std::string> args = {kWorkerName,
                                   "--max-pixels",
                                   Number(limits.max_pixels),
                                   "--max-side",
                                   Number(limits.max_side),
                                   "--usable-side",
                                   Number(limits.max_usable_side),
                                   "--max-metafile-bytes",
                                   Number(limits.max_metafile_bytes),
                                   "--cpu",
                                   Number(time.cpu_seconds)};
  if (limits.fit_within.isValid()) {
    args.insert(args.end(), {"--fit", Number(limits.fit_within.width()), Number(limits.fit_within.height())});
  }
  if (limits.reduce_to_at_least.isValid()) {
    args.insert(args.end(),
                {"--reduce", Number(limits.reduce_to_at_least.width()), Number(limits.reduce_to_at_least.height())});
  }
  if (limits.resample_to.Given()) {
    args.insert(args.end(), {"--resample", Number(limits.resample_to.width), Number(limits.resample_to.height)});
  }
  if (limits.keep_orientation) args.emplace_back("--keep-orientation");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child's large blocks (the decoded picture) on transparent huge pages:
  // a fresh process faults in every page it touches, and 2 MB pages take
  // about half the time off a 4000 x 4000 decode.
  std::vector<std::string> environment;
  std::string tunables = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).rfind("GLIBC_TUNABLES=", 0) == 0)
      tunables = std::string(*e) + ":glibc.malloc.hugetlb=1";
    else
      environment.emplace_back(*e);
  }
  environment.push_back(tunables);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, notes_write.Get(), kNotesFd);
  posix_spawn_file_actions_adddup2(&actions, input.Get(), kPictureFd);
  posix_spawn_file_actions_adddup2(&actions, pixels.Get(), kPixelsFd);
  posix_spawn_file_actions_adddup2(&actions, report_write.Get(), kReportFd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with the default signal dispositions, whatever the parent set.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    throw Error(Failed(std::string(kWorkerName) + " cannot be started: " + SystemReason(spawned)));
  }
  report_write.Reset();
  notes_write.Reset();
  input.Reset();

  const ChildEnd end = AwaitChild(child, report_read.Get(), notes_read.Get(),
                                  std::chrono::steady_clock::now() + std::chrono::seconds(time.wall_seconds));
  if (notes) *notes = end.notes;
  // The child has been reaped, and it could start no other process that
  // might hold the memfd: once sealed its pages stay as they are checked.
  const bool sealed = Seal(pixels.Get());
  const Reported reported = CheckedReport(end, limits, time, pixels.Get(), sealed);
  const QSize size = reported.size;
  if (reported.rows_at >= 0) return PlainBmpBitmap(fd, PlainBmp{size.width(), size.height(), reported.rows_at});

  const std::size_t bytes = RowBytes(size.width()) * static_cast<std::size_t>(size.height());
  if (bytes == 0) {
    Bitmap empty;
    empty.SetSize(size.width(), size.height());
    return empty;
  }
  // The bitmap takes over the child's pages instead of a copy of them: a
  // private mapping, so that drawing on the bitmap changes its own copies of
  // the pages it draws on, never the memfd. Until it is drawn on, it gives
  // copies of them read from the memfd (the pixel buffer's), which keeps the
  // memfd open for them.
  PixelMemory memory = MapPrivately(pixels.Get(), bytes);
  if (memory.empty()) throw Error(kOutOfSystemResources);
  const int kept = ::fcntl(pixels.Get(), F_DUPFD_CLOEXEC, 0);
  if (kept >= 0) {
    const std::shared_ptr<const int> origin(new int(kept), [](const int* descriptor) {
      ::close(*descriptor);
      delete descriptor;
    });
    memory.SetViewer(origin, [](const void* view_of, std::size_t length) {
      return CopyPrivately(*static_cast<const int*>(view_of), length);
    });
  }
  return Bitmap::Adopting(size.width(), size.height(), std::move(memory));
}

}  // namespace velmora
