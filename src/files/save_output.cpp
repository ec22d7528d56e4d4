#include "save_output.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "file_attributes.h"
#include "file_io.h"
#include "file_lock.h"
#include "file_names.h"
#include "interrupt_guard.h"
#include "temporary_file.h"

namespace velmora {

using files::OpenRetrying;

OutputFiles::Output::~Output() {
  DropTemporary();
  CloseTarget();
  if (folder >= 0) close(folder);
}

void OutputFiles::Output::Prepare() {
  if (mode == Mode::kStream) return;
  std::string name = path;
  if (const int error = files::ResolveLinks(name, true)) throw CannotCreateError(path, error);
  if (OpenDevice() || OpenExisting(name)) return;

  target = name;
  base = files::BaseName(target);
  if (base.empty()) throw CannotCreateError(path, fd >= 0 ? EISDIR : ENOENT);
  folder = OpenRetrying(files::Folder(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  CheckNoLeftBackup();
  if (fd < 0) {  // a new file
    if (folder < 0 || !CreateTemporary(0666)) throw CannotCreateError(path, errno);
    return;
  }

  // A folder the saver may not write refuses the temporary file. In a sticky
  // folder only the owner of a file (or root) may rename over it, and only
  // they can give the new file its owner.
  const bool replace =
      folder >= 0 && old.st_nlink == 1 && CreateTemporary(0600) && files::TakesOverAttributes(temp, fd, old);
  if (!replace) SwitchToInPlace();
}

// A pipe, socket or device is opened by the name as given: the kernel
// follows /dev/fd/N and /proc/self/fd/N to the descriptor's own pipe, which
// no name found by reading the links leads to. True when the output is such
// a stream; a name that turned out a regular file is left to the save of files.
bool OutputFiles::Output::OpenDevice() {
  struct stat named {};
  if (stat(path.c_str(), &named) != 0 || S_ISREG(named.st_mode) || S_ISDIR(named.st_mode)) return false;
  fd = OpenRetrying(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw CannotCreateError(path, errno);
  files::Blocking(fd);
  if (fstat(fd, &named) != 0) throw CannotCreateError(path, errno);
  if (!S_ISREG(named.st_mode)) {
    mode = Mode::kStream;
    return true;
  }
  CloseTarget();  // a regular file by now: saved as one
  return false;
}

// Opening the existing file `name` for writing is what decides whether it
// may be written at all: a file the saver may not write stays untouched even
// where a rename over it would succeed. Without O_NONBLOCK a FIFO that nobody
// reads would hold the open forever; with it the open fails at once ("No such
// device or address"). The writes themselves block as usual. True when the
// file is not a regular one, and so written as a stream.
bool OutputFiles::Output::OpenExisting(const std::string& name) {
  fd = OpenRetrying(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) throw CannotCreateError(path, errno);
  if (fd < 0) return false;
  files::Blocking(fd);
  if (fstat(fd, &old) != 0) throw CannotCreateError(path, errno);
  if (S_ISREG(old.st_mode)) return false;
  mode = Mode::kStream;
  return true;
}

void OutputFiles::Output::WriteTemporary() {
  try {
    // A new file is only named when written: nothing waits for its pages.
    files::WriteContent(temp, write, path, true, nullptr, fd >= 0 ? files::WriteOut::kBehind : files::WriteOut::kLater);
  } catch (const StreamWriteError& e) {
    if (fd < 0 || (e.Cause() != ENOSPC && e.Cause() != EDQUOT)) throw;
    SwitchToInPlace();
  }
}

void OutputFiles::Output::WriteDirect() {
  const bool inPlace = mode == Mode::kInPlace;
  if (inPlace) {
    backup.MakeOf(fd, target, old, options.anonymousTemporaries);
    touched = true;
  }
  const std::uint64_t total =
      files::WriteContent(fd, write, path, !inPlace || backup.Made(), inPlace ? &written : nullptr);
  if (inPlace) {
    cut = true;
    if (ftruncate(fd, static_cast<off_t>(total)) != 0 || fsync(fd) != 0) throw StreamWriteError(path, errno);
  } else if (ownsFd) {
    files::CloseChecked(fd, path);
  }
}

void OutputFiles::Output::CloseTemporary() {
  NameTemporary();
  files::CloseChecked(temp, path);
  CloseTarget();
}

void OutputFiles::Output::RenameTemporary() {
  if (renameat(folder, tempName.c_str(), folder, base.c_str()) != 0) throw CannotCreateError(path, errno);
  tempName.clear();
  files::UnregisterTemporary(slot);
  slot = -1;
}

std::string OutputFiles::Output::RollBack() {
  if (!touched) {
    backup.Remove();
    return {};
  }
  if (!Changed()) {
    // Not a byte was written: nothing to put back, and no backup to keep.
    backup.Remove();
    return "The old content of " + files::QuotedPath(path) + " was left untouched";
  }
  if (!backup.Made())
    return files::QuotedPath(path) + " keeps what was written: no backup of its old content could be made";
  std::string note = "The old content of " + files::QuotedPath(path);
  if (const int error = backup.RestoreInto(fd)) {
    note += " could not be put back (" + SystemReason(error) + "); it is kept in " + files::QuotedPath(backup.path) +
            ": copy it back, then remove it to save again";
    backup.Close();
  } else {
    note += " was put back";
    backup.Remove();
  }
  return note;
}

void OutputFiles::Output::CloseTarget() {
  if (fd >= 0 && ownsFd) close(fd);
  fd = -1;
}

// Closes and removes the temporary file, if any.
void OutputFiles::Output::DropTemporary() {
  if (temp >= 0) close(temp);
  temp = -1;
  if (!tempName.empty()) unlinkat(folder, tempName.c_str(), 0);
  tempName.clear();
  files::UnregisterTemporary(slot);
  slot = -1;
}

// Creates the temporary file in the folder: anonymous where possible.
// Returns false with errno set when it cannot be created.
bool OutputFiles::Output::CreateTemporary(mode_t permissions) {
  temp = files::CreateTemporary(folder, base, O_WRONLY, permissions, options.anonymousTemporaries, tempName, slot);
  return temp >= 0;
}

// Gives an anonymous temporary file a (hidden, random) name in the folder.
void OutputFiles::Output::NameTemporary() {
  if (!tempName.empty() || temp < 0) return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = files::TemporaryName(base);
    files::InterruptsHeld held;
    if (const int error = files::LinkAnonymous(temp, folder, name.c_str())) {
      if (error != EEXIST) throw CannotCreateError(path, error);
      continue;
    }
    tempName = name;
    slot = files::RegisterTemporary(folder, name);
    return;
  }
  throw CannotCreateError(path, EEXIST);
}

// Takes the target's write lock, waiting for another holder as long as the
// options say. A file system without locks is written unlocked.
void OutputFiles::Output::Lock() {
  if (locked || fd < 0) return;
  locked = files::LockForRewrite(fd, old, options.lockWait, path);
}

// Refuses a target whose backup an interrupted save left. A backup seen
// while another program holds the lock may be that program's, in use: the
// lock is waited for first.
void OutputFiles::Output::CheckNoLeftBackup() {
  std::string left = files::LeftBackup(target, fd, old);
  if (left.empty()) return;
  if (!locked) {
    Lock();
    left = files::LeftBackup(target, fd, old);
    if (left.empty()) return;
  }
  throw CannotCreateError(
      path, EEXIST,
      "An interrupted save left its old content in " + files::QuotedPath(left) + "; move or remove that file first");
}

void OutputFiles::Output::SwitchToInPlace() {
  DropTemporary();
  Lock();
  CheckNoLeftBackup();
  files::Reserve(fd, size, path);
  mode = Mode::kInPlace;
}

}  // namespace velmora
