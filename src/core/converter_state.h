// The converter state: the values the running program keeps between user
// actions, the pixel buffer, and the levels stretch.
//
// Pixel buffer layout (MyBytes with picW, picH, globalBPP): rows from the top,
// pixels left to right, globalBPP bytes per pixel, no gap between rows. Byte c
// of pixel (x, y) is at (y * picW + x) * globalBPP + c. After a load
// globalBPP == 3 and a pixel is blue, green, red; byte 0 (blue) is its tone value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "bitmap.h"
#include "design.h"
#include "huge_pages.h"

namespace velmora {

// The pixel buffer's allocator: LargeBlockAllocator's (huge_pages.h: the
// hint, and a resize leaves the new bytes unset, for the buffer is always
// written whole), or, once, a view of a bitmap's pixels it was handed
// (PixelMemory::AnotherView), so that a buffer laid out as the bitmap costs
// no copy. A copy of the buffer is always a block of its own.
class PixelAllocator : public LargeBlockAllocator<std::uint8_t> {
 public:
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;
  template <class U>
  struct rebind {
    static_assert(std::is_same_v<U, std::uint8_t>, "a pixel buffer holds bytes");
    using other = PixelAllocator;
  };

  PixelAllocator() = default;
  explicit PixelAllocator(PixelMemory view) : handed_(std::make_shared<Handed>(std::move(view))) {}

  // The handed view when it is `n` bytes and not taken yet, else a fresh block.
  std::uint8_t* allocate(std::size_t n) {
    if (handed_ && !handed_->taken && handed_->view.size() == n) {
      handed_->taken = true;
      return handed_->view.data();
    }
    return LargeBlockAllocator::allocate(n);
  }
  void deallocate(std::uint8_t* data, std::size_t n) noexcept {
    if (handed_ && handed_->taken && data == std::as_const(handed_->view).data()) {
      handed_.reset();
      return;
    }
    LargeBlockAllocator::deallocate(data, n);
  }
  // True while the buffer's bytes are the handed view, whose pages become
  // its own one fault at a time as they are written.
  bool HoldsView() const { return handed_ && handed_->taken; }

  PixelAllocator select_on_container_copy_construction() const { return {}; }
  bool operator==(const PixelAllocator& other) const { return handed_ == other.handed_; }

 private:
  struct Handed {
    explicit Handed(PixelMemory v) : view(std::move(v)) {}
    PixelMemory view;
    bool taken = false;
  };
  std::shared_ptr<Handed> handed_;
};

using TMyByteArray = std::vector<std::uint8_t, PixelAllocator>;

// Raised by the pixel loops when a failed load left sizes without their pixels.
inline constexpr const char* kPictureIncomplete = "The picture is not fully loaded; please load it again";

struct ConverterState {
  std::int32_t picW = 0;
  std::int32_t picH = 0;
  TMyByteArray MyBytes;
  std::int32_t globalBPP = 0;
  std::unique_ptr<Bitmap> aBMP;  // the working 24-bit bitmap of the last load
  float ratio = 0.0f;
  float scale = 0.0f;
  std::int32_t widthMM = 0;
  std::int32_t heightMM = 0;
  std::int32_t Xoffset = 0;
  std::int32_t Yoffset = 0;
  std::int32_t minwhite = 0;
  std::int32_t maxblack = 0;
  std::int32_t startBlack = 0;
  std::int32_t endWhite = 0;
  std::array<std::int32_t, 256> tonals{};
  std::int32_t mx = 0;
  std::int32_t min = 0;
  std::int32_t max = 0;

  // True when MyBytes holds every pixel that picW x picH x globalBPP names. A
  // load that failed half-way can leave the sizes describing a picture whose
  // bytes never arrived; pixel loops must check this before reading.
  bool BufferMatchesSize() const;
};

// The state of a new window: every variable at its program-start value, then
// minwhite := 0, maxblack := 255, endWhite := 255, startBlack := 0 as the
// window's creation sets them. The one way to start a conversion.
ConverterState NewWindowState();

// The float32 factor of the levels stretch: 255 / (endWhite - startBlack).
// Throws Error for a zero divisor.
float LevelsRange(std::int32_t startBlack, std::int32_t endWhite);

// Maps tone value v through the black and white points:
// (0, 255): 128 -> 128, 255 -> 254;  (125, 131): 126 -> 42 (42.5 ties to even).
std::int32_t LevelsStretch(std::int32_t v, std::int32_t startBlack, std::int32_t endWhite, float range);

// LevelsStretch for every tone value 0..255 at once.
std::array<std::int32_t, 256> LevelsTable(std::int32_t startBlack, std::int32_t endWhite);

// The laser power "Create Gcode" writes for each tone value t under the
// state's levels points and power limits (and the engraving preview shows):
// 255 - (Round((maxblack - minwhite) x LevelsStretch(t) / 255) + minwhite).
// Under the start-up settings tone 0 -> 255, 128 -> 127, 255 -> 1. Throws
// Error as LevelsRange does.
std::array<std::int32_t, 256> LaserPowers(const ConverterState& state);

}  // namespace velmora
