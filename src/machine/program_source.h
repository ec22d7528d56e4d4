// Where a job's lines come from: a G-code file, a program document made in
// memory, or a list of lines. A job reads its source twice (once to check it,
// once to send it), so a source gives its lines again on every call.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {
class ProgramDocument;
}

namespace velmora::machine {

// Gets each line without its line end (LF, CR LF or a lone final line), in
// order, with its 1-based number in the source. Exceptions pass through and
// end the reading.
using LineVisitor = std::function<void(std::string_view line, std::size_t number)>;

class ProgramSource {
 public:
  virtual ~ProgramSource() = default;
  // Shown in messages: the file name, or what the program is.
  virtual std::string Name() const = 0;
  // Gives every line to `each`. Throws SourceError when the lines cannot be read.
  virtual void ForEachLine(const LineVisitor& each) const = 0;
};

// "cannot read job.nc: No such file or directory"
class SourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The lines of a file, read in pieces as they are sent (a file of any size).
class FileSource : public ProgramSource {
 public:
  explicit FileSource(std::string path) : path_(std::move(path)) {}
  std::string Name() const override { return path_; }
  void ForEachLine(const LineVisitor& each) const override;

 private:
  std::string path_;
};

// The text form of a program document (CR LF lines), written piece by piece.
// The document must outlive the source.
class DocumentSource : public ProgramSource {
 public:
  DocumentSource(const ProgramDocument& document, std::string name) : document_(document), name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  void ForEachLine(const LineVisitor& each) const override;

 private:
  const ProgramDocument& document_;
  std::string name_;
};

// A program of a few lines held as they are (frames, tests).
class LinesSource : public ProgramSource {
 public:
  LinesSource(std::vector<std::string> lines, std::string name) : lines_(std::move(lines)), name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  void ForEachLine(const LineVisitor& each) const override;

 private:
  std::vector<std::string> lines_;
  std::string name_;
};

// Splits text given in pieces into lines for `each` (shared by the sources).
class LineSplitter {
 public:
  explicit LineSplitter(const LineVisitor& each) : each_(each) {}
  void Add(std::string_view piece);
  void Finish();  // gives a last line without a line end, if there is one

 private:
  const LineVisitor& each_;
  std::string partial_;
  std::size_t number_ = 0;
};

}  // namespace velmora::machine
