// The start of the window program: its command line, "velmora PICTURE" (the
// same entry main uses, on a window with scripted dialogs), pictures dropped
// on the window, and the program itself for what it answers without a window.
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "error_report.h"
#include "form_fixture.h"
#include "main1a.h"
#include "window_start.h"

using namespace velmora;

namespace {

// Turns a WindowAction into words for the failure messages of commandLines. "?" comes back only
// for a value outside the four named cases.
const char* ActionName(WindowAction action) {
  switch (action) {
    case WindowAction::kRun: return "run";
    case WindowAction::kHelp: return "help";
    case WindowAction::kVersion: return "version";
    case WindowAction::kUsageError: return "usage error";
  }
  return "?";
}

// Restores the current folder when it goes.
class CurrentFolder {
 public:
  // Records the current folder, then moves into `folder`. The destructor moves back, so every
  // table row starts from the same folder, even when a check returns early from the loop.
  explicit CurrentFolder(const QString& folder) : previous_(QDir::currentPath()) { QDir::setCurrent(folder); }
  ~CurrentFolder() { QDir::setCurrent(previous_); }

 private:
  QString previous_;
};

}  // namespace

// Runs the window tests on FormFixture's form_ and dialogs_. init gives each test a fresh
// temporary folder with its pictures, and cleanup drops the window before that folder is removed.
class StartTest : public QObject, public FormFixture {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void commandLines();
  void opensWithThePictureLoaded();
  void aPictureThatFailsGivesTheErrorBoxAndTheWindowGoesOn();
  void droppedFileLoadsAfterTheDrop();
  void dragsOtherThanOneLocalFileAreRefused();
  void programAnswersWithoutAWindow();
  void settingsFileThatIsNoRegularFileIsLeftAlone();

 private:
  // Names are resolved inside the temporary folder from init, so "good.png" means the test's own
  // file whatever the current folder is.
  QString Path(const QString& name) const { return dir_->filePath(name); }
  // A new window started as main starts it, with `argument` as PICTURE.
  void Start(const QString& argument);
  // "Load image..." with a good picture works as in any window.
  void ExpectUsable(int errorsBefore);

  // Made anew by init for every test, and reset by cleanup only after DropForm.
  std::unique_ptr<QTemporaryDir> dir_;
};

void StartTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  // good.png is a 4 x 1 picture that loads. sub exists for the "../good.png" row.
  QImage good(4, 1, QImage::Format_RGB32);
  good.fill(qRgb(10, 20, 30));
  QVERIFY(good.save(Path(QStringLiteral("good.png"))));
  QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("sub")));
  // notes.jpg has a picture's extension but holds text, so any load of it must fail with an error
  // box.
  QFile text(Path(QStringLiteral("notes.jpg")));
  QVERIFY(text.open(QIODevice::WriteOnly));
  text.write("This is a text file, not a picture.\n");
}

void StartTest::cleanup() {
  // The window goes first, while the folder its pictures came from still exists.
  DropForm();
  dir_.reset();
}

