// The window program: reads the number settings from the user's locale, sets
// the application title, creates Form1, loads the picture named on the
// command line (if any) and runs until the window is closed. Closing asks
// nothing and saves nothing; the window's converter state, with the pixel
// buffer, goes with it. The menu choices, recent pictures and last files are
// kept in the user's settings as they change. SIGINT, SIGTERM and SIGHUP end
// it as usual, after removing the temporary file of a save that was under way,
// or after putting back the old content of a file it was rewriting in place
// (output_file.h); during a machine job they first stop the job with the laser
// off (stop_signals.h).
//   velmora [PICTURE]      (see window_start.h, --help)
// Exit status: 0 when the window is closed or after --help and --version, 2 for
// a bad command line.
#include <QApplication>
#include <QIcon>
#include <QSettings>
#include <csignal>
#include <cstdio>

#include "dialogs.h"
#include "error_report.h"
#include "huge_pages.h"
#include "huge_pages_advice.h"
#include "main1a.h"
#include "number_settings.h"
#include "output_file.h"
#include "stop_signals.h"
#include "window_start.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "unknown"
#endif
#ifndef VELMORA_APP_ID
#define VELMORA_APP_ID "velmora"
#endif

namespace {

using namespace velmora;

constexpr int kExitUsage = 2;

QStringList Arguments(int argc, char* argv[]) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  return args;
}

// --help and --version need no display, so they are answered before Qt starts.
bool Answered(const WindowCommandLine& commandLine) {
  if (commandLine.action == WindowAction::kHelp) {
    std::fputs(qPrintable(WindowHelpText()), stdout);
    return true;
  }
  if (commandLine.action == WindowAction::kVersion) {
    std::puts("velmora " VELMORA_VERSION);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (Answered(ParseWindowCommandLine(Arguments(argc, argv)))) return 0;

  RemoveTemporariesOnInterrupt();
  SetPageAdvice(files::AdviseHugePages);
  // Over a file size limit (ulimit -f) a save fails with a message instead
  // of SIGXFSZ ending the window.
  std::signal(SIGXFSZ, SIG_IGN);
  QApplication application(argc, argv);  // takes Qt's own options out of argc and argv
  const WindowCommandLine commandLine = ParseWindowCommandLine(Arguments(argc, argv));
  if (commandLine.action == WindowAction::kUsageError) {
    std::fprintf(stderr, "velmora: %s\nUsage: velmora [PICTURE]   (velmora --help tells more)\n",
                 qPrintable(commandLine.error));
    return kExitUsage;
  }

  ReadNumberSettings();
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  // The installed desktop entry and icon: window managers and task bars match
  // the window to them.
  QGuiApplication::setDesktopFileName(QStringLiteral(VELMORA_APP_ID));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(VELMORA_APP_ID)));
  QtDialogs dialogs;
  // The menu choices, recent pictures and last files: ~/.config/velmora/velmora.conf.
  QString settingsWarning;
  const std::unique_ptr<QSettings> settings = OpenUserSettings(&settingsWarning);
  if (!settingsWarning.isEmpty()) std::fprintf(stderr, "velmora: warning: %s\n", qPrintable(settingsWarning));
  TForm1 form(dialogs, settings.get());
  SuperviseStopSignals(*form.Machine);
  ShowWindow(form, commandLine.picture);
  return QApplication::exec();
}
