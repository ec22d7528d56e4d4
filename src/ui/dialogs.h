// The modal dialogs and message boxes the window uses, behind a small
// interface: QtDialogs shows the real ones, tests answer with a script.
#pragma once

#include <QString>
#include <optional>
#include <vector>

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

  // Error box: error icon, `caption`, `text`, one OK button.
  virtual void ShowError(QWidget* parent, const QString& caption, const QString& text) = 0;
  // Plain message box: no icon, `caption`, `text`, one OK button.
  virtual void ShowMessage(QWidget* parent, const QString& caption, const QString& text) = 0;
};

class QtDialogs final : public Dialogs {
 public:
  std::optional<QString> SaveFileName(QWidget* parent, const QString& fileName) override;
  std::optional<OpenChoice> OpenPictureName(QWidget* parent, const OpenChoice& start,
                                            const std::vector<PictureFilter>& filters) override;
  void ShowError(QWidget* parent, const QString& caption, const QString& text) override;
  void ShowMessage(QWidget* parent, const QString& caption, const QString& text) override;
};

}  // namespace velmora
