// The window under test, with scripted dialogs, and short ways to reach its
// controls by their names.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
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

  std::unique_ptr<ScriptedDialogs> dialogs_;
  std::unique_ptr<TForm1> form_;
};

}  // namespace velmora
