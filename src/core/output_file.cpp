#include "output_file.h"
#include "number_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <new>
#include <optional>
#include <random>

namespace velmora {

FileError::FileError(const std::string& message, std::string path, int cause)
    : Error(message), path_(std::move(path)), cause_(cause), text_(message) {}

void FileError::AddNote(const std::string& note) {
  note_ += (note_.empty() ? "" : ". ") + note;
  text_ += ". " + note;
}

CannotCreateError::CannotCreateError(std::string path, int cause)
    : CannotCreateError(std::move(path), cause, SystemReason(cause)) {}

CannotCreateError::CannotCreateError(std::string path, int cause, const std::string& reason)
    : FileError("Cannot create file \"" + path + "\". " + reason, path, cause) {}

StreamWriteError::StreamWriteError(std::string path, int cause)
    : FileError(kStreamWriteError, std::move(path), cause) {}

namespace {

std::atomic<bool> g_anonymous{true};
std::atomic<long long> g_lockWaitMilliseconds{10'000};

// In-place rewrites under way (their backups exist), which an interrupt waits
// for, and the interrupt that waits (0: none).
std::atomic<int> g_rewrites{0};
std::atomic<int> g_deferred{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Thrown on the saving thread when an interrupt waits: the save is rolled back.
struct Interrupted {};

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

// Removes the named temporary files and ends the process by the signal.
void EndByInterrupt(int signal_number) {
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

// The interrupt is noted before the rewrites are counted, and the saving
// thread counts a rewrite as ended before it looks for a noted interrupt: one
// of the two always sees the other.
void OnInterrupt(int signal_number) {
  const int saved = errno;
  g_deferred.store(signal_number);
  if (g_rewrites.load() > 0) {
    errno = saved;
    return;
  }
  EndByInterrupt(signal_number);
}

// On the saving thread, once its rewrites have ended: an interrupt that waited
// ends the process now.
void EndIfInterrupted() {
  if (g_rewrites.load() != 0) return;
  if (const int signal_number = g_deferred.load()) EndByInterrupt(signal_number);
}

void ThrowIfInterrupted() {
  if (g_deferred.load() != 0) throw Interrupted{};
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

// Makes the writes to `fd` (opened with O_NONBLOCK) block as usual.
void Blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

int OpenRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of `bytes`; waits where the descriptor is non-blocking (a pipe
// handed over that way). Returns 0 or the error.
int WriteAll(int fd, std::string_view bytes, std::uint64_t* done = nullptr) {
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
    if (done) *done += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Starts the write-out of a file's pages behind its writer, a stretch at a
// time, without waiting for it: the disk works while the text is made, and
// the rename that replaces an old file (where ext4 writes the new file's
// blocks out first) or the final flush find little left to do. Pipes and
// file systems without sync_file_range are left alone.
class WriteBehind {
 public:
  static constexpr std::uint64_t kStretch = std::uint64_t{16} << 20;

  explicit WriteBehind(int fd) : fd_(fd) {}
  void Written(std::uint64_t total) {
    if (!active_ || total - started_ < kStretch) return;
    if (sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(total - started_),
                        SYNC_FILE_RANGE_WRITE) != 0) {
      active_ = false;
    }
    started_ = total;
  }

 private:
  int fd_;
  bool active_ = true;
  std::uint64_t started_ = 0;
};

// Runs `write` into `fd`; returns the number of bytes written. An interrupt
// that waits stops it where it is `stoppable`, i.e. can be undone.
std::uint64_t WriteContent(int fd, const ContentWriter& write, const std::string& path, bool stoppable = true,
                           std::uint64_t* counted = nullptr) {
  std::uint64_t local = 0;
  std::uint64_t& written = counted ? *counted : local;
  written = 0;
  WriteBehind behind(fd);
  write([&](std::string_view piece) {
    if (stoppable) ThrowIfInterrupted();
    if (const int error = WriteAll(fd, piece, &written)) throw StreamWriteError(path, error);
    behind.Written(written);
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

// Creates a temporary file in `folder`: anonymous where possible, otherwise
// under a hidden random name made from `base`, set in `name` and registered
// in `slot` for the interrupt handler. Returns the descriptor, or -1 with
// errno set.
int CreateTemporary(int folder, const std::string& base, int access, mode_t permissions, std::string& name,
                    int& slot) {
  if (g_anonymous.load() && AnonymousFilesLinkable()) {
    int fd;
    do {
      fd = openat(folder, ".", O_TMPFILE | access | O_CLOEXEC, permissions);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = TemporaryName(base);
    InterruptsHeld held;
    const int fd = openat(folder, candidate.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
    if (fd >= 0) {
      name = candidate;
      slot = RegisterTemporary(folder, candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Gives the anonymous file `fd` the name `name` in `folder`; fails with
// EEXIST where that name is taken. 0 or the error.
int LinkAnonymous(int fd, int folder, const char* name) {
  const std::string proc = "/proc/self/fd/" + IntegerText(fd);
  if (linkat(AT_FDCWD, proc.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  return linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Renames `from` to `to` in `folder` unless `to` exists. 0 or the error.
int RenameNoReplace(int folder, const char* from, const char* to) {
  if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (linkat(folder, from, folder, to, 0) != 0) return errno;
  unlinkat(folder, from, 0);
  return 0;
}

// Flushes the entries of `folder` (an O_PATH descriptor) to disk, as far as it can.
void SyncFolder(int folder) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Copies the content of `from` to the start of `to` (the kernel's copy where
// it can, else through a buffer); the positions of both stay. 0 or the error.
int CopyContent(int from, int to, std::uint64_t& copied) {
  copied = 0;
  loff_t in = 0;
  loff_t out = 0;
  std::vector<char> buffer;
  for (;;) {
    if (buffer.empty()) {
      const ssize_t n = copy_file_range(from, &in, to, &out, std::size_t{1} << 30, 0);
      if (n == 0) return 0;
      if (n > 0) {
        copied += static_cast<std::uint64_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
      buffer.resize(std::size_t{1} << 20);
    }
    const ssize_t n = pread(from, buffer.data(), buffer.size(), in);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = pwrite(to, buffer.data() + done, static_cast<std::size_t>(n - done), out);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      if (w == 0) return EIO;
      done += w;
      out += w;
    }
    in += n;
    copied += static_cast<std::uint64_t>(n);
  }
}

std::string Decimal(std::uint64_t value) {
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

constexpr const char* kBackupSuffix = ".velmora-backup";

// The user's folder for backups that cannot go beside their file:
// $XDG_CACHE_HOME/velmora, else ~/.cache/velmora; "" without a home folder.
std::string CacheFolder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') return std::string(cache) + "/velmora";
  std::string home;
  if (const char* value = std::getenv("HOME"); value && value[0] == '/') {
    home = value;
  } else if (const passwd* user = getpwuid(geteuid()); user && user->pw_dir && user->pw_dir[0] == '/') {
    home = user->pw_dir;
  }
  return home.empty() ? std::string() : home + "/.cache/velmora";
}

// Creates the folder `path` and those above it that are missing, for the user
// alone. 0 or the error.
int MakeFolders(const std::string& path) {
  std::size_t at = 0;
  do {
    at = path.find('/', at + 1);
    if (mkdir(path.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return errno;
  } while (at != std::string::npos);
  return 0;
}

std::string QuotedPath(const std::string& path) { return "\"" + path + "\""; }

// The process, other than this one, with a descriptor whose lock on the
// file `st` its /proc/<pid>/fdinfo shows ("lock:\t1: OFDLCK ADVISORY READ -1
// fd:00:5321 0 EOF"): open-file-description locks have no owner in
// /proc/locks. Only processes whose fdinfo may be read are seen; -1 for none.
long long OpenFileLockHolder(const struct stat& st) {
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  DIR* processes = opendir("/proc");
  if (!processes) return -1;
  long long found = -1;
  while (found < 0) {
    const dirent* process = readdir(processes);
    if (!process) break;
    long long pid = 0;
    const char* name = process->d_name;
    const auto [end, ec] = std::from_chars(name, name + std::strlen(name), pid);
    if (ec != std::errc() || *end != '\0' || pid == getpid()) continue;
    const std::string folder = "/proc/" + std::string(name) + "/fdinfo";
    DIR* descriptors = opendir(folder.c_str());
    if (!descriptors) continue;
    while (found < 0) {
      const dirent* descriptor = readdir(descriptors);
      if (!descriptor) break;
      if (descriptor->d_name[0] == '.') continue;
      std::FILE* info = std::fopen((folder + "/" + descriptor->d_name).c_str(), "re");
      if (!info) continue;
      char line[512];
      while (std::fgets(line, sizeof line, info)) {
        if (std::strncmp(line, "lock:", 5) == 0 && !std::strstr(line, "->") && std::strstr(line, wanted)) {
          found = pid;
          break;
        }
      }
      std::fclose(info);
    }
    closedir(descriptors);
  }
  closedir(processes);
  return found;
}

// Who holds a lock on the file `st` (open as `fd`) that is not this
// process's, as far as /proc/locks tells: " (process 1234, cat)", or "".
std::string LockHolder(int fd, const struct stat& st) {
  long long pid = -1;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid > 0) pid = probe.l_pid;
  if (pid <= 0) {
    // "1: OFDLCK  ADVISORY  READ  1234 fd:00:5321 0 EOF"; waiters ("1: -> ...") aside.
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks) {
      char wanted[64];
      std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                    static_cast<unsigned long long>(st.st_ino));
      char line[512];
      while (pid <= 0 && std::fgets(line, sizeof line, locks)) {
        if (std::strstr(line, "->")) continue;
        char kind[32], mode[32], access[32], file[64];
        long long holder = -1;
        if (std::sscanf(line, "%*[^:]: %31s %31s %31s %lld %63s", kind, mode, access, &holder, file) != 5) continue;
        if (std::strcmp(file, wanted) == 0 && holder > 0 && holder != getpid()) pid = holder;
      }
      std::fclose(locks);
    }
  }
  if (pid <= 0) pid = OpenFileLockHolder(st);
  if (pid <= 0) return {};
  std::string text = " (process " + Decimal(static_cast<std::uint64_t>(pid));
  if (std::FILE* comm = std::fopen(("/proc/" + Decimal(static_cast<std::uint64_t>(pid)) + "/comm").c_str(), "re")) {
    char name[64] = {};
    if (std::fgets(name, sizeof name, comm)) {
      std::string program(name);
      while (!program.empty() && program.back() == '\n') program.pop_back();
      if (!program.empty()) text += ", " + program;
    }
    std::fclose(comm);
  }
  return text + ")";
}

// --- Notices ------------------------------------------------------------------

std::mutex g_noticeMutex;
SaveNoticeSink g_noticeSink;
std::set<std::string> g_noticed;

// Tells the user `text` once per process for each `key`.
void NoticeOnce(const std::string& key, const std::string& text) {
  SaveNoticeSink sink;
  {
    const std::lock_guard<std::mutex> lock(g_noticeMutex);
    if (!g_noticed.insert(key).second) return;
    sink = g_noticeSink;
  }
  if (sink) sink(text);
  else std::fprintf(stderr, "velmora: warning: %s\n", text.c_str());
}

// --- What a backup records ------------------------------------------------------
//
// A backup carries, in the extended attribute kRecordAttribute, the file it
// backs up (device, inode and, where the file system keeps one, birth time)
// and its own content (size and a hash of its first and last bytes):
// "<device> <inode> <birth s> <birth ns> <size> <hash>".

constexpr const char* kRecordAttribute = "user.velmora.backup";
constexpr std::uint64_t kHashedEnd = 4096;

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t birth_seconds = 0;  // 0 and 0: not known
  std::uint32_t birth_nanoseconds = 0;
};

FileIdentity IdentityOf(int fd, const struct stat& st) {
  FileIdentity identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), 0, 0};
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
    identity.birth_seconds = sx.stx_btime.tv_sec;
    identity.birth_nanoseconds = sx.stx_btime.tv_nsec;
  }
  return identity;
}

// FNV-1a over the first and the last kHashedEnd bytes of `fd`'s `size` bytes;
// nothing when they cannot be read.
std::optional<std::uint64_t> HashOfEnds(int fd, std::uint64_t size) {
  std::uint64_t hash = 14695981039346656037ull;
  char buffer[kHashedEnd];
  for (const std::uint64_t from : {std::uint64_t{0}, size > kHashedEnd ? size - kHashedEnd : 0}) {
    const std::size_t want = static_cast<std::size_t>(std::min(size, kHashedEnd));
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = pread(fd, buffer + got, want - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    for (std::size_t i = 0; i < want; ++i) hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
  }
  return hash;
}

std::string RecordText(const FileIdentity& of, std::uint64_t size, std::uint64_t hash) {
  return Decimal(of.device) + " " + Decimal(of.inode) + " " + Decimal(static_cast<std::uint64_t>(of.birth_seconds)) +
         " " + Decimal(of.birth_nanoseconds) + " " + Decimal(size) + " " + Decimal(hash);
}

// Whether the file at `path` is a backup made by this user's saves of the
// file `of` (none: of a file that no longer exists). When it is not, `why`
// says why; "" when there is no file at `path`.
bool IsBackupOf(const std::string& path, const FileIdentity* of, std::string& why) {
  why.clear();
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
  } else if (st.st_uid != geteuid()) {
    why = "it belongs to another user";
  } else if (st.st_nlink != 1) {
    why = "it has " + Decimal(st.st_nlink) + " links";
  } else if ((st.st_mode & 07777) != 0600) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    why = std::string("its mode is ") + mode + ", not 0600";
  }
  if (!why.empty()) return false;
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat opened {};
  if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
    if (fd >= 0) close(fd);
    why = "it cannot be read";
    return false;
  }
  char value[256];
  const ssize_t n = fgetxattr(fd, kRecordAttribute, value, sizeof value - 1);
  const std::optional<std::uint64_t> hash = HashOfEnds(fd, static_cast<std::uint64_t>(opened.st_size));
  close(fd);
  // Six numbers, one space between each.
  std::uint64_t fields[6] = {};
  bool recorded = n > 0;
  const char* at = value;
  const char* const end = value + std::max<ssize_t>(n, 0);
  for (std::size_t i = 0; recorded && i < 6; ++i) {
    if (i > 0 && (at == end || *at++ != ' ')) recorded = false;
    const auto [next, ec] = std::from_chars(at, end, fields[i]);
    if (ec != std::errc()) recorded = false;
    at = next;
  }
  if (!recorded || at != end) {
    why = "it records no file it backs up";
    return false;
  }
  if (!hash || fields[4] != static_cast<std::uint64_t>(opened.st_size) || fields[5] != *hash) {
    why = "its content is not what it records";
    return false;
  }
  if (!of) {
    why = "the file it backs up is gone";
    return false;
  }
  const bool births_known = (fields[2] != 0 || fields[3] != 0) && (of->birth_seconds != 0 || of->birth_nanoseconds != 0);
  if (fields[0] != of->device || fields[1] != of->inode ||
      (births_known && (fields[2] != static_cast<std::uint64_t>(of->birth_seconds) || fields[3] != of->birth_nanoseconds))) {
    why = "it backs up another file";
    return false;
  }
  return true;
}

// Says once that the file at `path` is not taken for a backup, and why.
void NoticeNotABackup(const std::string& path, const std::string& why) {
  if (why.empty()) return;
  NoticeOnce("backup " + path, QuotedPath(path) + " is not taken for a backup of the saved file, and is ignored: " + why);
}

// The user's cache folder, checked: created (0700) where `create` and it is
// missing, and used only when it is a folder of the user's (not a link) that
// neither group nor others may write. An O_PATH descriptor, or -1.
int OpenCacheFolder(const std::string& cache, bool create) {
  if (cache.empty()) return -1;
  if (create) (void)MakeFolders(cache);
  struct stat st {};
  if (lstat(cache.c_str(), &st) != 0) return -1;
  std::string why;
  if (S_ISLNK(st.st_mode)) why = "it is a symbolic link";
  else if (!S_ISDIR(st.st_mode)) why = "it is not a folder";
  else if (st.st_uid != geteuid()) why = "it belongs to another user";
  else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) why = "others may write in it";
  int folder = -1;
  if (why.empty()) {
    folder = OpenRetrying(cache.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    if (folder >= 0 && (fstat(folder, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)) {
      close(folder);
      folder = -1;
      why = "it changed while it was checked";
    }
  }
  if (!why.empty())
    NoticeOnce("cache " + cache, "The cache folder " + QuotedPath(cache) + " is not used for backups: " + why);
  return folder;
}

// A copy of the old content of a file rewritten in place. While it exists,
// interrupts wait (g_rewrites).
struct Backup {
  int folder = -1;  // O_PATH descriptor of its folder
  int fd = -1;      // open for reading, for putting the content back
  std::string name;  // in the folder; empty until it is complete
  std::string path;  // for messages
  std::uint64_t size = 0;
  bool counted = false;  // in g_rewrites

  Backup() = default;
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;
  ~Backup() { Close(); }

  bool Made() const { return !name.empty(); }

  // Keeps the file, closes the rest.
  void Close() {
    if (fd >= 0) close(fd);
    if (folder >= 0) close(folder);
    fd = folder = -1;
    name.clear();
    if (counted) g_rewrites.fetch_sub(1);
    counted = false;
  }
  void Remove() {
    if (Made()) unlinkat(folder, name.c_str(), 0);
    Close();
  }

  // Copies `source` into a complete, flushed file named `name` in `folder_path`
  // (which must not exist). 0 or the error; nothing is left on an error.
  // `folder_fd` (an O_PATH descriptor, or -1 with errno set) is taken over.
  // The backup records `of`, the file it backs up.
  int MakeIn(int folder_fd, const std::string& folder_path, const std::string& backup_name, int source,
             const FileIdentity& of) {
    folder = folder_fd;
    if (folder < 0) return errno;
    std::string temp;
    int slot = -1;
    fd = CreateTemporary(folder, backup_name, O_RDWR, 0600, temp, slot);
    int error = fd < 0 ? errno : 0;
    if (error == 0) error = CopyContent(source, fd, size);
    // The mode exactly, whatever the umask.
    if (error == 0 && fchmod(fd, 0600) != 0) error = errno;
    if (error == 0) {
      const std::optional<std::uint64_t> hash = HashOfEnds(fd, size);
      const std::string record = hash ? RecordText(of, size, *hash) : std::string();
      if (!hash) error = EIO;
      else if (fsetxattr(fd, kRecordAttribute, record.data(), record.size(), 0) != 0) error = errno;
    }
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (error == 0) {
      // From its name on, an interrupt waits until it is removed.
      g_rewrites.fetch_add(1);
      counted = true;
      error = temp.empty() ? LinkAnonymous(fd, folder, backup_name.c_str())
                           : RenameNoReplace(folder, temp.c_str(), backup_name.c_str());
      if (error == 0) temp.clear();
    }
    if (!temp.empty()) unlinkat(folder, temp.c_str(), 0);
    UnregisterTemporary(slot);
    if (error != 0) {
      Close();
      return error;
    }
    SyncFolder(folder);
    name = backup_name;
    path = folder_path + "/" + backup_name;
    return 0;
  }
};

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
  struct stat old {};  // of the existing target
  std::string target;  // the name with its links followed
  int folder = -1;  // O_PATH descriptor of the target's folder
  std::string base;  // the target's name in the folder
  int temp = -1;  // the new content, renamed over the target at the end
  std::string tempName;  // empty while the temporary file is anonymous
  int slot = -1;
  bool locked = false;
  Backup backup;
  bool touched = false;  // the rewrite in place has begun
  std::uint64_t written = 0;  // bytes of the rewrite in place that reached the file
  bool cut = false;  // the file rewritten in place was cut to its new size
  bool Changed() const { return written > 0 || cut; }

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
    temp = velmora::CreateTemporary(folder, base, O_WRONLY, permissions, tempName, slot);
    return temp >= 0;
  }

  // Gives an anonymous temporary file a (hidden, random) name in the folder.
  void NameTemporary() {
    if (!tempName.empty() || temp < 0) return;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = TemporaryName(base);
      InterruptsHeld held;
      if (const int error = LinkAnonymous(temp, folder, name.c_str())) {
        if (error != EEXIST) throw CannotCreateError(path, error);
        continue;
      }
      tempName = name;
      slot = RegisterTemporary(folder, name);
      return;
    }
    throw CannotCreateError(path, EEXIST);
  }

  // The names of the target's backup: beside it, after its name; in the
  // cache folder, after the file's device and inode.
  std::string BesideBackupName() const { return "." + base + kBackupSuffix; }
  std::string CachedBackupName() const { return "backup-" + Decimal(old.st_dev) + "-" + Decimal(old.st_ino); }

  // The backup that an interrupted save of the target left; "" when there is
  // none of the saver's.
  // Files there that are not such backups (another user's, a link, one that
  // backs up another file) are ignored, and the user is told once.
  std::string LeftBackup() const {
    std::optional<FileIdentity> of;
    if (fd >= 0) of = IdentityOf(fd, old);
    std::string why;
    const std::string beside = Folder(target) + "/" + BesideBackupName();
    if (IsBackupOf(beside, of ? &*of : nullptr, why)) return beside;
    NoticeNotABackup(beside, why);
    if (!of) return {};
    const std::string cache = CacheFolder();
    const int folder_fd = OpenCacheFolder(cache, false);
    if (folder_fd < 0) return {};
    close(folder_fd);
    const std::string cached = cache + "/" + CachedBackupName();
    if (IsBackupOf(cached, &*of, why)) return cached;
    NoticeNotABackup(cached, why);
    return {};
  }

  // Takes the target's write lock, waiting for another holder as long as
  // WaitForLocks says. A file system without locks is written unlocked.
  void Lock() {
    if (locked || fd < 0) return;
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(g_lockWaitMilliseconds.load());
    for (;;) {
      if (fcntl(fd, F_OFD_SETLK, &request) == 0) {
        locked = true;
        return;
      }
      if (errno != EAGAIN && errno != EACCES) return;
      if (std::chrono::steady_clock::now() >= deadline)
        throw CannotCreateError(path, errno, "The file is locked by another program" + LockHolder(fd, old));
      const timespec pause{0, 20'000'000};
      nanosleep(&pause, nullptr);
    }
  }

  // Refuses a target whose backup an interrupted save left. A backup seen
  // while another program holds the lock may be that program's, in use: the
  // lock is waited for first.
  void CheckNoLeftBackup() {
    std::string left = LeftBackup();
    if (left.empty()) return;
    if (!locked) {
      Lock();
      left = LeftBackup();
      if (left.empty()) return;
    }
    throw CannotCreateError(path, EEXIST,
                            "An interrupted save left its old content in " + QuotedPath(left) +
                                "; move or remove that file first");
  }

  void SwitchToInPlace() {
    DropTemporary();
    Lock();
    CheckNoLeftBackup();
    Reserve(fd, size, path);
    mode = Mode::kInPlace;
  }

  // Copies the target's old content to its backup: beside it, else in the
  // cache folder. Where neither can take it (or the file cannot be read) the
  // rewrite goes on without one, since a file the saver may write is never
  // refused: interrupts still wait for its end, which nothing can undo.
  void MakeBackup() {
    // The file as it is open here, for reading.
    int source = OpenRetrying(("/proc/self/fd/" + IntegerText(fd)).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (source < 0 && errno == ENOENT) {
      struct stat st {};
      source = OpenRetrying(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (source >= 0 && (fstat(source, &st) != 0 || st.st_dev != old.st_dev || st.st_ino != old.st_ino)) {
        close(source);
        source = -1;
      }
    }
    if (source >= 0) {
      const FileIdentity of = IdentityOf(fd, old);
      const std::string beside = Folder(target);
      if (backup.MakeIn(OpenRetrying(beside.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), beside, BesideBackupName(),
                        source, of) != 0) {
        backup.Close();
        const std::string cache = CacheFolder();
        const int folder_fd = OpenCacheFolder(cache, true);
        if (folder_fd >= 0) (void)backup.MakeIn(folder_fd, cache, CachedBackupName(), source, of);
      }
      close(source);
    }
    if (!backup.Made()) {
      g_rewrites.fetch_add(1);
      backup.counted = true;
    }
  }

  // Puts the backup's content back into the target. 0 or the error.
  int RestoreFromBackup() {
    std::uint64_t copied = 0;
    int error = CopyContent(backup.fd, fd, copied);
    if (error == 0 && copied != backup.size) error = EIO;
    if (error == 0 && ftruncate(fd, static_cast<off_t>(copied)) != 0) error = errno;
    if (error == 0 && fsync(fd) != 0) error = errno;
    return error;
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
// target, its folder, the temporary file, or the lock and the reservation for
// an in-place rewrite.
void OutputFiles::Prepare(Output& output) {
  using Mode = Output::Mode;
  if (output.mode == Mode::kStream) return;
  std::string target = output.path;
  if (const int error = ResolveLinks(target, true)) throw CannotCreateError(output.path, error);

  // A pipe, socket or device is opened by the name as given: the kernel
  // follows /dev/fd/N and /proc/self/fd/N to the descriptor's own pipe, which
  // no name found by reading the links leads to.
  struct stat named {};
  if (stat(output.path.c_str(), &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
    output.fd = OpenRetrying(output.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (output.fd < 0) throw CannotCreateError(output.path, errno);
    Blocking(output.fd);
    if (fstat(output.fd, &named) != 0) throw CannotCreateError(output.path, errno);
    if (!S_ISREG(named.st_mode)) {
      output.mode = Mode::kStream;
      return;
    }
    output.CloseTarget();  // a regular file by now: saved as one
  }

  // Opening the existing file for writing is what decides whether it may be
  // written at all: a file the saver may not write stays untouched even where
  // a rename over it would succeed. Without O_NONBLOCK a FIFO that nobody reads would
  // hold the open forever; with it the open fails at once ("No such device or
  // address"). The writes themselves block as usual.
  output.fd = OpenRetrying(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (output.fd < 0 && errno != ENOENT) throw CannotCreateError(output.path, errno);
  if (output.fd >= 0) {
    Blocking(output.fd);
    if (fstat(output.fd, &output.old) != 0) throw CannotCreateError(output.path, errno);
    if (!S_ISREG(output.old.st_mode)) {
      output.mode = Mode::kStream;
      return;
    }
  }

  output.target = target;
  output.base = BaseName(target);
  if (output.base.empty()) throw CannotCreateError(output.path, output.fd >= 0 ? EISDIR : ENOENT);
  output.folder = OpenRetrying(Folder(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  output.CheckNoLeftBackup();
  if (output.fd < 0) {  // a new file
    if (output.folder < 0 || !output.CreateTemporary(0666)) throw CannotCreateError(output.path, errno);
    return;
  }

  // A folder the saver may not write refuses the temporary file. In a sticky
  // folder only the owner of a file (or root) may rename over it, and only
  // they can give the new file its owner.
  const bool replace = output.folder >= 0 && output.old.st_nlink == 1 && output.CreateTemporary(0600) &&
                       TakesOverAttributes(output.temp, output.fd, output.old);
  if (!replace) output.SwitchToInPlace();
}

// Gives the files rewritten in place their old content back and removes their
// backups; what was done, for the error's note.
std::string OutputFiles::RollBack() {
  std::string note;
  for (auto& output : outputs_) {
    Backup& backup = output->backup;
    if (!output->touched) {
      backup.Remove();
      continue;
    }
    if (!note.empty()) note += ". ";
    if (!output->Changed()) {
      // Not a byte was written: nothing to put back, and no backup to keep.
      note += "The old content of " + QuotedPath(output->path) + " was left untouched";
      backup.Remove();
      continue;
    }
    if (!backup.Made()) {
      note += QuotedPath(output->path) + " keeps what was written: no backup of its old content could be made";
      continue;
    }
    note += "The old content of " + QuotedPath(output->path);
    if (const int error = output->RestoreFromBackup()) {
      note += " could not be put back (" + SystemReason(error) + "); it is kept in " + QuotedPath(backup.path) +
              ": copy it back, then remove it to save again";
      backup.Close();
    } else {
      note += " was put back";
      backup.Remove();
    }
  }
  return note;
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

    // Streams, and the files rewritten in place, each after its backup. A
    // file rewritten in place stays open (and locked) until its backup goes.
    for (auto& output : outputs_) {
      if (output->mode == Mode::kReplace) continue;
      if (output->mode == Mode::kInPlace) {
        output->MakeBackup();
        output->touched = true;
      }
      const std::uint64_t written = WriteContent(output->fd, output->write, output->path,
                                                 output->mode != Mode::kInPlace || output->backup.Made(),
                                                 output->mode == Mode::kInPlace ? &output->written : nullptr);
      if (output->mode == Mode::kInPlace) {
        output->cut = true;
        if (ftruncate(output->fd, static_cast<off_t>(written)) != 0 || fsync(output->fd) != 0)
          throw StreamWriteError(output->path, errno);
      } else if (output->ownsFd) {
        CloseChecked(output->fd, output->path);
      }
    }
    ThrowIfInterrupted();  // an interrupt that waited: nothing is renamed

    for (auto& output : outputs_) {
      if (output->mode != Mode::kReplace) continue;
      output->NameTemporary();
      CloseChecked(output->temp, output->path);
      output->CloseTarget();
    }

    {
      InterruptsHeld held;
      for (auto& output : outputs_) {
        if (output->mode != Mode::kReplace) continue;
        if (renameat(output->folder, output->tempName.c_str(), output->folder, output->base.c_str()) != 0)
          throw CannotCreateError(output->path, errno);
        output->tempName.clear();
        UnregisterTemporary(output->slot);
        output->slot = -1;
      }
    }
    for (auto& output : outputs_) output->backup.Remove();
  } catch (...) {
    std::string note;
    try {
      note = RollBack();
    } catch (const std::bad_alloc&) {
      note.clear();
    }
    Drop();
    EndIfInterrupted();
    const auto noted = [&note](const std::string& message) { return note.empty() ? message : message + ". " + note; };
    try {
      throw;
    } catch (FileError& e) {
      if (!note.empty()) e.AddNote(note);
      throw;
    } catch (const std::bad_alloc&) {
      throw Error(noted(kOutOfMemory));
    } catch (const Interrupted&) {
      // Another thread's rewrite still holds the interrupt back.
      throw Error(noted(SystemReason(EINTR)));
    } catch (const std::exception& e) {
      if (note.empty()) throw;
      throw Error(noted(e.what()));
    }
  }
  Drop();
  EndIfInterrupted();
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

void WaitForLocks(std::chrono::milliseconds wait) { g_lockWaitMilliseconds.store(wait.count()); }

void SetSaveNotices(SaveNoticeSink sink) {
  const std::lock_guard<std::mutex> lock(g_noticeMutex);
  g_noticeSink = std::move(sink);
}

}  // namespace velmora
