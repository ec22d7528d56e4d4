/*
 * Builds the text of an error box and shows it through the Dialogs interface, with the application
 * title as its caption.
 */
#include "error_report.h"

namespace velmora {

QString MessageWithFullStop(QString message) {
  if (!message.isEmpty() && message.back().unicode() > u'.') message += u'.';
  return message;
}

void ErrorReport::Show(const QString& message) {
  dialogs_.ShowError(parent_, QString::fromUtf8(kApplicationTitle), MessageWithFullStop(message));
}

}  // namespace velmora
