/*
 * Builds the exceptions of a failed save: each keeps the message, path and error number, and its
 * what() text grows with every note.
 */
#include "file_error.h"

#include <utility>

namespace velmora {

FileError::FileError(const std::string& message, std::string path, int cause)
    : Error(message), path_(std::move(path)), cause_(cause), text_(message) {}

void FileError::AddNote(const std::string& note) {
  note_ += (note_.empty() ? "" : ". ") + note;
  // "Stream write error" with the note "X" becomes "Stream write error. X".
  text_ += ". " + note;
}

CannotCreateError::CannotCreateError(std::string path, int cause)
    : CannotCreateError(std::move(path), cause, SystemReason(cause)) {}

CannotCreateError::CannotCreateError(std::string path, int cause, const std::string& reason)
    : FileError("Cannot create file \"" + path + "\". " + reason, path, cause) {}

StreamWriteError::StreamWriteError(std::string path, int cause)
    : FileError(kStreamWriteError, std::move(path), cause) {}

}  // namespace velmora
