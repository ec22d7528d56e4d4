// The window's Machine menu and panel driving a machine: grblHAL's simulator
// for a whole job, the stand-in for the faults (an error, a lost port) and
// for closing the window during a job.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "grbl_stand_in.h"
#include "machine_panel.h"
#include "machine_worker.h"
#include "machine_worker_job.h"
#include "main1a.h"
#include "program_document.h"
#include "program_scan.h"
#include "scripted_dialogs.h"
#include "simulated_grbl.h"
#include "slider.h"
#include "stop_signals.h"

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// The scale that makes the 8 x 4 pixels of halves.gif 0.8 x 0.4 mm: about a
// second of motion.
constexpr int kSmallScale = 10;
constexpr int kConnectMs = 20000;
constexpr int kJobMs = 60000;

// A picture of `width` x 8 pixels whose tones change at every pixel: a GRBL
// program with a line per pixel.
QImage Stripes(int width) {
  QImage image(width, 8, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(0, 0, (x * 37 + y * 11) % 200 + 20));
  return image;
}

// What the machine worker has told, heard as the window hears it: after the
// panel has shown each signal.
struct WorkerWatch {
  bool connected = false;
  bool running = false;
  int jobsStarted = 0;
  int jobsEnded = 0;
  int jogsEnded = 0;
  std::optional<machine::JobResult> lastResult;
  std::optional<std::pair<double, double>> travel;
};

}  // namespace

class MachinePanelTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void menuBetweenViewAndHelpAndThePanelOutsideTheForm();
  void sendsAProgramToTheSimulator();
  void refusesTheExactDialect();
  void aMachineErrorShowsItsMessage();
  void aLostPortShowsItsMessage();
  void closingTheWindowStopsTheJobWithTheLaserOff();
  void aStopSignalMidJobStopsItWithTheLaserOff();
  void unlocksFromThePanel();
  void jogsByTheStepAndCancels();
  void sendShowsTheSummaryFirst();
  void originAndFramePowerAreRememberedAndSent();
  void everyAnchorIsChosenByItsNameAndRemembered();
  void savedProgramIsTheSameForEveryOrigin();
  void theJobIsNamedAfterThePictureOfItsProgram();
  void aJobProgramIsTheDocumentItWasTakenFrom();
  void aJobKeepsSendingItsProgramWhileTheFormConvertsAgain();
  void screenshotOfAJobInProgress();
  void screenshotOfThePanelBeforeASend();

 private:
  void NewForm() {
    form_.reset();
    settings_ = std::make_unique<QSettings>(dir_->filePath(QStringLiteral("velmora.ini")), QSettings::IniFormat);
    dialogs_ = std::make_unique<ScriptedDialogs>();
    form_ = std::make_unique<TForm1>(*dialogs_, settings_.get());
    Watch(*form_->Machine);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  // Listens to the worker of `panel` for as long as the panel lives.
  void Watch(MachinePanel& panel) {
    watch_ = {};
    MachineWorker& worker = panel.Worker();
    connect(&worker, &MachineWorker::connectedChanged, &panel, [this](bool on) { watch_.connected = on; });
    connect(&worker, &MachineWorker::jobRunningChanged, &panel, [this](bool on) {
      watch_.running = on;
      if (on) ++watch_.jobsStarted;
    });
    connect(&worker, &MachineWorker::jobFinished, &panel, [this](const machine::JobResult& result) {
      watch_.lastResult = result;
      ++watch_.jobsEnded;
    });
    connect(&worker, &MachineWorker::jogFinished, &panel, [this] { ++watch_.jogsEnded; });
    connect(&worker, &MachineWorker::travelKnown, &panel, [this](double x, double y) { watch_.travel = {x, y}; });
  }
  // Loads `path` at `scale` and clicks "Create Gcode", in the GRBL dialect unless `exact`.
  // For the docs' pictures: the program of `picture` made with "Preview", the
  // form at the screen's corner and the panel, ready to connect, beside it.
  MachinePanel& LayOutForScreenshot(const QString& picture) {
    form_->CheckBox1->setChecked(true);  // "Preview"
    CreateProgram(picture, kSmallScale);
    MachinePanel& panel = *form_->Machine;
    form_->move(0, 0);
    panel.ShowConnect();
    panel.resize(panel.sizeHint());
    panel.move(form_->frameGeometry().right() + 12, 0);
    return panel;
  }
  void CreateProgram(const QString& path, int scale, bool exact = false) {
    dialogs_->openAnswers.push_back({path, 1});
    form_->OpenPictureAction->trigger();
    form_->ScrollBar1->SetPosition(scale);
    if (!exact) form_->DialectActions[static_cast<std::size_t>(Dialect::kGrbl)]->trigger();
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    QVERIFY(form_->Memo1->LineCount() > 0);
  }
  void Connect(const std::string& port) {
    form_->Machine->ConnectTo(QString::fromStdString(port), 115200);
    QTRY_VERIFY_WITH_TIMEOUT(watch_.connected || !dialogs_->errors.empty(), kConnectMs);
    QVERIFY2(dialogs_->errors.empty(), qPrintable(OnlyError()));
  }
  // Load and Create, and their menu equivalents, are off exactly while a job runs.
  void ExpectLoadAndCreate(bool enabled) {
    QCOMPARE(form_->Button3->isEnabled(), enabled);
    QCOMPARE(form_->Button2->isEnabled(), enabled);
    QCOMPARE(form_->OpenPictureAction->isEnabled(), enabled);
    QCOMPARE(form_->RecentMenu->menuAction()->isEnabled(), enabled);
    QCOMPARE(form_->acceptDrops(), enabled);
  }
  // Send, answering the summary with "Send".
  void SendConfirmed() {
    dialogs_->confirmAnswers.push_back(true);
    form_->Machine->SendAction->trigger();
  }
  // One jog from the panel, by `button` or by `key` pressed (and released
  // once the jog has ended), and its result.
  QString JogAndWait(QPushButton* button) {
    const int before = watch_.jogsEnded;
    QTest::mouseClick(button, Qt::LeftButton);
    [&] { QTRY_VERIFY_WITH_TIMEOUT(watch_.jogsEnded > before, kJobMs); }();
    return form_->Machine->NoteLabel->text();
  }
  // A jog under way, as the panel shows it: Stop is on only for a jog (or a job).
  bool Jogging() const { return !watch_.running && form_->Machine->StopButton->isEnabled(); }
  void WaitForJogEnd(int before) { QTRY_VERIFY_WITH_TIMEOUT(watch_.jogsEnded > before, kJobMs); }
  // Until every job started has ended and the panel has shown its result.
  void WaitForJobEnd() { QTRY_VERIFY_WITH_TIMEOUT(!watch_.running && watch_.jobsEnded == watch_.jobsStarted, kJobMs); }
  // The one error box shown, without the full stop the window adds.
  QString OnlyError() const {
    if (dialogs_->errors.size() != 1) return QStringLiteral("%1 error boxes").arg(dialogs_->errors.size());
    QString text = dialogs_->errors.front().text;
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
  }

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<ScriptedDialogs> dialogs_;
  std::unique_ptr<TForm1> form_;
  WorkerWatch watch_;
  const QString halves_ = QStringLiteral(VELMORA_TEST_DATA_DIR "/halves.gif");
};

void MachinePanelTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  NewForm();
}

void MachinePanelTest::cleanup() {
  form_.reset();
  dialogs_.reset();
  settings_.reset();
  dir_.reset();
}

void MachinePanelTest::menuBetweenViewAndHelpAndThePanelOutsideTheForm() {
  QStringList titles;
  for (QAction* action : form_->menuBar()->actions()) titles << action->text();
  QCOMPARE(titles.indexOf(QStringLiteral("&Machine")), titles.indexOf(QStringLiteral("&View")) + 1);
  QCOMPARE(titles.last(), QStringLiteral("&Help"));
  QStringList items;
  for (QAction* action : form_->MachineMenu->actions())
    if (!action->isSeparator()) items << action->text();
  QCOMPARE(items, (QStringList{"&Connect...", "&Disconnect", "&Home", "&Frame", "&Send", "&Pause", "S&top",
                               "&Unlock ($X)", "Machine &panel", "C&onsole"}));
  QVERIFY(form_->Machine->isWindow());
  QVERIFY(!form_->Machine->isVisible());
  QVERIFY(!form_->Machine->SendAction->isEnabled());
  form_->Machine->ConnectAction->trigger();
  QVERIFY(form_->Machine->isVisible());
  ExpectLoadAndCreate(true);

  // A port that cannot be opened: the error box, and nothing remembered.
  form_->Machine->ConnectTo(QStringLiteral("/nonexistent/tty"), 115200);
  QTRY_VERIFY_WITH_TIMEOUT(!dialogs_->errors.empty(), kConnectMs);
  QCOMPARE(OnlyError(), QStringLiteral("cannot open /nonexistent/tty: No such file or directory"));
  QVERIFY(!watch_.connected);
  QVERIFY(form_->Machine->ConnectAction->isEnabled());
  QVERIFY(!settings_->contains(QStringLiteral("machine/port")));
}

