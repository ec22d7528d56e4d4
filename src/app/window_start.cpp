#include "window_start.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "main1a.h"

WindowCommandLine ParseWindowCommandLine(const QStringList& args) {
  WindowCommandLine result;
  QStringList operands;
  bool options = true;
  for (const QString& arg : args) {
    if (options && arg == QLatin1String("--")) {
      options = false;
    } else if (options && (arg == QLatin1String("--help") || arg == QLatin1String("-h"))) {
      return {WindowAction::kHelp, std::nullopt, {}};
    } else if (options && arg == QLatin1String("--version")) {
      return {WindowAction::kVersion, std::nullopt, {}};
    } else if (options && arg.size() > 1 && arg.startsWith(u'-')) {
      if (result.error.isEmpty()) result.error = QStringLiteral("unknown option \"%1\"").arg(arg);
    } else {
      operands << arg;
    }
  }
  if (result.error.isEmpty() && operands.size() > 1)
    result.error = QStringLiteral("unexpected argument \"%1\" (only one PICTURE can be opened)").arg(operands[1]);
  if (!result.error.isEmpty()) {
    result.action = WindowAction::kUsageError;
    return result;
  }
  if (!operands.isEmpty()) result.picture = operands.front();
  return result;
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
  const QString path = picture->isEmpty() ? *picture : QDir::cleanPath(QFileInfo(*picture).absoluteFilePath());
  QTimer::singleShot(0, &form, [&form, path] { form.Run([&form, &path] { form.LoadPicture(path); }); });
}
