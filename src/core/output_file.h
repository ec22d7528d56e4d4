// Saving files so that a failure loses nothing: the one save behind the
// window's "Save..." and every output of velmora-cli.
//
// An existing regular file is replaced by renaming a complete new file over
// it where that is safe: the folder may be written, the file has one link,
// and the new file can get the old one's owner, group, permission bits and
// extended attributes (ACLs included). Otherwise the file is rewritten in
// place: the space for the new size is reserved first, the old bytes are
// overwritten and the file is cut to the new size at the end.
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
// ("Permission denied"). FIFOs and devices are written as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "numeric.h"

namespace velmora {

inline constexpr const char* kStreamWriteError = "Stream write error";

// A failure with a file: the name as the caller gave it and the system's
// error number of the cause. what() is the message the window shows.
class FileError : public Error {
 public:
  FileError(const std::string& message, std::string path, int cause);
  const std::string& Path() const noexcept { return path_; }
  int Cause() const noexcept { return cause_; }
  std::string Reason() const { return SystemReason(cause_); }

 private:
  std::string path_;
  int cause_;
};

// The file cannot be opened or created: "Cannot create file "<path>". <reason>".
class CannotCreateError : public FileError {
 public:
  CannotCreateError(std::string path, int cause);
};

// The bytes cannot all be written, or the space for them cannot be had:
// "Stream write error".
class StreamWriteError : public FileError {
 public:
  StreamWriteError(std::string path, int cause);
};

// Gets the bytes of an output in pieces, in order.
using ByteSink = std::function<void(std::string_view)>;
// Produces the whole content of an output into the sink. May be called twice
// (when a replacement falls back to rewriting in place).
using ContentWriter = std::function<void(const ByteSink&)>;

// Files saved together, all or nothing as far as the file system allows:
// every output is prepared and its new content completed in a temporary file
// before the first one is renamed into place. Outputs that are rewritten in
// place or are streams (a FIFO, a device, standard output) are written after
// every temporary file is complete and before the renames. A failure before
// the renames leaves every renamed target as it was; of the outputs written in
// place, those already written keep what was written (their space was
// reserved, so a full disk stops them before their first byte).
class OutputFiles {
 public:
  OutputFiles();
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
  //    not be followed ("Permission denied"), or a rename fails;
  //  - StreamWriteError when writing fails or the space for an in-place
  //    rewrite cannot be reserved (the old content is then untouched);
  //  - Error(kOutOfMemory) when memory runs out;
  //  - what a ContentWriter throws.
  // Once Save returned or threw, the object holds no file.
  void Save();

 private:
  struct Output;
  void Prepare(Output& output);
  void Drop();
  std::vector<std::unique_ptr<Output>> outputs_;
};

// The name a save of `path` writes to: the symbolic links at its end
// followed (not checked for the protected_symlinks rule). `path` itself when
// a link cannot be read or the links loop.
std::string SaveTarget(const std::string& path);

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the named
// temporary files of unfinished saves and then let the signal end the process
// as it would have (the shell reports 128 + the signal number). A signal that
// is ignored when this is called (nohup) stays ignored.
void RemoveTemporariesOnInterrupt();

// For tests: false makes saves use named temporary files, as on file systems
// without anonymous ones. Default true.
void UseAnonymousTemporaries(bool use);

}  // namespace velmora