void MachinePanelTest::sendsAProgramToTheSimulator() {
  std::string why;
  if (!SimulatedGrbl::Available(&why)) QSKIP(why.c_str());
  SimulatedGrbl simulator;
  CreateProgram(halves_, kSmallScale);
  Connect(simulator.Port());
  // The machine's welcome, and its travel, $130 x $131 (grblHAL's defaults), told as numbers.
  QVERIFY2(form_->Machine->NoteLabel->text().startsWith(QStringLiteral("GrblHAL ")),
           qPrintable(form_->Machine->NoteLabel->text()));
  QVERIFY(watch_.travel);
  QCOMPARE(*watch_.travel, std::make_pair(200.0, 200.0));
  QTRY_VERIFY(form_->OutputDialect().grbl.travel == (AxisPair{200, 200}));  // the working area drawn
  QCOMPARE(settings_->value("machine/port").toString(), QString::fromStdString(simulator.Port()));
  QCOMPARE(settings_->value("machine/baud").toInt(), 115200);

  SendConfirmed();
  QVERIFY(watch_.running);
  ExpectLoadAndCreate(false);
  QVERIFY(form_->Machine->StopAction->isEnabled());
  QVERIFY(!form_->Machine->SendAction->isEnabled());
  QVERIFY(!form_->Machine->JogRight->isEnabled());
  // The window goes on while the job runs: progress arrives on its own.
  QTRY_VERIFY_WITH_TIMEOUT(form_->Machine->ProgressLabel->text().contains(QStringLiteral(" lines, ")), kJobMs);
  WaitForJobEnd();
  ExpectLoadAndCreate(true);
  QVERIFY2(dialogs_->errors.empty(), qPrintable(OnlyError()));
  const auto& result = watch_.lastResult;
  QVERIFY(result);
  QCOMPARE(int(result->outcome), int(machine::JobOutcome::kDone));
  QVERIFY(result->laserOff);
  QCOMPARE(form_->Machine->Progress->value(), 100);
  QVERIFY2(form_->Machine->NoteLabel->text().contains(QStringLiteral("the program of halves.gif: 22 lines sent in ")),
           qPrintable(form_->Machine->NoteLabel->text()));
  QTRY_COMPARE_WITH_TIMEOUT(form_->Machine->StateLabel->text(), QStringLiteral("Idle"), 5000);

  form_->Machine->Disconnect();
  const auto last = SimulatedGrbl::LastPosition(simulator.Finish());
  QVERIFY(last);
  QCOMPARE(last->steps[0], 0L);
  QCOMPARE(last->steps[1], 0L);
  QCOMPARE(last->pwm, 0L);
}

void MachinePanelTest::refusesTheExactDialect() {
  GrblStandIn standIn;
  CreateProgram(halves_, kSmallScale, true);
  Connect(standIn.Port());
  form_->Machine->SendAction->trigger();
  WaitForJobEnd();
  QCOMPARE(OnlyError(), QStringLiteral("the program of halves.gif is in the original dialect (line 2), whose W lines "
                                       "and per-pixel M03 lines GRBL cannot run; choose Output > GRBL laser and "
                                       "click \"Create Gcode\" again"));
  QCOMPARE(standIn.LinesRun(), std::size_t{0});
  QVERIFY(dialogs_->confirms.empty());  // nothing to sum up
  QVERIFY(watch_.connected);
  ExpectLoadAndCreate(true);
}

void MachinePanelTest::aMachineErrorShowsItsMessage() {
  GrblStandIn standIn({.errorOn = "X0.4S1000", .errorCode = 33});
  CreateProgram(halves_, kSmallScale);
  Connect(standIn.Port());
  SendConfirmed();
  WaitForJobEnd();
  QCOMPARE(OnlyError(), QStringLiteral("line 16 (X0.4S1000): error:33 (the motion target is invalid); laser off"));
  QVERIFY(standIn.StopSequenceSeen());
  QVERIFY(watch_.connected);
  ExpectLoadAndCreate(true);

  // The console shows the lines exchanged and sends one of its own between jobs.
  QTRY_VERIFY_WITH_TIMEOUT(form_->Machine->ConsoleLog->toPlainText().contains(QStringLiteral("< error:33")), 5000);
  QVERIFY(form_->Machine->ConsoleLog->toPlainText().contains(QStringLiteral("> X0.4S1000\n")));
  form_->Machine->ConsoleAction->trigger();
  QVERIFY(form_->Machine->Console->isVisible());
  QVERIFY(form_->Machine->ConsoleLine->isEnabled());
  QTest::keyClicks(form_->Machine->ConsoleLine, QStringLiteral("G4P0"));
  QTest::keyClick(form_->Machine->ConsoleLine, Qt::Key_Return);
  QTRY_VERIFY_WITH_TIMEOUT(form_->Machine->ConsoleLog->toPlainText().endsWith(QStringLiteral("> G4P0\n< ok")), 5000);
}

void MachinePanelTest::aLostPortShowsItsMessage() {
  GrblStandIn standIn({.hangUpOn = "X0.4S1000"});
  CreateProgram(halves_, kSmallScale);
  Connect(standIn.Port());
  SendConfirmed();
  WaitForJobEnd();
  // The answers on their way are lost with the link: the last line answered varies.
  const QRegularExpression expected(
      QStringLiteral("the link to %1 is lost: the device hung up (after line [0-9]+|before the first line was "
                     "answered); the laser may still be on: "
                     "the link is lost: switch the machine off")
          .arg(QRegularExpression::escape(QString::fromStdString(standIn.Port()))));
  QVERIFY2(expected.match(OnlyError()).hasMatch(), qPrintable(OnlyError()));
  QVERIFY(!watch_.connected);
  QCOMPARE(form_->Machine->StateLabel->text(), QStringLiteral("Not connected"));
  QVERIFY(form_->Machine->ConnectAction->isEnabled());
  ExpectLoadAndCreate(true);
}

