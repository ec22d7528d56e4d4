// Small picture files built byte by byte, for the types that need exact
// control (metafiles, palette and RLE bitmaps, headers that declare huge sizes).
#pragma once

#include <QByteArray>
#include <QtEndian>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace velmora::fixtures {

inline void Put16(QByteArray& out, int v) {
  const auto u = static_cast<std::uint16_t>(v);
  out.append(static_cast<char>(u & 0xFF));
  out.append(static_cast<char>(u >> 8));
}
inline void Put32(QByteArray& out, std::int64_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  Put16(out, static_cast<int>(u & 0xFFFF));
  Put16(out, static_cast<int>(u >> 16));
}
inline void Poke16(QByteArray& out, qsizetype at, int v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void Poke32(QByteArray& out, qsizetype at, std::int64_t v) {
  Poke16(out, at, static_cast<int>(v & 0xFFFF));
  Poke16(out, at + 2, static_cast<int>((v >> 16) & 0xFFFF));
}

// The CRC of PNG chunks (ISO 3309), bit by bit.
inline std::uint32_t Crc32(const QByteArray& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// `jpeg` with an EXIF APP1 segment holding only the orientation `tag`, put
// right after the start-of-image marker.
inline QByteArray WithOrientation(const QByteArray& jpeg, int tag) {
  QByteArray exif("Exif\0\0II*\0", 10);
  Put32(exif, 8);  // the first IFD, from the TIFF header
  Put16(exif, 1);  // one entry: Orientation, SHORT, 1 value
  Put16(exif, 0x0112);
  Put16(exif, 3);
  Put32(exif, 1);
  Put16(exif, tag);
  Put16(exif, 0);
  Put32(exif, 0);  // no next IFD
  const int length = static_cast<int>(exif.size()) + 2;
  QByteArray segment("\xFF\xE1", 2);
  segment.append(static_cast<char>(length >> 8));
  segment.append(static_cast<char>(length & 0xFF));
  return jpeg.left(2) + segment + exif + jpeg.mid(2);
}

// ---- WMF: records are (size in 16-bit words, function, 16-bit parameters) ----

inline QByteArray WmfRecord(int function, std::initializer_list<int> params) {
  QByteArray r;
  Put32(r, 3 + static_cast<std::int64_t>(params.size()));
  Put16(r, function);
  for (int p : params) Put16(r, p);
  return r;
}
inline QByteArray WmfMapMode(int mode) { return WmfRecord(0x0103, {mode}); }
inline QByteArray WmfWindowOrg(int x, int y) { return WmfRecord(0x020B, {y, x}); }
inline QByteArray WmfWindowExt(int x, int y) { return WmfRecord(0x020C, {y, x}); }
// COLORREF 0x00BBGGRR.
inline QByteArray WmfSolidBrush(std::uint32_t colorref) {
  return WmfRecord(0x02FC, {0, static_cast<int>(colorref & 0xFFFF), static_cast<int>(colorref >> 16), 0});
}
inline QByteArray WmfNullPen() { return WmfRecord(0x02FA, {5, 0, 0, 0, 0}); }
inline QByteArray WmfSelect(int index) { return WmfRecord(0x012D, {index}); }
inline QByteArray WmfRectangle(int left, int top, int right, int bottom) {
  return WmfRecord(0x041B, {bottom, right, top, left});
}

struct Placeable {
  int left, top, right, bottom, inch;
};

inline QByteArray Wmf(const std::vector<QByteArray>& records, std::optional<Placeable> placeable = std::nullopt) {
  QByteArray body;
  for (const QByteArray& r : records) body += r;
  body += WmfRecord(0, {});  // EOF
  QByteArray out;
  if (placeable) {
    Put32(out, 0x9AC6CDD7);
    Put16(out, 0);
    Put16(out, placeable->left);
    Put16(out, placeable->top);
    Put16(out, placeable->right);
    Put16(out, placeable->bottom);
    Put16(out, placeable->inch);
    Put32(out, 0);
    int checksum = 0;
    for (int i = 0; i < 20; i += 2) checksum ^= qFromLittleEndian<quint16>(out.constData() + i);
    Put16(out, checksum);
  }
  Put16(out, 1);       // on disk
  Put16(out, 9);       // header words
  Put16(out, 0x0300);  // version
  Put32(out, (18 + body.size()) / 2);
  Put16(out, 2);   // objects
  Put32(out, 10);  // largest record, in words (too small for some files on purpose)
  Put16(out, 0);
  return out + body;
}

// A placeable WMF of 1440 x 720 units at 1440 per inch (96 x 48 pixels) whose
// left half (0..720) is red.
inline QByteArray RedLeftHalfWmf() {
  return Wmf({WmfWindowOrg(0, 0), WmfWindowExt(1440, 720), WmfNullPen(), WmfSelect(0), WmfSolidBrush(0x0000FF),
              WmfSelect(1), WmfRectangle(0, 0, 720, 720)},
             Placeable{0, 0, 1440, 720, 1440});
}

// ---- EMF: records are (type, size in bytes, fields) ----

inline QByteArray EmfRecord(int type, std::initializer_list<std::int64_t> fields) {
  QByteArray r;
  Put32(r, type);
  Put32(r, 8 + 4 * static_cast<std::int64_t>(fields.size()));
  for (std::int64_t f : fields) Put32(r, f);
  return r;
}
inline constexpr std::int64_t kEmfNullPen = 0x80000008;
inline QByteArray EmfSolidBrush(int handle, std::uint32_t colorref) { return EmfRecord(39, {handle, 0, colorref, 0}); }
inline QByteArray EmfSelect(std::int64_t handle) { return EmfRecord(37, {handle}); }
inline QByteArray EmfRectangle(int left, int top, int right, int bottom) {
  return EmfRecord(43, {left, top, right, bottom});
}

struct Rect {
  int left, top, right, bottom;
};

// bounds in device pixels and frame in hundredths of a millimetre, both inclusive.
inline QByteArray Emf(const std::vector<QByteArray>& records, Rect bounds, Rect frame) {
  QByteArray body;
  for (const QByteArray& r : records) body += r;
  body += EmfRecord(14, {0, 16, 20});  // EOF
  QByteArray out;
  Put32(out, 1);
  Put32(out, 88);
  for (int v : {bounds.left, bounds.top, bounds.right, bounds.bottom, frame.left, frame.top, frame.right, frame.bottom})
    Put32(out, v);
  out += " EMF";
  Put32(out, 0x10000);
  Put32(out, 88 + body.size());
  Put32(out, static_cast<std::int64_t>(records.size()) + 2);
  Put16(out, 3);  // handles
  Put16(out, 0);
  for (int v : {0, 0, 0, 1920, 1080, 508, 286}) Put32(out, v);
  return out + body;
}

// 100 x 50 pixels (frame 0..2645 x 0..1322), the left half (0..49) red.
inline QByteArray RedLeftHalfEmf() {
  return Emf({EmfSolidBrush(1, 0x0000FF), EmfSelect(1), EmfSelect(kEmfNullPen), EmfRectangle(0, 0, 50, 50)},
             Rect{0, 0, 99, 49}, Rect{0, 0, 2645, 1322});
}

// ---- BMP with a palette: indices row by row from the top ----

enum class BmpCompression { kNone = 0, kRle8 = 1, kRle4 = 2 };

inline QByteArray PaletteBmp(int bits, int width, int height, const std::vector<std::uint32_t>& palette_rgb,
                             const std::vector<int>& indices, BmpCompression compression = BmpCompression::kNone) {
  QByteArray pixels;
  for (int y = height - 1; y >= 0; --y) {  // bottom-up
    const int* row = indices.data() + static_cast<std::ptrdiff_t>(y) * width;
    if (compression == BmpCompression::kNone) {
      QByteArray line;
      int acc = 0;
      int used = 0;
      for (int x = 0; x < width; ++x) {
        acc = (acc << bits) | row[x];
        used += bits;
        if (used == 8) {
          line.append(static_cast<char>(acc));
          acc = used = 0;
        }
      }
      if (used) line.append(static_cast<char>(acc << (8 - used)));
      while (line.size() % 4) line.append('\0');
      pixels += line;
    } else {
      // Encoded runs of one index, then end of line.
      for (int x = 0; x < width;) {
        int run = 1;
        while (x + run < width && row[x + run] == row[x] && run < 255) ++run;
        pixels.append(static_cast<char>(run));
        pixels.append(static_cast<char>(bits == 4 ? (row[x] << 4 | row[x]) : row[x]));
        x += run;
      }
      pixels.append('\0');
      pixels.append('\0');
    }
  }
  if (compression != BmpCompression::kNone) {
    pixels.append('\0');
    pixels.append('\1');  // end of bitmap
  }
  QByteArray out("BM");
  const std::int64_t offset = 14 + 40 + 4 * static_cast<std::int64_t>(palette_rgb.size());
  Put32(out, offset + pixels.size());
  Put32(out, 0);
  Put32(out, offset);
  Put32(out, 40);
  Put32(out, width);
  Put32(out, height);
  Put16(out, 1);
  Put16(out, bits);
  Put32(out, static_cast<int>(compression));
  Put32(out, pixels.size());
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, static_cast<std::int64_t>(palette_rgb.size()));
  Put32(out, 0);
  for (std::uint32_t rgb : palette_rgb) Put32(out, rgb);  // stored blue, green, red, 0
  return out + pixels;
}

// ---- PNG: chunks of (length, type, data, CRC) ----

inline QByteArray PngChunk(const char* type, const QByteArray& data) {
  QByteArray chunk(4, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(data.size()), chunk.data());
  const QByteArray body = QByteArray(type, 4) + data;
  chunk += body;
  QByteArray crc(4, '\0');
  qToBigEndian<quint32>(Crc32(body), crc.data());
  return chunk + crc;
}

// A black 8-bit RGB PNG of width x height, made without an image in memory.
inline QByteArray BlackPng(int width, int height) {
  QByteArray header(13, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(width), header.data());
  qToBigEndian<quint32>(static_cast<quint32>(height), header.data() + 4);
  header[8] = 8;  // bits per channel
  header[9] = 2;  // RGB
  // Each row: filter type 0, then 3 bytes a pixel; qCompress puts the length first.
  const QByteArray rows(static_cast<qsizetype>(height) * (1 + 3 * static_cast<qsizetype>(width)), '\0');
  return QByteArray("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", qCompress(rows, 1).mid(4)) +
         PngChunk("IEND", {});
}

// An icon of one entry holding `png`, whose directory says 256 x 256.
inline QByteArray IcoHolding(const QByteArray& png) {
  QByteArray out("\0\0\1\0", 4);
  Put16(out, 1);
  out += QByteArray("\0\0\0\0", 4);  // 256 x 256, no palette
  Put16(out, 1);                     // planes
  Put16(out, 32);                    // bits per pixel
  Put32(out, png.size());
  Put32(out, 22);
  return out + png;
}

// ---- hostile files: tiny, but declaring or drawing a lot ----

// An 8-bit RGB PNG whose header declares width x height, with one row of data.
inline QByteArray PngDeclaring(int width, int height) {
  QByteArray header(13, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(width), header.data());
  qToBigEndian<quint32>(static_cast<quint32>(height), header.data() + 4);
  header[8] = 8;
  header[9] = 2;
  return QByteArray("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", header) +
         PngChunk("IDAT", qCompress(QByteArray(1 + 3 * width, '\0')).mid(4)) + PngChunk("IEND", {});
}

// A GIF of a screen_width x screen_height logical screen whose one frame
// declares frame_width x frame_height and holds no pixel data (35 bytes).
// Qt's reader makes an image of the screen's size.
inline QByteArray GifWithFrame(int screen_width, int screen_height, int frame_width, int frame_height) {
  QByteArray out("GIF89a");
  Put16(out, screen_width);
  Put16(out, screen_height);
  out += QByteArray("\x80\0\0", 3);  // two-colour table, background 0
  out += QByteArray("\0\0\0\xFF\xFF\xFF", 6);
  out += ',';
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, frame_width);
  Put16(out, frame_height);
  out += QByteArray("\0\x02\x01\x2C\0;", 7);  // no local table; LZW size 2: clear, end
  return out;
}

