// The write lock of a file rewritten in place: an open-file-description lock
// (F_OFD_SETLK) on the file itself, the one thing every saver of it shares.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>

namespace velmora::files {

// Takes the write lock of `fd` (the file `st`), waiting up to `wait` for
// another holder. True when it is held; false on a file system without
// locks, which is written unlocked. Throws CannotCreateError(path) "The file
// is locked by another program", then " (process 1234, cat)" where /proc
// tells the holder, when it waited in vain.
bool LockForRewrite(int fd, const struct stat& st, std::chrono::milliseconds wait, const std::string& path);

}  // namespace velmora::files