void MachinePanelTest::closingTheWindowStopsTheJobWithTheLaserOff() {
  const QString path = dir_->filePath(QStringLiteral("stripes.png"));
  QVERIFY(Stripes(150).save(path));
  GrblStandIn standIn({.lineTime = 5ms});
  CreateProgram(path, kSmallScale);
  QVERIFY(form_->Memo1->LineCount() > 1000);
  Connect(standIn.Port());
  SendConfirmed();
  QTRY_VERIFY_WITH_TIMEOUT(standIn.LinesRun() > 50, kJobMs);
  QVERIFY(watch_.running);
  // The close waits for the stop: the window closes once the job has ended.
  QVERIFY(!form_->close());
  QVERIFY(form_->isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(!form_->isVisible(), kJobMs);
  WaitForJobEnd();
  QCOMPARE(watch_.jobsEnded, 1);
  const auto& result = watch_.lastResult;
  QVERIFY(result);
  QCOMPARE(int(result->outcome), int(machine::JobOutcome::kStopped));
  QVERIFY(result->laserOff);
  QVERIFY(standIn.StopSequenceSeen());
  QVERIFY(dialogs_->errors.empty());
}

// SIGTERM (a logout, kill) while a job runs: the job stops as Stop stops it,
// the laser is off in the simulator's step log, and only then the window ends.
void MachinePanelTest::aStopSignalMidJobStopsItWithTheLaserOff() {
  std::string why;
  if (!SimulatedGrbl::Available(&why)) QSKIP(why.c_str());
  const QString path = dir_->filePath(QStringLiteral("stripes.png"));
  QVERIFY(Stripes(150).save(path));
  // In real time: the job lasts several seconds, far longer than the stop takes.
  SimulatedGrbl simulator("1");
  CreateProgram(path, kSmallScale);
  Connect(simulator.Port());
  int ended = 0;
  bool runningAtEnd = true;
  SuperviseStopSignals(*form_->Machine, [&](int signal) {
    ended = signal;
    runningAtEnd = watch_.running;
  });
  SendConfirmed();
  QTRY_VERIFY_WITH_TIMEOUT(form_->Machine->Progress->value() >= 5, kJobMs);
  QVERIFY(watch_.running);
  QCOMPARE(::kill(::getpid(), SIGTERM), 0);
  QTRY_COMPARE_WITH_TIMEOUT(ended, SIGTERM, kJobMs);
  QVERIFY(!runningAtEnd);
  WaitForJobEnd();
  const auto& result = watch_.lastResult;
  QVERIFY(result);
  QCOMPARE(int(result->outcome), int(machine::JobOutcome::kStopped));
  QVERIFY2(result->laserOff, result->message.c_str());
  QVERIFY2(dialogs_->errors.empty(), qPrintable(OnlyError()));
  form_->Machine->Disconnect();
  const auto last = SimulatedGrbl::LastPosition(simulator.Finish());
  QVERIFY(last);
  QCOMPARE(last->pwm, 0L);
  QVERIFY2(last->steps[1] != 0 || last->steps[0] != 0, "the job had not started");
}

void MachinePanelTest::unlocksFromThePanel() {
  GrblStandIn standIn;
  Connect(standIn.Port());
  QVERIFY(form_->Machine->UnlockButton->isEnabled());
  QTest::mouseClick(form_->Machine->UnlockButton, Qt::LeftButton);
  WaitForJobEnd();
  QVERIFY2(dialogs_->errors.empty(), qPrintable(OnlyError()));
  QCOMPARE(form_->Machine->NoteLabel->text(), QStringLiteral("unlocked; the machine is Idle"));
  QCOMPARE(standIn.Events().back(), std::string("$X"));
}

// Each press jogs one step with the laser off; Stop and a released arrow key
// cancel a jog under way.
void MachinePanelTest::jogsByTheStepAndCancels() {
  std::string why;
  if (!SimulatedGrbl::Available(&why)) QSKIP(why.c_str());
  SimulatedGrbl simulator;
  MachinePanel& panel = *form_->Machine;
  QVERIFY(!panel.JogRight->isEnabled());
  Connect(simulator.Port());
  panel.ShowPanel();
  QVERIFY(panel.JogRight->isEnabled());
  QCOMPARE(panel.JogStep->currentText(), QStringLiteral("1 mm"));
  QCOMPARE(panel.JogFeed->value(), 1000.0);

  panel.JogStep->setCurrentIndex(2);  // 10 mm
  QCOMPARE(JogAndWait(panel.JogRight), QStringLiteral("jogged to MPos X10 Y0, WPos X10 Y0"));
  QCOMPARE(panel.PositionLabel->text(), QStringLiteral("MPos X10 Y0, WPos X10 Y0"));
  panel.JogStep->setCurrentIndex(0);  // 0.1 mm
  QCOMPARE(JogAndWait(panel.JogUp), QStringLiteral("jogged to MPos X10 Y0.1, WPos X10 Y0.1"));
  QCOMPARE(JogAndWait(panel.JogDown), QStringLiteral("jogged to MPos X10 Y0, WPos X10 Y0"));
  // The arrow keys, held: one jog; the key's repeats are not presses.
  panel.setFocus();
  int jogs = watch_.jogsEnded;
  QTest::keyPress(&panel, Qt::Key_Left);
  QVERIFY(Jogging());
  WaitForJogEnd(jogs);
  QVERIFY(!Jogging());
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, QString(), true);
  QCoreApplication::sendEvent(&panel, &repeat);
  QVERIFY(!Jogging());
  QTest::keyRelease(&panel, Qt::Key_Left);
  QCOMPARE(panel.NoteLabel->text(), QStringLiteral("jogged to MPos X9.9 Y0, WPos X9.9 Y0"));
  QVERIFY2(dialogs_->errors.empty(), qPrintable(OnlyError()));

  // Slow jogs (10 mm at 1 mm/min), cancelled on their way.
  panel.JogStep->setCurrentIndex(2);
  panel.JogFeed->setValue(1);
  jogs = watch_.jogsEnded;
  QTest::mouseClick(panel.JogUp, Qt::LeftButton);
  QVERIFY(Jogging());
  QVERIFY(panel.StopButton->isEnabled());
  QVERIFY(!panel.SendButton->isEnabled());
  QVERIFY(!panel.HomeButton->isEnabled());
  QTest::mouseClick(panel.StopButton, Qt::LeftButton);
  WaitForJogEnd(jogs);
  QVERIFY2(panel.NoteLabel->text().startsWith(QStringLiteral("jog cancelled at MPos X9.9 Y")),
           qPrintable(panel.NoteLabel->text()));
  jogs = watch_.jogsEnded;
  QTest::keyPress(&panel, Qt::Key_Right);
  QVERIFY(Jogging());
  QTest::keyRelease(&panel, Qt::Key_Right);
  WaitForJogEnd(jogs);
  // How far it got before the cancel depends on the host's speed: the step log's bounds below.
  QVERIFY2(panel.NoteLabel->text().startsWith(QStringLiteral("jog cancelled at MPos X")),
           qPrintable(panel.NoteLabel->text()));
  QVERIFY(!panel.StopButton->isEnabled());
  QVERIFY(panel.SendButton->isEnabled() || form_->Memo1->LineCount() == 0);
  QVERIFY2(dialogs_->errors.empty(), qPrintable(OnlyError()));

  panel.Disconnect();
  const auto last = SimulatedGrbl::LastPosition(simulator.Finish());
  QVERIFY(last);
  // 80 steps a millimetre: X 9.9 and what the cancelled jogs moved (well under 10 mm).
  QVERIFY2(last->steps[0] >= 792 && last->steps[0] < 792 + 80, qPrintable(QString::number(last->steps[0])));
  QVERIFY2(last->steps[1] >= 0 && last->steps[1] < 80, qPrintable(QString::number(last->steps[1])));
  QCOMPARE(last->pwm, 0L);
}

