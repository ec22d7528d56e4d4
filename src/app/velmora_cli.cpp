// velmora-cli: the window's conversion without a window, for batch work.
//   velmora-cli [OPTIONS] PICTURE OUTPUT     (see cli_options.h, --help)
//   velmora-cli [OPTIONS] --send DEVICE PICTURE [OUTPUT]
//                                            (converted, saved when OUTPUT is given, then sent)
//   velmora-cli send|check|frame|home|unlock|ports  (a GRBL machine, see cli_machine.h)
//   velmora-cli material-test OUTPUT --powers RANGE --speeds RANGE  (cli_material_test.h)
// Exit status: 0 done; 1 the conversion failed (outputs saved all or nothing,
// see cli_conversion.h) or the final status text could not be written, or,
// with --send, the program was refused or the machine failed (as "send"
// fails); 2 a bad command line (nothing written, nothing loaded). SIGINT, SIGTERM and
// SIGHUP end it as usual (128 + the signal) without leaving a temporary file;
// a file being rewritten in place first gets its old content back.
// Messages go to stderr, one line each, file names escaped (Printable).
#include <malloc.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "cli_conversion.h"
#include "cli_machine.h"
#include "cli_material_test.h"
#include "cli_options.h"
#include "cli_picture.h"
#include "exact_dialect.h"
#include "grbl_machine.h"
#include "huge_pages.h"
#include "huge_pages_advice.h"
#include "numeric.h"
#include "output_file.h"
#include "program_source.h"
#include "terminal_line.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "unknown"
#endif

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void Complain(const std::string& message) {
  std::fprintf(stderr, "velmora-cli: %s\n", velmora_cli::Printable(message).c_str());
}

// "Stream write error: out.nc: No space left on device"
std::string WriteFailure(const std::string& name, int cause) {
  return std::string(velmora::kStreamWriteError) + ": " + name + ": " + velmora::SystemReason(cause);
}

// Writes `text` to `stream` and flushes it; 0 or the cause of the failure.
int Print(std::FILE* stream, const std::string& text) {
  errno = 0;
  if (std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

// Text for stdout (help, version, the final status): a failure to write it
// is an error too.
int PrintToStdout(const std::string& text) {
  if (const int cause = Print(stdout, text)) {
    Complain(WriteFailure(velmora_cli::kStandardOutput, cause));
    return kExitFailure;
  }
  return 0;
}

// Qt's own notes ("XDG_RUNTIME_DIR not set", plugin chatter) would break the
// one-line messages on stderr; only its critical and fatal ones get through.
void QtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtCriticalMsg || type == QtFatalMsg) Complain(text.toStdString());
}

}  // namespace

int main(int argc, char* argv[]) {
  // A reader that quits early (a pipe into "head") makes a write fail with
  // EPIPE, reported like any other write failure, instead of ending the
  // program without a word.
  std::signal(SIGPIPE, SIG_IGN);
  // Over a file size limit (ulimit -f) a write fails with EFBIG, reported
  // like any other, instead of SIGXFSZ ending the program without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  // "velmora-cli send ...", "ports" ...: a GRBL machine on a serial port (cli_machine.h).
  if (argc > 1 && velmora_cli::IsMachineCommand(argv[1])) {
    return velmora_cli::RunMachineCommand(std::vector<std::string>(argv + 1, argv + argc));
  }
  // "velmora-cli material-test OUTPUT ...": a GRBL program of a power and speed grid.
  if (argc > 1 && velmora_cli::IsMaterialTestCommand(argv[1])) {
    return velmora_cli::RunMaterialTest(std::vector<std::string>(argv + 1, argv + argc));
  }
  velmora_cli::CommandLine commandLine;
  try {
    commandLine = velmora_cli::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const velmora_cli::UsageError& e) {
    Complain(e.what());
    return kExitUsage;
  }
  if (commandLine.action == velmora_cli::CliAction::kHelp) return PrintToStdout(velmora_cli::HelpText());
  if (commandLine.action == velmora_cli::CliAction::kVersion) return PrintToStdout("velmora-cli " VELMORA_VERSION "\n");
  velmora::RemoveTemporariesOnInterrupt();
  velmora::SetPageAdvice(velmora::files::AdviseHugePages);

  // One conversion frees its large buffers (decoded picture, working bitmap)
  // just before it needs others of about the same size. Kept in the heap
  // instead of going back to the kernel, they are reused as they are, where
  // fresh memory would first be cleared page by page.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());

  // No display and no fonts are needed (pictures are decoded and drawn by the
  // decoder process): a QGuiApplication would only load the font
  // configuration on its way out. Qt sees only the program name, so that
  // none of the user's arguments is taken for a Qt option ("-platform", "-reverse").
  qInstallMessageHandler(QtMessages);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QCoreApplication application(qtArgc, qtArgv);

  const velmora_cli::CliOptions& options = commandLine.options;
  velmora_cli::TerminalLine progress(!options.quiet && isatty(STDERR_FILENO) == 1);
  velmora_cli::ConversionProgress status(progress);
  try {
    const auto warn = [&progress](const std::string& text) {
      progress.Clear();
      Complain("warning: " + text);
    };
    // What a save ignores (a file under a backup's name that is not one of its backups).
    velmora::SetSaveNotices(options.quiet ? velmora::SaveNoticeSink([](const std::string&) {})
                                          : velmora::SaveNoticeSink(warn));
    // The exact dialect is refused from the options, before the conversion:
    // nothing is converted, saved or sent.
    const std::string programName = "the program of " + options.picture;
    if (!options.machine.device.empty() && options.dialect.kind == velmora::Dialect::kExact) {
      throw velmora::machine::JobRefused(velmora::machine::OriginalDialectRefusal(
          programName, velmora::kExactFirstWLine, "make the program with --dialect grbl"));
    }
    velmora_cli::Conversion conversion(
        options, [&status](const std::string& text) { status.Show(text); },
        options.quiet ? velmora_cli::StatusSink() : velmora_cli::StatusSink(warn),
        [&status](int row, int total) { status.RowsWritten(row, total); });
    if (options.machine.device.empty()) {
      const std::string done = conversion.Save();
      progress.Clear();
      // With the program on standard output the status text goes to stderr.
      if (!options.outputIsStdout) return PrintToStdout(done + "\n");
      return Print(stderr, done + "\n") == 0 ? 0 : kExitFailure;
    }
    // Planned from its writer's facts, by the job.
    const velmora::machine::DocumentSource program(conversion.Document(), programName);
    const std::string done = conversion.Save();
    progress.Clear();
    if (const int printed = PrintToStdout(done + "\n")) return printed;
    velmora_cli::MachinePort port = options.machine;
    port.quiet = options.quiet;
    port.converted = true;
    return velmora_cli::RunOnMachine("send", &program, port);
  } catch (const velmora::StreamWriteError& e) {
    progress.Clear();
    // With what the save did about it, as the window shows it: "... was put back".
    Complain(WriteFailure(e.Path(), e.Cause()) + (e.Note().empty() ? "" : ". " + e.Note()));
  } catch (const velmora_cli::ExplainedError& e) {
    progress.Clear();
    Complain(e.what());
    for (const std::string& note : e.Notes()) std::fprintf(stderr, "%s\n", velmora_cli::Printable(note).c_str());
  } catch (const std::bad_alloc&) {
    progress.Clear();
    Complain(velmora::kOutOfMemory);
  } catch (const std::exception& e) {
    progress.Clear();
    Complain(e.what());
  }
  return kExitFailure;
}
