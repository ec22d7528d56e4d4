// Dialogs that answer from a script and record what the window asked.
#pragma once

#include <QString>
#include <QWidget>
#include <deque>
#include <optional>
#include <vector>

#include "dialogs.h"

namespace velmora {

struct ShownBox {
  QString caption;
  QString text;
  bool overShownWindow = false;  // its parent was a window on the screen
};

class ScriptedDialogs final : public Dialogs {
 public:
  std::deque<QString> saveAnswers;         // a null QString, or nothing left: cancel
  std::vector<QString> saveStarts;         // the name each save dialog offered
  std::deque<OpenChoice> openAnswers;      // an empty file name, or nothing left: cancel
  std::vector<OpenChoice> openStarts;      // what each open dialog started with
  std::vector<PictureFilter> openFilters;  // the list the last open dialog offered
  std::deque<SizeChoice> sizeAnswers;      // nothing left: cancel
  std::vector<SizeRequest> sizeStarts;
  std::deque<QString> exportAnswers;  // nothing left: cancel
  std::vector<QString> exportStarts;
  std::deque<ToneAdjustment> toneAnswers;  // nothing left: cancel
  std::vector<ToneRequest> toneStarts;
  std::deque<GrblSettings> outputAnswers;  // nothing left: cancel
  std::vector<GrblSettings> outputStarts;
  std::deque<MaterialTestChoices> materialTestAnswers;  // nothing left: cancel
  std::vector<MaterialTestChoices> materialTestStarts;
  std::vector<ShownBox> errors;
  std::vector<ShownBox> messages;
  std::deque<bool> confirmAnswers;  // nothing left: cancel
  std::vector<ShownBox> confirms;   // each summary shown before a send

  std::optional<QString> SaveFileName(QWidget*, const QString& fileName) override {
    saveStarts.push_back(fileName);
    const std::optional<QString> answer = Next(saveAnswers);
    if (answer && answer->isNull()) return std::nullopt;
    return answer;
  }
  std::optional<OpenChoice> OpenPictureName(QWidget*, const OpenChoice& start,
                                            const std::vector<PictureFilter>& filters) override {
    openStarts.push_back(start);
    openFilters = filters;
    const std::optional<OpenChoice> answer = Next(openAnswers);
    if (answer && answer->fileName.isEmpty()) return std::nullopt;
    return answer;
  }
  std::optional<SizeChoice> PictureSize(QWidget*, const SizeRequest& request) override {
    sizeStarts.push_back(request);
    return Next(sizeAnswers);
  }
  std::optional<QString> ExportFileName(QWidget*, const QString& fileName) override {
    exportStarts.push_back(fileName);
    return Next(exportAnswers);
  }
  std::optional<ToneAdjustment> AdjustTone(QWidget*, const ToneRequest& request) override {
    toneStarts.push_back(request);
    return Next(toneAnswers);
  }
  std::optional<GrblSettings> OutputSettings(QWidget*, const GrblSettings& start) override {
    outputStarts.push_back(start);
    return Next(outputAnswers);
  }
  std::optional<MaterialTestChoices> MaterialTest(QWidget*, const MaterialTestChoices& start) override {
    materialTestStarts.push_back(start);
    return Next(materialTestAnswers);
  }
  void ShowError(QWidget* parent, const QString& caption, const QString& text) override {
    errors.push_back({caption, text, parent && parent->isVisible()});
  }
  void ShowMessage(QWidget*, const QString& caption, const QString& text) override {
    messages.push_back({caption, text});
  }
  bool ConfirmSend(QWidget* parent, const QString& caption, const QString& text) override {
    confirms.push_back({caption, text, parent && parent->isVisible()});
    return Next(confirmAnswers).value_or(false);
  }

 private:
  // The next scripted answer; nothing when the script has run out.
  template <class T>
  static std::optional<T> Next(std::deque<T>& answers) {
    if (answers.empty()) return std::nullopt;
    T answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

}  // namespace velmora
