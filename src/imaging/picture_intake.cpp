/*
 * Turns a picture file into the 24-bit working bitmap. IntakePicture and PicturePreview open the
 * path with OpenForReading, which refuses anything but a regular file, then pass its descriptor to
 * DecodeInWorker under a time limit. IntakePictureFrom instead decodes in this process with
 * DecodePicture and renders into the bitmap's own memory. Library messages are rewritten by
 * NameTheFile to carry the real path, whether decoding succeeds or fails, and PicturePreview turns
 * every failure into a null image.
 */
#include "picture_intake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QPainter>
#include <cerrno>
#include <cstring>
#include <new>

#include "decode_worker.h"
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
  if (fd < 0) CannotOpen(path, SystemReason(errno));
  struct stat info {};
  // Holds an errno value, or 0 when fstat worked and the file is no directory; a directory gets
  // EISDIR so its message reads "Is a directory" rather than "Not a regular file".
  int refusal = 0;
  if (::fstat(fd, &info) != 0)
    refusal = errno;
  else if (S_ISDIR(info.st_mode))
    refusal = EISDIR;
  // Pipes, devices and sockets fail S_ISREG and get the fixed text; the descriptor is closed by
  // hand because nothing owns it yet.
  if (refusal != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    CannotOpen(path, refusal != 0 ? SystemReason(refusal) : "Not a regular file");
  }
  auto file = std::make_unique<QFile>();
  // With AutoCloseHandle the QFile owns fd from here and closes it when destroyed.
  if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    CannotOpen(path, file->errorString().toStdString());
  }
  return file;
}

// libtiff's messages name the file as Qt opened it, "foo"; libpng's name none.
std::string NameTheFile(const std::string& notes, const std::string& path) {
  // Each non-empty line gets the path prefixed, after a leading "foo: " is dropped: "foo: bad
  // tag\n\nwarn" for path "a.tif" gives "a.tif: bad tag\na.tif: warn\n".
  std::string named;
  std::size_t at = 0;
  while (at < notes.size()) {
    std::size_t end = notes.find('\n', at);
    if (end == std::string::npos) end = notes.size();
    std::string line = notes.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (line.rfind("foo: ", 0) == 0) line = line.substr(5);
    named += path + ": " + line + "\n";
  }
  return named;
}

}  // namespace

Bitmap IntakePicture(const std::string& path, const PictureLimits& limits, std::string* notes) {
  const std::unique_ptr<QFile> fs = OpenForReading(path);
  std::string chatter;
  try {
    // Library output is collected only when the caller asked for notes.
    Bitmap bitmap = DecodeInWorker(fs->handle(), limits, kLoadTime, notes ? &chatter : nullptr);
    if (notes) *notes = NameTheFile(chatter, path);
    return bitmap;
  } catch (...) {
    // Notes are filled before rethrowing, so the caller also sees what the libraries printed about
    // the failure.
    if (notes) *notes = NameTheFile(chatter, path);
    throw;
  }
}

Bitmap IntakePictureFrom(QIODevice& fs, const PictureLimits& limits) {
  const std::unique_ptr<DecodedPicture> OleGraphic = DecodePicture(fs, limits);
  const DecodedPicture& Source = *OleGraphic;

  Bitmap bitmap;
  const QSize size = Source.PixelSize();
  // A failed allocation becomes the fixed "Out of system resources" Error.
  try {
    bitmap.SetWidth(size.width());
    bitmap.SetHeight(size.height());
  } catch (const std::bad_alloc&) {
    throw Error(kOutOfSystemResources);
  }

  // The bitmap keeps its rows top first, each padded to 4 bytes, blue first:
  // exactly a QImage::Format_BGR888 over the same memory.
  if (bitmap.Width() > 0 && bitmap.Height() > 0) {
    // This QImage wraps the bitmap's buffer without copying, so rendering writes straight into the
    // bitmap.
    QImage surface(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), static_cast<qsizetype>(bitmap.Stride()),
                   QImage::Format_BGR888);
    Source.RenderAtOwnSize(surface);
  }
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  return bitmap;
}

QImage PicturePreview(const QString& path, QSize bound) {
  try {
    if (bound.isEmpty()) return {};
    const std::unique_ptr<QFile> file = OpenForReading(QFile::encodeName(path).toStdString());
    PictureLimits limits;
    limits.fit_within = bound;
    const Bitmap fitted = DecodeInWorker(file->handle(), limits, kPreviewTime);
    // convertToFormat makes an image that owns its pixels, so the result outlives `fitted`, whose
    // memory the wrapping QImage only borrows.
    if (fitted.Width() <= 0 || fitted.Height() <= 0) return {};
    return QImage(fitted.ScanLine(0), fitted.Width(), fitted.Height(), static_cast<qsizetype>(fitted.Stride()),
                  QImage::Format_BGR888)
        .convertToFormat(QImage::Format_RGB32);
  } catch (...) {
    return {};
  }
}

}  // namespace velmora
