/*
 * Turns each kind of program source into a stream of numbered lines for a LineVisitor. File and
 * document sources feed raw pieces to a LineSplitter, which cuts them at LF, CR or CR LF, joins
 * lines that span pieces and bounds their length; the list source hands its stored strings over
 * directly. FileSource records the file's identity on its first reading and checks it around every
 * read, so a later reading goes on only over the same unchanged file.
 */
#include "program_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "numeric.h"
#include "program_document.h"

namespace velmora::machine {

void LineSplitter::Grow(std::string_view part) {
  // partial_ plus the new part is the whole line so far; the number reported is number_ + 1
  // because number_ counts only lines already given.
  if (partial_.size() + part.size() > kLongestSourceLine) {
    throw SourceError("line " + std::to_string(number_ + 1) + " of " + name_ + " is longer than " +
                      std::to_string(kLongestSourceLine) + " bytes: not a G-code program");
  }
  partial_.append(part);
}

void LineSplitter::Add(std::string_view piece) {
  // A CR that ended the previous piece may have its LF at the front of this one, as in "G1\r" then
  // "\nG2": that LF is dropped so CR LF stays one line end. An empty piece leaves the flag set for
  // the next one.
  if (afterCr_ && !piece.empty()) {
    if (piece.front() == '\n') piece.remove_prefix(1);
    afterCr_ = false;
  }
  while (!piece.empty()) {
    const std::size_t end = piece.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      Grow(piece);
      return;
    }
    std::string_view line = piece.substr(0, end);
    const bool cr = piece[end] == '\r';
    piece.remove_prefix(end + 1);
    // A line that began in an earlier piece is finished in partial_ and given from there.
    if (!partial_.empty()) {
      Grow(line);
      line = partial_;
    } else if (line.size() > kLongestSourceLine) {
      Grow(line);
    }
    // Blank lines are given too, so the numbers match the source's own lines.
    each_(line, ++number_);
    partial_.clear();
    if (cr) {
      if (piece.empty()) {
        afterCr_ = true;
      } else if (piece.front() == '\n') {
        piece.remove_prefix(1);
      }
    }
  }
}

void LineSplitter::Finish() {
  afterCr_ = false;
  if (partial_.empty()) return;
  // Text after the last line end forms one more line.
  each_(partial_, ++number_);
  partial_.clear();
}

namespace {

// The nanosecond part of the modification time is kept too, so a rewrite within the same second is
// seen where the file system records it.
FileSource::Identity IdentityOf(const struct stat& info) {
  return {static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
          static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
          static_cast<long long>(info.st_mtim.tv_nsec)};
}

}  // namespace

void FileSource::ForEachLine(const LineVisitor& each) const {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SourceError("cannot read " + path_ + ": " + SystemReason(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The same file, unchanged, before and after every piece.
  const auto check = [this, fd] {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw SourceError("cannot read " + path_ + ": " + SystemReason(errno));
    const Identity now = IdentityOf(info);
    // identity_ outlives this call: the first reading sets it, and every later reading (the send
    // after the check) is compared with that first one.
    if (!identity_) identity_ = now;
    if (now != *identity_) {
      throw SourceError(path_ +
                        " changed after it was checked (its size, inode or modification time); the rest "
                        "is not sent");
    }
  };
  check();
  LineSplitter splitter(each, path_);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw SourceError("cannot read " + path_ + ": " + SystemReason(errno));
    }
    // The check runs after every read, the final zero-byte one included, so a change made after
    // the last piece was read still ends the reading before Finish gives the last line.
    check();
    if (got == 0) break;
    splitter.Add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  splitter.Finish();
}

void DocumentSource::ForEachLine(const LineVisitor& each) const {
  LineSplitter splitter(each, name_);
  document_.WriteTo([&splitter](std::string_view piece) { splitter.Add(piece); });
  splitter.Finish();
}

std::optional<velmora::ProgramFacts> DocumentSource::Facts() const { return document_.Facts(); }

void LinesSource::ForEachLine(const LineVisitor& each) const {
  std::size_t number = 0;
  for (const std::string& line : lines_) each(line, ++number);
}

}  // namespace velmora::machine
