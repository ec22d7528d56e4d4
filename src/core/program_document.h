// The program document: the ordered list of text lines that "Create Gcode"
// produces and "Save..." writes. Its text form is every line followed by CR LF
// (or by LF alone, for a dialect that asks for it).
//
// A full-size picture gives tens of millions of lines, so the raster part is
// not kept as text: it is kept as one tone byte per pixel plus the texts of
// each column, row and tone value (see raster_block.h, grbl_dialect.h), and
// turned into text only when the document is written.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "byte_sink.h"
#include "program_facts.h"

namespace velmora {

class DocumentRaster;

// What ends each line of a document's text form.
enum class LineEnd { kCrLf, kLf };

class ProgramDocument {
 public:
  ProgramDocument();  // holds the one line "Memo1"
  ~ProgramDocument();
  ProgramDocument(ProgramDocument&&) noexcept;
  ProgramDocument& operator=(ProgramDocument&&) noexcept;

  // Empties the document; its lines end with `lineEnd` from now on.
  void Clear(LineEnd lineEnd = LineEnd::kCrLf);
  // Adds `line` after everything the document holds (after a raster block too).
  void AppendLine(std::string line);
  // Places the raster lines of `block` after the lines held so far; later
  // lines go after it. One block per document: a second one changes nothing
  // and throws std::logic_error. The block's lines end as the document's do.
  void AppendRaster(std::unique_ptr<DocumentRaster> block);

  std::size_t LineCount() const;
  std::size_t TextSize() const;  // bytes of the text form

  // Writes the text form in pieces of about a megabyte; `sink` gets each
  // piece in order, on the calling thread (a large raster is assembled on a
  // few helper threads meanwhile, a band of rows each). Exceptions from the sink stop the writing and
  // pass through.
  void WriteTo(const ByteSink& sink) const;
  std::string Text() const;  // the whole text form; for tests and small documents

  // What the writer knows of the program (dialect, full power...); none for a
  // document no writer made. Clear forgets them.
  const std::optional<ProgramFacts>& Facts() const;
  void SetFacts(ProgramFacts facts);

  struct Impl;  // the storage, known only to program_document.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