// Send shows what the job will do and sends nothing unless "Send" is chosen.
void MachinePanelTest::sendShowsTheSummaryFirst() {
  GrblStandIn standIn;
  CreateProgram(halves_, kSmallScale);
  Connect(standIn.Port());
  MachinePanel& panel = *form_->Machine;
  panel.ShowPanel();
  panel.SendAction->trigger();  // no answer: Cancel
  QCOMPARE(dialogs_->confirms.size(), std::size_t{1});
  const ShownBox& box = dialogs_->confirms.front();
  QCOMPARE(box.caption, QStringLiteral("Send to the machine"));
  QVERIFY(box.overShownWindow);
  const QStringList lines = box.text.split(QLatin1Char('\n'));
  QVERIFY2(lines.size() >= 5, qPrintable(box.text));
  QCOMPARE(lines[0], QStringLiteral("Job: the program of halves.gif"));
  QVERIFY2(lines[1].startsWith(QStringLiteral("Origin: absolute")), qPrintable(box.text));
  QVERIFY2(lines[2].startsWith(QStringLiteral("Burns: X ")), qPrintable(box.text));
  QVERIFY2(lines[3].startsWith(QStringLiteral("Power: S ")), qPrintable(box.text));
  QVERIFY2(lines[4].startsWith(QStringLiteral("Estimated time: ")), qPrintable(box.text));
  QVERIFY(!watch_.running);
  QCOMPARE(panel.NoteLabel->text(), QStringLiteral("Not sent"));
  QTest::qWait(300);  // what a send would have sent by now
  QCOMPARE(standIn.LinesRun(), std::size_t{0});
  ExpectLoadAndCreate(true);

  SendConfirmed();
  QCOMPARE(dialogs_->confirms.size(), std::size_t{2});
  QVERIFY(watch_.running);
  WaitForJobEnd();
  QVERIFY2(dialogs_->errors.empty(), qPrintable(OnlyError()));
  QCOMPARE(int(watch_.lastResult->outcome), int(machine::JobOutcome::kDone));
  QVERIFY(standIn.LinesRun() > 0);
}

