/*
 * Rounds a block inward to 2 MB boundaries and asks for huge pages there.
 */
#include "huge_pages_advice.h"

#include <sys/mman.h>

#include <cstdint>

namespace velmora::files {

void AdviseHugePages(void* data, std::size_t length) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  // For example, data 0x201000 and length 4 MB give begin 0x400000 and end 0x600000: one huge
  // page.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + length) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)length;
#endif
}

}  // namespace velmora::files
