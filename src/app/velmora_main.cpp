// The window program: reads the number settings from the user's locale, sets
// the application title, creates Form1 and runs until the window is closed.
// Closing asks nothing and saves nothing; the window's converter state, with
// the pixel buffer, goes with it. SIGINT, SIGTERM and SIGHUP end it as usual,
// after removing the temporary file of a save that was under way.
#include <QApplication>

#include "dialogs.h"
#include "error_report.h"
#include "main1a.h"
#include "number_settings.h"
#include "output_file.h"

int main(int argc, char* argv[]) {
  velmora::RemoveTemporariesOnInterrupt();
  QApplication application(argc, argv);
  velmora::ReadNumberSettings();
  QApplication::setApplicationName(QString::fromUtf8(velmora::kApplicationTitle));
  velmora::QtDialogs dialogs;
  velmora::TForm1 form(dialogs);
  form.show();
  return QApplication::exec();
}