// The origin, anchor and low-power frame are kept in the settings and reach
// the machine: the work offset before the job, the frame's S within its cap.
void MachinePanelTest::originAndFramePowerAreRememberedAndSent() {
  {
    MachinePanel& panel = *form_->Machine;
    QCOMPARE(panel.Placement(), JobPlacement{});
    QVERIFY(!panel.AnchorBox->isEnabled());
    QCOMPARE(panel.FramePower(), 0.0);
    QVERIFY(!panel.FramePowerBox->isEnabled());
    panel.OriginBox->setCurrentIndex(1);
    QVERIFY(panel.AnchorBox->isEnabled());
    panel.AnchorBox->setCurrentText(QStringLiteral("bottom-left"));
    panel.FramePowerCheck->setChecked(true);
    panel.FramePowerBox->setValue(30);
    panel.JogStep->setCurrentIndex(0);
    // Before $30 is known, the cap of S 1000.
    QCOMPARE(panel.FramePowerBox->maximum(), 50.0);
  }
  NewForm();
  MachinePanel& panel = *form_->Machine;
  QCOMPARE(panel.Placement(), (JobPlacement{JobOrigin::kCurrentPosition, Anchor::kBottomLeft}));
  QCOMPARE(panel.FramePower(), 30.0);
  QCOMPARE(panel.JogStep->currentIndex(), 0);
  QCOMPARE(settings_->value("machine/origin").toString(), QStringLiteral("current"));
  QCOMPARE(settings_->value("machine/anchor").toString(), QStringLiteral("bottom-left"));

  GrblStandIn standIn;
  CreateProgram(halves_, kSmallScale);
  Connect(standIn.Port());
  panel.FrameAction->trigger();
  WaitForJobEnd();
  QVERIFY2(dialogs_->errors.empty(), qPrintable(OnlyError()));
  QCOMPARE(int(watch_.lastResult->outcome), int(machine::JobOutcome::kDone));
  const auto events = standIn.Events();
  const auto has = [&](const QString& pattern) {
    const QRegularExpression expression(pattern);
    for (const std::string& event : events)
      if (expression.match(QString::fromStdString(event)).hasMatch()) return true;
    return false;
  };
  QVERIFY(has(QStringLiteral("^G10L20P1X[-0-9.]+Y[-0-9.]+$")));
  QVERIFY(has(QStringLiteral("^M3S30")));

  dialogs_->confirms.clear();
  SendConfirmed();
  QVERIFY2(dialogs_->confirms.front().text.contains(QStringLiteral("Origin: current position, anchor bottom-left")),
           qPrintable(dialogs_->confirms.front().text));
  WaitForJobEnd();
  QVERIFY2(dialogs_->errors.empty(), qPrintable(OnlyError()));
  QCOMPARE(int(watch_.lastResult->outcome), int(machine::JobOutcome::kDone));
}

void MachinePanelTest::everyAnchorIsChosenByItsNameAndRemembered() {
  for (const Anchor anchor : kAnchors) {
    const QString name = QString::fromLatin1(AnchorName(anchor).data(), static_cast<int>(AnchorName(anchor).size()));
    form_->Machine->OriginBox->setCurrentIndex(1);
    form_->Machine->AnchorBox->setCurrentText(name);
    QVERIFY2(form_->Machine->AnchorBox->currentText() == name, qPrintable(name));
    QVERIFY2(form_->Machine->Placement() == (JobPlacement{JobOrigin::kCurrentPosition, anchor}), qPrintable(name));
    NewForm();
    QVERIFY2(form_->Machine->Placement() == (JobPlacement{JobOrigin::kCurrentPosition, anchor}), qPrintable(name));
    form_->Machine->OriginBox->setCurrentIndex(0);
    NewForm();
    QVERIFY2(form_->Machine->Placement() == (JobPlacement{JobOrigin::kAbsolute, anchor}), qPrintable(name));
  }
}

// The origin is the sender's (a work offset before the job), never the
// program's: Create Gcode and Save give the same file with Absolute and with
// Current position at every anchor, and a job at the laser sends that file's
// lines as they are, after the offset.
void MachinePanelTest::savedProgramIsTheSameForEveryOrigin() {
  MachinePanel& panel = *form_->Machine;
  CreateProgram(halves_, kSmallScale);
  const auto save = [this](const QString& name) {
    const QString path = dir_->filePath(name);
    dialogs_->saveAnswers.push_back(path);
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    QTest::mouseClick(form_->Button4, Qt::LeftButton);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
  };
  panel.OriginBox->setCurrentIndex(0);
  const QByteArray absolute = save(QStringLiteral("absolute.gcode"));
  QVERIFY(absolute.startsWith('('));
  for (const Anchor anchor : kAnchors) {
    const QString name = QString::fromLatin1(AnchorName(anchor).data(), static_cast<int>(AnchorName(anchor).size()));
    panel.OriginBox->setCurrentIndex(1);
    panel.AnchorBox->setCurrentText(name);
    QVERIFY2(panel.Placement() == (JobPlacement{JobOrigin::kCurrentPosition, anchor}), qPrintable(name));
    QVERIFY2(save(name + QStringLiteral(".gcode")) == absolute,
             qPrintable(name + QStringLiteral(": the files differ")));
  }
  QVERIFY2(dialogs_->errors.empty(), qPrintable(OnlyError()));

  GrblStandIn standIn;
  Connect(standIn.Port());
  SendConfirmed();
  WaitForJobEnd();
  QVERIFY2(dialogs_->errors.empty(), qPrintable(OnlyError()));
  QCOMPARE(int(watch_.lastResult->outcome), int(machine::JobOutcome::kDone));
  std::vector<std::string> taken;
  for (const std::string& event : standIn.Events())
    if (event[0] != '$' && event[0] != '<' && event[0] != '?') taken.push_back(event);
  std::vector<std::string> expected;
  for (const QByteArray& line : absolute.split('\n'))
    if (!line.isEmpty() && !line.startsWith('(')) expected.push_back(line.toStdString());
  QVERIFY(!taken.empty());
  QVERIFY2(QString::fromStdString(taken.front()).startsWith(QStringLiteral("G10L20P1X")), taken.front().c_str());
  taken.erase(taken.begin());
  QVERIFY(taken.size() > expected.size());
  taken.resize(expected.size());  // then the final M5 of ours
  QVERIFY2(taken == expected, "the machine got other lines than the saved file's");
}

