// velmora-cli: the window's conversion without a window, for batch work.
//   velmora-cli [OPTIONS] PICTURE OUTPUT     (see cli_options.h, --help)
// Exit status: 0 done, 1 the conversion failed (nothing written), 2 a bad
// command line (nothing written, nothing loaded).
#include <malloc.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "cli_conversion.h"
#include "cli_options.h"
#include "numeric.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "unknown"
#endif

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Status texts on one terminal line, each replacing the one before.
class Progress {
 public:
  explicit Progress(bool shown) : shown_(shown) {}
  ~Progress() { Clear(); }

  void Show(const std::string& text) {
    if (!shown_) return;
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    dirty_ = true;
  }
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

void Complain(const std::string& message) { std::fprintf(stderr, "velmora-cli: %s\n", message.c_str()); }

// Qt's own notes ("XDG_RUNTIME_DIR not set", plugin chatter) would break the
// one-line messages on stderr; only its critical and fatal ones get through.
void QtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "velmora-cli: %s\n", qPrintable(text));
}

}  // namespace

int main(int argc, char* argv[]) {
  velmora_cli::CommandLine commandLine;
  try {
    commandLine = velmora_cli::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const velmora_cli::UsageError& e) {
    Complain(e.what());
    return kExitUsage;
  }
  if (commandLine.action == velmora_cli::CliAction::kHelp) {
    std::fputs(velmora_cli::HelpText().c_str(), stdout);
    return 0;
  }
  if (commandLine.action == velmora_cli::CliAction::kVersion) {
    std::puts("velmora-cli " VELMORA_VERSION);
    return 0;
  }

  // One conversion frees its large buffers (decoded picture, working bitmap)
  // just before it needs others of about the same size. Kept in the heap
  // instead of going back to the kernel, they are reused as they are, where
  // fresh memory would first be cleared page by page.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());

  // No display is needed or wanted. Qt sees only the program name, so that
  // none of the user's arguments is taken for a Qt option ("-platform", "-reverse").
  qInstallMessageHandler(QtMessages);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QGuiApplication application(qtArgc, qtArgv);

  const velmora_cli::CliOptions& options = commandLine.options;
  Progress progress(!options.quiet && isatty(STDERR_FILENO) == 1);
  try {
    const std::string done = velmora_cli::Convert(options, [&progress](const std::string& text) { progress.Show(text); });
    progress.Clear();
    std::printf("%s\n", done.c_str());
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
  } catch (const std::bad_alloc&) {
    progress.Clear();
    Complain(velmora::kOutOfMemory);
  } catch (const std::exception& e) {
    progress.Clear();
    Complain(e.what());
  }
  return kExitFailure;
}
