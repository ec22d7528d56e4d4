// The start of the window program:
//   velmora [PICTURE]
// opens the window, with PICTURE loaded as "Load image..." loads the file
// chosen in its dialog. This is what a desktop entry's "Exec=velmora %f" and
// a file manager's "Open with" run.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace velmora {

class TForm1;

enum class WindowAction { kRun, kHelp, kVersion, kUsageError };

struct WindowCommandLine {
  WindowAction action = WindowAction::kRun;
  std::optional<QString> picture;  // kRun: the picture to load, if one was given
  QString error;                   // kUsageError: one line, e.g. "unknown option \"-x\""
};

// Parses the arguments after the program name, once QApplication has taken out
// Qt's own options (-platform, -style, -reverse, ...). --help (-h) and
// --version win wherever they stand among the options; "--" ends the options.
// An unknown option or a second PICTURE is a usage error.
WindowCommandLine ParseWindowCommandLine(const QStringList& args);

// The text of --help, ending with a newline.
QString WindowHelpText();

// The user's settings (menu choices, recent pictures, last files):
// ~/.config/velmora/velmora.conf ($XDG_CONFIG_HOME/velmora/velmora.conf).
// The file is read only when it is a regular file (or a link to one) or is
// missing; anything else there (a FIFO would hold the start for ever, a
// device) is left alone: the settings start at their defaults, are kept for
// this run only, and `warning` gets "The settings file "<path>" is not a
// regular file; the defaults are used and nothing is remembered".
std::unique_ptr<QSettings> OpenUserSettings(QString* warning);

// Shows `form`. A `picture` is loaded once the event loop runs, so that its
// error box, if any, has the shown window as its parent; a relative name is
// taken from the current folder and loaded with its full path, as the dialog
// would give it back.
void ShowWindow(TForm1& form, const std::optional<QString>& picture);

}  // namespace velmora
