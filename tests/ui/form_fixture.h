// The window under test, with scripted dialogs, and short ways to reach its
// controls by their names.
#pragma once

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QTest>
#include <memory>

#include "main1a.h"
#include "scripted_dialogs.h"
#include "slider.h"

namespace velmora {

class FormFixture {
 protected:
  // Replaces the window with a new one, shown and exposed.
  void NewForm() {
    form_.reset();
    dialogs_ = std::make_unique<ScriptedDialogs>();
    form_ = std::make_unique<TForm1>(*dialogs_);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void DropForm() {
    form_.reset();
    dialogs_.reset();
  }

  template <class T>
  T* Control(const char* name) const {
    T* control = form_->findChild<T*>(QString::fromLatin1(name));
    if (!control) qFatal("no control %s", name);
    return control;
  }
  TScrollBar* Bar(const char* name) const { return Control<TScrollBar>(name); }
  QString Label(const char* name) const { return Control<QLabel>(name)->text(); }
  QString Status() const { return form_->StatusBar1->currentMessage(); }
  void Click(const char* button) { QTest::mouseClick(Control<QPushButton>(button), Qt::LeftButton); }
  ConverterState& State() { return form_->State(); }
  // What the save dialog SaveDialog1 offers next: a save cancelled at once
  // (no answer may be left in dialogs_->saveAnswers).
  QString NextSaveName() {
    Click("Button4");
    return dialogs_->saveStarts.back();
  }
  // What the open dialog op1 starts with next: an open cancelled at once
  // (no answer may be left in dialogs_->openAnswers).
  OpenChoice NextOpenChoice() {
    Click("Button3");
    return dialogs_->openStarts.back();
  }
  // The pictures File > Open Recent lists, the last one opened first.
  QStringList RecentPictures() {
    emit form_->RecentMenu->aboutToShow();
    QStringList paths;
    for (const QAction* action : form_->RecentMenu->actions()) {
      if (!action->objectName().startsWith(QStringLiteral("actionRecent"))) continue;
      const QString text = action->text();  // "&1  /path/picture.png", its & doubled
      paths << text.mid(text.indexOf(QStringLiteral("  ")) + 2).replace(QStringLiteral("&&"), QStringLiteral("&"));
    }
    return paths;
  }

  std::unique_ptr<ScriptedDialogs> dialogs_;
  std::unique_ptr<TForm1> form_;
};

}  // namespace velmora
