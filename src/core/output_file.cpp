#include "output_file.h"
#include "number_text.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <random>

namespace velmora {

FileError::FileError(const std::string& message, std::string path, int cause)
    : Error(message), path_(std::move(path)), cause_(cause) {}

CannotCreateError::CannotCreateError(std::string path, int cause)
    : FileError("Cannot create file \"" + path + "\". " + SystemReason(cause), path, cause) {}

StreamWriteError::StreamWriteError(std::string path, int cause)
    : FileError(kStreamWriteError, std::move(path), cause) {}

namespace {

std::atomic<bool> g_anonymous{true};

// --- Named temporary files, for the interrupt handler -----------------------
//
// The handler may run on any thread while the saving thread changes a slot, so
// each slot is read like a sequence lock: the name counts only when the slot
// held a name, with the same version, before and after it was copied.

struct TemporarySlot {
  std::atomic<int> state{0};  // 0 free, 1 changing, 2 holds a name
  std::atomic<unsigned> version{0};
  int folder = -1;
  char name[NAME_MAX + 1] = {};
};

constexpr int kSlots = 16;
TemporarySlot g_slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);

int RegisterTemporary(int folder, const std::string& name) {
  if (name.size() > NAME_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    TemporarySlot& slot = g_slots[i];
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    slot.version.fetch_add(1);
    slot.folder = folder;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.state.store(2);
    return i;
  }
  return -1;  // more unfinished saves than slots: not removed on an interrupt
}

void UnregisterTemporary(int index) {
  if (index < 0) return;
  TemporarySlot& slot = g_slots[index];
  slot.state.store(1);
  slot.version.fetch_add(1);
  slot.state.store(0);
}

void OnInterrupt(int signal_number) {
  for (TemporarySlot& slot : g_slots) {
    if (slot.state.load() != 2) continue;
    const unsigned version = slot.version.load();
    const int folder = slot.folder;
    char name[NAME_MAX + 1];
    std::memcpy(name, slot.name, sizeof name);
    name[NAME_MAX] = '\0';
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.state.load() == 2 && slot.version.load() == version) unlinkat(folder, name, 0);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
}

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Holds SIGINT, SIGTERM and SIGHUP back on this thread while it lives: a
// temporary file is never without its slot, and the renames of a save are
// not cut in two by an interrupt on this thread.
class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kInterrupts) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t old_;
};

// --- Names and links ------------------------------------------------------

std::string Folder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links at the end of `path` until a name that is not a link
// (or does not exist). Returns 0, or the error: ELOOP when links loop, EACCES
// for a link that protected_symlinks would not follow, when `checked`.
int ResolveLinks(std::string& path, bool checked) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return 0;
    if (checked) {
      // A sticky world-writable folder (/tmp): only links of the follower or
      // of the folder's owner are followed.
      struct stat folder {};
      if (stat(Folder(path).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
          (folder.st_mode & S_IWOTH) != 0 && link.st_uid != geteuid() && link.st_uid != folder.st_uid)
        return EACCES;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return 0;  // let the open report the cause
    target.resize(static_cast<std::size_t>(n));
    if (!target.empty() && target.front() != '/') target = Folder(path) + "/" + target;
    path = std::move(target);
  }
  return ELOOP;
}

// --- Writing ------------------------------------------------------------------

int OpenRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of `bytes`; waits where the descriptor is non-blocking (a pipe
// handed over that way). Returns 0 or the error.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, POLLOUT, 0};
        if (poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
        continue;
      }
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Runs `write` into `fd`; returns the number of bytes written.
std::uint64_t WriteContent(int fd, const ContentWriter& write, const std::string& path) {
  std::uint64_t written = 0;
  write([&](std::string_view piece) {
    if (const int error = WriteAll(fd, piece)) throw StreamWriteError(path, error);
    written += piece.size();
  });
  return written;
}

// Closes `fd`; a deferred write error (NFS, a full quota) is a write error.
void CloseChecked(int& fd, const std::string& path) {
  const int result = close(fd);
  fd = -1;
  if (result != 0 && errno != EINTR) throw StreamWriteError(path, errno);
}

// Makes sure `size` bytes of `fd` can be written without running out of
// space: the blocks are reserved (the file's size stays), or, where the file
// system cannot reserve, its free space is checked. Throws StreamWriteError
// ("No space left on device", "File too large") otherwise.
void Reserve(int fd, std::uint64_t size, const std::string& path) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
    throw StreamWriteError(path, EFBIG);
  if (size == 0) return;
  int result;
  do {
    result = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return;
  if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) throw StreamWriteError(path, errno);

  struct stat st {};
  struct statvfs fs {};
  if (fstat(fd, &st) != 0 || fstatvfs(fd, &fs) != 0 || fs.f_blocks == 0) return;  // no figures to go by
  const std::uint64_t allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
  const std::uint64_t needed = size > allocated ? size - allocated : 0;
  const std::uint64_t free = static_cast<std::uint64_t>(geteuid() == 0 ? fs.f_bfree : fs.f_bavail) * fs.f_frsize;
  if (needed > free) throw StreamWriteError(path, ENOSPC);
}

// --- Attributes of a replaced file ----------------------------------------

// Every extended attribute of `fd` (ACLs included) with its value; none when
// they cannot be read.
std::optional<std::map<std::string, std::string>> Attributes(int fd) {
  std::map<std::string, std::string> attributes;
  std::string names;
  for (int attempt = 0;; ++attempt) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return attributes;
      return std::nullopt;
    }
    names.resize(static_cast<std::size_t>(size));
    const ssize_t n = flistxattr(fd, names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<std::size_t>(n));
      break;
    }
    if (errno != ERANGE || attempt == 5) return std::nullopt;
  }
  for (std::size_t begin = 0; begin < names.size();) {
    const std::size_t end = names.find('\0', begin);
    const std::string name = names.substr(begin, end - begin);
    begin = end == std::string::npos ? names.size() : end + 1;
    if (name.empty()) continue;
    std::string value;
    for (int attempt = 0;; ++attempt) {
      const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
      if (size < 0) return std::nullopt;
      value.resize(static_cast<std::size_t>(size));
      const ssize_t n = fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (n >= 0) {
        value.resize(static_cast<std::size_t>(n));
        break;
      }
      if (errno != ERANGE || attempt == 5) return std::nullopt;
    }
    attributes.emplace(name, std::move(value));
  }
  return attributes;
}

// Gives the new file `temp` the owner, group and permission bits of `old`;
// true when it then has them and the same extended attributes.
bool TakesOverAttributes(int temp, int old, const struct stat& old_stat) {
  struct stat st {};
  if (fstat(temp, &st) != 0) return false;
  // Only root may give a file away; a group needs membership.
  if (st.st_uid != old_stat.st_uid || st.st_gid != old_stat.st_gid)
    (void)!fchown(temp, old_stat.st_uid, old_stat.st_gid);
  if (fchmod(temp, old_stat.st_mode & 07777) != 0 || fstat(temp, &st) != 0) return false;
  if (st.st_uid != old_stat.st_uid || st.st_gid != old_stat.st_gid ||
      (st.st_mode & 07777) != (old_stat.st_mode & 07777))
    return false;
  const auto old_attributes = Attributes(old);
  return old_attributes && Attributes(temp) == old_attributes;
}

std::string TemporaryName(const std::string& base) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char hex[16];
  const std::uint64_t value = random();
  for (int i = 15; i >= 0; --i) hex[15 - i] = "0123456789abcdef"[(value >> (4 * i)) & 0xF];
  std::string name = ".";
  name.append(base, 0, 200).append(".").append(hex, sizeof hex).append(".tmp");
  return name;
}

