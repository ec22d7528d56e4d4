#include "picture_decoder.h"

#include <emf2svg.h>
#include <emmintrin.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>
#include <locale.h>
#include <unistd.h>

#include <QByteArray>
#include <QFileDevice>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QTransform>
#include <QSvgRenderer>
#include <algorithm>
#include <bit>
#include <map>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "design.h"
#include "number_text.h"
#include "numeric.h"
#include "plain_bmp.h"
#include "raster_extent.h"

namespace velmora {

namespace {

constexpr const char* kEmptyFile = "The file is empty";
constexpr const char* kUnsupported = "Unsupported image format";
constexpr const char* kUnreadable = "Unable to read image data";
constexpr const char* kBadMetafile = "Unable to read metafile data";

enum class Kind { kUnknown, kJpeg, kPng, kBmp, kGif, kTiff, kIco, kWmf, kEmf };

std::uint16_t ReadU16(const QByteArray& b, qsizetype at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8));
}
std::int16_t ReadS16(const QByteArray& b, qsizetype at) { return static_cast<std::int16_t>(ReadU16(b, at)); }
std::uint32_t ReadU32(const QByteArray& b, qsizetype at) {
  return static_cast<std::uint32_t>(ReadU16(b, at)) | (static_cast<std::uint32_t>(ReadU16(b, at + 2)) << 16);
}
std::int32_t ReadS32(const QByteArray& b, qsizetype at) { return static_cast<std::int32_t>(ReadU32(b, at)); }
void Poke32(QByteArray& b, qsizetype at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

Kind Sniff(const QByteArray& head) {
  if (head.startsWith("\xFF\xD8\xFF")) return Kind::kJpeg;
  if (head.startsWith("\x89PNG\r\n\x1A\n")) return Kind::kPng;
  if (head.startsWith("GIF87a") || head.startsWith("GIF89a")) return Kind::kGif;
  if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)) ||
      head.startsWith(QByteArray("II+\0", 4)) || head.startsWith(QByteArray("MM\0+", 4)))
    return Kind::kTiff;
  if (head.startsWith(QByteArray("\0\0\1\0", 4))) return Kind::kIco;
  if (head.startsWith("BM")) return Kind::kBmp;
  if (head.startsWith("\xD7\xCD\xC6\x9A")) return Kind::kWmf;
  if (head.size() >= 6) {
    const std::uint16_t type = ReadU16(head, 0);
    const std::uint16_t header_words = ReadU16(head, 2);
    const std::uint16_t version = ReadU16(head, 4);
    if ((type == 1 || type == 2) && header_words == 9 && (version == 0x0100 || version == 0x0300)) return Kind::kWmf;
  }
  if (head.size() >= 44 && ReadU32(head, 0) == 1 && head.mid(40, 4) == " EMF") return Kind::kEmf;
  return Kind::kUnknown;
}

// A picture decoded at 1/reduction of its size counts that many pixels; one
// decoded with 16-bit channels (`wide`: 8 bytes a pixel where the others take
// 4) counts each pixel twice, at its decoded bytes.
void CheckSize(std::int64_t width, std::int64_t height, const PictureLimits& limits, int reduction = 1,
               bool wide = false) {
  using Limit = PictureTooBig::Limit;
  const std::string too_big =
      "Picture too big: " + IntegerText(width) + " x " + IntegerText(height) + " pixels; the limit is ";
  switch (SizeRefusalOf(width, height, limits.max_pixels, limits.max_side, limits.max_usable_side, reduction, wide)) {
    case SizeRefusal::kNone: return;
    case SizeRefusal::kUsableSide: throw PictureTooBig(kImageTooBig, width, height, Limit::kUsableSide);
    case SizeRefusal::kSide:
      throw PictureTooBig(too_big + IntegerText(limits.max_side) + " pixels on a side", width, height, Limit::kSide);
    case SizeRefusal::kPixels:
      throw PictureTooBig(too_big + IntegerText(limits.max_pixels) + " pixels in all", width, height, Limit::kPixels);
    case SizeRefusal::kWidePixels:
      throw PictureTooBig("Picture too big: " + IntegerText(width) + " x " + IntegerText(height) +
                              " pixels with 16-bit channels, which count twice; the limit is " +
                              IntegerText(limits.max_pixels) + " pixels in all",
                          width, height, Limit::kPixels);
  }
}

// Whether a PNG starting with `head` has 16-bit colour channels, which Qt
// decodes at 8 bytes a pixel (16-bit grey alone takes 2).
bool WidePng(const QByteArray& head) {
  if (head.size() < 26 || head.mid(12, 4) != "IHDR") return false;
  const int depth = static_cast<std::uint8_t>(head[24]);
  const int colour = static_cast<std::uint8_t>(head[25]);
  return depth == 16 && (colour == 2 || colour == 4 || colour == 6);
}

constexpr const char* kNoSize = "The metafile has no size";

// a * b / c rounded half away from zero, for a >= 0 and b, c > 0: the mapping
// between hundredths of a millimetre and pixels.
std::int64_t MulDiv(std::int64_t a, std::int64_t b, std::int64_t c) { return (a * b + c / 2) / c; }

// The size a BMP or GIF header declares, which Qt's readers do not report
// before decoding (a BMP over their own limit, a GIF's logical screen): 0 x 0
// when the header is too short to tell.
std::pair<std::int64_t, std::int64_t> DeclaredSize(Kind kind, const QByteArray& head) {
  if (kind == Kind::kGif && head.size() >= 10) return {ReadU16(head, 6), ReadU16(head, 8)};
  if (kind == Kind::kBmp && head.size() >= 26) {
    if (ReadU32(head, 14) == 12) return {ReadU16(head, 18), ReadU16(head, 20)};
    return {std::abs(std::int64_t{ReadS32(head, 18)}), std::abs(std::int64_t{ReadS32(head, 22)})};
  }
  return {0, 0};
}

// Qt's plugins allocate through QImageIOHandler::allocateImage, which refuses
// images above this limit. Our own size check comes first; this is the
// backstop for a reader that cannot tell the size before decoding.
// At 8 bytes per pixel (16-bit channels with alpha), 268435456 pixels -> 2049 MB.
void RaiseQtAllocationLimit(const PictureLimits& limits) {
  const auto megabytes = static_cast<int>(std::min<std::int64_t>(limits.max_pixels * 8 / (1 << 20) + 1, 1 << 30));
  if (QImageReader::allocationLimit() < megabytes) QImageReader::setAllocationLimit(megabytes);
}

// An orientation tag as Qt reads it: first the mirror (left-right) and the
// flip (top-bottom) of the stored pixels, then a quarter turn clockwise.
// EXIF 1..8 -> none, mirror, mirror + flip, flip, flip + turn, turn,
// mirror + turn, mirror + flip + turn.
using Orientation = QImageIOHandler::Transformations;

bool Turns(Orientation o) { return o.testFlag(QImageIOHandler::TransformationRotate90); }

