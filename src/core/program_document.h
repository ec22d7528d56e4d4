// The program document: the ordered list of text lines that "Create Gcode"
// produces and "Save..." writes. Its text form is every line followed by CR LF.
//
// A full-size picture gives tens of millions of lines, so the raster part is
// not kept as text: it is kept in a compact form and turned into text only
// when the document is written.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velmora {

class ProgramDocument {
 public:
  ProgramDocument();  // holds the one line "Memo1"
  ~ProgramDocument();
  ProgramDocument(ProgramDocument&&) noexcept;
  ProgramDocument& operator=(ProgramDocument&&) noexcept;

  void Clear();
  void AppendLine(std::string line);

  std::size_t LineCount() const;
  std::size_t TextSize() const;  // bytes of the text form

  // Writes the text form in pieces of a few megabytes at most; `sink` gets
  // each piece in order. Exceptions from the sink pass through.
  void WriteTo(const std::function<void(std::string_view)>& sink) const;
  std::string Text() const;  // the whole text form; for tests and small documents

  // Implementation detail shared with the generator.
  struct Impl;
  Impl& impl() { return *impl_; }
  const Impl& impl() const { return *impl_; }

 private:
  Impl* impl_;
};

}  // namespace velmora
