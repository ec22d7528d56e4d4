// What a failed save throws: the file as the caller named it, the system's
// error number of the cause, and what the save did about the failure.
#pragma once

#include <string>

#include "numeric.h"

namespace velmora {

inline constexpr const char* kStreamWriteError = "Stream write error";

// A failure with a file: the name as the caller gave it and the system's
// error number of the cause. what() is the message the window shows: the
// message, then the note, if any, after ". ".
class FileError : public Error {
 public:
  FileError(const std::string& message, std::string path, int cause);
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& Path() const noexcept { return path_; }
  int Cause() const noexcept { return cause_; }
  std::string Reason() const { return SystemReason(cause_); }
  // What the save did about the failure: "The old content of "out.nc" was put back".
  const std::string& Note() const noexcept { return note_; }
  void AddNote(const std::string& note);

 private:
  std::string path_;
  int cause_;
  std::string note_;
  std::string text_;
};

// The file cannot be opened or created: "Cannot create file "<path>". <reason>",
// the reason being the system's text for `cause` or the one given.
class CannotCreateError : public FileError {
 public:
  CannotCreateError(std::string path, int cause);
  CannotCreateError(std::string path, int cause, const std::string& reason);
};

// The bytes cannot all be written, or the space for them cannot be had:
// "Stream write error".
class StreamWriteError : public FileError {
 public:
  StreamWriteError(std::string path, int cause);
};

}  // namespace velmora
