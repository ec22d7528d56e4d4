// The program document: the ordered list of text lines that "Create Gcode"
// produces and "Save..." writes. Its text form is every line followed by CR LF.
//
// A full-size picture gives tens of millions of lines, so the raster part is
// not kept as text: it is kept as one tone byte per pixel plus the texts of
// each column, row and tone value (see raster_block.h), and turned
// into text only when the document is written.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

struct RasterBlock;

class ProgramDocument {
 public:
  ProgramDocument();  // holds the one line "Memo1"
  ~ProgramDocument();
  ProgramDocument(ProgramDocument&&) noexcept;
  ProgramDocument& operator=(ProgramDocument&&) noexcept;

  void Clear();
  // Adds `line` after everything the document holds (after a raster block too).
  void AppendLine(std::string line);
  // Places the 2 x width x height raster lines of `block` after the lines
  // held so far; later lines go after it. One block per document: a second
  // one changes nothing and throws std::logic_error.
  void AppendRaster(std::unique_ptr<RasterBlock> block);

  std::size_t LineCount() const;
  std::size_t TextSize() const;  // bytes of the text form

  // Writes the text form in pieces of about a megabyte; `sink` gets each
  // piece in order, on the calling thread (a large raster is assembled on a
  // helper thread meanwhile). Exceptions from the sink stop the writing and
  // pass through.
  void WriteTo(const std::function<void(std::string_view)>& sink) const;
  std::string Text() const;  // the whole text form; for tests and small documents

  struct Impl;  // the storage, known only to program_document.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
