// How far a raster picture file's data reaches, read from its structure
// without decoding it: the image readers fill pixels that a cut file lacks
// (black, gray, the last row again) and report success, so the intake checks
// the file against its structure before decoding and again after.
//
// What each type needs, counted from the file's start:
//   BMP   the header's pixel offset plus its rows (uncompressed), or the RLE
//         codes up to the end of the bitmap or of its last row;
//   PNG   every chunk up to IEND's type (its CRC may be missing);
//   GIF   the first image's data up to its block terminator;
//   JPEG  every segment and scan up to the EOI marker;
//   TIFF  the first directory and its strips or tiles;
//   ICO   the chosen entry: an embedded PNG as above, a bitmap's header,
//         palette and pixel rows.
#pragma once

#include <QIODevice>
#include <QSize>
#include <cstdint>
#include <optional>
#include <string_view>

#include "plain_bmp.h"  // kIncomplete

namespace velmora {

// A progressive JPEG is decoded once per scan; real ones have a few dozen
// at most (libjpeg-turbo's tools stop at a few hundred).
inline constexpr int kMaxJpegScans = 256;

// The number of bytes from `origin`, where the file starts in `file`, that
// the picture of type `format` ("bmp", "png", "gif", "jpeg", "tiff", "ico";
// for "ico", the entry `ico_entry`) needs; -1 when its structure does not
// tell, or for a sequential device. The device's position is kept.
// Throws Error(kIncomplete) when the file ends before that, and for a JPEG of
// more than kMaxJpegScans scans "The JPEG's encoding is too costly: it has
// 2000 scans; the limit is 256".
std::int64_t RasterDataEnd(std::string_view format, QIODevice& file, std::int64_t origin, int ico_entry = 0);

// The size an icon's entry `entry` holds when it is an embedded PNG (its
// header's, which the icon's directory need not match); nothing otherwise.
std::optional<QSize> IcoPngEntrySize(QIODevice& file, std::int64_t origin, int entry);

}  // namespace velmora
