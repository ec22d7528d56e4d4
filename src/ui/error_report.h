// The application's error report: every window handler runs through Run(),
// which shows any exception that escapes it in an error box and lets the
// window go on.
#pragma once

#include <QString>
#include <exception>
#include <new>
#include <utility>

#include "dialogs.h"
#include "numeric.h"

namespace velmora {

// Caption of the error and message boxes.
inline constexpr const char* kApplicationTitle = "Velmora Image To Laser Grayscale converter to GCODE";

// The text an error box shows: the message with a full stop appended when its
// last character's code is above that of ".":
//   "Floating point division by zero" -> "Floating point division by zero."
//   "Image too big; please use a smaller image." -> unchanged;  "" -> "".
QString MessageWithFullStop(QString message);

class ErrorReport {
 public:
  ErrorReport(Dialogs& dialogs, QWidget* parent) : dialogs_(dialogs), parent_(parent) {}

  // Runs `handler`. A handler that runs nested inside another one (a slider
  // set by a handler runs its change handler at once) lets its exception
  // pass, so the outer handler ends there too; the outermost one catches it
  // and shows the error box after the handler has unwound:
  // Error and other std::exceptions with their message,
  // std::bad_alloc with "Out of memory".
  template <class Handler>
  void Run(Handler&& handler) {
    if (depth_ > 0) {
      std::forward<Handler>(handler)();
      return;
    }
    QString message;
    ++depth_;
    try {
      std::forward<Handler>(handler)();
    } catch (const std::bad_alloc&) {
      message = QString::fromUtf8(kOutOfMemory);
    } catch (const std::exception& e) {
      message = QString::fromUtf8(e.what());
    }
    --depth_;
    if (!message.isNull()) Show(message);
  }

 private:
  void Show(const QString& message);

  Dialogs& dialogs_;
  QWidget* parent_;
  int depth_ = 0;
};

}  // namespace velmora
