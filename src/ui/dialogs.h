// The modal dialogs and message boxes the window uses, behind a small
// interface: QtDialogs shows the real ones, tests answer with a script.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <optional>
#include <vector>

#include "design.h"
#include "gcode_dialect.h"
#include "material_test_dialog.h"
#include "picture_steps.h"

class QDoubleSpinBox;
class QLabel;
class QSpinBox;
class QWidget;

namespace velmora {

// One entry of the picture-type list of the open dialog:
// {"PNG Images (*.png)", "*.png"}; patterns are separated by ";".
struct PictureFilter {
  QString description;
  QString patterns;
};

// What the open-picture dialog starts with and what it gives back: a full
// file name and the 1-based index of the picture-type entry in use.
struct OpenChoice {
  QString fileName;
  int filterIndex = 1;
};

// What "Size in mm..." starts with: the picture's size in pixels as turned
// (before any resampling), and the side and scale used last.
struct SizeRequest {
  int pictureWidth = 0;
  int pictureHeight = 0;
  bool widthGiven = true;
  int scale = kSizedScale;
};

// Its answer: the width (or height) in millimetres as typed ("40", "12.5"; empty:
// the picture's own size, no resampling) and the scale in pixels per millimetre.
struct SizeChoice {
  bool widthGiven = true;
  QString millimetres;
  int scale = kSizedScale;
};

// What "Adjust tone..." starts with: the adjustment in force and, for its
// live preview, the picture it adjusts (as the steps before it make it,
// scaled down; null before a picture is loaded).
struct ToneRequest {
  ToneAdjustment adjustment;
  QImage picture;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // File-save dialog offering `fileName` (empty the first time). Returns the
  // confirmed full file name exactly as chosen (no extension added, no
  // question about replacing a file), or nothing when the user cancels.
  virtual std::optional<QString> SaveFileName(QWidget* parent, const QString& fileName) = 0;

  // Open-picture dialog with the picture-type list `filters`, starting from
  // `start` (an empty name: no file selected). No title or start folder of its
  // own; one existing file; a preview of the current file beside the list.
  // Returns the chosen full file name and entry, or nothing on cancel.
  virtual std::optional<OpenChoice> OpenPictureName(QWidget* parent, const OpenChoice& start,
                                                    const std::vector<PictureFilter>& filters) = 0;

  // "Size in mm...": a width or a height in millimetres at a scale, the other
  // side following the picture's aspect, and the raster size that gives,
  // refused beyond 1 to kMaxPictureSide pixels a side. Nothing on cancel.
  virtual std::optional<SizeChoice> PictureSize(QWidget* parent, const SizeRequest& request) = 0;

  // File-save dialog for a PNG picture, offering `fileName`; nothing on cancel.
  virtual std::optional<QString> ExportFileName(QWidget* parent, const QString& fileName) = 0;

  // "Adjust tone...": brightness, contrast and gamma in their ranges, with the
  // picture and its levels graph shown through them as they change (ToneDialog).
  // Nothing on cancel.
  virtual std::optional<ToneAdjustment> AdjustTone(QWidget* parent, const ToneRequest& request) = 0;

  // "GRBL settings...": the GRBL laser dialect's settings, starting from
  // `start`, each checked against its range (output_settings_dialog.h).
  // Nothing on cancel.
  virtual std::optional<GrblSettings> OutputSettings(QWidget* parent, const GrblSettings& start) = 0;

  // "Material test...": the grid's choices as typed, starting from `start`,
  // each checked as velmora-cli material-test checks it (material_test_dialog.h).
  // Nothing on cancel.
  virtual std::optional<MaterialTestChoices> MaterialTest(QWidget* parent, const MaterialTestChoices& start) = 0;

  // Error box: error icon, `caption`, `text`, one OK button.
  virtual void ShowError(QWidget* parent, const QString& caption, const QString& text) = 0;
  // Plain message box: no icon, `caption`, `text`, one OK button.
  virtual void ShowMessage(QWidget* parent, const QString& caption, const QString& text) = 0;
  // What a job will do, `text` (lines), with "Send" and "Cancel": true for
  // Send. Cancel is the default button.
  virtual bool ConfirmSend(QWidget* parent, const QString& caption, const QString& text) = 0;
};

class QtDialogs final : public Dialogs {
 public:
  std::optional<QString> SaveFileName(QWidget* parent, const QString& fileName) override;
  std::optional<OpenChoice> OpenPictureName(QWidget* parent, const OpenChoice& start,
                                            const std::vector<PictureFilter>& filters) override;
  std::optional<SizeChoice> PictureSize(QWidget* parent, const SizeRequest& request) override;
  std::optional<QString> ExportFileName(QWidget* parent, const QString& fileName) override;
  std::optional<ToneAdjustment> AdjustTone(QWidget* parent, const ToneRequest& request) override;
  std::optional<GrblSettings> OutputSettings(QWidget* parent, const GrblSettings& start) override;
  std::optional<MaterialTestChoices> MaterialTest(QWidget* parent, const MaterialTestChoices& start) override;
  void ShowError(QWidget* parent, const QString& caption, const QString& text) override;
  void ShowMessage(QWidget* parent, const QString& caption, const QString& text) override;
  bool ConfirmSend(QWidget* parent, const QString& caption, const QString& text) override;
};

// The raster size that `millimetres` at `scale` gives a picture of the
// request's size, "400 x 300 pixels"; or why it cannot be had:
// "Each side must be 1 to 4000 pixels: this makes 4400 x 3300".
// `ok` tells which.
// The tone dialog itself, for the window and for screenshots: three sliders
// with spin boxes (gamma in steps of 0.01), the picture through the
// adjustment and the levels graph of its tone byte, kept up to date.
class ToneDialog : public QDialog {
 public:
  ToneDialog(const ToneRequest& request, QWidget* parent = nullptr);
  ToneAdjustment Adjustment() const;

 private:
  void Show();

  QImage picture_;
  QSpinBox* brightness_;
  QSpinBox* contrast_;
  QDoubleSpinBox* gamma_;
  QLabel* preview_;
  QLabel* graph_;
};

QString SizeOutcome(const SizeRequest& request, bool widthGiven, const QString& millimetres, int scale, bool& ok);

}  // namespace velmora
