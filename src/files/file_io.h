// Descriptor I/O for the save: opens and writes that retry where a signal
// cut them, the content written with its pages sent to disk behind it, the
// space of an in-place rewrite reserved, contents copied between files.
// Each returns the error number or throws the save's FileError, as it says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "output_file.h"

namespace velmora::files {

// Makes the writes to `fd` (opened with O_NONBLOCK) block as usual.
void Blocking(int fd);

// open(2), again where a signal interrupted it. The descriptor, or -1 with errno set.
int OpenRetrying(const char* path, int flags);

// Writes all of `bytes`; waits where the descriptor is non-blocking (a pipe
// handed over that way); adds what reached the file to `*done`. Returns 0 or
// the error.
int WriteAll(int fd, std::string_view bytes, std::uint64_t* done = nullptr);

// When the pages written reach the disk.
enum class WriteOut {
  // Started behind the writer, 16 MB at a time: for a file that replaces
  // another by a rename (ext4 then writes the new blocks out inside the
  // rename) or is flushed at the end; the writer pays for starting it.
  kBehind,
  // Left to the kernel's own write-back, later: a new file nobody waits for.
  kLater,
};

// Runs `write` into `fd`; returns the number of bytes written, also kept in
// `*counted` as they go. An interrupt that waits stops it where it is
// `stoppable`, i.e. can be undone (throws Interrupted). Throws
// StreamWriteError(path) when a write fails.
std::uint64_t WriteContent(int fd, const ContentWriter& write, const std::string& path, bool stoppable = true,
                           std::uint64_t* counted = nullptr, WriteOut out = WriteOut::kBehind);

// Closes `fd` and sets it to -1; a deferred write error (NFS, a full quota)
// throws StreamWriteError(path).
void CloseChecked(int& fd, const std::string& path);

// Makes sure `size` bytes of `fd` can be written without running out of
// space: the blocks are reserved (the file's size stays), or, where the file
// system cannot reserve, its free space is checked. Throws StreamWriteError
// ("No space left on device", "File too large") otherwise.
void Reserve(int fd, std::uint64_t size, const std::string& path);

// Flushes the entries of `folder` (an O_PATH descriptor) to disk, as far as it can.
void SyncFolder(int folder);

// Copies the content of `from` to the start of `to` (the kernel's copy where
// it can, else through a buffer); the positions of both stay. 0 or the error.
int CopyContent(int from, int to, std::uint64_t& copied);

}  // namespace velmora::files
