// One status line on stderr that replaces itself on a terminal: the
// conversion's "Writing row" texts and a machine job's progress.
#pragma once

#include <cstdio>
#include <string>

#include "cli_options.h"

namespace velmora_cli {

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

}  // namespace velmora_cli
