/*
 * Path helpers of the save: splitting a path, following symbolic links to the file they end at,
 * and decimal and quoted text for messages.
 */
#include "file_names.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <utility>

#include "output_file.h"

namespace velmora {
namespace files {

std::string Folder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // "a" gives ".", "/a" gives "/", "a/b/c" gives "a/b".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int ResolveLinks(std::string& path, bool checked) {
  // A chain longer than 40 links counts as a loop (ELOOP).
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
    // A relative target is taken from the link's own folder.
    if (!target.empty() && target.front() != '/') target = Folder(path) + "/" + target;
    path = std::move(target);
  }
  return ELOOP;
}

std::string Decimal(std::uint64_t value) {
  // 24 characters hold the 20 digits of the largest 64-bit value.
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

std::string QuotedPath(const std::string& path) { return "\"" + path + "\""; }

}  // namespace files

std::string SaveTarget(const std::string& path) {
  std::string target = path;
  // Where the links cannot be resolved (a loop), the save goes to the path as given.
  return files::ResolveLinks(target, false) == 0 ? target : path;
}

}  // namespace velmora
