#include "resampling.h"

#include <QImage>
#include <QSize>
#include <cstddef>
#include <cstring>

#include "numeric.h"

namespace velmora {

QImage SmoothScaledRgb32(const QImage& rgb32, int width, int height) {
  // Qt scales 32-bit pixels: given them, it neither copies the picture nor
  // converts it first.
  const QImage scaled = (rgb32.format() == QImage::Format_RGB32 ? rgb32 : rgb32.convertToFormat(QImage::Format_RGB32))
                            .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_BGR888);
  if (scaled.size() != QSize(width, height)) throw Error(kOutOfMemory);
  return scaled;
}

Bitmap SmoothResampled(const Bitmap& picture, int width, int height) {
  if (picture.Width() == width && picture.Height() == height) return picture;
  // Rows top first, blue first, padded to 4 bytes: Format_BGR888 over the same memory.
  const QImage view(picture.ScanLine(0), picture.Width(), picture.Height(), static_cast<qsizetype>(picture.Stride()),
                    QImage::Format_BGR888);
  const QImage rgb32 = view.convertToFormat(QImage::Format_RGB32);
  if (rgb32.isNull()) throw Error(kOutOfMemory);
  const QImage scaled = SmoothScaledRgb32(rgb32, width, height);
  Bitmap result(width, height);
  for (int y = 0; y < height; ++y) std::memcpy(result.ScanLine(y), scaled.constScanLine(y), 3 * std::size_t(width));
  return result;
}

}  // namespace velmora
