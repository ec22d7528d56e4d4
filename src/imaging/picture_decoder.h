// The picture service: decodes a whole picture file by its content, reports the
// picture's size in pixels and renders it, scaled, into a rectangle.
//
// Types read (recognised by their first bytes, never by the file name):
//   JPEG, PNG, BMP, GIF (first frame), TIFF (first page), ICO (largest entry)
//     through Qt's image plugins; they keep their pixel size. A JPEG's EXIF
//     orientation and a TIFF's orientation tag turn and mirror the decoded
//     pixels upright, as photo viewers show them (a phone's portrait photo,
//     stored 4032 x 3024 with orientation 6, comes out 3024 x 4032), unless
//     PictureLimits::keep_orientation asks for the pixels as stored. An
//     uncompressed 24-bit BMP with the common 40-byte header, bottom row
//     first, is read here instead, its rows straight into the target of
//     RenderAtOwnSize.
//   WMF (placeable and plain) through libwmf's SVG device, EMF through
//     libemf2svg; both drawn with Qt SVG. A metafile's size is its physical
//     size in hundredths of a millimetre mapped at 96 pixels per inch, rounded:
//     a placeable WMF of 1440 units at 1440 units per inch -> 2540 -> 96 pixels.
//
// Drawing metafile text needs a QGuiApplication (fonts); raster types do not.
#pragma once

#include <QIODevice>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <cstdint>
#include <memory>
#include <string>

#include "numeric.h"
#include "picture_steps.h"

namespace velmora {

// A picture is refused before any large allocation when a side exceeds
// max_side or the pixel count exceeds max_pixels. The defaults let a
// 16384 x 16384 picture load (about 800 MB as a 24-bit bitmap).
struct PictureLimits {
  // A JPEG decoded reduced (reduce_to_at_least) counts its reduced pixels.
  std::int64_t max_pixels = std::int64_t{16384} * 16384;
  std::int32_t max_side = 1 << 20;
  // When > 0: a picture with a side over it cannot be used by the caller and
  // is refused with kImageTooBig, from the header where it tells the size
  // (velmora-cli's limit on the raster it engraves).
  std::int32_t max_usable_side = 0;
  // Metafiles are read into memory whole.
  std::int64_t max_metafile_bytes = std::int64_t{256} << 20;
  // True: a JPEG's or TIFF's orientation tag is ignored. The size limits
  // hold for the picture either way (a side is a side, turned or not);
  // fit_within and reduce_to_at_least are the sides of the picture as it
  // comes out, upright.
  bool keep_orientation = false;
  // For previews: when valid, a raster picture larger than this is decoded
  // scaled down to fit inside it, keeping its aspect (JPEG then decodes at a
  // fraction of the cost). Metafiles are unaffected.
  QSize fit_within;
  // For resampling to a smaller size (velmora-cli's --width and --height):
  // when valid and fit_within is not, a JPEG whose sides are both multiples
  // of 8 (4, 2) is decoded at 1/8 (1/4, 1/2) of its size by the JPEG
  // decoder's own reduction, which takes the mean of each block of pixels
  // from its frequency coefficients: the strongest of these reductions whose
  // sides are still at least this size (a side of 0 asks for nothing). Other
  // pictures are decoded at their own size.
  QSize reduce_to_at_least;
  // For the size step of a load whose steps start with it (velmora-cli's
  // --width and --height without a turn, mirror or negative): when Given()
  // and fit_within is not valid, the decoder process (DecodeInWorker) hands
  // back the picture already resampled to ResolvedSize(resample_to, upright
  // width, upright height) by SmoothScaledRgb32, the very pixels the size
  // step would make of the whole picture (resampling.h); at its own size
  // when that size is its own or is refused (RasterSizeError). DecodePicture
  // itself ignores it.
  RasterSize resample_to;
};

// A metafile whose shapes, summed by the area of their bounding boxes, would
// cover its page more than this many times is refused before drawing: drawing
// a full-page shape costs 15-25 ms on a 4000 x 4000 page. The box of an Arc,
// Chord, Pie, Ellipse, RoundRect or Rectangle counts widened by half its pen
// on every side, so that a thick pen round a tiny box costs what it paints.
// So is one whose lines, points and text (lines by length and pen width, the
// outlines of those box shapes by their length on the page and pen width,
// points by count, text by a fixed cost per character plus the area of its
// glyphs) with its shapes cost as much as filling the page, or a 4000 x 4000
// one if larger, that many times.
inline constexpr int kMetafileDrawingBudget = 64;

// A metafile of more records than this is refused before drawing:
// "The metafile's drawing is too costly: it has 300000 records; the limit is 250000".
inline constexpr int kMaxMetafileRecords = 250'000;

// An icon whose directory lists more entries than this is refused: "The icon
// has too many entries: 43000; the limit is 1024".
inline constexpr int kMaxIconEntries = 1024;

// A size refusal of DecodePicture: what() is its message, and the picture's
// size and the limit that refused it come as numbers.
class PictureTooBig : public Error {
 public:
  enum class Limit {
    kSide,        // PictureLimits::max_side
    kPixels,      // max_pixels (16-bit channels counting twice included)
    kUsableSide,  // max_usable_side: the message is kImageTooBig
  };
  PictureTooBig(const std::string& message, std::int64_t width, std::int64_t height, Limit limit)
      : Error(message), width_(width), height_(height), limit_(limit) {}
  std::int64_t Width() const { return width_; }
  std::int64_t Height() const { return height_; }
  Limit Which() const { return limit_; }

