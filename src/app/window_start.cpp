/*
 * Reads the window program's command line, gives its help text, opens the user's settings and
 * shows the main form with an optional picture. ParseWindowCommandLine walks the arguments once:
 * it stops early for help or version, and otherwise reports a usage error only after the whole
 * list is read. ShowWindow puts the picture load on the event loop rather than running it at once.
 * OpenUserSettings checks the settings path with stat before handing it to QSettings, and falls
 * back to settings held only for this run.
 */
#include "window_start.h"

#include <sys/stat.h>

#include <QDir>
#include <QStandardPaths>
#include <QFileInfo>
#include <QTimer>

#include "main1a.h"
#include "numeric.h"

namespace velmora {

namespace {

// Converts to std::string and back, so the quoting rules are those of QuotedValue.
QString Quoted(const QString& text) { return QString::fromStdString(QuotedValue(text.toStdString())); }

}  // namespace

WindowCommandLine ParseWindowCommandLine(const QStringList& args) {
  QString error;  // the first one counts
  QStringList operands;
  bool options = true;
  for (const QString& arg : args) {
    // An argument is an operand after "--", when it is one character long (so a lone "-" is a
    // picture name), or when it does not start with '-'.
    if (!options || arg.size() < 2 || !arg.startsWith(u'-')) {
      operands << arg;
    } else if (arg == QLatin1String("--")) {
      options = false;
    } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
      // Returning here lets help win over an earlier bad option or a second picture: "-x --help"
      // gives kHelp, not a usage error.
      return {WindowAction::kHelp, std::nullopt, {}};
    } else if (arg == QLatin1String("--version")) {
      return {WindowAction::kVersion, std::nullopt, {}};
    } else if (error.isEmpty()) {
      error = QStringLiteral("unknown option %1").arg(Quoted(arg));
    }
  }
  // The operand count is checked only after the loop and only when no option was bad, so "a b -x"
  // reports the unknown option "-x", not "b".
  if (error.isEmpty() && operands.size() > 1)
    error = QStringLiteral("unexpected argument %1 (only one PICTURE can be opened)").arg(Quoted(operands[1]));
  if (!error.isEmpty()) return {WindowAction::kUsageError, std::nullopt, error};
  if (operands.isEmpty()) return {WindowAction::kRun, std::nullopt, {}};
  return {WindowAction::kRun, operands.front(), {}};
}

QString WindowHelpText() {
  return QStringLiteral(
      "Usage: velmora [PICTURE]\n"
      "Opens the Velmora window, which turns a picture into a raster G-code program for a\n"
      "laser engraver with a 60 x 60 mm working area. With PICTURE the window opens with it\n"
      "loaded, as \"Load image...\" loads it (JPEG, PNG, BMP, GIF, TIFF, ICO, WMF or EMF).\n"
      "\n"
      "  -h, --help     show this help and exit\n"
      "      --version  show the version and exit\n"
      "\n"
      "Qt's own options (-style NAME, -platform NAME, -reverse ...) are taken as well.\n"
      "velmora-cli does the same conversion without a window.\n");
}

void ShowWindow(TForm1& form, const std::optional<QString>& picture) {
  form.show();
  if (!picture) return;
  // An empty name is passed on unchanged; any other name is made absolute against the current
  // folder and has "." and ".." parts folded away.
  const QString path = picture->isEmpty() ? *picture : QDir::cleanPath(QFileInfo(*picture).absoluteFilePath());
  // A zero-delay single shot runs once control reaches the event loop; with `form` as the context
  // object, the call is dropped if the form is destroyed first.
  QTimer::singleShot(0, &form, [&form, path] { form.Run([&form, &path] { form.LoadPicture(path); }); });
}

std::unique_ptr<QSettings> OpenUserSettings(QString* warning) {
  // Where QSettings keeps them for this organisation and application.
  const QString path =
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/velmora/velmora.conf");
  struct stat st {};
  // A name that cannot be read (missing, no access) blocks nothing: QSettings copes.
  const bool usable = ::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode);
  if (usable)
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("velmora"),
                                       QStringLiteral("velmora"));
  // `warning` may be null; the fallback is returned either way.
  if (warning)
    *warning = QStringLiteral(
                   "The settings file \"%1\" is not a regular file; the defaults are used and nothing is "
                   "remembered")
                   .arg(path);
  // Settings held in memory: a file under /dev/null can neither be read nor made.
  return std::make_unique<QSettings>(QStringLiteral("/dev/null/velmora.conf"), QSettings::IniFormat);
}

}  // namespace velmora
