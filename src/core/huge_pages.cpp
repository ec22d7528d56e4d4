/*
 * Holds the one installed hint in an atomic, stored with release and loaded with acquire on each
 * use; it is called only when set.
 */
#include "huge_pages.h"

#include <atomic>

namespace velmora {

namespace {
std::atomic<PageAdvice> installed{nullptr};
}  // namespace

void SetPageAdvice(PageAdvice advice) { installed.store(advice, std::memory_order_release); }

void AdviseLargeBlock(void* data, std::size_t length) {
  if (const PageAdvice advice = installed.load(std::memory_order_acquire)) advice(data, length);
}

}  // namespace velmora
