// One status line on stderr that replaces itself on a terminal: the
// conversion's status texts and a machine job's progress, each with its
// percent and the time left (ProgressText).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "cli_options.h"
#include "grbl_machine.h"

namespace velmora_cli {

// A progress text, the same for the conversion and a machine job: the whole
// percent done, what is counted, and the time left when it is known:
// (50, 120, "50/120 lines", 83) -> "41% 50/120 lines, 1:23 left".
inline std::string ProgressText(std::size_t done, std::size_t total, const std::string& what,
                                std::optional<double> secondsLeft) {
  const std::size_t percent = total > 0 ? done * 100 / total : 100;
  std::string text = std::to_string(percent) + "% " + what;
  if (secondsLeft) text += ", " + velmora::DurationText(*secondsLeft, velmora::DurationStyle::kClock) + " left";
  return text;
}

class TerminalLine {
 public:
  // With `shown` false every call does nothing.
  explicit TerminalLine(bool shown) : shown_(shown) {}
  ~TerminalLine() { Clear(); }
  TerminalLine(const TerminalLine&) = delete;
  TerminalLine& operator=(const TerminalLine&) = delete;

  // Replaces the line with `text` (control characters made printable).
  void Show(const std::string& text) {
    if (!shown_) return;
    std::fprintf(stderr, "\r%s\033[K", Printable(text).c_str());
    std::fflush(stderr);
    dirty_ = true;
  }
  // Erases the line, so that a message after it starts on a clean line.
  void Clear() {
    if (!dirty_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    dirty_ = false;
  }

 private:
  bool shown_;
  bool dirty_ = false;
};

// The conversion's status texts on a TerminalLine. The text after the
// generator's RowsWritten(50, 120), "Writing row 50 of 120", gets its percent
// and the time left, from the time the rows before it took: "41% Writing row
// 50 of 120, 0:02 left"; other texts are shown as they are.
class ConversionProgress {
 public:
  explicit ConversionProgress(TerminalLine& line) : line_(line) {}

  // `row` rows of `total` written (SessionView::RowsWritten): for the next text.
  void RowsWritten(int row, int total) {
    if (row >= 0 && row < total) rows_ = std::pair<std::size_t, std::size_t>(row, total);
  }

  void Show(const std::string& text) {
    const std::optional<std::pair<std::size_t, std::size_t>> rows = std::exchange(rows_, std::nullopt);
    if (!rows) {
      line_.Show(text);
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto [row, total] = *rows;
    if (row == 0) start_ = now;
    std::optional<double> left;
    if (row > 0 && start_) {
      const double elapsed = std::chrono::duration<double>(now - *start_).count();
      left = elapsed * static_cast<double>(total - row) / static_cast<double>(row);
    }
    line_.Show(ProgressText(row, total, text, left));
  }

 private:
  TerminalLine& line_;
  std::optional<std::pair<std::size_t, std::size_t>> rows_;
  std::optional<std::chrono::steady_clock::time_point> start_;
};

}  // namespace velmora_cli