// Where a stored picture of `size` lands once upright, in continuous
// coordinates: (x, y) -> mirrored (w - x, y), flipped (x, h - y), turned (h - y, x).
QTransform Upright(Orientation o, QSizeF size) {
  const bool mirror = o.testFlag(QImageIOHandler::TransformationMirror);
  const bool flip = o.testFlag(QImageIOHandler::TransformationFlip);
  QTransform t(mirror ? -1 : 1, 0, 0, flip ? -1 : 1, mirror ? size.width() : 0, flip ? size.height() : 0);
  if (Turns(o)) t *= QTransform(0, 1, -1, 0, size.height(), 0);
  return t;
}

class RasterPicture final : public DecodedPicture {
 public:
  RasterPicture(QImage image, Orientation orientation) : image_(std::move(image)), orientation_(orientation) {}
  QSize PixelSize() const override { return Turns(orientation_) ? image_.size().transposed() : image_.size(); }
  bool CoversOwnSize() const override { return image_.format() == QImage::Format_RGB32; }
  bool RendersRows() const override { return image_.format() == QImage::Format_RGB32; }
  // Opaque 32-bit pixels (what the JPEG reader and most PNGs give) are copied
  // straight into place: 0xAARRGGBB -> blue, green, red. Anything else goes
  // through QPainter, which also lays transparent pixels over the white.
  void RenderAtOwnSize(QImage& target) const override {
    if (image_.format() != QImage::Format_RGB32 || target.format() != QImage::Format_BGR888 ||
        target.size() != PixelSize()) {
      DecodedPicture::RenderAtOwnSize(target);
      return;
    }
    // The bitmap is far larger than the caches and only written here, so the
    // words bypass the cache (no read of the old line before each write).
    CopyRows(0, target, true);
  }
  void RenderRows(int top, QImage& band) const override {
    if (!RendersRows() || band.format() != QImage::Format_BGR888 || band.width() != PixelSize().width() || top < 0 ||
        top + band.height() > PixelSize().height()) {
      DecodedPicture::RenderRows(top, band);
      return;
    }
    // A band is reused and stays in the caches: plain writes.
    CopyRows(top, band, false);
  }
  QImage UprightRgb32() const override {
    if (image_.format() != QImage::Format_RGB32) return DecodedPicture::UprightRgb32();
    if (orientation_ == QImageIOHandler::TransformationNone) return image_;
    QImage upright(PixelSize(), QImage::Format_RGB32);
    if (upright.isNull()) throw std::bad_alloc();
    for (int y = 0; y < upright.height(); ++y) {
      auto* out = reinterpret_cast<QRgb*>(upright.scanLine(y));
      for (int x = 0; x < upright.width(); ++x) out[x] = StoredPixel(x, y);
    }
    return upright;
  }
  void Render(QPainter& painter, const QRectF& target) const override {
    if (orientation_ != QImageIOHandler::TransformationNone) {
      const QSizeF upright(PixelSize());
      painter.save();
      painter.setTransform(
          Upright(orientation_, QSizeF(image_.size())) *
              QTransform::fromScale(target.width() / upright.width(), target.height() / upright.height()) *
              QTransform::fromTranslate(target.x(), target.y()),
          true);
      if (target.size() != upright) painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(QPointF(0, 0), image_);
      painter.restore();
    } else if (target.size() == QSizeF(image_.size())) {
      painter.drawImage(target.topLeft(), image_);
    } else {
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(target, image_);
    }
  }

 private:
  // The upright rows top .. top + target.height() - 1 into `target`
  // (Format_BGR888, the picture's width), with streaming stores or plain ones.
  void CopyRows(int top, QImage& target, bool stream) const {
    static_assert(std::endian::native == std::endian::little);
    if (orientation_ != QImageIOHandler::TransformationNone) {
      for (int y = 0; y < target.height(); ++y) {
        uchar* out = target.scanLine(y);
        for (int x = 0; x < target.width(); ++x, out += 3) {
          const QRgb p = StoredPixel(x, top + y);
          out[0] = static_cast<uchar>(p);
          out[1] = static_cast<uchar>(p >> 8);
          out[2] = static_cast<uchar>(p >> 16);
        }
      }
      return;
    }
    const int width = image_.width();
    for (int y = 0; y < target.height(); ++y) {
      const auto* in = reinterpret_cast<const QRgb*>(image_.constScanLine(top + y));
      uchar* out = target.scanLine(y);
      int x = 0;
      // Four pixels as three little-endian words: B0 G0 R0 B1 | G1 R1 B2 G2 | R2 B3 G3 R3.
      const bool aligned = reinterpret_cast<std::uintptr_t>(out) % 4 == 0;
      for (; aligned && x + 4 <= width; x += 4, out += 12) {
        const std::uint32_t p0 = in[x], p1 = in[x + 1], p2 = in[x + 2], p3 = in[x + 3];
        const std::uint32_t words[3] = {(p0 & 0xFFFFFF) | (p1 << 24), ((p1 >> 8) & 0xFFFF) | (p2 << 16),
                                        ((p2 >> 16) & 0xFF) | (p3 << 8)};
        if (stream) {
          auto* to = reinterpret_cast<int*>(out);
          for (int i = 0; i < 3; ++i) _mm_stream_si32(to + i, static_cast<int>(words[i]));
        } else {
          std::memcpy(out, words, sizeof words);
        }
      }
      for (; x < width; ++x, out += 3) {
        const QRgb p = in[x];
        out[0] = static_cast<uchar>(p);
        out[1] = static_cast<uchar>(p >> 8);
        out[2] = static_cast<uchar>(p >> 16);
      }
    }
    if (stream) _mm_sfence();
  }

  // The stored pixel seen at (x, y) upright: unturned it is (x, y), turned
  // (y, h - 1 - x); then mirrored w - 1 - x, flipped h - 1 - y.
  QRgb StoredPixel(int x, int y) const {
    const bool turn = Turns(orientation_);
    int sx = turn ? y : x;
    int sy = turn ? image_.height() - 1 - x : y;
    if (orientation_.testFlag(QImageIOHandler::TransformationMirror)) sx = image_.width() - 1 - sx;
    if (orientation_.testFlag(QImageIOHandler::TransformationFlip)) sy = image_.height() - 1 - sy;
    return reinterpret_cast<const QRgb*>(image_.constScanLine(sy))[sx];
  }

  QImage image_;
  Orientation orientation_;
};

