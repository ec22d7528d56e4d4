#include "picture_intake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QPainter>
#include <cerrno>
#include <cstring>
#include <new>

#include "numeric.h"

namespace velmora {

namespace {

constexpr const char* kOutOfSystemResources = "Out of system resources";

[[noreturn]] void CannotOpen(const std::string& path, const std::string& reason) {
  throw Error("Cannot open file \"" + path + "\". " + TrimDescription(reason));
}

// Opens an existing file for reading only; other programs may go on reading
// and writing it. O_NONBLOCK keeps a named pipe from blocking the open; such
// files are refused right after.
std::unique_ptr<QFile> OpenForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) CannotOpen(path, std::strerror(errno));
  struct stat info {};
  int refusal = 0;
  if (::fstat(fd, &info) != 0) refusal = errno;
  else if (S_ISDIR(info.st_mode)) refusal = EISDIR;
  if (refusal != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    CannotOpen(path, refusal != 0 ? std::strerror(refusal) : "Not a regular file");
  }
  auto file = std::make_unique<QFile>();
  if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    CannotOpen(path, file->errorString().toStdString());
  }
  return file;
}

}  // namespace

Bitmap IntakePicture(const std::string& path, const PictureLimits& limits) {
  const std::unique_ptr<QFile> fs = OpenForReading(path);
  return IntakePictureFrom(*fs, limits);
}

Bitmap IntakePictureFrom(QIODevice& fs, const PictureLimits& limits) {
  const std::unique_ptr<DecodedPicture> OleGraphic = DecodePicture(fs, limits);
  const DecodedPicture& Source = *OleGraphic;

  Bitmap bitmap;
  const QSize size = Source.PixelSize();
  try {
    bitmap.SetWidth(size.width());
    bitmap.SetHeight(size.height());
  } catch (const std::bad_alloc&) {
    throw Error(kOutOfSystemResources);
  }

  // The bitmap keeps its rows top first, each padded to 4 bytes, blue first:
  // exactly a QImage::Format_BGR888 over the same memory.
  if (bitmap.Width() > 0 && bitmap.Height() > 0) {
    QImage surface(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), static_cast<qsizetype>(bitmap.Stride()),
                   QImage::Format_BGR888);
    Source.RenderAtOwnSize(surface);
  }
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  return bitmap;
}

QImage PicturePreview(const QString& path, QSize bound) {
  try {
    const std::unique_ptr<QFile> file = OpenForReading(QFile::encodeName(path).toStdString());
    PictureLimits limits;
    limits.fit_within = bound;
    const std::unique_ptr<DecodedPicture> picture = DecodePicture(*file, limits);
    const QSize size = picture->PixelSize();
    if (size.isEmpty() || bound.isEmpty()) return {};
    QSize fitted = size;
    if (fitted.width() > bound.width() || fitted.height() > bound.height())
      fitted = size.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    QImage image(fitted, QImage::Format_RGB32);
    if (image.isNull()) return {};
    image.fill(Qt::white);
    QPainter painter(&image);
    picture->Render(painter, QRectF(QPointF(0, 0), QSizeF(fitted)));
    painter.end();
    return image;
  } catch (...) {
    return {};
  }
}

}  // namespace velmora