void StartTest::Start(const QString& argument) {
  // DropForm runs before dialogs_ is replaced, so no window outlives the dialogs it was built
  // with. Each Start thus begins with empty scripts and empty records.
  DropForm();
  dialogs_ = std::make_unique<ScriptedDialogs>();
  form_ = std::make_unique<TForm1>(*dialogs_);
  // ShowWindow is the entry main uses, so the argument reaches the window as PICTURE does from a
  // real command line.
  ShowWindow(*form_, argument);
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void StartTest::ExpectUsable(int errorsBefore) {
  // A 6 x 3 picture, unlike the 4 x 1 good.png, so Label1 proves that this load, and not an
  // earlier one, set it.
  QImage other(6, 3, QImage::Format_RGB32);
  other.fill(qRgb(200, 100, 50));
  const QString path = Path(QStringLiteral("other.bmp"));
  QVERIFY(other.save(path));
  // Filter index 1 picks the first entry of the type list. The next open dialog, shown by Button3,
  // takes this scripted answer.
  dialogs_->openAnswers.push_back({path, 1});
  Click("Button3");
  QCOMPARE(Label("Label1"), QStringLiteral("6 x 3 pixels"));
  QCOMPARE(Status(), QStringLiteral("Graph built"));
  // A good load adds no error box: the count stays at what the caller saw before.
  QCOMPARE(static_cast<int>(dialogs_->errors.size()), errorsBefore);
}

void StartTest::commandLines() {
  struct Row {
    QStringList args;
    WindowAction action;
    std::optional<QString> picture;
    QString error;
  };
  // Each row gives the arguments after the program name, the action, the PICTURE kept and the
  // exact usage error. "--" ends the options, so "--version" after it is a picture, and "-" and ""
  // are pictures too. --help or --version wins over a bad option or an extra argument anywhere.
  // Without them, "a.png --bogus b.png" names --bogus and not b.png.
  const Row rows[] = {
      {{}, WindowAction::kRun, std::nullopt, {}},
      {{"photo.jpg"}, WindowAction::kRun, "photo.jpg", {}},
      {{"-"}, WindowAction::kRun, "-", {}},
      {{""}, WindowAction::kRun, "", {}},
      {{"--", "--version"}, WindowAction::kRun, "--version", {}},
      {{"--", "-x.png"}, WindowAction::kRun, "-x.png", {}},
      {{"--version"}, WindowAction::kVersion, std::nullopt, {}},
      {{"-h"}, WindowAction::kHelp, std::nullopt, {}},
      {{"--help", "--version"}, WindowAction::kHelp, std::nullopt, {}},
      {{"--bogus", "a.png", "b.png", "--version"}, WindowAction::kVersion, std::nullopt, {}},
      {{"-x"}, WindowAction::kUsageError, std::nullopt, "unknown option \"-x\""},
      {{"--help=1"}, WindowAction::kUsageError, std::nullopt, "unknown option \"--help=1\""},
      {{"a.png", "b.png"},
       WindowAction::kUsageError,
       std::nullopt,
       "unexpected argument \"b.png\" (only one PICTURE can be opened)"},
      {{"a.png", "--bogus", "b.png"}, WindowAction::kUsageError, std::nullopt, "unknown option \"--bogus\""},
  };
  for (const Row& row : rows) {
    const QByteArray where = row.args.join(QLatin1Char(' ')).toUtf8();
    const WindowCommandLine parsed = ParseWindowCommandLine(row.args);
    QVERIFY2(parsed.action == row.action, where + " -> " + ActionName(parsed.action));
    // A row without a picture expects nullopt, which the message shows as "(none)".
    QVERIFY2(parsed.picture == row.picture, where + " -> " + parsed.picture.value_or("(none)").toUtf8());
    QVERIFY2(parsed.error == row.error, where + " -> " + parsed.error.toUtf8());
  }
}

void StartTest::opensWithThePictureLoaded() {
  struct Row {
    QString argument;  // taken from the temporary folder
    QString folder;
  };
  // An absolute path, a bare name in the current folder, and "../good.png" from sub: a relative
  // PICTURE is taken from the current folder.
  const Row rows[] = {
      {Path(QStringLiteral("good.png")), dir_->path()},
      {QStringLiteral("good.png"), dir_->path()},
      {QStringLiteral("../good.png"), Path(QStringLiteral("sub"))},
  };
  for (const Row& row : rows) {
    const QByteArray where = row.argument.toUtf8();
    // Held for the whole row, so the current folder is row.folder while the window starts and
    // loads.
    CurrentFolder folder(row.folder);
    Start(row.argument);
    // Polled, because the load may finish only once events have run after Start returns.
    QTRY_VERIFY2(Status() == QStringLiteral("Graph built"), where);
    QVERIFY2(dialogs_->errors.empty(), where);
    QVERIFY2(Label("Label1") == QStringLiteral("4 x 1 pixels"), where);
    QVERIFY2(State().picW == 4 && State().picH == 1, where);
    // 12 bytes, 3 for each of the 4 pixels of good.png.
    QVERIFY2(State().MyBytes.size() == std::size_t{12}, where);
    // The open dialog still starts as in a new window.
    dialogs_->openAnswers.push_back({});
    Click("Button3");
    // Only one open dialog was shown, and it started with an empty name. The PICTURE from the
    // command line does not become the dialog's start.
    QVERIFY2(dialogs_->openStarts.size() == 1 && dialogs_->openStarts[0].fileName.isEmpty(), where);
  }
}

void StartTest::aPictureThatFailsGivesTheErrorBoxAndTheWindowGoesOn() {
  struct Row {
    QString argument;
    QString message;
  };
  // The full path that a relative "gone.png" is expected to be reported with, because the current
  // folder is the temporary one.
  const QString missing = Path(QStringLiteral("gone.png"));
  const Row rows[] = {
      {Path(QStringLiteral("notes.jpg")), QStringLiteral("Unsupported image format.")},
      // A relative name is loaded, and reported, with its full path.
      {QStringLiteral("gone.png"), QStringLiteral("Cannot open file \"%1\". No such file or directory.").arg(missing)},
      {QString(), QStringLiteral("Cannot open file \"\". No such file or directory.")},
  };
  for (const Row& row : rows) {
    const QByteArray where = row.argument.toUtf8();
    CurrentFolder folder(dir_->path());
    Start(row.argument);
    // Polled, because the box comes once the window has started, and exactly one box is expected.
    QTRY_VERIFY2(dialogs_->errors.size() == 1, where);
    QVERIFY2(dialogs_->errors[0].caption == QString::fromUtf8(kApplicationTitle), where);
    QVERIFY2(dialogs_->errors[0].text == row.message, where + " -> " + dialogs_->errors[0].text.toUtf8());
    // The box's parent was the visible window, so the error came after the window was on screen
    // and not before it.
    QVERIFY2(dialogs_->errors[0].overShownWindow, where);
    QVERIFY2(form_->isVisible(), where);
    // Label1 keeping its designer text and an empty status show that nothing was loaded.
    QVERIFY2(Label("Label1") == QStringLiteral("Label1"), where);
    QVERIFY2(Status().isEmpty(), where);
    // One box from the failed start, and no more after a good load: the window goes on working.
    ExpectUsable(1);
  }
}

void StartTest::droppedFileLoadsAfterTheDrop() {
  struct Row {
    QString file;
    QString label;
    QString error;  // empty: none
  };
  const Row rows[] = {
      {Path(QStringLiteral("good.png")), QStringLiteral("4 x 1 pixels"), {}},
      {Path(QStringLiteral("notes.jpg")), QStringLiteral("Label1"), QStringLiteral("Unsupported image format.")},
  };
  for (const Row& row : rows) {
    const QByteArray where = row.file.toUtf8();
    // Each row gets a new window, so its label, status and error list start untouched.
    NewForm();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(row.file)});
    // The drag enter must be accepted for one local file, since Qt sends no drop to a widget that
    // refused the enter.
    QDragEnterEvent enter(QPoint(400, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &enter);
    QVERIFY2(enter.isAccepted(), where);
    QDropEvent drop(QPointF(400, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &drop);
    QVERIFY2(drop.isAccepted(), where);
    // The load has not run inside the drop ...
    QVERIFY2(Status().isEmpty() && dialogs_->errors.empty(), where);
    // ... but right after it.
    QTRY_VERIFY2(!Status().isEmpty() || !dialogs_->errors.empty(), where);
    QVERIFY2(Label("Label1") == row.label, where);
    if (row.error.isEmpty()) {
      QVERIFY2(dialogs_->errors.empty(), where);
      QVERIFY2(Status() == QStringLiteral("Graph built"), where);
    } else {
      // A failed drop gives exactly one box with the loader's message, and Label1 keeps its
      // designer text.
      QVERIFY2(dialogs_->errors.size() == 1 && dialogs_->errors[0].text == row.error, where);
    }
    // The drop's own error, if any, is the count that ExpectUsable must still see after a good
    // load.
    ExpectUsable(static_cast<int>(dialogs_->errors.size()));
  }
}

void StartTest::dragsOtherThanOneLocalFileAreRefused() {
  struct Row {
    const char* what;
    std::function<void(QMimeData&)> fill;
  };
  const QString good = Path(QStringLiteral("good.png"));
  // Plain text naming a picture's path, two files, a web address and an empty URL list must each
  // be refused at enter and at drop.
  const Row rows[] = {
      {"text", [&](QMimeData& d) { d.setText(good); }},
      {"two files",
       [&](QMimeData& d) {
         d.setUrls({QUrl::fromLocalFile(good), QUrl::fromLocalFile(good)});
       }},
      {"a web address", [&](QMimeData& d) { d.setUrls({QUrl(QStringLiteral("https://example.org/a.png"))}); }},
      {"no URL", [&](QMimeData& d) { d.setUrls({}); }},
  };
  // One window serves every row, since a refused drag should leave nothing behind for the next.
  NewForm();
  for (const Row& row : rows) {
    QMimeData data;
    row.fill(data);
    QDragEnterEvent enter(QPoint(400, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &enter);
    QVERIFY2(!enter.isAccepted(), row.what);
    // The drop is sent even after a refused enter, so the drop handler is shown to refuse on its
    // own too.
    QDropEvent drop(QPointF(400, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &drop);
    QVERIFY2(!drop.isAccepted(), row.what);
  }
  // Gives a load queued by a drop time to run, so the checks below would see it.
  QTest::qWait(50);
  QCOMPARE(Label("Label1"), QStringLiteral("Label1"));
  QVERIFY(Status().isEmpty());
  QVERIFY(dialogs_->errors.empty());
}

void StartTest::programAnswersWithoutAWindow() {
  struct Row {
    QStringList args;
    bool display;  // the offscreen platform; otherwise no display at all
    int exitCode;
    QString out;
    QString errLine;  // a line that stderr must hold; empty: stderr is empty
  };
  // With each usage error, stderr must also hold this line, next to the error line.
  const QString usage = QStringLiteral("Usage: velmora [PICTURE]   (velmora --help tells more)");
  // --version and --help must answer with no display at all. "-platform offscreen" is Qt's, which
  // leaves x.png and --version, so version still wins. Usage errors end with exit code 2 and
  // nothing on stdout.
  const Row rows[] = {
      {{"--version"}, false, 0, QStringLiteral("velmora " VELMORA_VERSION "\n"), {}},
      {{"-platform", "offscreen", "x.png", "--version"}, false, 0, QStringLiteral("velmora " VELMORA_VERSION "\n"), {}},
      {{"--help"}, false, 0, WindowHelpText(), {}},
      // Qt's own options are taken out before velmora's are checked.
      {{"-reverse", "--bogus"}, true, 2, {}, QStringLiteral("velmora: unknown option \"--bogus\"")},
      {{"-style", "fusion", "a.png", "b.png"},
       true,
       2,
       {},
       QStringLiteral("velmora: unexpected argument \"b.png\" (only one PICTURE can be opened)")},
  };
  for (const Row& row : rows) {
    const QByteArray where = row.args.join(QLatin1Char(' ')).toUtf8();
    // The built program runs as a process of its own, so its output, its exit code and whether it
    // needs a display can be checked.
    QProcess velmora;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both display variables are removed, so no real display can be reached. Rows with display get
    // only the offscreen platform.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (row.display)
      environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    else
      environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    velmora.setProcessEnvironment(environment);
    velmora.start(QStringLiteral(VELMORA_PROGRAM), row.args);
    // The program gets up to a minute to end.
    QVERIFY2(velmora.waitForFinished(60000), where);
    const QString out = QString::fromLocal8Bit(velmora.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(velmora.readAllStandardError());
    QVERIFY2(velmora.exitStatus() == QProcess::NormalExit && velmora.exitCode() == row.exitCode,
             where + " -> " + QByteArray::number(velmora.exitCode()) + " " + err.toUtf8());
    QVERIFY2(out == row.out, where + " -> " + out.toUtf8());
    if (row.errLine.isEmpty()) {
      QVERIFY2(err.isEmpty(), where + " -> " + err.toUtf8());
    } else {
      // stderr is split into lines, so the error line and the usage line are each matched whole.
      const QStringList lines = err.split(QLatin1Char('\n'));
      QVERIFY2(lines.contains(row.errLine) && lines.contains(usage), where + " -> " + err.toUtf8());
    }
  }
}

// Builds the QApplication and runs each private slot of StartTest in turn, with init before and
// cleanup after each.
QTEST_MAIN(StartTest)
// A FIFO (or any other non-regular file) as the settings file would hold the
// window's start for ever, waiting for a writer: it is not opened, the
// settings start at their defaults and live in memory, and one warning says
// so. A regular file is read as usual.
void StartTest::settingsFileThatIsNoRegularFileIsLeftAlone() {
  // XDG_CONFIG_HOME is saved, then pointed at the temporary folder, so OpenUserSettings looks for
  // velmora/velmora.conf there, the path the warning names.
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", dir_->path().toLocal8Bit());
  QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("velmora")));
  const QString path = Path(QStringLiteral("velmora/velmora.conf"));
  // A FIFO, readable and writable by the owner only, takes the place of the settings file.
  QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
  QString warning;
  {
    // Scoped, so this QSettings is gone before the file is checked and removed.
    const std::unique_ptr<QSettings> settings = OpenUserSettings(&warning);
    QCOMPARE(warning, QStringLiteral("The settings file \"%1\" is not a regular file; the defaults are used and "
                                     "nothing is remembered")
                          .arg(path));
    // The default comes back, since nothing was read from the FIFO.
    QCOMPARE(settings->value(QStringLiteral("files/gcode"), QStringLiteral("none")).toString(), QStringLiteral("none"));
    settings->setValue(QStringLiteral("files/gcode"), QStringLiteral("a.nc"));
    // The value is kept in memory for the life of this object.
    QCOMPARE(settings->value(QStringLiteral("files/gcode")).toString(), QStringLiteral("a.nc"));
    settings->sync();
  }
  struct stat st {};
  // Neither opening nor sync replaced or wrote over the FIFO: the path is still one.
  QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode));

  // With the FIFO gone, a regular INI file holding b.nc is written in its place when `written`
  // goes out of scope.
  QVERIFY(QFile::remove(path));
  {
    QSettings written(path, QSettings::IniFormat);
    written.setValue(QStringLiteral("files/gcode"), QStringLiteral("b.nc"));
  }
  warning.clear();
  const std::unique_ptr<QSettings> settings = OpenUserSettings(&warning);
  QCOMPARE(warning, QString());
  QCOMPARE(settings->value(QStringLiteral("files/gcode")).toString(), QStringLiteral("b.nc"));
  // The environment is put back as it was, and unset when it had no value.
  if (saved.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", saved);
}

#include "start_test.moc"
