#include "gcode_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <string_view>

#include "numeric.h"

namespace velmora {

namespace {

// "Cannot create file "/no/such/x.nc". No such file or directory"
[[noreturn]] void ThrowCannotCreate(const std::string& path, int error) {
  std::string reason = std::strerror(error);
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.')) reason.pop_back();
  throw Error("Cannot create file \"" + path + "\". " + reason);
}

struct WriteFailed {};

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
// (or does not exist). Returns false with errno set when links loop.
bool ResolveLinks(std::string& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return true;  // let the open report the cause
    target.resize(static_cast<std::size_t>(n));
    if (!target.empty() && target.front() != '/') target = Folder(path) + "/" + target;
    path = std::move(target);
  }
  errno = ELOOP;
  return false;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw WriteFailed{};
    }
    if (n == 0) throw WriteFailed{};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void WriteDocument(int fd, const ProgramDocument& document) {
  document.WriteTo([fd](std::string_view piece) { WriteAll(fd, piece); });
}

// Creates a new file next to `target` with a name no other file has.
int CreateTemporary(const std::string& target, std::string& temp_path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string base = BaseName(target).substr(0, 100);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
    temp_path = Folder(target) + "/." + base + suffix;
    const int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void SaveInPlace(const ProgramDocument& document, const std::string& path, const std::string& target) {
  // Without O_NONBLOCK a FIFO that nobody reads would hold the open forever;
  // with it the open fails at once ("No such device or address"). The writes
  // themselves block as usual.
  int fd;
  do {
    fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) ThrowCannotCreate(path, errno);
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  try {
    WriteDocument(fd, document);
  } catch (const WriteFailed&) {
    close(fd);
    throw Error(kStreamWriteError);
  } catch (...) {
    close(fd);
    throw;
  }
  if (close(fd) != 0 && errno != EINTR) throw Error(kStreamWriteError);
}

void SaveReplacing(const ProgramDocument& document, const std::string& path, const std::string& target,
                   const struct stat* old) {
  std::string temp;
  const int fd = CreateTemporary(target, temp);
  if (fd < 0) ThrowCannotCreate(path, errno);
  if (old != nullptr) {
    // Best effort: only root may give a file to another owner.
    if (old->st_uid != geteuid() || old->st_gid != getegid()) (void)!fchown(fd, old->st_uid, old->st_gid);
    (void)!fchmod(fd, old->st_mode & 07777);
  }
  try {
    WriteDocument(fd, document);
  } catch (...) {
    close(fd);
    unlink(temp.c_str());
    try {
      throw;
    } catch (const WriteFailed&) {
      throw Error(kStreamWriteError);
    }
  }
  if (close(fd) != 0 && errno != EINTR) {
    unlink(temp.c_str());
    throw Error(kStreamWriteError);
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    unlink(temp.c_str());
    ThrowCannotCreate(path, error);
  }
}

}  // namespace

void SaveProgram(const ProgramDocument& document, const std::string& path) {
  try {
    std::string target = path;
    if (!ResolveLinks(target)) ThrowCannotCreate(path, errno);
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) ThrowCannotCreate(path, EISDIR);
      if (!S_ISREG(st.st_mode)) return SaveInPlace(document, path, target);
      // Renaming over a write-protected file would succeed where opening it
      // for writing fails; keep the protection.
      if (access(target.c_str(), W_OK) != 0) ThrowCannotCreate(path, errno);
      return SaveReplacing(document, path, target, &st);
    }
    SaveReplacing(document, path, target, nullptr);
  } catch (const std::bad_alloc&) {
    throw Error(kOutOfMemory);
  }
}

}  // namespace velmora