// A baseline JPEG of `small` whose frame header is rewritten to width x height.
inline QByteArray JpegDeclaring(QByteArray small, int width, int height) {
  const qsizetype sof = small.indexOf("\xFF\xC0");
  qToBigEndian<quint16>(static_cast<quint16>(height), small.data() + sof + 5);
  qToBigEndian<quint16>(static_cast<quint16>(width), small.data() + sof + 7);
  return small;
}

inline QByteArray WmfPen(int width) { return WmfRecord(0x02FA, {0, width, 0, 0, 0}); }
inline QByteArray WmfFont(int height) { return WmfRecord(0x02FB, {height, 0, 0, 0, 400, 0, 0, 0, 0}); }
inline QByteArray WmfMoveTo(int x, int y) { return WmfRecord(0x0214, {y, x}); }
inline QByteArray WmfLineTo(int x, int y) { return WmfRecord(0x0213, {y, x}); }
inline QByteArray WmfPolyline(const std::vector<std::pair<int, int>>& points) {
  QByteArray r;
  Put32(r, 4 + 2 * static_cast<std::int64_t>(points.size()));
  Put16(r, 0x0325);
  Put16(r, static_cast<int>(points.size()));
  for (const auto& [x, y] : points) {
    Put16(r, x);
    Put16(r, y);
  }
  return r;
}
// TextOut of four characters at (0, 0).
inline QByteArray WmfTextOut() { return WmfRecord(0x0521, {4, 0x5757, 0x5757, 0, 0}); }

// A placeable WMF of a 4000 x 4000 pixel page (96 units per inch) with
// `count` ellipses, each filling the page.
inline QByteArray FullPageEllipsesWmf(int count) {
  std::vector<QByteArray> records = {WmfSolidBrush(0x0000FF), WmfSelect(0)};
  for (int i = 0; i < count; ++i) records.push_back(WmfRecord(0x0418, {4000, 4000, 0, 0}));
  return Wmf(records, Placeable{0, 0, 4000, 4000, 96});
}

// An EMF of 100 x 100 device pixels whose frame is stretched to `frame_height`
// hundredths of a millimetre (317099 pixels for 8389930).
inline QByteArray StretchedEmf(int frame_height) {
  return Emf({EmfSolidBrush(1, 0x0000FF), EmfSelect(1), EmfRectangle(10, 10, 60, 60)}, Rect{0, 0, 99, 99},
             Rect{0, 0, 2645, frame_height});
}

}  // namespace velmora::fixtures
