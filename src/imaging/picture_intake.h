// Picture intake: the one way a picture enters the program. It decodes a file
// into the 24-bit working bitmap that the session's load takes as aBMP
// (converter_session.h).
//
// Needs a QGuiApplication for metafiles that hold text (see picture_decoder.h).
#pragma once

#include <QImage>
#include <QIODevice>
#include <QSize>
#include <QString>
#include <string>

#include "bitmap.h"
#include "numeric.h"
#include "picture_decoder.h"

namespace velmora {

// Opens `path` read-only, decodes it by its content, makes a new white 24-bit
// bitmap of the picture's size, renders the picture into it and returns it.
// Decoding and drawing run in a contained child process (decode_worker.h)
// under `limits`, with 20 s of wall time.
//
// Failures (Error):
//  - the file cannot be opened: "Cannot open file \"<path>\". <reason>", the
//    reason being the system's text without trailing blanks and full stops
//    ("No such file or directory", "Permission denied", "Is a directory"), or
//    "Not a regular file" for a pipe or device (reading one could block or
//    never end);
//  - it cannot be decoded: the decoder's text (DecodePicture), such as
//    "Unsupported image format" for a text file named .jpg, "The picture is
//    incomplete: the file ends before its pixels do" for a file cut short, or
//    the refusal of a picture too big to hold;
//  - no memory for the bitmap: "Out of system resources";
//  - the decoder process stopped (crash, memory or time limit): "The picture
//    could not be decoded (the decoder stopped: ...)" (DecodeInWorker).
// `notes` (when not null) receives what the picture libraries printed while
// decoding, with their placeholder file names replaced by `path`.
// Everything the intake opened or decoded is released before it returns.
// `limits` go to the decoder (picture_decoder.h).
Bitmap IntakePicture(const std::string& path, const PictureLimits& limits = {}, std::string* notes = nullptr);

// IntakePicture from an open device instead of a file path, decoded in this
// process (the fuzz target uses it); the same steps after the open.
Bitmap IntakePictureFrom(QIODevice& fs, const PictureLimits& limits = {});

// The picture at `path` decoded by the same service (in a child process with
// 5 s of wall time), drawn on white and scaled to fit inside `bound` keeping
// its aspect (never enlarged). A null image when the file cannot be opened or
// decoded in time; never throws.
QImage PicturePreview(const QString& path, QSize bound);

}  // namespace velmora
