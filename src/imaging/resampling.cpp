#include "resampling.h"

#include <QImage>
#include <QSize>
#include <cstddef>
#include <cstring>

#include "numeric.h"

namespace velmora {

Bitmap SmoothResampled(const Bitmap& picture, int width, int height) {
  if (picture.Width() == width && picture.Height() == height) return picture;
  // Rows top first, blue first, padded to 4 bytes: Format_BGR888 over the same memory.
  const QImage view(picture.ScanLine(0), picture.Width(), picture.Height(), static_cast<qsizetype>(picture.Stride()),
                    QImage::Format_BGR888);
  // Qt scales 32-bit pixels: given them, it neither copies the view (its
  // memory is not the image's own) nor converts that copy in turn.
  const QImage scaled = view.convertToFormat(QImage::Format_RGB32)
                            .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_BGR888);
  if (scaled.size() != QSize(width, height)) throw Error(kOutOfMemory);
  Bitmap result(width, height);
  for (int y = 0; y < height; ++y) std::memcpy(result.ScanLine(y), scaled.constScanLine(y), 3 * std::size_t(width));
  return result;
}

}  // namespace velmora
