// Picture intake: the one way a picture enters the program. The load runs
//   IntakePicture -> (window shows aBMP) -> IntakeSize -> (caption) -> IntakeRatio
// and later fills the pixel buffer from aBMP (buffer_fill.h).
//
// Needs a QGuiApplication for metafiles that hold text (see picture_decoder.h).
#pragma once

#include <QImage>
#include <QIODevice>
#include <QSize>
#include <QString>
#include <string>

#include "converter_state.h"
#include "numeric.h"
#include "picture_decoder.h"

namespace velmora {

// Opens `path` read-only, decodes it by its content, makes a new white 24-bit
// working bitmap of the picture's size in state.aBMP and renders the picture
// into it. Only state.aBMP changes.
//
// Failures (Error):
//  - the file cannot be opened: "Cannot open file \"<path>\". <reason>", the
//    reason being the system's text without trailing blanks and full stops
//    ("No such file or directory", "Permission denied", "Is a directory"), or
//    "Not a regular file" for a pipe or device (reading one could block or
//    never end);
//  - it cannot be decoded: the decoder's text (DecodePicture), such as
//    "Unsupported image format" for a text file named .jpg, or the refusal of
//    a picture too big to hold;
//  In both cases aBMP is the previous working bitmap, untouched.
//  - no memory for the bitmap: "Out of system resources"; aBMP is then the
//    new, empty bitmap.
// Everything the intake opened or decoded is released before it returns.
void IntakePicture(ConverterState& state, const std::string& path);

// IntakePicture from an open device instead of a file path (the fuzz target
// and tests use it); the same steps after the open.
void IntakePictureFrom(ConverterState& state, QIODevice& fs, const PictureLimits& limits = {});

// picW := width of aBMP, picH := height of aBMP (0 x 0 without aBMP).
void IntakeSize(ConverterState& state);

// ratio := picW / picH stored as float32: 640 x 480 -> 1.33333337306976318359375.
// Throws "Floating point division by zero" for a height of 0, or "Invalid
// floating point operation" when the width is 0 as well; ratio is then unchanged.
void IntakeRatio(ConverterState& state);

// The picture at `path` decoded by the same service, drawn on white and scaled
// to fit inside `bound` keeping its aspect (never enlarged). A null image when
// the file cannot be opened or decoded; never throws.
QImage PicturePreview(const QString& path, QSize bound);

}  // namespace velmora
