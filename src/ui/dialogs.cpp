/*
 * Puts up the window's modal dialogs: file choosers for saving, opening pictures and exporting a
 * preview, a picture-size chooser, message and confirm boxes, and a tone adjuster. Each chooser
 * builds a local dialog, runs exec() and returns nullopt on cancel. The open chooser adds a
 * preview pane into Qt's own file-dialog layout. The size and tone dialogs recompute on every
 * edit: SizeOutcome gives the raster text and whether OK is enabled, and ToneDialog::Show redraws
 * the picture and levels graph from Adjustment().
 */
#include "dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "number_text.h"
#include "picture_intake.h"
#include "picture_steps.h"

namespace velmora {

namespace {

// Side of the square that the open dialog's previews fit into; the pane is a little larger for its
// frame.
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
  const QImage image = QFileInfo(path).isFile() ? PicturePreview(path, QSize(kPreviewSide, kPreviewSide)) : QImage();
  if (image.isNull())
    preview->clear();
  else
    preview->setPixmap(QPixmap::fromImage(image));
}

// The pane goes into Qt's own widget dialog, so its callers set DontUseNativeDialog; a grid layout
// gets it as a new column in row 1, any other layout gets it appended.
QLabel* AddPreviewPane(QFileDialog& dialog) {
  auto* preview = new QLabel(&dialog);
  preview->setObjectName(QStringLiteral("op1Preview"));
  preview->setAlignment(Qt::AlignCenter);
  preview->setFrameShape(QFrame::StyledPanel);
  // Eight pixels more than a preview leave room for the StyledPanel frame.
  preview->setMinimumSize(kPreviewSide + 8, kPreviewSide + 8);
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
    grid->addWidget(preview, 1, grid->columnCount(), 1, 1);
  else if (dialog.layout())
    dialog.layout()->addWidget(preview);
  // The pane follows the highlighted entry; with the label as context, the connection ends when
  // the label is destroyed.
  QObject::connect(&dialog, &QFileDialog::currentChanged, preview,
                   [preview](const QString& path) { ShowPreview(preview, path); });
  return preview;
}

std::optional<QString> FirstSelected(const QFileDialog& dialog) {
  const QStringList files = dialog.selectedFiles();
  // No selection gives nullopt, as a cancel does.
  if (files.isEmpty()) return std::nullopt;
  return files.front();
}

}  // namespace

std::optional<QString> QtDialogs::SaveFileName(QWidget* parent, const QString& fileName) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // The dialog asks nothing when the chosen file already exists.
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
  // start.filterIndex counts from 1; 0 or an index past the list leaves Qt's default, the first
  // filter.
  if (start.filterIndex >= 1 && start.filterIndex <= names.size())
    dialog.selectNameFilter(names[start.filterIndex - 1]);
  QLabel* preview = AddPreviewPane(dialog);
  if (!start.fileName.isEmpty()) {
    dialog.selectFile(start.fileName);
    // The starting file's preview is drawn at once rather than waiting for the first highlight
    // change.
    ShowPreview(preview, start.fileName);
  }
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const std::optional<QString> file = FirstSelected(dialog);
  if (!file) return std::nullopt;
  // Depending on the Qt version the entry comes back whole or as shown.
  const QString selected = dialog.selectedNameFilter();
  // names holds one entry per filter in the same order, so entry i matches filters[i]; the
  // returned index counts from 1, like start.filterIndex.
  for (std::size_t i = 0; i < filters.size(); ++i)
    if (selected == names[static_cast<qsizetype>(i)] || selected == filters[i].description)
      return OpenChoice{*file, static_cast<int>(i) + 1};
  // A filter text that matches no entry keeps the starting index.
  return OpenChoice{*file, start.filterIndex};
}

