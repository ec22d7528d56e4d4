#include "program_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "numeric.h"
#include "program_document.h"

namespace velmora::machine {

void LineSplitter::Add(std::string_view piece) {
  while (!piece.empty()) {
    const std::size_t end = piece.find('\n');
    if (end == std::string_view::npos) {
      partial_.append(piece);
      return;
    }
    std::string_view line = piece.substr(0, end);
    piece.remove_prefix(end + 1);
    if (!partial_.empty()) {
      partial_.append(line);
      line = partial_;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    each_(line, ++number_);
    partial_.clear();
  }
}

void LineSplitter::Finish() {
  if (partial_.empty()) return;
  std::string_view line = partial_;
  if (line.back() == '\r') line.remove_suffix(1);
  each_(line, ++number_);
  partial_.clear();
}

void FileSource::ForEachLine(const LineVisitor& each) const {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SourceError("cannot read " + path_ + ": " + SystemReason(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  LineSplitter splitter(each);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw SourceError("cannot read " + path_ + ": " + SystemReason(errno));
    }
    if (got == 0) break;
    splitter.Add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  splitter.Finish();
}

void DocumentSource::ForEachLine(const LineVisitor& each) const {
  LineSplitter splitter(each);
  document_.WriteTo([&splitter](std::string_view piece) { splitter.Add(piece); });
  splitter.Finish();
}

void LinesSource::ForEachLine(const LineVisitor& each) const {
  std::size_t number = 0;
  for (const std::string& line : lines_) each(line, ++number);
}

}  // namespace velmora::machine
