/*
 * Holds bitmap bytes and draws on them. PixelMemory owns a byte block together with the function
 * that gives it back; copies get a fresh block from LargeBlockAllocator. A viewer and origin pair
 * lets memory hand out zero-copy second views until writable bytes are asked for. Bitmap keeps its
 * rows padded to 4 bytes, sized by StrideFor. Every size change goes through Reshape, which
 * allocates white storage and copies over what still fits. The drawing calls read and write three
 * bytes per pixel, blue first, at BitsPerPixel / 8 bytes per step.
 */
#include "bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "huge_pages.h"

namespace velmora {

namespace {
// Storage bits, not colour depth: pf15bit takes 16, and pfDevice and pfCustom take 32.
int BitsFor(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf4bit: return 4;
    case TPixelFormat::pf8bit: return 8;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit: return 16;
    case TPixelFormat::pf24bit: return 24;
    case TPixelFormat::pf32bit:
    case TPixelFormat::pfDevice:
    case TPixelFormat::pfCustom: return 32;
  }
  // Reached only for a value outside the listed enumerators.
  return 32;
}
}  // namespace

// Zero bytes give empty memory with no release function, so its destructor does nothing.
PixelMemory PixelMemory::Uninitialized(std::size_t size) {
  if (size == 0) return {};
  // Advised before it is touched, so that the kernel can back it with huge pages from the start.
  std::uint8_t* data = LargeBlockAllocator<std::uint8_t>().allocate(size);
  // The lambda captures nothing, so it converts to the plain Release function pointer.
  return PixelMemory(data, size, [](std::uint8_t* bytes, std::size_t length) {
    LargeBlockAllocator<std::uint8_t>().deallocate(bytes, length);
  });
}

PixelMemory::PixelMemory(std::size_t size, std::uint8_t fill) : PixelMemory(Uninitialized(size)) {
  if (size_ > 0) std::memset(data_, fill, size_);
}

// Only the bytes are copied; the viewer and origin are not, so a copy never gives AnotherView.
PixelMemory::PixelMemory(const PixelMemory& other) : PixelMemory(Uninitialized(other.size_)) {
  if (size_ > 0) std::memcpy(data_, other.data_, size_);
}

PixelMemory::~PixelMemory() {
  if (release_) release_(data_, size_);
}

// The move constructor swaps with a default object, leaving the source empty with no release
// function. Assignment takes its argument by value, so the old bytes are released when that
// parameter is destroyed.
void PixelMemory::Swap(PixelMemory& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(release_, other.release_);
  std::swap(origin_, other.origin_);
  std::swap(viewer_, other.viewer_);
}

// A view whose size differs from this one is dropped, and its own destructor releases it.
PixelMemory PixelMemory::AnotherView() const {
  if (!viewer_ || size_ == 0) return {};
  PixelMemory view = viewer_(origin_.get(), size_);
  if (view.size_ != size_) return {};
  return view;
}

// Compares contents, not addresses; two empty memories are equal.
bool PixelMemory::operator==(const PixelMemory& other) const {
  return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
}

Bitmap::Bitmap(int width, int height, TPixelFormat format) : format_(format) { Reshape(width, height); }

// The format stays the default pf24bit. For example, 5 x 2 pixels need a stride of 16 and exactly
// 32 bytes.
Bitmap Bitmap::Adopting(int width, int height, PixelMemory pixels) {
  Bitmap bitmap;
  bitmap.width_ = std::max(width, 0);
  bitmap.height_ = std::max(height, 0);
  bitmap.stride_ = StrideFor(bitmap.width_, bitmap.BitsPerPixel());
  if (pixels.size() != bitmap.stride_ * static_cast<std::size_t>(bitmap.height_))
    throw std::length_error("Bitmap::Adopting: the pixels are not as many as the rows hold");
  bitmap.data_ = std::move(pixels);
  return bitmap;
}

int Bitmap::BitsPerPixel() const { return BitsFor(format_); }

// Rounds the row's bits up to a multiple of 32 and turns them into bytes: 3 pixels at 24 bits is
// 72 bits, giving (72 + 31) / 32 = 3 words, or 12 bytes.
std::size_t Bitmap::StrideFor(int width, int bits) {
  return ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32) * 4;
}