bool AnonymousFilesLinkable() {
  struct stat st {};
  return geteuid() == 0 || stat("/proc/self/fd", &st) == 0;
}

}  // namespace

// --- OutputFiles ----------------------------------------------------------

struct OutputFiles::Output {
  enum class Mode { kStream, kInPlace, kReplace };

  std::string path;  // as given, for messages
  std::uint64_t size = 0;
  ContentWriter write;
  Mode mode = Mode::kReplace;
  int fd = -1;  // the target itself: the stream, the file written in place, an existing file kept for a fallback
  bool ownsFd = true;
  int folder = -1;  // O_PATH descriptor of the target's folder
  std::string base;  // the target's name in the folder
  int temp = -1;  // the new content, renamed over the target at the end
  std::string tempName;  // empty while the temporary file is anonymous
  int slot = -1;

  void CloseTarget() {
    if (fd >= 0 && ownsFd) close(fd);
    fd = -1;
  }
  // Closes and removes the temporary file, if any.
  void DropTemporary() {
    if (temp >= 0) close(temp);
    temp = -1;
    if (!tempName.empty()) unlinkat(folder, tempName.c_str(), 0);
    tempName.clear();
    UnregisterTemporary(slot);
    slot = -1;
  }
  ~Output() {
    DropTemporary();
    CloseTarget();
    if (folder >= 0) close(folder);
  }