// Among the entries of an icon, the one with the most pixels, then the most
// bits per pixel as its directory entry gives them; -1 for none.
int LargestIconEntry(QImageReader& reader, QIODevice& file, std::int64_t origin) {
  // Each entry is looked at once; a directory of more than kMaxIconEntries is
  // refused from its count, before any.
  const QByteArray header = file.peek(6);
  if (header.size() == 6 && ReadU16(header, 4) > kMaxIconEntries)
    throw Error("The icon has too many entries: " + IntegerText(ReadU16(header, 4)) + "; the limit is " +
                IntegerText(kMaxIconEntries));
  const int count = std::min(reader.imageCount(), kMaxIconEntries);
  const QByteArray directory = file.peek(6 + 16 * static_cast<qint64>(std::max(count, 0)));
  int best = -1;
  std::int64_t best_area = -1;
  int best_bits = -1;
  for (int i = 0; i < count; ++i) {
    if (!reader.jumpToImage(i)) break;
    const QSize size = IcoPngEntrySize(file, origin, i).value_or(reader.size());
    const std::int64_t area = size.isValid() ? std::int64_t{size.width()} * size.height() : 0;
    const qsizetype entry = 6 + 16 * static_cast<qsizetype>(i);
    const int bits = directory.size() >= entry + 8 ? ReadU16(directory, entry + 6) : 0;
    if (area > best_area || (area == best_area && bits > best_bits)) {
      best = i;
      best_area = area;
      best_bits = bits;
    }
  }
  return best;
}

// A plain BMP (plain_bmp.h: uncompressed 24-bit, the common 40-byte header,
// bottom row first): its rows, blue, green, red, are the rows of a
// Format_BGR888 image in the opposite order, and are read from the file
// straight into the target
// (where Qt's reader would make a 32-bit image to be converted back). Reads
// `file`, which must outlive it, when rendered.
class BmpRowsPicture final : public DecodedPicture {
 public:
  BmpRowsPicture(QIODevice& file, std::int64_t rows_at, QSize size) : file_(file), rows_at_(rows_at), size_(size) {}
  QSize PixelSize() const override { return size_; }
  bool CoversOwnSize() const override { return true; }
  bool RendersRows() const override { return true; }
  void RenderAtOwnSize(QImage& target) const override {
    if (target.format() != QImage::Format_BGR888 || target.size() != size_) {
      DecodedPicture::RenderAtOwnSize(target);
      return;
    }
    ReadRows(0, target);
  }
  void RenderRows(int top, QImage& band) const override {
    if (band.format() != QImage::Format_BGR888 || band.width() != size_.width() || top < 0 ||
        top + band.height() > size_.height()) {
      DecodedPicture::RenderRows(top, band);
      return;
    }
    ReadRows(top, band);
  }
  void Render(QPainter& painter, const QRectF& target) const override {
    QImage image(size_, QImage::Format_BGR888);
    if (image.isNull()) throw std::bad_alloc();
    ReadRows(0, image);
    if (target.size() != QSizeF(size_)) painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
  }

  // The picture when `head` (the file's first bytes) starts such a BMP whose
  // rows begin after its header; none otherwise (other BMPs are Qt's).
  static std::unique_ptr<DecodedPicture> Of(QIODevice& file, std::int64_t origin, const QByteArray& head) {
    if (file.isSequential()) return nullptr;
    const std::optional<PlainBmp> bmp =
        PlainBmpOf(reinterpret_cast<const unsigned char*>(head.constData()), static_cast<std::size_t>(head.size()));
    if (!bmp) return nullptr;
    return std::make_unique<BmpRowsPicture>(file, origin + bmp->rows_at, QSize(bmp->width, bmp->height));
  }

 private:
  // The picture's rows top .. top + target.height() - 1 from the file, where
  // they are stored bottom first, each padded to 4 bytes, into the target's
  // rows; the target's own padding is left as it is.
  void ReadRows(int top, QImage& target) const {
    const auto width_bytes = static_cast<std::int64_t>(size_.width()) * 3;
    const std::int64_t file_stride = (width_bytes + 3) / 4 * 4;
    auto* device = qobject_cast<QFileDevice*>(&file_);
    const int fd = device ? device->handle() : -1;
    for (int y = target.height() - 1; y >= 0; --y) {
      const std::int64_t row = size_.height() - 1 - (top + y);
      char* out = reinterpret_cast<char*>(target.scanLine(y));
      const std::int64_t at = rows_at_ + row * file_stride;
      std::int64_t done = 0;
      if (fd >= 0) {
        // Straight from the descriptor, past the device's buffer.
        while (done < width_bytes) {
          const ssize_t n =
              ::pread(fd, out + done, static_cast<std::size_t>(width_bytes - done), static_cast<off_t>(at + done));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          done += n;
        }
      } else if (file_.seek(at)) {
        done = file_.read(out, width_bytes);
      }
      if (done != width_bytes) throw Error(kIncomplete);
    }
  }

  QIODevice& file_;
  std::int64_t rows_at_;
  QSize size_;
};