// A picture loaded after "Create Gcode" is not the program's: the summary
// and the result name the picture the program was made from.
void MachinePanelTest::theJobIsNamedAfterThePictureOfItsProgram() {
  GrblStandIn standIn;
  CreateProgram(halves_, kSmallScale);
  const QString other = dir_->filePath(QStringLiteral("stripes.png"));
  QVERIFY(Stripes(10).save(other));
  dialogs_->openAnswers.push_back({other, 1});
  form_->OpenPictureAction->trigger();
  emit form_->RecentMenu->aboutToShow();
  QVERIFY(form_->findChild<QAction*>(QStringLiteral("actionRecent1"))->text().endsWith(other));
  Connect(standIn.Port());
  SendConfirmed();
  QCOMPARE(dialogs_->confirms.size(), std::size_t{1});
  QVERIFY2(dialogs_->confirms.front().text.startsWith(QStringLiteral("Job: the program of halves.gif\n")),
           qPrintable(dialogs_->confirms.front().text));
  WaitForJobEnd();
  QVERIFY2(dialogs_->errors.empty(), qPrintable(OnlyError()));
  QVERIFY2(form_->Machine->NoteLabel->text().startsWith(QStringLiteral("the program of halves.gif: 22 lines sent in ")),
           qPrintable(form_->Machine->NoteLabel->text()));
}

// A job's program is the session's document itself, shared and not copied,
// named after its picture; the next "Create Gcode" makes a new document and
// the job's stays as it was.
void MachinePanelTest::aJobProgramIsTheDocumentItWasTakenFrom() {
  struct Row {
    std::vector<std::string> lines;
    std::string picture;
    std::string name;
  };
  const Row rows[] = {
      {{}, "", "the program"},
      {{"G21", "G90", "M5"}, "photo.png", "the program of photo.png"},
      {{"G0X1", "", "G1X2S10"}, "", "the program"},
  };
  for (const Row& row : rows) {
    auto document = std::make_shared<ProgramDocument>();
    document->Clear();
    for (const std::string& line : row.lines) document->AppendLine(line);
    ProgramFacts facts;
    facts.fullPower = 1000;
    document->SetFacts(facts);
    const std::shared_ptr<const machine::DocumentSource> program = JobProgram(document, row.picture);
    std::vector<std::string> read;
    program->ForEachLine([&read](std::string_view line, std::size_t) { read.emplace_back(line); });
    const QByteArray input = QByteArray::fromStdString(row.picture + " / " + std::to_string(row.lines.size()));
    QVERIFY2(&program->Document() == document.get(), input.constData());
    QVERIFY2(read == row.lines, input.constData());
    QVERIFY2(program->Facts() == document->Facts(), input.constData());
    QVERIFY2(program->Name() == row.name, input.constData());
  }

  CreateProgram(halves_, kSmallScale);
  const std::string first = form_->Memo1->Text();
  const std::shared_ptr<const machine::DocumentSource> program = JobProgram(form_->Memo1.Shared(), "halves.gif");
  QCOMPARE(&program->Document(), &*form_->Memo1);
  form_->ScrollBar1->SetPosition(2 * kSmallScale);
  form_->Button2Click();
  QVERIFY(&program->Document() != &*form_->Memo1);
  QVERIFY(form_->Memo1->Text() != first);
  QCOMPARE(program->Document().Text(), first);
  QVERIFY(program->Facts());
}

