/*
 * Takes the write lock of a file to be rewritten, and names the process that keeps it past the
 * wait. LockForRewrite retries F_OFD_SETLK until its deadline. LockHolder then looks for the
 * holder in turn: F_GETLK, then /proc/locks, then every process's fdinfo through
 * OpenFileLockHolder. It stops at the first pid found and adds that program's name read from
 * /proc.
 */
#include "file_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "file_error.h"
#include "file_names.h"

namespace velmora::files {
namespace {

// The process, other than this one, with a descriptor whose lock on the
// file `st` its /proc/<pid>/fdinfo shows ("lock:\t1: OFDLCK ADVISORY READ -1
// fd:00:5321 0 EOF"): open-file-description locks have no owner in
// /proc/locks. Only processes whose fdinfo may be read are seen; -1 for none.
long long OpenFileLockHolder(const struct stat& st) {
  char wanted[64];
  // Spaces around device and inode stop inode 532 from matching a line for inode 5321.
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
    // Only all-digit entries of /proc are processes; this process's own locks are skipped.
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
        // Lines with "->" are waiting requests, not held locks.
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
  // F_GETLK reports a conflicting record lock together with its owner's pid. Other locks leave pid
  // unset, and the search goes on in /proc.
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
        // Skips the "1:" index, then reads kind, mode, access, pid and device:inode; lines of
        // another shape are passed over.
        if (std::sscanf(line, "%*[^:]: %31s %31s %31s %lld %63s", kind, mode, access, &holder, file) != 5) continue;
        // A pid of -1 (an open-file-description lock) or this process's pid does not count, which
        // leaves the search to fdinfo.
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

}  // namespace

bool LockForRewrite(int fd, const struct stat& st, std::chrono::milliseconds wait, const std::string& path) {
  struct flock request {};
  // l_start and l_len stay 0, so the lock covers the whole file, however long it grows.
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &request) == 0) return true;
    // Any other error, such as no lock support on this file system, means the file is written
    // unlocked.
    if (errno != EAGAIN && errno != EACCES) return false;
    // The deadline is checked after an attempt, so a wait of zero still tries once.
    if (std::chrono::steady_clock::now() >= deadline)
      throw CannotCreateError(path, errno, "The file is locked by another program" + LockHolder(fd, st));
    // Tries again every 20 ms until the deadline.
    const timespec pause{0, 20'000'000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace velmora::files
