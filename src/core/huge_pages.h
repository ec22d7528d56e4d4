// Blocks of many megabytes that are written once from start to end (pixel
// buffers, the tone values of a raster): the program's platform layer may
// back them with huge pages, where 2 MB pages turn thousands of page faults
// into a few dozen. This library only passes the blocks on; what to do with
// them is the platform's (velmora_files' AdviseHugePages on Linux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace velmora {

// A hint about the fresh block [data, data + length), given before it is
// touched. It must not fail, nor change the block's bytes.
using PageAdvice = void (*)(void* data, std::size_t length);

// Installs the hint for every large block allocated from now on; the program
// does it once, at its start, before any other thread runs. nullptr (the
// default) gives no hint.
void SetPageAdvice(PageAdvice advice);

// Gives the installed hint, if any, for the fresh block [data, data + length).
void AdviseLargeBlock(void* data, std::size_t length);

// An allocator for vectors of many megabytes whose every element is written
// after a resize: a resize leaves new elements uninitialised (no zero fill,
// so no page is touched before it is written), and each block it allocates
// gets the hint before anyone writes it.
template <class T>
struct LargeBlockAllocator {
  using value_type = T;

  LargeBlockAllocator() = default;
  template <class U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    T* data = std::allocator<T>().allocate(n);
    AdviseLargeBlock(data, n * sizeof(T));
    return data;
  }
  void deallocate(T* data, std::size_t n) noexcept { std::allocator<T>().deallocate(data, n); }

  // Value-initialisation (resize, emplace_back()) leaves the element as it is.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }

  template <class U>
  bool operator==(const LargeBlockAllocator<U>&) const noexcept {
    return true;
  }
};

// Bytes of a large block: a tone value per pixel, and the like.
using LargeBytes = std::vector<std::uint8_t, LargeBlockAllocator<std::uint8_t>>;

}  // namespace velmora
