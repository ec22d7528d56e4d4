// The window program: reads the number settings from the user's locale, sets
// the application title, creates Form1 and runs until the window is closed.
// Closing asks nothing and saves nothing; the window's converter state, with
// the pixel buffer, goes with it.
#include <QApplication>

#include "dialogs.h"
#include "error_report.h"
#include "main1a.h"
#include "number_settings.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  velmora::ReadNumberSettings();
  QApplication::setApplicationName(QString::fromUtf8(velmora::kApplicationTitle));
  velmora::QtDialogs dialogs;
  velmora::TForm1 form(dialogs);
  form.show();
  return QApplication::exec();
}
