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

// The size of a huge page where the hint is given (2 MB on x86-64, and on
// arm64 with 4 KB pages).
inline constexpr std::size_t kLargeBlockAlignment = std::size_t{2} << 20;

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

  // A block of kLargeBlockAlignment bytes or more starts on such a boundary
  // and is rounded up to a multiple of it, so that the hint covers it whole
  // (a 16 MB block at any address leaves up to 4 MB of it in small pages).
  T* allocate(std::size_t n) {
    if (n > std::allocator_traits<std::allocator<T>>::max_size(std::allocator<T>())) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeBlockAlignment) return std::allocator<T>().allocate(n);
    const std::size_t span = (bytes + kLargeBlockAlignment - 1) / kLargeBlockAlignment * kLargeBlockAlignment;
    void* data = ::operator new (span, std::align_val_t{kLargeBlockAlignment});
    AdviseLargeBlock(data, span);
    return static_cast<T*>(data);
  }
  void deallocate(T* data, std::size_t n) noexcept {
    if (n * sizeof(T) < kLargeBlockAlignment) {
      std::allocator<T>().deallocate(data, n);
      return;
    }
    ::operator delete (static_cast<void*>(data), std::align_val_t{kLargeBlockAlignment});
  }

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
