// What a backup records of itself, so that a save takes only its own backups
// of that very file for what they are.
//
// A backup carries, in the extended attribute kRecordAttribute, the file it
// backs up (device, inode and, where the file system keeps one, birth time)
// and its own content (size and a hash of its first and last bytes):
// "<device> <inode> <birth s> <birth ns> <size> <hash>".
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::files {

inline constexpr const char* kRecordAttribute = "user.velmora.backup";

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t birth_seconds = 0;  // 0 and 0: not known
  std::uint32_t birth_nanoseconds = 0;
};

// The identity of the open file `fd` whose status is `st`.
FileIdentity IdentityOf(int fd, const struct stat& st);

// FNV-1a over the first and the last 4 KB of `fd`'s `size` bytes; nothing
// when they cannot be read.
std::optional<std::uint64_t> HashOfEnds(int fd, std::uint64_t size);

// The record of a backup of `of` with `size` bytes hashed to `hash`.
std::string RecordText(const FileIdentity& of, std::uint64_t size, std::uint64_t hash);

// Whether the file at `path` is a backup made by this user's saves of the
// file `of` (none: of a file that no longer exists). When it is not, `why`
// says why ("it is not a regular file", "it belongs to another user", "it
// has 2 links", "its mode is 0644, not 0600", "it cannot be read", "it
// records no file it backs up", "its content is not what it records", "the
// file it backs up is gone", "it backs up another file"); "" when there is
// no file at `path`.
bool IsBackupOf(const std::string& path, const FileIdentity* of, std::string& why);

}  // namespace velmora::files