// "Save..." while a job runs writes the program the job sends; "Create Gcode"
// (its button is off then; the handler runs all the same) makes a new
// program, and the job goes on sending its own to the end.
void MachinePanelTest::aJobKeepsSendingItsProgramWhileTheFormConvertsAgain() {
  const QString path = dir_->filePath(QStringLiteral("stripes.png"));
  QVERIFY(Stripes(150).save(path));
  GrblStandIn standIn({.pauseAfterLines = 20});  // the job waits while the form saves and converts
  CreateProgram(path, kSmallScale);
  std::vector<std::string> sent;
  JobProgram(form_->Memo1.Shared(), "")->ForEachLine([&sent](std::string_view line, std::size_t) {
    if (std::string wire = machine::WireLine(line); !wire.empty()) sent.push_back(std::move(wire));
  });
  const std::string first = form_->Memo1->Text();
  Connect(standIn.Port());
  SendConfirmed();
  QTRY_VERIFY_WITH_TIMEOUT(standIn.PausedByScript(), kJobMs);
  // Save reads the document the job reads, at the same time.
  const QString saved = dir_->filePath(QStringLiteral("saved.nc"));
  dialogs_->saveAnswers.push_back(saved);
  QTest::mouseClick(form_->Button4, Qt::LeftButton);
  QFile file(saved);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll().toStdString(), first);
  form_->ScrollBar1->SetPosition(2 * kSmallScale);
  form_->Button2Click();
  QVERIFY(watch_.running);  // saved and converted while the job ran
  QVERIFY(standIn.LinesRun() < sent.size());
  QVERIFY(form_->Memo1->Text() != first);
  standIn.Release();
  WaitForJobEnd();
  QVERIFY2(dialogs_->errors.empty(), qPrintable(OnlyError()));
  QCOMPARE(int(watch_.lastResult->outcome), int(machine::JobOutcome::kDone));
  std::vector<std::string> taken;
  for (const std::string& event : standIn.Events())
    if (!event.empty() && event[0] != '$' && event[0] != '<') taken.push_back(event);
  QVERIFY(!taken.empty());
  QCOMPARE(taken.back(), std::string("M5"));  // the job's own laser off after the program
  taken.pop_back();
  QCOMPARE(taken, sent);
}

// Not a check: docs/machine_screenshot.sh runs it under Xvfb for the picture
// of a job in progress in docs/.
void MachinePanelTest::screenshotOfAJobInProgress() {
  const QString output = qEnvironmentVariable("VELMORA_MACHINE_SCREENSHOT");
  const QString picture = qEnvironmentVariable("VELMORA_MACHINE_SCREENSHOT_PICTURE");
  if (output.isEmpty() || picture.isEmpty()) QSKIP("for docs/machine_screenshot.sh");
  std::string why;
  if (!SimulatedGrbl::Available(&why)) QSKIP(why.c_str());
  SimulatedGrbl simulator;
  MachinePanel& panel = LayOutForScreenshot(picture);
  panel.ShowConsole();
  panel.Console->resize(460, 320);
  panel.Console->move(panel.x(), panel.frameGeometry().bottom() + 12);
  Connect(simulator.Port());
  SendConfirmed();
  QTRY_VERIFY_WITH_TIMEOUT(panel.Progress->value() >= 20, kJobMs);
  QTest::qWait(500);
  QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(output));
  form_->close();
  QTRY_VERIFY_WITH_TIMEOUT(!form_->isVisible(), kJobMs);
  WaitForJobEnd();
}

// Not a check either: docs/machine_screenshot.sh runs it for the picture of
// the panel after jogging, with the origin at the laser, and the summary
// (the window's own box) shown by Send.
void MachinePanelTest::screenshotOfThePanelBeforeASend() {
  const QString output = qEnvironmentVariable("VELMORA_PANEL_SCREENSHOT");
  const QString picture = qEnvironmentVariable("VELMORA_MACHINE_SCREENSHOT_PICTURE");
  if (output.isEmpty() || picture.isEmpty()) QSKIP("for docs/machine_screenshot.sh");
  std::string why;
  if (!SimulatedGrbl::Available(&why)) QSKIP(why.c_str());
  SimulatedGrbl simulator;
  MachinePanel& panel = LayOutForScreenshot(picture);
  Connect(simulator.Port());
  panel.OriginBox->setCurrentIndex(1);
  panel.AnchorBox->setCurrentText(QStringLiteral("centre"));
  panel.JogStep->setCurrentIndex(2);
  for (QPushButton* jog : {panel.JogRight, panel.JogRight, panel.JogRight, panel.JogUp, panel.JogUp})
    QVERIFY2(JogAndWait(jog).startsWith(QStringLiteral("jogged to")), qPrintable(panel.NoteLabel->text()));
  panel.SendAction->trigger();  // scripted: Cancel, and the summary it showed
  QCOMPARE(dialogs_->confirms.size(), std::size_t{1});
  QTest::qWait(500);  // a status report or two
  QtDialogs real;
  bool saved = false;
  QTimer::singleShot(300, this, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (box) box->move(panel.x(), panel.frameGeometry().bottom() + 12);
    QTimer::singleShot(300, this, [&, box] {
      saved = QGuiApplication::primaryScreen()->grabWindow(0).save(output);
      if (box) box->close();
    });
  });
  QVERIFY(!real.ConfirmSend(&panel, dialogs_->confirms.front().caption, dialogs_->confirms.front().text));
  QVERIFY(saved);
  QVERIFY(!watch_.running);
}

QTEST_MAIN(MachinePanelTest)
#include "machine_panel_test.moc"
