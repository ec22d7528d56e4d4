/*
 * Decides whether a new file can replace an old one without losing anything. It gives the new file
 * the old one's owner, group and permission bits, then reads them back. It then compares the full
 * sets of extended attributes of both files, name by name and value by value.
 */
#include "file_attributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace velmora::files {
namespace {

// Every extended attribute of `fd` (ACLs included) with its value; none when
// they cannot be read.
std::optional<std::map<std::string, std::string>> Attributes(int fd) {
  std::map<std::string, std::string> attributes;
  std::string names;
  for (int attempt = 0;; ++attempt) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) {
      // A file system without extended attributes counts as having none, so two such files compare
      // equal.
      if (errno == ENOTSUP) return attributes;
      return std::nullopt;
    }
    names.resize(static_cast<std::size_t>(size));
    const ssize_t n = flistxattr(fd, names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<std::size_t>(n));
      break;
    }
    // ERANGE means the list grew between the two calls; up to six tries are made before giving up.
    if (errno != ERANGE || attempt == 5) return std::nullopt;
  }
  for (std::size_t begin = 0; begin < names.size();) {
    const std::size_t end = names.find('\0', begin);
    const std::string name = names.substr(begin, end - begin);
    // The names come as one buffer of NUL-terminated strings; `begin` steps past each NUL.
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

}  // namespace

bool TakesOverAttributes(int temp, int old, const struct stat& old_stat) {
  struct stat st {};
  if (fstat(temp, &st) != 0) return false;
  // Only root may give a file away; a group needs membership.
  if (st.st_uid != old_stat.st_uid || st.st_gid != old_stat.st_gid)
    (void)!fchown(temp, old_stat.st_uid, old_stat.st_gid);
  // chmod comes after chown, because chown can clear the set-user-ID and set-group-ID bits.
  if (fchmod(temp, old_stat.st_mode & 07777) != 0 || fstat(temp, &st) != 0) return false;
  if (st.st_uid != old_stat.st_uid || st.st_gid != old_stat.st_gid ||
      (st.st_mode & 07777) != (old_stat.st_mode & 07777))
    return false;
  const auto old_attributes = Attributes(old);
  // If either file's attributes cannot be read, the comparison fails.
  return old_attributes && Attributes(temp) == old_attributes;
}

}  // namespace velmora::files
