/*
 * Records and checks what a backup says of itself. IdentityOf and HashOfEnds give the numbers that
 * RecordText joins into the attribute text. IsBackupOf reads that text back from a file found on
 * disk and parses its six numbers in the same order. It then hashes the file's current content the
 * same way and compares content and identity, stopping at the first mismatch with its reason in
 * `why`.
 */
#include "backup_record.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "file_io.h"
#include "file_names.h"

namespace velmora::files {
namespace {

// The bytes hashed at each end of the file; this also sets the size of the read buffer.
constexpr std::uint64_t kHashedEnd = 4096;

}  // namespace

FileIdentity IdentityOf(int fd, const struct stat& st) {
  FileIdentity identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), 0, 0};
  struct statx sx {};
  // Birth time stays 0 and 0 where statx fails or the file system leaves STATX_BTIME out of the
  // mask; IsBackupOf treats that as not known.
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
    identity.birth_seconds = sx.stx_btime.tv_sec;
    identity.birth_nanoseconds = sx.stx_btime.tv_nsec;
  }
  return identity;
}

std::optional<std::uint64_t> HashOfEnds(int fd, std::uint64_t size) {
  std::uint64_t hash = 14695981039346656037ull;
  char buffer[kHashedEnd];
  // Two passes, one from the start and one from the last 4096 bytes. For 10000 bytes they read
  // 0..4095 and 5904..9999. At 4096 bytes or fewer both start at 0, so the same bytes are hashed
  // twice. Zero bytes leave the starting value.
  for (const std::uint64_t from : {std::uint64_t{0}, size > kHashedEnd ? size - kHashedEnd : 0}) {
    const std::size_t want = static_cast<std::size_t>(std::min(size, kHashedEnd));
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = pread(fd, buffer + got, want - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      // A read error, or a file shorter than `size`, gives no hash rather than a hash of part of
      // the content.
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    for (std::size_t i = 0; i < want; ++i) hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
  }
  return hash;
}

std::string RecordText(const FileIdentity& of, std::uint64_t size, std::uint64_t hash) {
  // Birth seconds go in cast to unsigned; IsBackupOf casts `of` the same way before comparing.
  return Decimal(of.device) + " " + Decimal(of.inode) + " " + Decimal(static_cast<std::uint64_t>(of.birth_seconds)) +
         " " + Decimal(of.birth_nanoseconds) + " " + Decimal(size) + " " + Decimal(hash);
}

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
  // Comparing the opened file with the one lstat checked refuses a file swapped in between the two
  // calls.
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
  // A missing attribute, or one that cannot be read, makes n negative, so nothing counts as
  // recorded.
  bool recorded = n > 0;
  const char* at = value;
  const char* const end = value + std::max<ssize_t>(n, 0);
  for (std::size_t i = 0; recorded && i < 6; ++i) {
    if (i > 0 && (at == end || *at++ != ' ')) recorded = false;
    const auto [next, ec] = std::from_chars(at, end, fields[i]);
    if (ec != std::errc()) recorded = false;
    at = next;
  }
  // Extra bytes refuse it too: "1 2 0 0 10 99\n" gives six numbers, but parsing stops before the
  // newline.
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
  // Birth times are compared only when both the record and `of` know one; otherwise device and
  // inode alone decide.
  const bool births_known =
      (fields[2] != 0 || fields[3] != 0) && (of->birth_seconds != 0 || of->birth_nanoseconds != 0);
  if (fields[0] != of->device || fields[1] != of->inode ||
      (births_known &&
       (fields[2] != static_cast<std::uint64_t>(of->birth_seconds) || fields[3] != of->birth_nanoseconds))) {
    why = "it backs up another file";
    return false;
  }
  return true;
}

}  // namespace velmora::files
