// Saving files so that a failure loses nothing: the one save behind the
// window's "Save..." and every output of velmora-cli.
//
// An existing regular file is replaced by renaming a complete new file over
// it where that is safe: the folder may be written, the file has one link,
// and the new file can get the old one's owner, group, permission bits and
// extended attributes (ACLs included). Otherwise the file is rewritten in
// place, the way careful editors do it:
//  - the file is locked (an open-file-description write lock, F_OFD_SETLK),
//    so that a second save of it waits for the first (SaveOptions::lockWait) and
//    is refused when it waits in vain, naming the holder where /proc tells
//    it. The lock is on the file itself, the one thing that every saver of
//    it, of any user, shares: a reader's lock can delay a save by the wait
//    and then have it refused, but never makes two saves interleave;
//  - the space for the new size is reserved;
//  - its old content is copied to a backup, ".<name>.velmora-backup" beside it
//    or, where that folder cannot take it, "backup-<device>-<inode>" in the
//    user's cache folder ($XDG_CACHE_HOME/velmora, else ~/.cache/velmora); the
//    backup gets its name only when it is complete and on disk;
//  - the old bytes are overwritten, the file is cut to the new size and
//    flushed to disk, and only then is the backup removed.
// A failure on the way puts the old content back from the backup, removes the
// backup and says so in the error. Where no backup can be made (neither
// folder can be written, or the file cannot be read) the file is rewritten
// without one rather than refused, as before: interrupts wait for the end of
// the rewrite, but a failing disk, SIGKILL or a power cut part way leaves it cut. SIGINT, SIGTERM and SIGHUP (with the
// handlers of RemoveTemporariesOnInterrupt) wait while the backup exists: the
// save is rolled back, or finished when it was already renaming, and then the
// signal ends the process. After SIGKILL or a power cut the backup stays, and
// every later save of that name, or of that file, is refused with a message
// that says where the backup is, until the user has moved or removed it.
// Only the saver's own backups of that very file count: a regular file with
// one link, mode 0600, owned by the saver, whose extended attribute
// "user.velmora.backup" records the file it backs up (device, inode, birth
// time where the file system keeps one) and its own size and a hash of its
// first and last 4 KB. Anything else under a backup's name is ignored, and
// the user told so once (SetSaveNotices). The cache folder is created 0700
// and used only when it is the user's own folder (not a link) that neither
// group nor others may write; otherwise there is no backup in it.
//
// A new file is written as an anonymous file in the target's folder
// (O_TMPFILE) and given a name only when it is complete, so that no
// interruption, not even SIGKILL, leaves a stray file. Where the file system
// has no anonymous files a hidden named temporary file is used instead
// (".<name>.<16 hex digits>.tmp"), removed on every failure and, once
// RemoveTemporariesOnInterrupt was called, on SIGINT, SIGTERM and SIGHUP.
//
// Symbolic links at the end of a name are followed, except where the kernel's
// protected_symlinks rule forbids it: a link in a sticky world-writable folder
// that belongs neither to the saver nor to the folder's owner is refused
// ("Permission denied"). FIFOs, sockets and devices are written as they are,
// opened by the name as given (so /dev/fd/N, /proc/self/fd/N and /dev/stdout
// reach the descriptor's pipe).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "byte_sink.h"
#include "file_error.h"

