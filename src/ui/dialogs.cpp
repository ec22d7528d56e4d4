#include "dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QStringList>

#include "picture_intake.h"

namespace velmora {

namespace {

constexpr int kPreviewSide = 200;

// Qt reads the patterns of a name filter from its last parentheses, separated
// by spaces, and with HideNameFilterDetails shows only what comes before them:
// {"All (*.jpg;*.png)", "*.jpg;*.png"} -> "All (*.jpg;*.png) (*.jpg *.png)",
// shown as "All (*.jpg;*.png)" and matching both patterns.
QString QtNameFilter(const PictureFilter& filter) {
  QString patterns = filter.patterns;
  patterns.replace(u';', u' ');
  return filter.description + QStringLiteral(" (") + patterns + QLatin1Char(')');
}

// The preview pane beside the file list: the current file decoded by the
// picture service, fitted into kPreviewSide x kPreviewSide; empty for folders
// and for files it cannot decode.
void ShowPreview(QLabel* preview, const QString& path) {
  const QImage image =
      QFileInfo(path).isFile() ? PicturePreview(path, QSize(kPreviewSide, kPreviewSide)) : QImage();
  if (image.isNull())
    preview->clear();
  else
    preview->setPixmap(QPixmap::fromImage(image));
}

QLabel* AddPreviewPane(QFileDialog& dialog) {
  auto* preview = new QLabel(&dialog);
  preview->setObjectName(QStringLiteral("op1Preview"));
  preview->setAlignment(Qt::AlignCenter);
  preview->setFrameShape(QFrame::StyledPanel);
  preview->setMinimumSize(kPreviewSide + 8, kPreviewSide + 8);
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
    grid->addWidget(preview, 1, grid->columnCount(), 1, 1);
  else if (dialog.layout())
    dialog.layout()->addWidget(preview);
  QObject::connect(&dialog, &QFileDialog::currentChanged, preview,
                   [preview](const QString& path) { ShowPreview(preview, path); });
  return preview;
}

std::optional<QString> FirstSelected(const QFileDialog& dialog) {
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return files.front();
}

}  // namespace

std::optional<QString> QtDialogs::SaveFileName(QWidget* parent, const QString& fileName) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
  if (!fileName.isEmpty()) dialog.selectFile(fileName);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return FirstSelected(dialog);
}

std::optional<OpenChoice> QtDialogs::OpenPictureName(QWidget* parent, const OpenChoice& start,
                                                     const std::vector<PictureFilter>& filters) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
  QStringList names;
  for (const PictureFilter& f : filters) names << QtNameFilter(f);
  dialog.setNameFilters(names);
  if (start.filterIndex >= 1 && start.filterIndex <= names.size()) dialog.selectNameFilter(names[start.filterIndex - 1]);
  QLabel* preview = AddPreviewPane(dialog);
  if (!start.fileName.isEmpty()) {
    dialog.selectFile(start.fileName);
    ShowPreview(preview, start.fileName);
  }
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const std::optional<QString> file = FirstSelected(dialog);
  if (!file) return std::nullopt;
  // Depending on the Qt version the entry comes back whole or as shown.
  const QString selected = dialog.selectedNameFilter();
  for (std::size_t i = 0; i < filters.size(); ++i)
    if (selected == names[static_cast<qsizetype>(i)] || selected == filters[i].description)
      return OpenChoice{*file, static_cast<int>(i) + 1};
  return OpenChoice{*file, start.filterIndex};
}

void QtDialogs::ShowError(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
  box.exec();
}

void QtDialogs::ShowMessage(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace velmora
