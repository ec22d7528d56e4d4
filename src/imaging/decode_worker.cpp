#include "decode_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>  // memfd_create
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "number_text.h"
#include "numeric.h"

extern char** environ;

namespace velmora {

namespace {

constexpr const char* kOutOfSystemResources = "Out of system resources";
std::string Failed(const std::string& why) { return "The picture could not be decoded (the decoder " + why + ")"; }
std::string Stopped(const std::string& why) { return Failed("stopped: " + why); }

// ---- parent ----

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int Get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string WorkerPath() {
  if (const char* path = std::getenv("VELMORA_DECODE_WORKER"); path && *path) return path;
  std::vector<char> self(4096);
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n > 0) {
    const std::string exe(self.data(), static_cast<std::size_t>(n));
    const std::string folder = exe.substr(0, exe.rfind('/') + 1);
    // Beside the program (the build tree), then where installing puts it.
    for (const std::string& candidate : {folder + kWorkerName, folder + VELMORA_DECODE_WORKER_FROM_BIN})
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
#ifdef VELMORA_DECODE_WORKER_BUILT
  return VELMORA_DECODE_WORKER_BUILT;
#else
  return kWorkerName;
#endif
}

// A copy of `fd` at 10 or above, closed on exec (posix_spawn's dup2 puts it in place).
int Above(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 10); }

std::string ReadAll(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(text.size()));
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > (1 << 16)) break;  // enough to explain a failure
  }
  return text;
}

std::string Number(std::int64_t v) { return IntegerText(v); }

}  // namespace

Bitmap DecodeInWorker(int fd, const PictureLimits& limits, WorkerTime time, std::string* notes) {
  Fd input(Above(fd));
  Fd pixels(::memfd_create("velmora-pixels", MFD_CLOEXEC));
  Fd chatter(::memfd_create("velmora-notes", MFD_CLOEXEC));
  int ends[2];
  if (input.Get() < 0 || pixels.Get() < 0 || chatter.Get() < 0 || ::pipe2(ends, O_CLOEXEC) != 0)
    throw Error(kOutOfSystemResources);
  Fd report_read(ends[0]);
  Fd report_write(ends[1]);
  if (::lseek(input.Get(), 0, SEEK_SET) < 0) throw Error(SystemReason(errno));

  const std::string path = WorkerPath();
  std::vector<std::string> args = {kWorkerName,
                                   "--max-pixels", Number(limits.max_pixels),
                                   "--max-side", Number(limits.max_side),
                                   "--usable-side", Number(limits.max_usable_side),
                                   "--max-metafile-bytes", Number(limits.max_metafile_bytes),
                                   "--cpu", Number(time.cpu_seconds)};
  if (limits.fit_within.isValid()) {
    args.insert(args.end(), {"--fit", Number(limits.fit_within.width()), Number(limits.fit_within.height())});
  }
  if (limits.reduce_to_at_least.isValid()) {
    args.insert(args.end(), {"--reduce", Number(limits.reduce_to_at_least.width()),
                             Number(limits.reduce_to_at_least.height())});
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child's large blocks (the decoded picture) on transparent huge pages:
  // a fresh process faults in every page it touches, and 2 MB pages take
  // about half the time off a 4000 x 4000 decode.
  std::vector<std::string> environment;
  std::string tunables = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).rfind("GLIBC_TUNABLES=", 0) == 0) tunables = std::string(*e) + ":glibc.malloc.hugetlb=1";
    else environment.emplace_back(*e);
  }
  environment.push_back(tunables);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.Get(), 0);
  posix_spawn_file_actions_adddup2(&actions, chatter.Get(), kNotesFd);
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
  input.Reset();

  // The report is small; the child closes the pipe when it ends.
  std::string report;
  bool overran = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(time.wall_seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      overran = true;
      break;
    }
    pollfd wait{report_read.Get(), POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(report_read.Get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(chunk, static_cast<std::size_t>(n));
  }
  if (overran) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (notes) *notes = ReadAll(chatter.Get());

  if (overran) throw Error(Stopped("took longer than " + Number(time.wall_seconds) + " s"));
  // A complete report stands, however the child ended after writing it.
  if (report.rfind("error\n", 0) == 0) {
    // Out of memory in the child means over its address-space limit.
    if (report.substr(6) == kOutOfMemory) throw Error(Stopped("out of memory"));
    throw Error(report.substr(6));
  }
  int width = -1;
  int height = -1;
  if (report.rfind("ok ", 0) == 0) {
    const char* end = report.data() + report.size();
    auto [p, e] = std::from_chars(report.data() + 3, end, width);
    if (e == std::errc() && p < end && *p == ' ') std::from_chars(p + 1, end, height);
  }
  if (width < 0 || height < 0) {
    if (WIFSIGNALED(status)) {
      const int signal = WTERMSIG(status);
      if (signal == SIGXCPU) throw Error(Stopped("used more than " + Number(time.cpu_seconds) + " s of processor time"));
      throw Error(Failed(std::string("crashed: ") + ::strsignal(signal)));
    }
    throw Error(Stopped("exit status " + Number(WIFEXITED(status) ? WEXITSTATUS(status) : -1)));
  }

  Bitmap bitmap;
  try {
    bitmap.SetWidth(width);
    bitmap.SetHeight(height);
  } catch (const std::bad_alloc&) {
    throw Error(kOutOfSystemResources);
  }
  const std::size_t bytes = RowBytes(width) * static_cast<std::size_t>(height);
  if (bytes > 0) {
    struct stat info {};
    if (::fstat(pixels.Get(), &info) != 0 || static_cast<std::size_t>(info.st_size) < bytes)
      throw Error(Stopped("its picture is incomplete"));
    // Both keep rows padded to 4 bytes: one read straight into the bitmap,
    // without mapping the child's pages here.
    if (bitmap.Stride() != RowBytes(width)) throw Error(Stopped("its picture is laid out differently"));
    std::size_t done = 0;
    while (done < bytes) {
      const ssize_t n = ::pread(pixels.Get(), bitmap.ScanLine(0) + done, bytes - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw Error(Stopped("its picture is incomplete"));
      done += static_cast<std::size_t>(n);
    }
  }
  return bitmap;
}

}  // namespace velmora
