// Memory hint for buffers of many megabytes that are written once from start
// to end: 2 MB pages turn thousands of page faults into a few dozen.
#pragma once

#include <cstddef>

namespace velmora {

// Asks the kernel to back the 2 MB-aligned part of [data, data + length) with
// huge pages. Only a hint: it does nothing where the system has no such pages.
void AdviseHugePages(void* data, std::size_t length);

}  // namespace velmora
