// Names in the save: a path's folder and last name, symbolic links at the
// end of a name followed, and the texts that messages show of them.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::files {

// "out.nc" -> ".", "/out.nc" -> "/", "jobs/out.nc" -> "jobs".
std::string Folder(const std::string& path);
// "jobs/out.nc" -> "out.nc"; "jobs/" -> "".
std::string BaseName(const std::string& path);

// Follows symbolic links at the end of `path` until a name that is not a link
// (or does not exist). Returns 0, or the error: ELOOP when links loop, EACCES
// for a link that protected_symlinks would not follow, when `checked`.
int ResolveLinks(std::string& path, bool checked);

// 1234 -> "1234", without the locale.
std::string Decimal(std::uint64_t value);
// out.nc -> "\"out.nc\"".
std::string QuotedPath(const std::string& path);

}  // namespace velmora::files