  // Creates the temporary file in the folder: anonymous where possible.
  // Returns false with errno set when it cannot be created.
  bool CreateTemporary(mode_t permissions) {
    if (g_anonymous.load() && AnonymousFilesLinkable()) {
      do {
        temp = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, permissions);
      } while (temp < 0 && errno == EINTR);
      if (temp >= 0) return true;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = TemporaryName(base);
      InterruptsHeld held;
      temp = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
      if (temp >= 0) {
        tempName = name;
        slot = RegisterTemporary(folder, name);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  // Gives an anonymous temporary file a (hidden, random) name in the folder.
  void NameTemporary() {
    if (!tempName.empty() || temp < 0) return;
    const std::string proc = "/proc/self/fd/" + IntegerText(temp);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = TemporaryName(base);
      InterruptsHeld held;
      int result = linkat(AT_FDCWD, proc.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
      if (result != 0 && errno == ENOENT) result = linkat(temp, "", folder, name.c_str(), AT_EMPTY_PATH);
      if (result == 0) {
        tempName = name;
        slot = RegisterTemporary(folder, name);
        return;
      }
      if (errno != EEXIST) throw CannotCreateError(path, errno);
    }
    throw CannotCreateError(path, EEXIST);
  }

  void SwitchToInPlace() {
    DropTemporary();
    Reserve(fd, size, path);
    mode = Mode::kInPlace;
  }
};

OutputFiles::OutputFiles() = default;
OutputFiles::~OutputFiles() { Drop(); }

void OutputFiles::Drop() { outputs_.clear(); }

void OutputFiles::Add(std::string path, std::uint64_t size, ContentWriter write) {
  auto output = std::make_unique<Output>();
  output->path = std::move(path);
  output->size = size;
  output->write = std::move(write);
  outputs_.push_back(std::move(output));
}

void OutputFiles::AddStream(int fd, std::string name, ContentWriter write) {
  auto output = std::make_unique<Output>();
  output->path = std::move(name);
  output->write = std::move(write);
  output->mode = Output::Mode::kStream;
  output->fd = fd;
  output->ownsFd = false;
  outputs_.push_back(std::move(output));
}

// Decides how `output` is written and opens what that needs: an existing
// target, its folder, the temporary file, or the reservation for an in-place
// rewrite.
void OutputFiles::Prepare(Output& output) {
  using Mode = Output::Mode;
  if (output.mode == Mode::kStream) return;
  std::string target = output.path;
  if (const int error = ResolveLinks(target, true)) throw CannotCreateError(output.path, error);

  // Opening the existing file for writing is what decides whether it may be
  // written at all: a write-protected file stays protected even where a rename
  // over it would succeed. Without O_NONBLOCK a FIFO that nobody reads would
  // hold the open forever; with it the open fails at once ("No such device or
  // address"). The writes themselves block as usual.
  output.fd = OpenRetrying(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (output.fd < 0 && errno != ENOENT) throw CannotCreateError(output.path, errno);
  struct stat old {};
  if (output.fd >= 0) {
    const int flags = fcntl(output.fd, F_GETFL);
    if (flags != -1) (void)fcntl(output.fd, F_SETFL, flags & ~O_NONBLOCK);
    if (fstat(output.fd, &old) != 0) throw CannotCreateError(output.path, errno);
    if (!S_ISREG(old.st_mode)) {
      output.mode = Mode::kStream;
      return;
    }
  }

  output.base = BaseName(target);
  if (output.base.empty()) throw CannotCreateError(output.path, output.fd >= 0 ? EISDIR : ENOENT);
  output.folder = OpenRetrying(Folder(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (output.fd < 0) {  // a new file
    if (output.folder < 0 || !output.CreateTemporary(0666)) throw CannotCreateError(output.path, errno);
    return;
  }

  // A folder the saver may not write refuses the temporary file. In a sticky
  // folder only the owner of a file (or root) may rename over it, and only
  // they can give the new file its owner.
  const bool replace = output.folder >= 0 && old.st_nlink == 1 && output.CreateTemporary(0600) &&
                       TakesOverAttributes(output.temp, output.fd, old);
  if (!replace) output.SwitchToInPlace();
}

void OutputFiles::Save() {
  using Mode = Output::Mode;
  try {
    for (auto& output : outputs_) Prepare(*output);

    // The new contents into the temporary files. Where the disk is too full
    // to hold the old and the new file side by side, rewriting in place may
    // still fit.
    for (auto& output : outputs_) {
      if (output->mode != Mode::kReplace) continue;
      try {
        WriteContent(output->temp, output->write, output->path);
      } catch (const StreamWriteError& e) {
        if (output->fd < 0 || (e.Cause() != ENOSPC && e.Cause() != EDQUOT)) throw;
        output->SwitchToInPlace();
      }
    }

    for (auto& output : outputs_) {
      if (output->mode == Mode::kReplace) continue;
      const std::uint64_t written = WriteContent(output->fd, output->write, output->path);
      if (output->mode == Mode::kInPlace && ftruncate(output->fd, static_cast<off_t>(written)) != 0)
        throw StreamWriteError(output->path, errno);
      if (output->ownsFd) CloseChecked(output->fd, output->path);
    }

    for (auto& output : outputs_) {
      if (output->mode != Mode::kReplace) continue;
      output->NameTemporary();
      CloseChecked(output->temp, output->path);
      output->CloseTarget();
    }

    InterruptsHeld held;
    for (auto& output : outputs_) {
      if (output->mode != Mode::kReplace) continue;
      if (renameat(output->folder, output->tempName.c_str(), output->folder, output->base.c_str()) != 0)
        throw CannotCreateError(output->path, errno);
      output->tempName.clear();
      UnregisterTemporary(output->slot);
      output->slot = -1;
    }
  } catch (const std::bad_alloc&) {
    Drop();
    throw Error(kOutOfMemory);
  } catch (...) {
    Drop();
    throw;
  }
  Drop();
}

std::string SaveTarget(const std::string& path) {
  std::string target = path;
  return ResolveLinks(target, false) == 0 ? target : path;
}

void RemoveTemporariesOnInterrupt() {
  for (int s : kInterrupts) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int other : kInterrupts) sigaddset(&action.sa_mask, other);
    sigaction(s, &action, nullptr);
  }
}

void UseAnonymousTemporaries(bool use) { g_anonymous.store(use); }

}  // namespace velmora
