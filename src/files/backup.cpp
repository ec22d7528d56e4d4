#include "backup.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "file_io.h"
#include "file_names.h"
#include "interrupt_guard.h"
#include "number_text.h"
#include "save_notices.h"
#include "temporary_file.h"

namespace velmora::files {
namespace {

constexpr const char* kBackupSuffix = ".velmora-backup";

// The user's folder for backups that cannot go beside their file:
// $XDG_CACHE_HOME/velmora, else ~/.cache/velmora; "" without a home folder.
std::string CacheFolder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
    return std::string(cache) + "/velmora";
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

// Says once that the file at `path` is not taken for a backup, and why.
void NoticeNotABackup(const std::string& path, const std::string& why) {
  if (why.empty()) return;
  NoticeOnce("backup " + path,
             QuotedPath(path) + " is not taken for a backup of the saved file, and is ignored: " + why);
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
  if (S_ISLNK(st.st_mode))
    why = "it is a symbolic link";
  else if (!S_ISDIR(st.st_mode))
    why = "it is not a folder";
  else if (st.st_uid != geteuid())
    why = "it belongs to another user";
  else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    why = "others may write in it";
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

// The names of the backup of the file `base`, `st`: beside it, after its
// name; in the cache folder, after its device and inode.
std::string BesideBackupName(const std::string& base) { return "." + base + kBackupSuffix; }
std::string CachedBackupName(const struct stat& st) {
  return "backup-" + Decimal(st.st_dev) + "-" + Decimal(st.st_ino);
}

}  // namespace

std::string LeftBackup(const std::string& target, int fd, const struct stat& old) {
  std::optional<FileIdentity> of;
  if (fd >= 0) of = IdentityOf(fd, old);
  std::string why;
  const std::string beside = Folder(target) + "/" + BesideBackupName(BaseName(target));
  if (IsBackupOf(beside, of ? &*of : nullptr, why)) return beside;
  NoticeNotABackup(beside, why);
  if (!of) return {};
  const std::string cache = CacheFolder();
  const int folder_fd = OpenCacheFolder(cache, false);
  if (folder_fd < 0) return {};
  close(folder_fd);
  const std::string cached = cache + "/" + CachedBackupName(old);
  if (IsBackupOf(cached, &*of, why)) return cached;
  NoticeNotABackup(cached, why);
  return {};
}

void Backup::MakeOf(int target_fd, const std::string& target, const struct stat& old, bool anonymous) {
  // The file as it is open here, for reading.
  int source = OpenRetrying(("/proc/self/fd/" + IntegerText(target_fd)).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (source < 0 && errno == ENOENT) {
    struct stat st {};
    source = OpenRetrying(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (source >= 0 && (fstat(source, &st) != 0 || st.st_dev != old.st_dev || st.st_ino != old.st_ino)) {
      close(source);
      source = -1;
    }
  }
  if (source >= 0) {
    const FileIdentity of = IdentityOf(target_fd, old);
    const std::string beside = Folder(target);
    if (MakeIn(OpenRetrying(beside.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), beside,
               BesideBackupName(BaseName(target)), source, of, anonymous) != 0) {
      Close();
      const std::string cache = CacheFolder();
      const int folder_fd = OpenCacheFolder(cache, true);
      if (folder_fd >= 0) (void)MakeIn(folder_fd, cache, CachedBackupName(old), source, of, anonymous);
    }
    close(source);
  }
  if (!Made()) {
    RewriteBegins();
    counted = true;
  }
}

int Backup::RestoreInto(int target_fd) const {
  std::uint64_t copied = 0;
  int error = CopyContent(fd, target_fd, copied);
  if (error == 0 && copied != size) error = EIO;
  if (error == 0 && ftruncate(target_fd, static_cast<off_t>(copied)) != 0) error = errno;
  if (error == 0 && fsync(target_fd) != 0) error = errno;
  return error;
}

void Backup::Close() {
  if (fd >= 0) close(fd);
  if (folder >= 0) close(folder);
  fd = folder = -1;
  name.clear();
  if (counted) RewriteEnds();
  counted = false;
}

void Backup::Remove() {
  if (Made()) unlinkat(folder, name.c_str(), 0);
  Close();
}

// Copies `source` into a complete, flushed file named `backup_name` in
// `folder_path` (which must not exist). 0 or the error; nothing is left on an
// error. `folder_fd` (an O_PATH descriptor, or -1 with errno set) is taken
// over. The backup records `of`, the file it backs up.
int Backup::MakeIn(int folder_fd, const std::string& folder_path, const std::string& backup_name, int source,
                   const FileIdentity& of, bool anonymous) {
  folder = folder_fd;
  if (folder < 0) return errno;
  std::string temp;
  int slot = -1;
  fd = CreateTemporary(folder, backup_name, O_RDWR, 0600, anonymous, temp, slot);
  int error = fd < 0 ? errno : 0;
  if (error == 0) error = CopyContent(source, fd, size);
  // The mode exactly, whatever the umask.
  if (error == 0 && fchmod(fd, 0600) != 0) error = errno;
  if (error == 0) {
    const std::optional<std::uint64_t> hash = HashOfEnds(fd, size);
    const std::string record = hash ? RecordText(of, size, *hash) : std::string();
    if (!hash)
      error = EIO;
    else if (fsetxattr(fd, kRecordAttribute, record.data(), record.size(), 0) != 0)
      error = errno;
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (error == 0) {
    // From its name on, an interrupt waits until it is removed.
    RewriteBegins();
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

}  // namespace velmora::files
