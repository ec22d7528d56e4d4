#include "dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>

#include "number_text.h"
#include "picture_intake.h"
#include "picture_steps.h"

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

QString SizeOutcome(const SizeRequest& request, bool widthGiven, const QString& millimetres, int scale, bool& ok) {
  ok = false;
  const QString limit = QStringLiteral("Each side must be 1 to %1 pixels").arg(kMaxPictureSide);
  if (millimetres.isEmpty()) {
    ok = true;
    return QStringLiteral("The picture's own %1 x %2 pixels").arg(request.pictureWidth).arg(request.pictureHeight);
  }
  if (request.pictureWidth <= 0 || request.pictureHeight <= 0) return QStringLiteral("No picture is loaded");
  const long long pixels = PixelsOf(millimetres.toStdString(), scale);
  if (pixels < 1 || pixels > kMaxPictureSide)
    return limit + QStringLiteral(": this makes %1 pixels %2").arg(pixels).arg(widthGiven ? "wide" : "high");
  const RasterSize size{widthGiven ? static_cast<int>(pixels) : 0, widthGiven ? 0 : static_cast<int>(pixels), scale};
  try {
    const RasterSize resolved = ResolvedSize(size, request.pictureWidth, request.pictureHeight);
    ok = true;
    return QStringLiteral("%1 x %2 pixels").arg(resolved.width).arg(resolved.height);
  } catch (const RasterSizeError& e) {
    return limit + QStringLiteral(": this makes %1 x %2").arg(e.MadeWidth()).arg(e.MadeHeight());
  }
}

std::optional<SizeChoice> QtDialogs::PictureSize(QWidget* parent, const SizeRequest& request) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("SizeDialog"));
  dialog.setWindowTitle(QStringLiteral("Size in mm"));
  auto* width = new QRadioButton(QStringLiteral("&Width"), &dialog);
  auto* height = new QRadioButton(QStringLiteral("&Height"), &dialog);
  (request.widthGiven ? width : height)->setChecked(true);
  auto* millimetres = new QLineEdit(&dialog);
  millimetres->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{1,6}(\\.\\d{0,3})?")), millimetres));
  millimetres->setPlaceholderText(QStringLiteral("mm"));
  auto* scale = new QSpinBox(&dialog);
  scale->setRange(kScaleSlider.minimum, kScaleSlider.maximum);
  scale->setValue(request.scale);
  scale->setSuffix(QStringLiteral(" pixel/mm"));
  auto* outcome = new QLabel(&dialog);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QPushButton* own = buttons->addButton(QStringLiteral("&Own size"), QDialogButtonBox::ResetRole);

  auto* sides = new QHBoxLayout;
  sides->addWidget(width);
  sides->addWidget(height);
  sides->addWidget(millimetres);
  sides->addWidget(new QLabel(QStringLiteral("mm"), &dialog));
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Picture:"),
               new QLabel(QStringLiteral("%1 x %2 pixels").arg(request.pictureWidth).arg(request.pictureHeight), &dialog));
  form->addRow(QStringLiteral("Engrave:"), sides);
  form->addRow(QStringLiteral("Scale:"), scale);
  form->addRow(QStringLiteral("Raster:"), outcome);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addLayout(form);
  layout->addWidget(new QLabel(
      QStringLiteral("The other side keeps the picture's aspect. The raster is resampled\n"
                     "(areas averaged when shrinking) and may have 1 to %1 pixels a side.")
          .arg(kMaxPictureSide),
      &dialog));
  layout->addWidget(buttons);

  const auto refresh = [&] {
    bool ok = false;
    QString text = SizeOutcome(request, width->isChecked(), millimetres->text(), scale->value(), ok);
    if (millimetres->text().isEmpty()) {
      ok = false;
      text = QStringLiteral("Type a size in millimetres");
    }
    outcome->setText(text);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(ok);
  };
  QObject::connect(millimetres, &QLineEdit::textChanged, &dialog, refresh);
  QObject::connect(width, &QRadioButton::toggled, &dialog, refresh);
  QObject::connect(scale, &QSpinBox::valueChanged, &dialog, refresh);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  bool ownSize = false;
  QObject::connect(own, &QPushButton::clicked, &dialog, [&] {
    ownSize = true;
    dialog.accept();
  });
  refresh();
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return SizeChoice{width->isChecked(), ownSize ? QString() : millimetres->text(), scale->value()};
}

std::optional<QString> QtDialogs::ExportFileName(QWidget* parent, const QString& fileName) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOptions(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilter(QStringLiteral("PNG pictures (*.png)"));
  dialog.setDefaultSuffix(QStringLiteral("png"));
  dialog.setWindowTitle(QStringLiteral("Export engraving preview"));
  if (!fileName.isEmpty()) dialog.selectFile(fileName);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return FirstSelected(dialog);
}

void QtDialogs::ShowError(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
  box.exec();
}

void QtDialogs::ShowMessage(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
  box.exec();
}

bool QtDialogs::ConfirmSend(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, parent);
  box.setObjectName(QStringLiteral("ConfirmSend"));
  QPushButton* send = box.addButton(QStringLiteral("Send"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  box.exec();
  return box.clickedButton() == send;
}

}  // namespace velmora