std::unique_ptr<DecodedPicture> DecodeRaster(QIODevice& file, Kind kind, const PictureLimits& limits) {
  RaiseQtAllocationLimit(limits);
  const char* format = kind == Kind::kJpeg   ? "jpeg"
                       : kind == Kind::kPng  ? "png"
                       : kind == Kind::kBmp  ? "bmp"
                       : kind == Kind::kGif  ? "gif"
                       : kind == Kind::kTiff ? "tiff"
                                             : "ico";
  const QByteArray head = file.peek(64);
  const auto [declared_width, declared_height] = DeclaredSize(kind, head);
  CheckSize(declared_width, declared_height, limits);
  const std::int64_t origin = file.pos();
  QImageReader reader(&file, format);
  reader.setDecideFormatFromContent(false);
  reader.setAutoTransform(false);
  int entry = 0;
  if (kind == Kind::kIco) {
    entry = LargestIconEntry(reader, file, origin);
    if (entry < 0 || !reader.jumpToImage(entry)) throw Error(kUnreadable);
  }
  // GIF frames are read in order only: read() without a jump gives frame 0.
  // An icon's directory may understate the size of a PNG it holds.
  const QSize declared =
      kind == Kind::kIco ? IcoPngEntrySize(file, origin, entry).value_or(reader.size()) : reader.size();
  // The orientation tag, from the header; the sizes asked for upright are
  // asked of the stored pixels.
  const Orientation orientation = (kind == Kind::kJpeg || kind == Kind::kTiff) && !limits.keep_orientation
                                      ? reader.transformation()
                                      : Orientation(QImageIOHandler::TransformationNone);
  const QSize fit_within = Turns(orientation) ? limits.fit_within.transposed() : limits.fit_within;
  // Asked for exactly 1/k of a side that k divides, Qt's JPEG reader has
  // libjpeg decode at scale 1/k and scales nothing itself.
  int reduction = 1;
  if (kind == Kind::kJpeg && declared.isValid() && !fit_within.isValid() && limits.reduce_to_at_least.isValid()) {
    const QSize least = Turns(orientation) ? limits.reduce_to_at_least.transposed() : limits.reduce_to_at_least;
    for (const int k : {8, 4, 2}) {
      if (declared.width() % k == 0 && declared.height() % k == 0 && declared.width() / k >= least.width() &&
          declared.height() / k >= least.height()) {
        reduction = k;
        break;
      }
    }
  }
  // Refusals name the size the picture has upright, as the user sees it.
  const QSize upright = Turns(orientation) ? declared.transposed() : declared;
  if (declared.isValid())
    CheckSize(upright.width(), upright.height(), limits, reduction, kind == Kind::kPng && WidePng(head));
  // The readers fill in what a cut file lacks: the file must hold what its
  // structure says, before decoding and (a file cut meanwhile) after.
  const std::int64_t needed = RasterDataEnd(format, file, origin, entry);
  if (needed >= 0 && file.size() - origin < needed) throw Error(kIncomplete);
  const bool fits =
      !fit_within.isValid() || (declared.width() <= fit_within.width() && declared.height() <= fit_within.height());
  if (kind == Kind::kBmp && fits && needed >= 0) {
    // Its size was checked as declared, and the file holds its rows.
    if (auto rows = BmpRowsPicture::Of(file, origin, head)) return rows;
  }
  if (declared.isValid() && !fits) {
    reader.setScaledSize(declared.scaled(fit_within, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  } else if (reduction > 1) {
    reader.setScaledSize(declared / reduction);
  }
  QImage image;
  errno = 0;
  if (!reader.read(&image)) {
    // The readers say "Unable to read image data" when an allocation fails,
    // as for damaged data; the C library's allocation failures leave ENOMEM.
    if (errno == ENOMEM) throw Error(kOutOfMemory);
    // Qt's own text, such as "Unable to read image data"; its "Unknown error" says less than ours.
    const QString text = reader.errorString();
    if (reader.error() == QImageReader::UnknownError || text.isEmpty()) throw Error(kUnreadable);
    throw Error(TrimDescription(text.toStdString()));
  }
  if (needed >= 0 && file.size() - origin < needed) throw Error(kIncomplete);
  const QSize decoded = Turns(orientation) ? image.size().transposed() : image.size();
  CheckSize(decoded.width(), decoded.height(), limits);
  return std::make_unique<RasterPicture>(std::move(image), orientation);
}

QByteArray ReadWhole(QIODevice& file, const PictureLimits& limits) {
  if (!file.isSequential() && file.size() - file.pos() > limits.max_metafile_bytes)
    throw Error("Metafile too big: more than " + IntegerText(limits.max_metafile_bytes) + " bytes");
  QByteArray data;
  try {
    data = file.read(limits.max_metafile_bytes + 1);
  } catch (const std::bad_alloc&) {
    throw Error(kOutOfMemory);
  }
  if (data.size() > limits.max_metafile_bytes)
    throw Error("Metafile too big: more than " + IntegerText(limits.max_metafile_bytes) + " bytes");
  return data;
}

class SvgPicture final : public DecodedPicture {
 public:
  // An empty `svg` draws nothing.
  SvgPicture(QSize size, const QByteArray& svg, std::optional<QRectF> view_box) : size_(size) {
    if (svg.isEmpty()) return;
    renderer_ = std::make_unique<QSvgRenderer>(svg);
    if (!renderer_->isValid()) throw Error(kBadMetafile);
    if (view_box) renderer_->setViewBox(*view_box);
  }
  QSize PixelSize() const override { return size_; }
  void Render(QPainter& painter, const QRectF& target) const override {
    if (renderer_ && !target.isEmpty()) renderer_->render(&painter, target);
  }

 private:
  QSize size_;
  std::unique_ptr<QSvgRenderer> renderer_;
};

// ---- WMF ----

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr int kPlaceableBytes = 22;
constexpr int kWmfHeaderBytes = 18;

// What drawing lines, points and text costs beyond the shapes' areas, in
// logical units: drawing a pixel of line costs about as much as filling
// kLineCost pixels (antialiased, whatever its width), a point of a polyline
// kPointCost, a pixel of glyph kGlyphCost; a pen wider than that adds its
// area. Measured against full-page fills, 15-25 ms on a 4000 x 4000 page.
// Each character costs kCharacterCost besides its glyph's area, whatever its
// size (a font of height 0 still draws: 200 texts of 2000 characters took 20 s).
constexpr double kLineCost = 2000;
constexpr double kPointCost = 16000;
constexpr double kGlyphCost = 40;
constexpr double kCharacterCost = 40000;
// The page the budget is counted against at least: the largest picture
// "Create Gcode" takes, kMaxPictureSide on a side.
constexpr double kLargestPagePixels = static_cast<double>(kMaxPictureSide) * kMaxPictureSide;

// The outline of a box shape (Arc, Chord, Pie, Ellipse, RoundRect,
// Rectangle): its box and the width of the pen that strokes it.
struct Outline {
  QRectF box;
  double pen_width = 0;
};

struct StrokeCost {
  double length_x = 0;  // lines' lengths along x and y
  double length_y = 0;
  double pen_area = 0;    // length x pen width, and a pen's width squared per line drawn
  double glyph_area = 0;  // characters x font height squared
  std::int64_t points = 0;
  std::int64_t characters = 0;
  std::vector<Outline> outlines;  // counted once the page is known

  void Line(double dx, double dy, double pen_width) {
    length_x += std::abs(dx);
    length_y += std::abs(dy);
    pen_area += (std::abs(dx) + std::abs(dy)) * pen_width;
  }
  // The cost in pixels of fill, with sx, sy pixels per logical unit.
  double Pixels(double sx, double sy) const {
    return (length_x * sx + length_y * sy) * kLineCost + (pen_area + glyph_area * kGlyphCost) * sx * sy +
           static_cast<double>(points) * kPointCost + static_cast<double>(characters) * kCharacterCost;
  }
};

// A box shape stroked with a pen `pen_width` wide: its outline is counted by
// its length and the pen's width, and the shape covers its box widened by
// half the pen on every side (a thick pen round a tiny box paints a large one).
void AddBoxShape(std::vector<QRectF>& shapes, StrokeCost& strokes, QRectF box, double pen_width) {
  strokes.outlines.push_back({box, pen_width});
  const double half = pen_width / 2;
  shapes.push_back(box.adjusted(-half, -half, half, half));
}

// Where the drawing sits, read from the records that set it up: the first
// SetMapMode, SetWindowOrg and SetWindowExt of the file.
struct WmfSetup {
  int map_mode = 1;  // MM_TEXT
  int org_x = 0;
  int org_y = 0;
  std::optional<std::pair<int, int>> extent;
  std::uint32_t largest_record = 3;  // in 16-bit words, over the records that fit the file
  std::int64_t records = 0;
  std::vector<QRectF> shapes;  // bounding boxes of the filled and stroked shapes, logical units
  StrokeCost strokes;
};

// The bounding box of `count` points (x, y pairs of 16-bit words) from `at`.
QRectF PointsBox(const QByteArray& data, qsizetype at, qsizetype count) {
  if (count <= 0) return {};
  int left = ReadS16(data, at), right = left, top = ReadS16(data, at + 2), bottom = top;
  for (qsizetype i = 1; i < count; ++i) {
    const int x = ReadS16(data, at + 4 * i);
    const int y = ReadS16(data, at + 4 * i + 2);
    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
  }
  return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// The box of a shape record, or an empty box for other records. `params` is
// where its 16-bit parameters start, `words` the parameter count.
QRectF WmfShapeBox(const QByteArray& data, std::uint16_t function, qsizetype params, qsizetype words) {
  // Boxes are stored bottom, right, top, left after `skip` other words.
  const auto box = [&](qsizetype skip) {
    if (words < skip + 4) return QRectF();
    const qsizetype at = params + 2 * skip;
    return QRectF(QPointF(ReadS16(data, at + 6), ReadS16(data, at + 4)),
                  QPointF(ReadS16(data, at + 2), ReadS16(data, at)))
        .normalized();
  };
  switch (function) {
    case 0x0418:  // Ellipse
    case 0x041B:  // Rectangle
      return box(0);
    case 0x061C:  // RoundRect: corner height and width first
      return box(2);
    case 0x0817:  // Arc, Pie, Chord: end and start points first
    case 0x081A:
    case 0x0830: return box(4);
    case 0x0324:  // Polygon, Polyline: count, points
    case 0x0325: {
      const qsizetype count = words >= 1 ? ReadU16(data, params) : 0;
      return 1 + 2 * count <= words ? PointsBox(data, params + 2, count) : QRectF();
    }
    case 0x0538: {  // PolyPolygon: polygon count, point counts, points
      const qsizetype polygons = words >= 1 ? ReadU16(data, params) : 0;
      if (1 + polygons > words) return {};
      qsizetype points = 0;
      for (qsizetype i = 0; i < polygons; ++i) points += ReadU16(data, params + 2 + 2 * i);
      return 1 + polygons + 2 * points <= words ? PointsBox(data, params + 2 + 2 * polygons, points) : QRectF();
    }
    default: return {};
  }
}

// Refuses a drawing whose shapes, each clipped to the page, cover it more
// than kMetafileDrawingBudget times, or whose shapes, lines, points and text
// together cost more than filling the page (at least 4000 x 4000 pixels) that
// many times. `pixels` is the page's size in pixels.
void CheckDrawingBudget(const std::vector<QRectF>& shapes, StrokeCost strokes, const QRectF& page, QSize pixels,
                        std::int64_t records) {
  if (records > kMaxMetafileRecords)
    throw Error("The metafile's drawing is too costly: it has " + IntegerText(records) + " records; the limit is " +
                IntegerText(kMaxMetafileRecords));
  const double page_area = page.width() * page.height();
  if (!(page_area > 0)) return;
  // The outlines of box shapes, as far as they lie on the page, by their
  // length and pen width (drawn as paths, they cost as their area).
  for (const Outline& outline : strokes.outlines) {
    const QRectF on_page = outline.box.intersected(page);
    strokes.pen_area += 2 * (on_page.width() + on_page.height()) * outline.pen_width;
  }
  double covered = 0;
  for (const QRectF& shape : shapes) {
    const QRectF on_page = shape.intersected(page);
    covered += on_page.width() * on_page.height() / page_area;
  }
  const auto times = [](double v) { return IntegerText(static_cast<std::int64_t>(std::llround(std::min(v, 1e18)))); };
  if (covered > kMetafileDrawingBudget)
    throw Error("The metafile's drawing is too costly: its shapes cover the page " + times(covered) +
                " times; the limit is " + IntegerText(kMetafileDrawingBudget));
  const double pixel_area = static_cast<double>(pixels.width()) * pixels.height();
  const double reference = std::max(pixel_area, kLargestPagePixels);
  const double total = covered * pixel_area / reference +
                       strokes.Pixels(pixels.width() / page.width(), pixels.height() / page.height()) / reference;
  if (total > kMetafileDrawingBudget)
    throw Error(
        "The metafile's drawing is too costly: its lines, points, text and shapes cost as much as filling the "
        "page " +
        times(total) + " times; the limit is " + IntegerText(kMetafileDrawingBudget));
}

// The part of the budget that needs no page: the records, and what the
// characters and points cost alone, against a page of `max_pixels` (or
// 4000 x 4000 if larger).
void CheckDrawingBudget(std::nullptr_t, std::int64_t characters, std::int64_t points, std::int64_t max_pixels,
                        std::int64_t records) {
  if (records > kMaxMetafileRecords)
    throw Error("The metafile's drawing is too costly: it has " + IntegerText(records) + " records; the limit is " +
                IntegerText(kMaxMetafileRecords));
  const double reference = std::max(static_cast<double>(max_pixels), kLargestPagePixels);
  const double total =
      (static_cast<double>(characters) * kCharacterCost + static_cast<double>(points) * kPointCost) / reference;
  if (total > kMetafileDrawingBudget)
    throw Error(
        "The metafile's drawing is too costly: its lines, points, text and shapes cost as much as filling the "
        "page " +
        IntegerText(static_cast<std::int64_t>(std::llround(std::min(total, 1e18)))) + " times; the limit is " +
        IntegerText(kMetafileDrawingBudget));
}

WmfSetup ReadWmfSetup(const QByteArray& data, qsizetype records) {
  WmfSetup setup;
  bool mode_seen = false;
  bool org_seen = false;
  // The object table (each new object takes the lowest free slot): a pen's
  // width or a font's height, 0 for other objects.
  struct Object {
    bool pen = false;
    bool font = false;
    double size = 0;
  };
  std::vector<std::optional<Object>> objects;
  const auto create = [&objects](Object o) {
    auto slot = std::find(objects.begin(), objects.end(), std::nullopt);
    if (slot == objects.end())
      objects.push_back(o);
    else
      *slot = o;
  };
  double pen_width = 0;
  double font_height = 0;
  double x = 0;
  double y = 0;
  for (qsizetype at = records; at + 6 <= data.size();) {
    const std::uint32_t words = ReadU32(data, at);
    const std::uint16_t function = ReadU16(data, at + 4);
    if (function == 0 || words < 3 || words > static_cast<std::uint32_t>((data.size() - at) / 2)) break;
    setup.largest_record = std::max(setup.largest_record, words);
    const qsizetype params = at + 6;
    const bool has2 = words >= 5;
    if (function == 0x0103 && words >= 4 && !mode_seen) {
      setup.map_mode = ReadU16(data, params);
      mode_seen = true;
    } else if (function == 0x020B && has2 && !org_seen) {  // SetWindowOrg: y, x
      setup.org_y = ReadS16(data, params);
      setup.org_x = ReadS16(data, params + 2);
      org_seen = true;
    } else if (function == 0x020C && has2 && !setup.extent) {  // SetWindowExt: y, x
      setup.extent = std::pair<int, int>(ReadS16(data, params + 2), ReadS16(data, params));
    } else if (QRectF box = WmfShapeBox(data, function, params, static_cast<qsizetype>(words) - 3); !box.isNull()) {
      // A line or a point still costs a stroke.
      box = box.adjusted(0, 0, box.width() > 0 ? 0 : 1, box.height() > 0 ? 0 : 1);
      const bool boxed = function == 0x0418 || function == 0x041B || function == 0x061C || function == 0x0817 ||
                         function == 0x081A || function == 0x0830;
      if (boxed)
        AddBoxShape(setup.shapes, setup.strokes, box, pen_width);
      else
        setup.shapes.push_back(box);
    }
    // Lines, points and text, with the pen and font selected.
    const qsizetype count = words >= 4 ? ReadU16(data, params) : 0;
    if (function == 0x02FA && words >= 5) {  // CreatePenIndirect: style, width
      create({true, false, std::abs(static_cast<double>(ReadS16(data, params + 2)))});
    } else if (function == 0x02FB && words >= 4) {  // CreateFontIndirect: height
      create({false, true, std::abs(static_cast<double>(ReadS16(data, params)))});
    } else if (function == 0x02FC || function == 0x00F7 || function == 0x01F9 || function == 0x0142 ||
               function == 0x06FF) {  // brushes, palettes, regions
      create({});
    } else if (function == 0x01F0 && words >= 4) {  // DeleteObject
      if (ReadU16(data, params) < objects.size()) objects[ReadU16(data, params)].reset();
    } else if (function == 0x012D && words >= 4) {  // SelectObject
      const std::uint16_t index = ReadU16(data, params);
      if (index < objects.size() && objects[index]) {
        if (objects[index]->pen) pen_width = objects[index]->size;
        if (objects[index]->font) font_height = objects[index]->size;
      }
    } else if (function == 0x0214 && words >= 5) {  // MoveTo: y, x
      y = ReadS16(data, params), x = ReadS16(data, params + 2);
    } else if (function == 0x0213 && words >= 5) {  // LineTo: y, x
      const double to_y = ReadS16(data, params), to_x = ReadS16(data, params + 2);
      setup.strokes.Line(to_x - x, to_y - y, pen_width);
      setup.strokes.pen_area += pen_width * pen_width;
      x = to_x, y = to_y;
    } else if ((function == 0x0325 || function == 0x0324) && 1 + 2 * count <= words - 3) {  // Polyline, Polygon
      for (qsizetype i = 1; i < count; ++i) {
        const qsizetype at_point = params + 2 + 4 * i;
        setup.strokes.Line(ReadS16(data, at_point) - ReadS16(data, at_point - 4),
                           ReadS16(data, at_point + 2) - ReadS16(data, at_point - 2), pen_width);
      }
      setup.strokes.points += count;
      setup.strokes.pen_area += pen_width * pen_width;
    } else if (function == 0x0538 && words >= 4) {  // PolyPolygon: its points
      setup.strokes.points += (static_cast<qsizetype>(words) - 4 - count) / 2;
    } else if ((function == 0x0521 && words >= 4) || (function == 0x0A32 && words >= 6)) {  // TextOut, ExtTextOut
      const qsizetype characters = function == 0x0521 ? count : ReadU16(data, params + 4);
      setup.strokes.glyph_area += static_cast<double>(characters) * font_height * font_height;
      setup.strokes.characters += characters;
    }
    ++setup.records;
    at += static_cast<qsizetype>(words) * 2;
  }
  return setup;
}

// libwmf's device units per logical unit: metric mapping modes give points
// (1/72 inch), the anisotropic and isotropic modes map the window extent to
// 1024 units on each axis, MM_TEXT keeps logical units (a placeable file's
// units are 1/inch of an inch, which libwmf gives in points too).
struct WmfScale {
  double x = 1;
  double y = 1;
};

std::optional<WmfScale> WmfDeviceScale(const WmfSetup& setup, std::optional<int> inch) {
  switch (setup.map_mode) {
    case 2: return WmfScale{72.0 / 254, 72.0 / 254};    // MM_LOMETRIC
    case 3: return WmfScale{72.0 / 2540, 72.0 / 2540};  // MM_HIMETRIC
    case 4: return WmfScale{0.72, 0.72};                // MM_LOENGLISH
    case 5: return WmfScale{0.072, 0.072};              // MM_HIENGLISH
    case 6: return WmfScale{0.05, 0.05};                // MM_TWIPS
    case 7:
    case 8:
      if (setup.extent && setup.extent->first != 0 && setup.extent->second != 0)
        return WmfScale{1024.0 / setup.extent->first, 1024.0 / setup.extent->second};
      return std::nullopt;
    default:
      if (inch) return WmfScale{72.0 / *inch, 72.0 / *inch};
      return WmfScale{};
  }
}

// libwmf and libemf2svg print the coordinates of their SVG with the C
// library's printf family, which takes the decimal point from the locale; the
// application object sets that from the user's environment, and the SVG
// renderer would then read "12,5" as two numbers. Within this scope the
// calling thread formats and parses numbers in the "C" locale.
class CNumbersScope {
 public:
  CNumbersScope() {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    if (c_locale == locale_t{}) throw Error(kOutOfMemory);
    previous_ = uselocale(c_locale);
  }
  ~CNumbersScope() { uselocale(previous_); }
  CNumbersScope(const CNumbersScope&) = delete;
  CNumbersScope& operator=(const CNumbersScope&) = delete;

 private:
  locale_t previous_;
};

struct WmfApi {
  wmfAPI* api = nullptr;
  ~WmfApi() {
    if (api) wmf_api_destroy(api);
  }
};

void ThrowWmf(wmf_error_t error) {
  if (error == wmf_E_InsMem) throw Error(kOutOfMemory);
  throw Error(kBadMetafile);
}

std::unique_ptr<DecodedPicture> DecodeWmf(QIODevice& file, const PictureLimits& limits) {
  const CNumbersScope c_numbers;
  QByteArray data = ReadWhole(file, limits);
  qsizetype header = 0;
  std::optional<int> inch;
  QRectF logical_page;
  if (data.size() >= kPlaceableBytes && ReadU32(data, 0) == kPlaceableKey) {
    header = kPlaceableBytes;
    inch = ReadU16(data, 14) == 0 ? 1440 : ReadU16(data, 14);
    logical_page = QRectF(QPointF(ReadS16(data, 6), ReadS16(data, 8)), QPointF(ReadS16(data, 10), ReadS16(data, 12)));
  }
  if (data.size() < header + kWmfHeaderBytes) throw Error(kBadMetafile);
  const WmfSetup setup = ReadWmfSetup(data, header + kWmfHeaderBytes);
  // libwmf allocates its record buffer from the header's largest-record field
  // (in 16-bit words) before reading any record, and gives up on a record
  // longer than that. No record can be longer than the file, so a larger claim
  // is cut down to that; a smaller one is raised to the longest record found.
  const std::uint32_t words_in_file = static_cast<std::uint32_t>((data.size() - header - kWmfHeaderBytes) / 2);
  const std::uint32_t claimed = ReadU32(data, header + 12);
  if (claimed > words_in_file)
    Poke32(data, header + 12, words_in_file);
  else if (claimed < setup.largest_record)
    Poke32(data, header + 12, setup.largest_record);

  WmfApi wmf;
  wmfAPI_Options options{};
  options.function = wmf_svg_function;
  const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  if (wmf_error_t e = wmf_api_create(&wmf.api, flags, &options); e != wmf_E_None) {
    // wmf_api_create cleans up after itself on failure.
    wmf.api = nullptr;
    ThrowWmf(e);
  }
  if (wmf_error_t e = wmf_mem_open(wmf.api, reinterpret_cast<unsigned char*>(data.data()), data.size());
      e != wmf_E_None)
    ThrowWmf(e);
  // The page in libwmf's device units, and its size in pixels.
  const std::optional<WmfScale> scale = WmfDeviceScale(setup, inch);
  const bool windowed = (setup.map_mode == 7 || setup.map_mode == 8) && scale;
  // libwmf's scan measures every text with its fonts, slowly for a costly
  // drawing: where the page is known without it, the budget comes first.
  wmfD_Rect drawn{};
  const auto scan = [&] {
    if (wmf_error_t e = wmf_scan(wmf.api, 0, &drawn); e != wmf_E_None) ThrowWmf(e);
  };
  const bool page_known = (inch || windowed) && scale;
  if (!page_known) {
    // Costs that need no page, against the largest page the limits allow.
    CheckDrawingBudget({}, setup.strokes.characters, setup.strokes.points, limits.max_pixels, setup.records);
    scan();
  }
  if (!inch && windowed) {
    logical_page = QRectF(setup.org_x, setup.org_y, setup.extent->first, setup.extent->second);
  }
  QRectF page;
  std::int64_t width = 0;
  std::int64_t height = 0;
  if ((inch || windowed) && scale) {
    page =
        QRectF(
            QPointF((logical_page.left() - setup.org_x) * scale->x, (logical_page.top() - setup.org_y) * scale->y),
            QPointF((logical_page.right() - setup.org_x) * scale->x, (logical_page.bottom() - setup.org_y) * scale->y))
            .normalized();
  } else {
    // No page of its own: the drawn extent, in pixels (MM_TEXT) or points.
    page = QRectF(QPointF(drawn.TL.x, drawn.TL.y), QPointF(drawn.BR.x, drawn.BR.y));
    const bool sane = std::isfinite(page.left()) && std::isfinite(page.top()) && std::isfinite(page.right()) &&
                      std::isfinite(page.bottom()) && page.width() > 0 && page.height() > 0 && page.width() < 1e9 &&
                      page.height() < 1e9;
    if (!sane) page = QRectF();
  }
  if (inch) {
    // Placeable: units per inch -> hundredths of a millimetre -> pixels at 96 per inch.
    width = MulDiv(MulDiv(static_cast<std::int64_t>(std::abs(logical_page.width())), 2540, *inch), 96, 2540);
    height = MulDiv(MulDiv(static_cast<std::int64_t>(std::abs(logical_page.height())), 2540, *inch), 96, 2540);
  } else if (windowed) {
    // A plain file names no physical size: one window unit is one pixel.
    width = std::abs(setup.extent->first);
    height = std::abs(setup.extent->second);
  } else if (page.isValid()) {
    const double per_unit = setup.map_mode >= 2 && setup.map_mode <= 6 ? 96.0 / 72 : 1.0;
    width = std::llround(page.width() * per_unit);
    height = std::llround(page.height() * per_unit);
  }
  if (width == 0 || height == 0) throw Error(kNoSize);
  CheckSize(width, height, limits);
  if (scale && page.isValid()) {
    // The page back in logical units, where the shapes are.
    const QRectF logical(QPointF(page.left() / scale->x + setup.org_x, page.top() / scale->y + setup.org_y),
                         QPointF(page.right() / scale->x + setup.org_x, page.bottom() / scale->y + setup.org_y));
    CheckDrawingBudget(setup.shapes, setup.strokes, logical.normalized(),
                       QSize(static_cast<int>(width), static_cast<int>(height)), setup.records);
  }
  if (page_known) scan();

  QByteArray svg;
  if (width > 0 && height > 0 && page.isValid()) {
    wmf_svg_t* device = WMF_SVG_GetData(wmf.api);
    device->out = wmf_stream_create(wmf.api, nullptr);
    if (!device->out) throw Error(kOutOfMemory);
    device->bbox.TL.x = static_cast<float>(page.left());
    device->bbox.TL.y = static_cast<float>(page.top());
    device->bbox.BR.x = static_cast<float>(page.right());
    device->bbox.BR.y = static_cast<float>(page.bottom());
    device->width = static_cast<unsigned int>(width);
    device->height = static_cast<unsigned int>(height);
    device->Description = const_cast<char*>("Velmora");
    wmfD_Rect bbox = device->bbox;
    const wmf_error_t played = wmf_play(wmf.api, 0, &bbox);
    char* text = nullptr;
    unsigned long length = 0;
    wmf_stream_destroy(wmf.api, device->out, &text, &length);
    device->out = nullptr;
    if (text) {
      svg = QByteArray(text, static_cast<qsizetype>(length));
      wmf_free(wmf.api, text);
    }
    if (played != wmf_E_None) ThrowWmf(played);
  }
  return std::make_unique<SvgPicture>(QSize(static_cast<int>(width), static_cast<int>(height)), svg, std::nullopt);
}

// ---- EMF ----

constexpr int kEmfHeaderBytes = 88;

std::unique_ptr<DecodedPicture> DecodeEmf(QIODevice& file, const PictureLimits& limits) {
  const CNumbersScope c_numbers;
  QByteArray data = ReadWhole(file, limits);
  if (data.size() < kEmfHeaderBytes) throw Error(kBadMetafile);
  // Bounds in device units and frame in hundredths of a millimetre, both inclusive.
  const std::int64_t bounds_left = ReadS32(data, 8);
  const std::int64_t bounds_top = ReadS32(data, 12);
  const std::int64_t bounds_width = std::int64_t{ReadS32(data, 16)} - bounds_left + 1;
  const std::int64_t bounds_height = std::int64_t{ReadS32(data, 20)} - bounds_top + 1;
  const std::int64_t frame_width = std::int64_t{ReadS32(data, 32)} - ReadS32(data, 24) + 1;
  const std::int64_t frame_height = std::int64_t{ReadS32(data, 36)} - ReadS32(data, 28) + 1;
  const std::int64_t width = frame_width > 0 ? MulDiv(frame_width, 96, 2540) : 0;
  const std::int64_t height = frame_height > 0 ? MulDiv(frame_height, 96, 2540) : 0;
  if (width == 0 || height == 0) throw Error(kNoSize);
  CheckSize(width, height, limits);
  if (bounds_width > 0 && bounds_height > 0) {
    // Shape records carry their box (bounds or the shape's own rectangle,
    // inclusive) right after type and size.
    std::vector<QRectF> shapes;
    // Lines, points and text, with the pen (width) and font (height) selected.
    StrokeCost strokes;
    std::map<std::uint32_t, std::pair<bool, double>> objects;  // handle -> (is a pen, size)
    double pen_width = 0;
    double font_height = 0;
    double x = 0;
    double y = 0;
    std::int64_t records = 0;
    for (qsizetype at = ReadU32(data, 4); at >= 8 && at + 24 <= data.size();) {
      const std::uint32_t type = ReadU32(data, at);
      const std::uint32_t size = ReadU32(data, at + 4);
      if (size < 8 || size > static_cast<std::uint64_t>(data.size() - at)) break;
      ++records;
      if ((type >= 2 && type <= 8) || (type >= 42 && type <= 47) || (type >= 85 && type <= 91)) {
        const QRectF box =
            QRectF(QPointF(ReadS32(data, at + 8), ReadS32(data, at + 12)),
                   QPointF(std::int64_t{ReadS32(data, at + 16)} + 1, std::int64_t{ReadS32(data, at + 20)} + 1))
                .normalized();
        // Ellipse, Rectangle, RoundRect, Arc, Chord, Pie: stroked round their box.
        if (type >= 42 && type <= 47)
          AddBoxShape(shapes, strokes, box, pen_width);
        else
          shapes.push_back(box);
      }
      const auto field = [&](qsizetype offset) { return offset + 4 <= size ? ReadS32(data, at + offset) : 0; };
      if (type == 38) {  // CreatePen: handle, style, width
        objects[static_cast<std::uint32_t>(field(8))] = {true, std::abs(static_cast<double>(field(16)))};
      } else if (type == 95) {  // ExtCreatePen: handle, bitmap fields, style, width
        objects[static_cast<std::uint32_t>(field(8))] = {true, std::abs(static_cast<double>(field(32)))};
      } else if (type == 82) {  // ExtCreateFontIndirectW: handle, height
        objects[static_cast<std::uint32_t>(field(8))] = {false, std::abs(static_cast<double>(field(12)))};
      } else if (type == 40) {  // DeleteObject
        objects.erase(static_cast<std::uint32_t>(field(8)));
      } else if (type == 37) {  // SelectObject; stock objects are thin pens and small fonts
        const auto found = objects.find(static_cast<std::uint32_t>(field(8)));
        if (found != objects.end())
          (found->second.first ? pen_width : font_height) = found->second.second;
        else if (field(8) < 0)
          pen_width = 0;
      } else if (type == 27) {  // MoveToEx
        x = field(8), y = field(12);
      } else if (type == 54) {  // LineTo
        strokes.Line(field(8) - x, field(12) - y, pen_width);
        strokes.pen_area += pen_width * pen_width;
        x = field(8), y = field(12);
      } else if ((type >= 2 && type <= 6) || (type >= 85 && type <= 89)) {  // polylines, polygons, Béziers
        const int point_bytes = type <= 6 ? 8 : 4;
        const std::int64_t count = std::min<std::int64_t>(field(24), (size - 28) / point_bytes);
        const auto coordinate = [&](std::int64_t i, int axis) {
          const qsizetype offset = at + 28 + i * point_bytes + axis * point_bytes / 2;
          return point_bytes == 8 ? static_cast<double>(ReadS32(data, offset))
                                  : static_cast<double>(ReadS16(data, offset));
        };
        for (std::int64_t i = 1; i < count; ++i)
          strokes.Line(coordinate(i, 0) - coordinate(i - 1, 0), coordinate(i, 1) - coordinate(i - 1, 1), pen_width);
        strokes.points += std::max<std::int64_t>(count, 0);
        strokes.pen_area += pen_width * pen_width;
      } else if (type == 7 || type == 8 || type == 90 || type == 91) {  // PolyPolyline, PolyPolygon: their points
        strokes.points += std::max(field(28), 0);
      } else if (type == 83 || type == 84) {  // ExtTextOutA, ExtTextOutW: characters
        strokes.glyph_area += std::max(field(44), 0) * font_height * font_height;
        strokes.characters += std::max(field(44), 0);
      }
      at += size;
    }
    CheckDrawingBudget(shapes, strokes, QRectF(bounds_left, bounds_top, bounds_width, bounds_height),
                       QSize(static_cast<int>(width), static_cast<int>(height)), records);
  }

  generatorOptions options{};
  options.nameSpace = const_cast<char*>("");
  options.svgDelimiter = true;
  options.emfplus = true;
  char* text = nullptr;
  size_t length = 0;
  const int converted = emf2svg(data.data(), static_cast<size_t>(data.size()), &text, &length, &options);
  std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
  if (converted != 1 || !text) throw Error(kBadMetafile);
  QByteArray svg(text, static_cast<qsizetype>(length));
  owned.reset();
  // libemf2svg draws its SVG from (bounds.left, bounds.top) at 0, 0 but sizes
  // it as if the bounds excluded their right and bottom edges.
  std::optional<QRectF> view_box;
  if (bounds_width > 0 && bounds_height > 0)
    view_box = QRectF(0, 0, bounds_width, bounds_height);
  else
    svg.clear();
  return std::make_unique<SvgPicture>(QSize(static_cast<int>(width), static_cast<int>(height)), svg, view_box);
}

}  // namespace

void DecodedPicture::RenderAtOwnSize(QImage& target) const {
  QPainter painter(&target);
  Render(painter, QRectF(QPointF(0, 0), QSizeF(PixelSize())));
}

void DecodedPicture::RenderRows(int top, QImage& band) const {
  // Drawn whole and cut: the same bytes, at the cost of the whole picture.
  QImage whole(PixelSize(), QImage::Format_BGR888);
  if (whole.isNull()) throw std::bad_alloc();
  whole.fill(Qt::white);
  RenderAtOwnSize(whole);
  const auto bytes = static_cast<std::size_t>(std::min(whole.width(), band.width())) * 3;
  for (int y = 0; y < band.height() && top + y < whole.height(); ++y)
    if (top + y >= 0) std::memcpy(band.scanLine(y), whole.constScanLine(top + y), bytes);
}

QImage DecodedPicture::UprightRgb32() const {
  QImage drawn(PixelSize(), QImage::Format_BGR888);
  if (drawn.isNull()) throw std::bad_alloc();
  drawn.fill(Qt::white);
  RenderAtOwnSize(drawn);
  QImage rgb32 = drawn.convertToFormat(QImage::Format_RGB32);
  if (rgb32.isNull()) throw std::bad_alloc();
  return rgb32;
}

bool IsMetafile(const QByteArray& head) {
  const Kind kind = Sniff(head);
  return kind == Kind::kWmf || kind == Kind::kEmf;
}

std::unique_ptr<DecodedPicture> DecodePicture(QIODevice& file, const PictureLimits& limits) {
  const QByteArray head = file.peek(64);
  if (head.isEmpty()) {
    if (file.atEnd()) throw Error(kEmptyFile);
    throw Error(TrimDescription(file.errorString().toStdString()));
  }
  const Kind kind = Sniff(head);
  try {
    switch (kind) {
      case Kind::kUnknown: throw Error(kUnsupported);
      case Kind::kWmf: return DecodeWmf(file, limits);
      case Kind::kEmf: return DecodeEmf(file, limits);
      default: return DecodeRaster(file, kind, limits);
    }
  } catch (const std::bad_alloc&) {
    throw Error(kOutOfMemory);
  }
}

}  // namespace velmora