void Bitmap::Reshape(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Nothing is done when the size is unchanged and storage is already there; a zero width needs
  // none.
  if (width == width_ && height == height_ && (width == 0 || !data_.empty())) return;
  const std::size_t stride = StrideFor(width, BitsPerPixel());
  const std::size_t length = stride * static_cast<std::size_t>(height);
  // 0xFF in every byte is white in the 24- and 32-bit layouts, so the new area needs no second
  // pass.
  PixelMemory data(length, 0xFF);
  // Whole-byte formats keep exactly the old pixels; sub-byte formats keep the
  // whole bytes of the old rows only.
  const std::size_t keep_bytes = static_cast<std::size_t>(std::min(width, width_)) * BitsPerPixel() / 8;
  // A pf1bit bitmap narrowed to 7 pixels keeps 7 * 1 / 8 = 0 bytes per row, so no rows are copied
  // and the result is all white.
  const int keep_rows = keep_bytes == 0 ? 0 : std::min(height, height_);
  for (int r = 0; r < keep_rows; ++r) {
    std::memcpy(data.data() + static_cast<std::size_t>(r) * stride,
                data_.data() + static_cast<std::size_t>(r) * stride_, keep_bytes);
  }
  data_ = std::move(data);
  stride_ = stride;
  width_ = width;
  height_ = height;
}

void Bitmap::SetWidth(int width) { Reshape(width, height_); }
void Bitmap::SetHeight(int height) { Reshape(width_, height); }
void Bitmap::SetSize(int width, int height) { Reshape(width, height); }

// `converted` starts white in the new format; only a pair of 24/32-bit formats copies the colours,
// through Pixel and SetPixel.
void Bitmap::SetPixelFormat(TPixelFormat format) {
  if (format == format_) return;
  const bool from_rgb = format_ == TPixelFormat::pf24bit || format_ == TPixelFormat::pf32bit;
  const bool to_rgb = format == TPixelFormat::pf24bit || format == TPixelFormat::pf32bit;
  Bitmap converted(width_, height_, format);
  if (from_rgb && to_rgb) {
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) converted.SetPixel(x, y, Pixel(x, y));
  }
  *this = std::move(converted);
}

TColor Bitmap::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return kWhite;
  const int bpp = BitsPerPixel() / 8;
  const std::uint8_t* p = ScanLine(y) + static_cast<std::size_t>(x) * bpp;
  // Bytes are stored blue, green, red, while TColor keeps red in the low byte: the bytes 0x10,
  // 0x20, 0x30 give 0x102030. In pf32bit the fourth byte is not read.
  return static_cast<TColor>(p[2]) | (static_cast<TColor>(p[1]) << 8) | (static_cast<TColor>(p[0]) << 16);
}

void Bitmap::SetPixel(int x, int y, TColor color) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  const int bpp = BitsPerPixel() / 8;
  std::uint8_t* p = ScanLine(y) + static_cast<std::size_t>(x) * bpp;
  p[0] = static_cast<std::uint8_t>(color >> 16);  // blue
  p[1] = static_cast<std::uint8_t>(color >> 8);   // green
  p[2] = static_cast<std::uint8_t>(color);        // red
}

// The edges are clamped to the bitmap, with right and bottom exclusive; when left >= right or top
// >= bottom, nothing is painted.
void Bitmap::FillRect(int left, int top, int right, int bottom, TColor color) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width_);
  bottom = std::min(bottom, height_);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) SetPixel(x, y, color);
}

void Bitmap::Line(int x0, int y0, int x1, int y1, TColor color) {
  // Bresenham in 64 bits, so that no pair of int coordinates overflows; the
  // end point is not painted.
  const std::int64_t dx = std::abs(std::int64_t{x1} - x0);
  const std::int64_t dy = -std::abs(std::int64_t{y1} - y0);
  const int sx = x0 < x1 ? 1 : -1;
  const int sy = y0 < y1 ? 1 : -1;
  std::int64_t err = dx + dy;
  std::int64_t x = x0;
  std::int64_t y = y0;
  // When both ends are the same point, nothing is painted. From (0,0) to (3,1) (dx 3, dy -1, err
  // 2), the loop paints (0,0), (1,0) and (2,1), then stops on (3,1).
  while (x != x1 || y != y1) {
    // x and y stay between the end points, so casting them back to int keeps their values.
    SetPixel(static_cast<int>(x), static_cast<int>(y), color);
    const std::int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

}  // namespace velmora
