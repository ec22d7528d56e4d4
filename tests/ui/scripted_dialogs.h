// Dialogs that answer from a script and record what the window asked.
#pragma once

#include <QString>
#include <deque>
#include <optional>
#include <vector>

#include "dialogs.h"

struct ShownBox {
  QString caption;
  QString text;
};

class ScriptedDialogs final : public Dialogs {
 public:
  std::deque<QString> saveAnswers;  // a null QString, or nothing left: cancel
  std::vector<QString> saveStarts;                 // the name each save dialog offered
  std::vector<ShownBox> errors;
  std::vector<ShownBox> messages;

  std::optional<QString> SaveFileName(QWidget*, const QString& fileName) override {
    saveStarts.push_back(fileName);
    if (saveAnswers.empty()) return std::nullopt;
    const QString answer = saveAnswers.front();
    saveAnswers.pop_front();
    if (answer.isNull()) return std::nullopt;
    return answer;
  }
  std::optional<OpenChoice> OpenPictureName(QWidget*, const OpenChoice&, const std::vector<PictureFilter>&) override {
    return std::nullopt;
  }
  void ShowError(QWidget*, const QString& caption, const QString& text) override {
    errors.push_back({caption, text});
  }
  void ShowMessage(QWidget*, const QString& caption, const QString& text) override {
    messages.push_back({caption, text});
  }
};