// ok is false on every return except the own-size and resolved-size ones; the text is what the
// Raster row shows.
QString SizeOutcome(const SizeRequest& request, bool widthGiven, const QString& millimetres, int scale, bool& ok) {
  ok = false;
  const QString limit = QStringLiteral("Each side must be 1 to %1 pixels").arg(kMaxPictureSide);
  // An empty field means the picture's own size, accepted even with no picture loaded.
  if (millimetres.isEmpty()) {
    ok = true;
    return QStringLiteral("The picture's own %1 x %2 pixels").arg(request.pictureWidth).arg(request.pictureHeight);
  }
  if (request.pictureWidth <= 0 || request.pictureHeight <= 0) return QStringLiteral("No picture is loaded");
  // The typed side in pixels at `scale` pixels per mm; it is checked against 1 to kMaxPictureSide
  // before RasterSize takes it as an int.
  const long long pixels = PixelsOf(millimetres.toStdString(), scale);
  if (pixels < 1 || pixels > kMaxPictureSide)
    return limit + QStringLiteral(": this makes %1 pixels %2").arg(pixels).arg(widthGiven ? "wide" : "high");
  // Only the typed side is set; the other stays 0 for ResolvedSize to derive from the picture's
  // width and height.
  const RasterSize size{widthGiven ? static_cast<int>(pixels) : 0, widthGiven ? 0 : static_cast<int>(pixels), scale};
  try {
    const RasterSize resolved = ResolvedSize(size, request.pictureWidth, request.pictureHeight);
    ok = true;
    return QStringLiteral("%1 x %2 pixels").arg(resolved.width).arg(resolved.height);
  } catch (const RasterSizeError& e) {
    // RasterSizeError carries the size that was made, so the message shows which side left the
    // range.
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
  // Up to six digits with an optional point and up to three decimals, such as "120.5"; no sign,
  // exponent or comma is accepted.
  millimetres->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{1,6}(\\.\\d{0,3})?")), millimetres));
  millimetres->setPlaceholderText(QStringLiteral("mm"));
  auto* scale = new QSpinBox(&dialog);
  scale->setRange(kScaleSlider.minimum, kScaleSlider.maximum);
  scale->setValue(request.scale);
  scale->setSuffix(QStringLiteral(" pixel/mm"));
  auto* outcome = new QLabel(&dialog);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  // ResetRole keeps this button from accepting by itself; its own handler marks the own size and
  // accepts.
  QPushButton* own = buttons->addButton(QStringLiteral("&Own size"), QDialogButtonBox::ResetRole);

  auto* sides = new QHBoxLayout;
  sides->addWidget(width);
  sides->addWidget(height);
  sides->addWidget(millimetres);
  sides->addWidget(new QLabel(QStringLiteral("mm"), &dialog));
  auto* form = new QFormLayout;
  form->addRow(
      QStringLiteral("Picture:"),
      new QLabel(QStringLiteral("%1 x %2 pixels").arg(request.pictureWidth).arg(request.pictureHeight), &dialog));
  form->addRow(QStringLiteral("Engrave:"), sides);
  form->addRow(QStringLiteral("Scale:"), scale);
  form->addRow(QStringLiteral("Raster:"), outcome);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addLayout(form);
  layout->addWidget(new QLabel(QStringLiteral("The other side keeps the picture's aspect. The raster is resampled\n"
                                              "(areas averaged when shrinking) and may have 1 to %1 pixels a side.")
                                   .arg(kMaxPictureSide),
                               &dialog));
  layout->addWidget(buttons);

  // refresh runs on every edit and once before exec, so the text and the OK button follow the
  // current fields.
  const auto refresh = [&] {
    bool ok = false;
    QString text = SizeOutcome(request, width->isChecked(), millimetres->text(), scale->value(), ok);
    // SizeOutcome accepts empty text as the own size, but here OK stays off until a size is typed:
    // the own size is chosen with its own button.
    if (millimetres->text().isEmpty()) {
      ok = false;
      text = QStringLiteral("Type a size in millimetres");
    }
    outcome->setText(text);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(ok);
  };
  QObject::connect(millimetres, &QLineEdit::textChanged, &dialog, refresh);
  // Only width is watched: the two radio buttons share a parent and are exclusive, so checking
  // height toggles width too.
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
  // An empty millimetres text in the choice is what SizeOutcome reads as the picture's own size.
  return SizeChoice{width->isChecked(), ownSize ? QString() : millimetres->text(), scale->value()};
}

std::optional<QString> QtDialogs::ExportFileName(QWidget* parent, const QString& fileName) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // Without DontConfirmOverwrite, Qt asks before an existing file is replaced.
  dialog.setOptions(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilter(QStringLiteral("PNG pictures (*.png)"));
  // A name typed without a suffix gets .png.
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
  // Cancel is both the default and the escape button, so neither Enter nor Esc sends; only a click
  // on Send returns true.
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  box.exec();
  return box.clickedButton() == send;
}

}  // namespace velmora

