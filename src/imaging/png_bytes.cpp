/*
 * Encodes a QImage as PNG in memory through a QBuffer and QImageWriter, and turns a writer failure
 * into an Error naming `what`.
 */
#include "png_bytes.h"

#include <QBuffer>
#include <QImageWriter>

#include "number_text.h"
#include "numeric.h"

namespace velmora {

QByteArray PngBytes(const QImage& image, const std::string& what) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  writer.setQuality(80);
  if (!writer.write(image))
    throw Error("Cannot make the " + what + " PNG. " + TrimDescription(writer.errorString().toStdString()));
  return bytes;
}

}  // namespace velmora
