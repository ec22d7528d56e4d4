// What a replaced file's successor must keep: owner, group, permission bits
// and extended attributes (ACLs included).
#pragma once

#include <sys/stat.h>

namespace velmora::files {

// Gives the new file `temp` the owner, group and permission bits of `old`
// (whose status is `old_stat`); true when it then has them and the same
// extended attributes, i.e. when renaming it over `old` loses nothing.
bool TakesOverAttributes(int temp, int old, const struct stat& old_stat);

}  // namespace velmora::files
