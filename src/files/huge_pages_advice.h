// The huge-page hint for velmora_core's large blocks (huge_pages.h), which
// each program installs at its start: SetPageAdvice(files::AdviseHugePages).
#pragma once

#include <cstddef>

namespace velmora::files {

// Asks the kernel to back the 2 MB-aligned part of [data, data + length) with
// transparent huge pages. Only a hint: it does nothing where the system has
// no such pages or refuses them.
void AdviseHugePages(void* data, std::size_t length);

}  // namespace velmora::files