 private:
  std::int64_t width_;
  std::int64_t height_;
  Limit limit_;
};

class DecodedPicture {
 public:
  virtual ~DecodedPicture() = default;
  // Width and height in pixels, both >= 0 and within the limits it was decoded with.
  virtual QSize PixelSize() const = 0;
  // Draws the whole picture scaled into `target`. Transparent and unpainted
  // parts are left as they are (the caller fills the target white first).
  virtual void Render(QPainter& painter, const QRectF& target) const = 0;
  // Draws the whole picture at PixelSize() into `target`, a white
  // QImage::Format_BGR888 of exactly that size. Same result as Render.
  virtual void RenderAtOwnSize(QImage& target) const;
  // True when RenderAtOwnSize paints every pixel of a Format_BGR888 target
  // (an opaque raster picture): the target then need not be white first.
  virtual bool CoversOwnSize() const { return false; }
  // True when RenderRows can draw any band of rows on its own (opaque raster
  // pictures whose pixels are at hand: 32-bit decodes, the BMP read straight).
  virtual bool RendersRows() const { return false; }
  // Draws the rows top .. top + band.height() - 1 of the picture at its own
  // size into `band`, a Format_BGR888 image of the picture's width: the bytes
  // RenderAtOwnSize gives those rows, the padding left as it is. Only where
  // RendersRows(); throws as RenderAtOwnSize.
  virtual void RenderRows(int top, QImage& band) const;
  // The picture at its own size as Format_RGB32: the white Format_BGR888
  // image that RenderAtOwnSize draws, converted by QImage::convertToFormat,
  // or the same colours from the decoded pixels themselves. Throws
  // std::bad_alloc.
  virtual QImage UprightRgb32() const;
};

// Whether a file starting with `head` (its first 64 bytes) is a metafile,
// whose text needs fonts and so a QGuiApplication; raster types need neither.
bool IsMetafile(const QByteArray& head);

// Decodes the whole content of `file` (read from its current position).
// Throws Error with the decoder's description, trailing blanks and full stops
// removed: "The file is empty", "Unsupported image format" (no known picture
// type), Qt's reader text such as "Unable to read image data", "Unable to read
// metafile data", "Out of memory" (also when a reader's allocation failed),
// kIncomplete (a raster file that ends before its picture's data, before
// decoding or after: raster_extent.h), "The JPEG's encoding is too costly:
// ..." (kMaxJpegScans), "The metafile has no size" (a page of width or height
// 0), "The metafile's drawing is too costly: ..." (see
// kMetafileDrawingBudget, kMaxMetafileRecords), "The icon has too many
// entries: ..." (kMaxIconEntries), or a size refusal naming the limit that applied:
//   "Picture too big: 100000 x 100000 pixels; the limit is 1048576 pixels on a side"
//   "Picture too big: 20000 x 20000 pixels; the limit is 268435456 pixels in all"
//   "Picture too big: 12000 x 10000 pixels with 16-bit channels, which count
//    twice; the limit is 120000000 pixels in all" (a PNG of 16-bit colour
//    channels, decoded at 8 bytes a pixel)
//   kImageTooBig for a side over limits.max_usable_side.
// These throw PictureTooBig, with the size the file declares (or decodes to).
std::unique_ptr<DecodedPicture> DecodePicture(QIODevice& file, const PictureLimits& limits = {});

}  // namespace velmora
