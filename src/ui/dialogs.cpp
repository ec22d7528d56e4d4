#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace {

// Qt reads the patterns of a name filter from its last parentheses, separated
// by spaces: "All (*.jpg;*.png)" must reach it as "All (*.jpg;*.png) (*.jpg *.png)"
// to keep the shown text and still match both patterns.
QString QtNameFilter(const PictureFilter& filter) {
  QString patterns = filter.patterns;
  patterns.replace(u';', u' ');
  if (filter.description.endsWith(u'(' + patterns + u')')) return filter.description;
  return filter.description + QStringLiteral(" (") + patterns + QLatin1Char(')');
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
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  QStringList names;
  for (const PictureFilter& f : filters) names << QtNameFilter(f);
  dialog.setNameFilters(names);
  if (start.filterIndex >= 1 && start.filterIndex <= names.size()) dialog.selectNameFilter(names[start.filterIndex - 1]);
  if (!start.fileName.isEmpty()) dialog.selectFile(start.fileName);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const std::optional<QString> file = FirstSelected(dialog);
  if (!file) return std::nullopt;
  const qsizetype index = names.indexOf(dialog.selectedNameFilter());
  return OpenChoice{*file, index >= 0 ? static_cast<int>(index) + 1 : start.filterIndex};
}

void QtDialogs::ShowError(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
  box.exec();
}

void QtDialogs::ShowMessage(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
  box.exec();
}
