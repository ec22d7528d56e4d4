// A device-independent bitmap held in memory, drawn on with the rules of the
// program's drawing surface:
//  - a line from A to B paints A and every pixel up to, but not including, B;
//  - a filled rectangle covers its left and top edges, not its right and bottom;
//  - a pixel set outside the bitmap is ignored.
// Colours are red + 256 * green + 65536 * blue; the gray of level v is v * 65793.
// Rows are stored top row first; each row is padded to a multiple of 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace velmora {

enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// The bytes of a bitmap: a block of its own on the heap, or memory it was
// handed together with the way to give it back (such as a mapping of the
// pages a decoder drew the picture on). A copy is always a block of its own.
class PixelMemory {
 public:
  using Release = void (*)(std::uint8_t* data, std::size_t size);

  PixelMemory() = default;
  // `size` bytes of `fill` on the heap, on huge pages where the system has
  // them. Throws std::bad_alloc.
  PixelMemory(std::size_t size, std::uint8_t fill);
  // Takes over the `size` bytes at `data`; `release` gives them back when
  // this memory is destroyed or replaced.
  PixelMemory(std::uint8_t* data, std::size_t size, Release release) noexcept
      : data_(data), size_(size), release_(release) {}
  PixelMemory(const PixelMemory& other);
  PixelMemory(PixelMemory&& other) noexcept { Swap(other); }
  PixelMemory& operator=(PixelMemory other) noexcept {
    Swap(other);
    return *this;
  }
  ~PixelMemory();

  // Writable bytes: from here on they may differ from where they came from,
  // so that no other view of them is given any more.
  std::uint8_t* data() {
    if (viewer_) {
      viewer_ = nullptr;
      origin_.reset();
    }
    return data_;
  }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The same bytes, wherever they are held.
  bool operator==(const PixelMemory& other) const;

  // Makes a second view of the `size` bytes `origin` stands for (such as a
  // second private mapping of the pages a decoder drew on), its own from its
  // first write; empty when none can be made.
  using Viewer = PixelMemory (*)(const void* origin, std::size_t size);
  // Memory taken over from `origin` gives other views of itself through
  // `viewer` until it is written; `origin` is kept as long as that lasts.
  void SetViewer(std::shared_ptr<const void> origin, Viewer viewer) noexcept {
    origin_ = std::move(origin);
    viewer_ = viewer;
  }
  // Another view of these bytes that costs no copy; empty when there is none
  // (a block of its own, or bytes written since they were taken over).
  PixelMemory AnotherView() const;

  // `size` bytes, not initialised, on huge pages where the system has them.
  // Throws std::bad_alloc.
  static PixelMemory Uninitialized(std::size_t size);

 private:
  void Swap(PixelMemory& other) noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  Release release_ = nullptr;
  std::shared_ptr<const void> origin_;
  Viewer viewer_ = nullptr;
};

using TColor = std::uint32_t;
inline constexpr TColor kBlack = 0x000000;
inline constexpr TColor kWhite = 0xFFFFFF;
inline constexpr TColor Gray(int level) { return static_cast<TColor>(level) * 65793u; }

class Bitmap {
 public:
  Bitmap() = default;
  // A white bitmap; pf24bit unless told otherwise. Throws std::bad_alloc.
  Bitmap(int width, int height, TPixelFormat format = TPixelFormat::pf24bit);
  // A pf24bit bitmap whose rows (top first, each padded to 4 bytes) are
  // `pixels`, taken over as they are; resizing moves them to a block of its
  // own. Throws std::length_error unless `pixels` are exactly the rows.
  static Bitmap Adopting(int width, int height, PixelMemory pixels);

  int Width() const { return width_; }
  int Height() const { return height_; }
  TPixelFormat PixelFormat() const { return format_; }
  // Bits that one pixel takes in storage (pfDevice and pfCustom are stored as 32).
  int BitsPerPixel() const;
  std::size_t Stride() const { return stride_; }

  // Resizing keeps old pixels in place, paints the new area white and crops
  // what lies beyond a smaller size. Negative sizes count as 0.
  void SetWidth(int width);
  void SetHeight(int height);
  void SetSize(int width, int height);
  // Changes the tag and the storage to another format; the picture is white
  // afterwards unless both formats are 24/32-bit, where pixels are converted.
  void SetPixelFormat(TPixelFormat format);

  std::uint8_t* ScanLine(int row) { return data_.data() + static_cast<std::size_t>(row) * stride_; }
  const std::uint8_t* ScanLine(int row) const { return data_.data() + static_cast<std::size_t>(row) * stride_; }
  // The pixel rows as held (padded rows, top first).
  const PixelMemory& Pixels() const { return data_; }

  // The drawing operations below work on pf24bit and pf32bit bitmaps.
  TColor Pixel(int x, int y) const;  // outside: white
  void SetPixel(int x, int y, TColor color);
  void FillRect(int left, int top, int right, int bottom, TColor color);
  void Line(int x0, int y0, int x1, int y1, TColor color);

  bool operator==(const Bitmap& other) const = default;

 private:
  static std::size_t StrideFor(int width, int bits);
  void Reshape(int width, int height);

  int width_ = 0;
  int height_ = 0;
  TPixelFormat format_ = TPixelFormat::pf24bit;
  std::size_t stride_ = 0;
  PixelMemory data_;
};

}  // namespace velmora
