// Work over a large block split in two halves done at once, the second on a
// thread of its own: the block's fresh pages and the copying are shared by
// two processors. Where no thread can be had, or the block is small, the
// calling thread does the whole.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>

namespace velmora {

// Blocks of fewer bytes are not worth a thread.
inline constexpr std::size_t kTwoHalvesFrom = std::size_t{8} << 20;

// Runs part(0, count / 2) here and part(count / 2, count) on a second thread
// at the same time when the work covers `bytes` >= kTwoHalvesFrom, else
// part(0, count) here. `part(first, end)` returns false when it fails and
// must not throw. True when every part succeeded.
template <class Part>
bool InTwoHalves(std::size_t count, std::size_t bytes, const Part& part) {
  const std::size_t half = bytes >= kTwoHalvesFrom ? count / 2 : 0;
  bool second_done = true;
  std::thread second;
  if (half > 0) {
    try {
      second = std::thread([&] { second_done = part(half, count); });
    } catch (const std::system_error&) {
    }
  }
  const bool first_done = part(0, second.joinable() ? half : count);
  if (second.joinable()) second.join();
  return first_done && second_done;
}

}  // namespace velmora