namespace velmora {

// Produces the whole content of an output into the sink. May be called twice
// (when a replacement falls back to rewriting in place).
using ContentWriter = std::function<void(const ByteSink&)>;

// How a save goes about its work. The defaults are the product's; tests
// choose others to reach the paths that other systems take.
struct SaveOptions {
  // Whether new contents and backups are written as anonymous files where the
  // file system has them; false uses the named temporary files of file
  // systems without them.
  bool anonymousTemporaries = true;
  // How long a save waits for another program's lock on a file it rewrites
  // in place before it refuses.
  std::chrono::milliseconds lockWait{10'000};
};

// Files saved together, all or nothing as far as the file system allows:
// every output is prepared and its new content completed in a temporary file
// before the first one is renamed into place. Outputs that are rewritten in
// place or are streams (a FIFO, a device, standard output) are written after
// every temporary file is complete and before the renames; the backups of
// those rewritten in place are removed after the renames. A failure before the
// renames leaves every file as it was (those rewritten in place get their old
// content back from their backups); a stream keeps what was written.
class OutputFiles {
 public:
  explicit OutputFiles(SaveOptions options = {});
  ~OutputFiles();  // drops what Save did not finish: no temporary file stays
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // An output `path` of `size` bytes (the reservation for an in-place
  // rewrite), written by `write`.
  void Add(std::string path, std::uint64_t size, ContentWriter write);
  // An open stream (standard output), written as it is; `name` stands for it
  // in errors. The descriptor stays open.
  void AddStream(int fd, std::string name, ContentWriter write);

  // Saves every output, in the order described above. Throws
  //  - CannotCreateError when a file cannot be opened or created, a link may
  //    not be followed ("Permission denied"), a rename fails, another program
  //    holds the lock of a file to be rewritten in place ("The file is locked
  //    by another program", then " (process 1234, cat)" where known), an interrupted save left a backup of the file
  //    ("An interrupted save left its old content in "<backup>"; move or
  //    remove that file first");
  //  - StreamWriteError when writing fails or the space for an in-place
  //    rewrite cannot be reserved (the old content is then untouched);
  //  - Error(kOutOfMemory) when memory runs out;
  //  - what a ContentWriter throws.
  // Where files rewritten in place got their old content back, the error
  // says so: a FileError in its note, any other as an Error whose message
  // continues with ". The old content of "<path>" was put back" (or "... could
  // not be put back (<reason>); it is kept in "<backup>": copy it back, then
  // remove it to save again", or ""<path>" keeps what was written: no backup
  // of its old content could be made", or, when not a byte had reached it,
  // "The old content of "<path>" was left untouched", its backup removed).
  // Once Save returned or threw, the object holds no file.
  void Save();

 private:
  struct Output;  // one output's state and steps (save_output.h)
  void WriteTemporaries();
  void WriteInPlaceAndStreams();
  void CloseTemporaries();
  void RenameTemporaries();
  [[noreturn]] void Fail();
  std::string RollBack();
  void Drop();

  SaveOptions options_;
  std::vector<std::unique_ptr<Output>> outputs_;
};

// The name a save of `path` writes to: the symbolic links at its end
// followed (not checked for the protected_symlinks rule). `path` itself when
// a link cannot be read or the links loop.
std::string SaveTarget(const std::string& path);

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the named
// temporary files of unfinished saves and then let the signal end the process
// as it would have (the shell reports 128 + the signal number). While a file
// is rewritten in place the signal waits: the saving thread rolls the save
// back (or finishes its renames) and then ends the process by the signal. A
// signal that is ignored when this is called (nohup) stays ignored.
void RemoveTemporariesOnInterrupt();

// Where a save tells what it chose to ignore, once per process for each file
// or folder:
//   ""<path>" is not taken for a backup of the saved file, and is ignored:
//    <why>" (why: "it is not a regular file", "it belongs to another user",
//    "it has 2 links", "its mode is 0644, not 0600", "it cannot be read", "it
//    records no file it backs up", "its content is not what it records", "the
//    file it backs up is gone", "it backs up another file");
//   "The cache folder "<path>" is not used for backups: <why>" (why: "it is a
//    symbolic link", "it is not a folder", "it belongs to another user",
//    "others may write in it", "it changed while it was checked").
// Without a sink (the default) they go to stderr as "velmora: warning: <text>".
using SaveNoticeSink = std::function<void(const std::string&)>;
void SetSaveNotices(SaveNoticeSink sink);

}  // namespace velmora
