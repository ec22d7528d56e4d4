// The backup of a file rewritten in place: a copy of its old content,
// ".<name>.velmora-backup" beside it or, where that folder cannot take it,
// "backup-<device>-<inode>" in the user's cache folder ($XDG_CACHE_HOME/velmora,
// else ~/.cache/velmora). It gets its name only when it is complete and on
// disk, records what it backs up (backup_record.h), and while it exists an
// interrupt waits (interrupt_guard.h). One left by an interrupted save makes
// every later save of that file refuse it until the user has moved it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "backup_record.h"

namespace velmora::files {

// The backup that an interrupted save of `target` (a regular file, open as
// `fd` with status `old`; `fd` -1 when it does not exist) left; "" when there
// is none of the saver's. Files there that are not such backups (another
// user's, a link, one that backs up another file) are ignored, and the user
// is told once.
std::string LeftBackup(const std::string& target, int fd, const struct stat& old);

// A copy of the old content of a file rewritten in place. While it exists,
// or while a rewrite without one goes on (Counted), interrupts wait.
struct Backup {
  int folder = -1;   // O_PATH descriptor of its folder
  int fd = -1;       // open for reading, for putting the content back
  std::string name;  // in the folder; empty until it is complete
  std::string path;  // for messages
  std::uint64_t size = 0;
  bool counted = false;  // among the rewrites that interrupts wait for

  Backup() = default;
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;
  ~Backup() { Close(); }

  bool Made() const { return !name.empty(); }

  // Copies the old content of `target` (open for writing as `target_fd`, status
  // `old`) beside it, else in the cache folder. Where neither can take it
  // (or the file cannot be read) there is no backup, but interrupts wait all
  // the same: a file the saver may write is never refused. Temporary files
  // are anonymous where `anonymous`.
  void MakeOf(int target_fd, const std::string& target, const struct stat& old, bool anonymous);
  // Puts the backup's content back into `target_fd`, cut to its size and
  // flushed. 0 or the error.
  int RestoreInto(int target_fd) const;

  // Keeps the file, closes the rest.
  void Close();
  // Removes the file, if it was made, and closes the rest.
  void Remove();

 private:
  int MakeIn(int folder_fd, const std::string& folder_path, const std::string& backup_name, int source,
             const FileIdentity& of, bool anonymous);
};

}  // namespace velmora::files
