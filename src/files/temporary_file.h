// The temporary files of a save: a new content is written into one and
// given its name only when it is complete. Anonymous files (O_TMPFILE) leave
// nothing behind on any interruption; where the file system has none, a
// hidden named file ".<name>.<16 hex digits>.tmp" is used, registered for
// removal on an interrupt (interrupt_guard.h).
#pragma once

#include <sys/types.h>

#include <string>

namespace velmora::files {

// A hidden random name for a temporary file of `base`: ".<base>.<16 hex digits>.tmp"
// (at most 200 bytes of `base`).
std::string TemporaryName(const std::string& base);

// Creates a temporary file in `folder` (an open descriptor) with `access`
// (O_WRONLY, O_RDWR) and `permissions`: anonymous where `anonymous` and the
// system allows it, otherwise under a hidden random name made from `base`,
// set in `name` and registered in `slot` for the interrupt handler. Returns
// the descriptor, or -1 with errno set.
int CreateTemporary(int folder, const std::string& base, int access, mode_t permissions, bool anonymous,
                    std::string& name, int& slot);

// Gives the anonymous file `fd` the name `name` in `folder`; fails with
// EEXIST where that name is taken. 0 or the error.
int LinkAnonymous(int fd, int folder, const char* name);

// Renames `from` to `to` in `folder` unless `to` exists. 0 or the error.
int RenameNoReplace(int folder, const char* from, const char* to);

}  // namespace velmora::files
