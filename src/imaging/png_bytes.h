// PNG files made in memory, so that they can be saved with output_file.h.
#pragma once

#include <QByteArray>
#include <QImage>
#include <string>

namespace velmora {

// `image` as PNG bytes, at zlib level 1 (Qt's quality 80): a 4000 x 4000
// picture takes about 1.7 s instead of 6 s at the default, for a file about as
// small. Throws Error("Cannot make the <what> PNG. <reason>").
QByteArray PngBytes(const QImage& image, const std::string& what);

}  // namespace velmora
