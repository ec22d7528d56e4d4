/*
 * Descriptor work of the save. WriteContent runs the caller's writer and passes each piece to
 * WriteAll. WriteBehind then starts the disk write-out every 16 MB written. Reserve checks that a
 * rewrite's bytes will fit, SyncFolder flushes folder entries, and CopyContent copies one file's
 * content into another. Calls that a signal can cut short are retried in place.
 */
#include "file_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "interrupt_guard.h"

namespace velmora::files {
namespace {

// Starts the write-out of a file's pages behind its writer, a stretch at a
// time, without waiting for it: the disk works while the text is made, and
// the rename that replaces an old file (where ext4 writes the new file's
// blocks out first) or the final flush find little left to do. Pipes and
// file systems without sync_file_range are left alone.
class WriteBehind {
 public:
  // At most this much is written but not yet started towards the disk.
  static constexpr std::uint64_t kStretch = std::uint64_t{16} << 20;

  WriteBehind(int fd, bool active) : fd_(fd), active_(active) {}
  void Written(std::uint64_t total) {
    // With kStretch at 16 MB, a total of 10 MB does nothing. At 20 MB the range 0..20 MB is
    // started and started_ becomes 20 MB, so the next start comes at 36 MB.
    if (!active_ || total - started_ < kStretch) return;
    if (sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(total - started_),
                        SYNC_FILE_RANGE_WRITE) != 0) {
      // After one failure (a pipe, an unsupported file system) no further attempt is made.
      active_ = false;
    }
    started_ = total;
  }

 private:
  int fd_;
  bool active_;
  std::uint64_t started_ = 0;
};

}  // namespace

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

int WriteAll(int fd, std::string_view bytes, std::uint64_t* done) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, POLLOUT, 0};
        // Waits with no time limit until the descriptor can take more.
        if (poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
        continue;
      }
      return errno;
    }
    // A write of zero bytes would loop for ever, so it counts as an I/O error.
    if (n == 0) return EIO;
    if (done) *done += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::uint64_t WriteContent(int fd, const ContentWriter& write, const std::string& path, bool stoppable,
                           std::uint64_t* counted, WriteOut out) {
  std::uint64_t local = 0;
  std::uint64_t& written = counted ? *counted : local;
  // Reset first, so `*counted` shows only this content's bytes, even when a write throws partway.
  written = 0;
  WriteBehind behind(fd, out == WriteOut::kBehind);
  write([&](std::string_view piece) {
    // Checked before each piece, so an interrupt stops the content between writes, never inside
    // one.
    if (stoppable) ThrowIfInterrupted();
    if (const int error = WriteAll(fd, piece, &written)) throw StreamWriteError(path, error);
    behind.Written(written);
  });
  return written;
}

void CloseChecked(int& fd, const std::string& path) {
  const int result = close(fd);
  // Set before any throw, so the caller never closes the descriptor twice; EINTR counts as closed.
  fd = -1;
  if (result != 0 && errno != EINTR) throw StreamWriteError(path, errno);
}

void Reserve(int fd, std::uint64_t size, const std::string& path) {
  rlimit limit{};
  // A size over the process's file size limit fails at once, before any block is reserved.
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
    throw StreamWriteError(path, EFBIG);
  if (size == 0) return;
  int result;
  do {
    // FALLOC_FL_KEEP_SIZE reserves the blocks without changing the file's size.
    result = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return;
  if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) throw StreamWriteError(path, errno);

  struct stat st {};
  struct statvfs fs {};
  if (fstat(fd, &st) != 0 || fstatvfs(fd, &fs) != 0 || fs.f_blocks == 0) return;  // no figures to go by
  // st_blocks counts 512-byte units. For 10 MB wanted with 4 MB already allocated, 6 MB must be
  // free.
  const std::uint64_t allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
  const std::uint64_t needed = size > allocated ? size - allocated : 0;
  // Root may use the blocks kept back for it (f_bfree); other users only f_bavail.
  const std::uint64_t free = static_cast<std::uint64_t>(geteuid() == 0 ? fs.f_bfree : fs.f_bavail) * fs.f_frsize;
  if (needed > free) throw StreamWriteError(path, ENOSPC);
}

void SyncFolder(int folder) {
  // fsync does not work on an O_PATH descriptor, so the folder is opened again through it.
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

int CopyContent(int from, int to, std::uint64_t& copied) {
  copied = 0;
  // Explicit offsets leave the file positions of both descriptors where they were.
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
      // These errors mean the kernel copy cannot be used here. The rest of the copy goes through a
      // 1 MB buffer, starting from the offsets already reached.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
      buffer.resize(std::size_t{1} << 20);
    }
    const ssize_t n = pread(from, buffer.data(), buffer.size(), in);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write goes on from the advanced offset until all n bytes are in.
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

}  // namespace velmora::files
