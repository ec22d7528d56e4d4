// The bound for writing a file of a given size: what `dd bs=8M` does, one
// buffer of a few MB written again and again into the file until the size is
// reached. (One write() of a buffer of the whole size, hundreds of MB, runs
// at a fraction of that speed, and would make any ratio against it look
// better than it is.)
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace velmora_bench {

inline constexpr std::size_t kBoundBufferBytes = std::size_t{8} << 20;

// Writes `size` bytes, `buffer` over and over (the last time only in part),
// into `path`, created or truncated as dd does. False on any failure.
inline bool WriteLikeDd(const std::string& path, std::size_t size, const std::string& buffer) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < size && !buffer.empty()) {
    const std::size_t piece = std::min(buffer.size(), size - done);
    std::size_t written = 0;
    while (written < piece) {
      const ssize_t n = write(fd, buffer.data() + written, piece - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    if (written < piece) break;
    done += piece;
  }
  return close(fd) == 0 && done == size;
}

}  // namespace velmora_bench
