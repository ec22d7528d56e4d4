/*
 * Creates the temporary file a save writes into and later gives it its final name. Where an
 * anonymous O_TMPFILE file can be made and later linked, that is used; otherwise a hidden random
 * name is created exclusively and registered. LinkAnonymous names an anonymous file, and
 * RenameNoReplace names a named one; neither overwrites an existing name.
 */
#include "temporary_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>

#include "interrupt_guard.h"
#include "number_text.h"

namespace velmora::files {
namespace {

bool AnonymousFilesLinkable() {
  struct stat st {};
  // Naming an anonymous file later needs /proc/self/fd, or root for linkat's AT_EMPTY_PATH.
  return geteuid() == 0 || stat("/proc/self/fd", &st) == 0;
}

}  // namespace

std::string TemporaryName(const std::string& base) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char hex[16];
  const std::uint64_t value = random();
  // Most significant nibble first, so 0x1 gives fifteen '0's then '1'.
  for (int i = 15; i >= 0; --i) hex[15 - i] = "0123456789abcdef"[(value >> (4 * i)) & 0xF];
  std::string name = ".";
  name.append(base, 0, 200).append(".").append(hex, sizeof hex).append(".tmp");
  return name;
}

int CreateTemporary(int folder, const std::string& base, int access, mode_t permissions, bool anonymous,
                    std::string& name, int& slot) {
  if (anonymous && AnonymousFilesLinkable()) {
    int fd;
    do {
      fd = openat(folder, ".", O_TMPFILE | access | O_CLOEXEC, permissions);
    } while (fd < 0 && errno == EINTR);
    // Where O_TMPFILE fails, such as on a file system without it, the named path below is tried.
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
    // Only a name collision retries; after 100 collisions errno stays EEXIST.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

int LinkAnonymous(int fd, int folder, const char* name) {
  const std::string proc = "/proc/self/fd/" + IntegerText(fd);
  if (linkat(AT_FDCWD, proc.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  return linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

int RenameNoReplace(int folder, const char* from, const char* to) {
  if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS means RENAME_NOREPLACE is unsupported; linkat refuses a taken name with
  // EEXIST instead.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (linkat(folder, from, folder, to, 0) != 0) return errno;
  // The file already has its new name, so a failed unlink is not reported.
  unlinkat(folder, from, 0);
  return 0;
}

}  // namespace velmora::files