namespace velmora {

namespace {

// Neither side of the tone preview exceeds this; smaller pictures keep their size.
constexpr int kTonePreviewSide = 240;

// A slider and a spin box that follow each other.
QSpinBox* SliderWithBox(QDialog* dialog, QGridLayout* grid, int row, const QString& label, SliderRange range, int value,
                        const char* name) {
  auto* slider = new QSlider(Qt::Horizontal, dialog);
  slider->setRange(range.minimum, range.maximum);
  slider->setValue(value);
  auto* box = new QSpinBox(dialog);
  box->setObjectName(QString::fromLatin1(name));
  box->setRange(range.minimum, range.maximum);
  box->setValue(value);
  // Each follows the other; setValue with an unchanged value emits nothing, so the pair does not
  // loop.
  QObject::connect(slider, &QSlider::valueChanged, box, &QSpinBox::setValue);
  QObject::connect(box, &QSpinBox::valueChanged, slider, &QSlider::setValue);
  auto* caption = new QLabel(label, dialog);
  // The caption's mnemonic moves focus to the box.
  caption->setBuddy(box);
  grid->addWidget(caption, row, 0);
  grid->addWidget(slider, row, 1);
  grid->addWidget(box, row, 2);
  return box;
}

}  // namespace

ToneDialog::ToneDialog(const ToneRequest& request, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ToneDialog"));
  setWindowTitle(QStringLiteral("Adjust tone"));
  // boundedTo keeps small pictures from being enlarged; the scaled copy is made once, and RGB32
  // lets Show treat each scan line as QRgb values.
  picture_ = request.picture.isNull()
                 ? QImage()
                 : request.picture
                       .scaled(QSize(kTonePreviewSide, kTonePreviewSide).boundedTo(request.picture.size()),
                               Qt::KeepAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB32);
  auto* grid = new QGridLayout;
  brightness_ = SliderWithBox(this, grid, 0, QStringLiteral("&Brightness"), kBrightnessRange,
                              request.adjustment.brightness, "Brightness");
  contrast_ = SliderWithBox(this, grid, 1, QStringLiteral("&Contrast"), kContrastRange, request.adjustment.contrast,
                            "Contrast");
  auto* gammaSlider = new QSlider(Qt::Horizontal, this);
  gammaSlider->setRange(kGammaHundredths.minimum, kGammaHundredths.maximum);
  gammaSlider->setValue(request.adjustment.gammaHundredths);
  gamma_ = new QDoubleSpinBox(this);
  gamma_->setObjectName(QStringLiteral("Gamma"));
  // The C locale makes the value show with a decimal point whatever the system's language.
  gamma_->setLocale(QLocale::c());
  gamma_->setDecimals(2);
  gamma_->setSingleStep(0.05);
  gamma_->setRange(kGammaHundredths.minimum / 100.0, kGammaHundredths.maximum / 100.0);
  gamma_->setValue(request.adjustment.gammaHundredths / 100.0);
  // Gamma is held as hundredths: the slider has the integer, the box the value divided by 100.
  connect(gammaSlider, &QSlider::valueChanged, gamma_, [this](int v) { gamma_->setValue(v / 100.0); });
  connect(gamma_, &QDoubleSpinBox::valueChanged, gammaSlider,
          [gammaSlider](double v) { gammaSlider->setValue(static_cast<int>(std::lround(v * 100))); });
  auto* gammaLabel = new QLabel(QStringLiteral("&Gamma"), this);
  gammaLabel->setBuddy(gamma_);
  grid->addWidget(gammaLabel, 2, 0);
  grid->addWidget(gammaSlider, 2, 1);
  grid->addWidget(gamma_, 2, 2);
  // Gives the slider column room to move.
  grid->setColumnMinimumWidth(1, 220);

  preview_ = new QLabel(this);
  preview_->setObjectName(QStringLiteral("TonePreview"));
  preview_->setAlignment(Qt::AlignCenter);
  preview_->setMinimumSize(kTonePreviewSide, kTonePreviewSide);
  graph_ = new QLabel(this);
  graph_->setObjectName(QStringLiteral("ToneGraph"));
  graph_->setAlignment(Qt::AlignCenter);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  QPushButton* reset = buttons->addButton(QStringLiteral("&Reset"), QDialogButtonBox::ResetRole);
  // Each setValue fires valueChanged, so the preview is redrawn through Show.
  connect(reset, &QPushButton::clicked, this, [this] {
    brightness_->setValue(kBrightnessRange.start);
    contrast_->setValue(kContrastRange.start);
    gamma_->setValue(kGammaHundredths.start / 100.0);
  });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Only the boxes are watched: slider moves reach Show through the box they set.
  connect(brightness_, &QSpinBox::valueChanged, this, [this] { Show(); });
  connect(contrast_, &QSpinBox::valueChanged, this, [this] { Show(); });
  connect(gamma_, &QDoubleSpinBox::valueChanged, this, [this] { Show(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(preview_);
  layout->addWidget(graph_);
  layout->addLayout(grid);
  layout->addWidget(new QLabel(QStringLiteral("Applied to every colour byte before the levels points; the levels\n"
                                              "graph counts the tone the engraving takes. Gamma above 1 lightens."),
                               this));
  layout->addWidget(buttons);
  // Draws the first preview before the dialog is shown.
  Show();
}

ToneAdjustment ToneDialog::Adjustment() const {
  // The gamma box is rounded back to hundredths, as in the slider link.
  return {brightness_->value(), contrast_->value(), static_cast<int>(std::lround(gamma_->value() * 100))};
}

// The picture through the adjustment, and the levels graph of its tone
// bytes (blue, as the graph counts them) drawn as the window draws its own.
void ToneDialog::Show() {
  // All 256 byte values map through one table, built once per redraw.
  const std::array<std::uint8_t, 256> table = ToneAdjustmentTable(Adjustment());
  QImage graph(kGraphWidth, kGraphHeight, QImage::Format_RGB32);
  graph.fill(Qt::white);
  if (picture_.isNull()) {
    preview_->setText(QStringLiteral("Open a picture to see it here."));
  } else {
    // The copy is adjusted, so picture_ keeps the unadjusted tones for the next redraw.
    QImage adjusted = picture_;
    std::array<std::int64_t, 256> counts{};
    for (int y = 0; y < adjusted.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(adjusted.scanLine(y));
      for (int x = 0; x < adjusted.width(); ++x) {
        const QRgb p = line[x];
        line[x] = qRgb(table[qRed(p)], table[qGreen(p)], table[qBlue(p)]);
        // The histogram counts the blue byte after the table.
        ++counts[table[qBlue(p)]];
      }
    }
    preview_->setPixmap(QPixmap::fromImage(adjusted));
    // The fullest bin sets the scale; the most > 0 test keeps the division from being by zero.
    const std::int64_t most = *std::max_element(counts.begin(), counts.end());
    for (int v = 0; v < 256 && most > 0; ++v) {
      // Bars are scaled to at most 50 pixels and floored: a bin with a third of the fullest's
      // count gets 16, drawn upward from row 50 to row 35.
      const int bar = static_cast<int>(counts[v] * 50 / most);
      for (int k = 0; k < bar; ++k) graph.setPixel(kGraphFirstColumn + v, 50 - k, qRgb(0, 0, 0));
    }
  }
  // A grey strip in rows 53 to 59 under the bars shows each tone at its column; every pixel lands
  // only if kGraphFirstColumn + 255 lies within kGraphWidth and kGraphHeight is above 59.
  for (int v = 0; v < 256; ++v)
    for (int y = 53; y < 60; ++y) graph.setPixel(kGraphFirstColumn + v, y, qRgb(v, v, v));
  graph_->setPixmap(QPixmap::fromImage(graph));
}

std::optional<ToneAdjustment> QtDialogs::AdjustTone(QWidget* parent, const ToneRequest& request) {
  ToneDialog dialog(request, parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // Read after exec returns, while the dialog's boxes still exist.
  return dialog.Adjustment();
}

}  // namespace velmora
