// One output of a save (OutputFiles, output_file.h): how it is written
// (replaced by a rename, rewritten in place, or a stream), what it holds
// open, and the steps OutputFiles::Save takes with it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "backup.h"
#include "output_file.h"

namespace velmora {

struct OutputFiles::Output {
  enum class Mode { kStream, kInPlace, kReplace };

  SaveOptions options;
  std::string path;  // as given, for messages
  std::uint64_t size = 0;
  ContentWriter write;
  Mode mode = Mode::kReplace;
  int fd = -1;  // the target itself: the stream, the file written in place, an existing file kept for a fallback
  bool ownsFd = true;
  struct stat old {};    // of the existing target
  std::string target;    // the name with its links followed
  int folder = -1;       // O_PATH descriptor of the target's folder
  std::string base;      // the target's name in the folder
  int temp = -1;         // the new content, renamed over the target at the end
  std::string tempName;  // empty while the temporary file is anonymous
  int slot = -1;
  bool locked = false;
  files::Backup backup;
  bool touched = false;       // the rewrite in place has begun
  std::uint64_t written = 0;  // bytes of the rewrite in place that reached the file
  bool cut = false;           // the file rewritten in place was cut to its new size
  bool Changed() const { return written > 0 || cut; }

  ~Output();

  // Decides how the output is written and opens what that needs: an
  // existing target, its folder, the temporary file, or the lock and the
  // reservation for an in-place rewrite. Throws CannotCreateError,
  // StreamWriteError (no space for an in-place rewrite).
  void Prepare();
  // The new content into the temporary file (kReplace). Where the disk is
  // too full to hold the old and the new file side by side, rewriting in
  // place may still fit: the output switches to it.
  void WriteTemporary();
  // The new content straight into a stream, or into a file rewritten in
  // place after its backup; that file is then cut to its new size and
  // flushed, and stays open (and locked) until its backup goes.
  void WriteDirect();
  // Names an anonymous temporary file and closes it and the target (kReplace).
  void CloseTemporary();
  // Renames the temporary file over the target (kReplace). Throws CannotCreateError.
  void RenameTemporary();
  // Gives a file rewritten in place its old content back and removes its
  // backup; what was done, for the error's note ("" when it was not touched).
  std::string RollBack();

 private:
  bool OpenDevice();
  bool OpenExisting(const std::string& name);
  void CloseTarget();
  void DropTemporary();
  bool CreateTemporary(mode_t permissions);
  void NameTemporary();
  void Lock();
  void CheckNoLeftBackup();
  void SwitchToInPlace();
};

}  // namespace velmora
