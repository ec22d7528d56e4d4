// The machine panel as a view of the worker: the requests it sends, what it
// shows of the worker's signals, and the window's close during a job.
#include "machine_panel.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <iterator>
#include <utility>

#include "dialogs.h"
#include "error_report.h"
#include "machine_panel_parts.h"
#include "program_document.h"
#include "stop_signals.h"

namespace velmora {

namespace {

using machine::JobOutcome;
using machine::JobResult;
using panel_parts::Text;

// Longer than the stop sequence's own deadlines (feed hold, reset, M5).
constexpr int kStopWaitMilliseconds = 60000;

}  // namespace

MachinePanel::MachinePanel(QWidget* window, Dialogs& dialogs, QSettings* settings, ProgramMaker program)
    : QWidget(window, Qt::Tool), window_(window), dialogs_(dialogs), settings_(settings), program_(std::move(program)) {
  setObjectName(QStringLiteral("MachinePanel"));
  setWindowTitle(QStringLiteral("Machine"));
  CreateControls();
  CreateConsole();

  // Made without a parent so that it can move to the worker thread, where its slots then run.
  worker_ = new MachineWorker;
  worker_->moveToThread(&thread_);
  // The worker is deleted on its own thread once that thread's event loop has ended, so the panel
  // never deletes it directly.
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  ConnectWorker();
  thread_.setObjectName(QStringLiteral("MachineWorker"));
  thread_.start();
  // Queued, so Start runs on the worker thread and not on the one that builds the panel.
  QMetaObject::invokeMethod(worker_, &MachineWorker::Start, Qt::QueuedConnection);

  stopDeadline_ = new QTimer(this);
  stopDeadline_->setSingleShot(true);
  // If a stopped job does not report its end within the deadline, the waiting follow-ups (a window
  // close) run anyway.
  connect(stopDeadline_, &QTimer::timeout, this, [this] { RunAfterStop(); });

  // Watches the main window so that closing it during a job can be held back (eventFilter).
  window_->installEventFilter(this);
  UpdateControls();
}

MachinePanel::~MachinePanel() {
  // Asks any job or jog to end before quitting the thread, so that wait returns once the stop
  // sequence is over.
  worker_->Stop();
  worker_->CancelJog();
  thread_.quit();
  thread_.wait();  // every wait of the machine layer has a deadline
  // A job accepted but never started leaves the signals supervised.
  SetJobSupervised(false);
}

void MachinePanel::ConnectWorker() {
  // On whichever thread the change happens: a stop signal finds it at once.
  connect(
      worker_, &MachineWorker::jobRunningChanged, worker_, [](bool running) { SetJobSupervised(running); },
      Qt::DirectConnection);
  connect(worker_, &MachineWorker::connectedChanged, this, &MachinePanel::Connected);
  connect(worker_, &MachineWorker::connectFailed, this, &MachinePanel::ConnectFailed);
  connect(worker_, &MachineWorker::linkLost, this, &MachinePanel::LinkLost);
  // During a job the labels follow jobProgress instead, so the status reports are not shown then.
  connect(worker_, &MachineWorker::statusChanged, this, [this](const machine::MachineInfo& info) {
    if (busy_ != Busy::kJob) ShowInfo(info);
  });
  connect(worker_, &MachineWorker::consoleLines, this, &MachinePanel::ShowLog);
  connect(worker_, &MachineWorker::jobProgress, this, &MachinePanel::ShowProgress);
  connect(worker_, &MachineWorker::jobWarning, this,
          [this](const QString& text) { NoteLabel->setText(QStringLiteral("Warning: ") + text); });
  connect(worker_, &MachineWorker::jobFinished, this, &MachinePanel::JobFinished);
  connect(worker_, &MachineWorker::jogFinished, this, &MachinePanel::JogFinished);
  connect(worker_, &MachineWorker::commandAnswered, this, &MachinePanel::CommandAnswered);
}

void MachinePanel::ConnectTo(const QString& device, int baud) {
  // Only from the unconnected state; a second Connect while connecting or connected does nothing.
  if (link_ != Link::kOff) return;
  link_ = Link::kConnecting;
  device_ = device;
  baud_ = baud;
  PortBox->setCurrentText(device);
  BaudBox->setCurrentText(QString::number(baud));
  StateLabel->setText(QStringLiteral("Connecting to %1...").arg(device));
  NoteLabel->clear();
  UpdateControls();
  worker_->Connect(device, baud);
}

void MachinePanel::Connected(bool connected) {
  if (connected) {
    // A late "connected" report that arrives after a disconnect or a failure is ignored.
    if (link_ != Link::kConnecting) return;
    link_ = Link::kOn;
    // Status that ShowInfo stored while connecting is shown now, with the machine's welcome as the
    // note.
    if (info_) {
      NoteLabel->setText(Text(info_->welcome));
      ShowInfo(*info_);
    }
    // The device and baud rate are saved only once the connection has succeeded.
    SaveLink(device_, baud_);
    UpdateControls();
    return;
  }
  if (link_ == Link::kOff) return;
  link_ = Link::kOff;
  StateLabel->setText(QStringLiteral("Not connected"));
  PositionLabel->setText(panel_parts::Unknown());
  UpdateControls();
}

void MachinePanel::ConnectFailed(const QString& message) {
  link_ = Link::kOff;
  StateLabel->setText(QStringLiteral("Not connected"));
  UpdateControls();
  ShowError(message);
}

void MachinePanel::Disconnect() {
  // Refused while a job or jog runs; they must end or be stopped first.
  if (link_ == Link::kOff || busy_ == Busy::kJob || busy_ == Busy::kJog) return;
  link_ = Link::kOff;
  worker_->Disconnect();
  StateLabel->setText(QStringLiteral("Not connected"));
  PositionLabel->setText(panel_parts::Unknown());
  UpdateControls();
}

void MachinePanel::Home() { StartJob(MachineJob::Kind::kHome); }
void MachinePanel::Unlock() { StartJob(MachineJob::Kind::kUnlock); }

void MachinePanel::Frame() {
  // Checked before program_() so that no program is made while the panel cannot run it.
  if (link_ != Link::kOn || busy_ != Busy::kNone) return;
  StartJob(MachineJob::Kind::kFrame, program_());
}

void MachinePanel::Send() {
  if (link_ != Link::kOn || busy_ != Busy::kNone) return;
  std::shared_ptr<const machine::DocumentSource> program = program_();
  // A program that cannot be planned has no summary: the job then says why.
  if (const std::optional<QString> summary = JobSummaryText(*program)) {
    // Cancel leaves the machine untouched and only notes it.
    if (!dialogs_.ConfirmSend(this, QStringLiteral("Send to the machine"), *summary)) {
      NoteLabel->setText(QStringLiteral("Not sent"));
      return;
    }
  }
  StartJob(MachineJob::Kind::kSend, std::move(program));
}

std::optional<QString> MachinePanel::JobSummaryText(const machine::DocumentSource& program) const {
  // An empty program has no summary; StartJob then reports it instead.
  if (program.Document().LineCount() == 0) return std::nullopt;
  try {
    const machine::JobPlan plan = machine::PlanJob(program);
    const machine::JobSummary summary =
        machine::SummarizeJob(info_.value_or(machine::MachineInfo{}), plan, Placement());
    return Text(machine::SummaryText(summary, program.Name()));
  } catch (const std::exception&) {  // JobRefused, SourceError: told when the job starts
    return std::nullopt;
  }
}

void MachinePanel::StartJob(MachineJob::Kind kind, std::shared_ptr<const machine::DocumentSource> program) {
  if (link_ != Link::kOn || busy_ != Busy::kNone) return;
  const bool needsProgram = kind == MachineJob::Kind::kSend || kind == MachineJob::Kind::kFrame;
  if (needsProgram && (!program || program->Document().LineCount() == 0)) {
    ShowError(QStringLiteral("There is no program yet: \"Create Gcode\" makes it"));
    return;
  }
  MachineJob job{kind, std::move(program), Placement(), FramePower()};
  // The window hears of the job (jobRunningChanged) before this returns.
  busy_ = Busy::kJob;
  paused_ = false;
  if (!worker_->StartJob(std::move(job))) {
    busy_ = Busy::kNone;
    return;
  }
  Progress->setValue(0);
  ProgressLabel->setText(kind == MachineJob::Kind::kHome     ? QStringLiteral("Homing...")
                         : kind == MachineJob::Kind::kUnlock ? QStringLiteral("Unlocking...")
                                                             : QStringLiteral("Starting..."));
  NoteLabel->clear();
  UpdateControls();
}

void MachinePanel::Jog(int x, int y) {
  if (link_ != Link::kOn || busy_ != Busy::kNone) return;
  const int index = JogStep->currentIndex();
  // An index outside the step table (none chosen) ignores the press.
  if (index < 0 || index >= static_cast<int>(std::size(kGrblJogSteps))) return;
  const double step = kGrblJogSteps[index];
  // x and y scale the chosen step: x = -1, y = 0 with a step of 10 asks for a move of -10 along X
  // and 0 along Y.
  if (!worker_->Jog(x * step, y * step, JogFeed->value())) return;
  busy_ = Busy::kJog;
  NoteLabel->setText(QStringLiteral("Jogging..."));
  UpdateControls();
}

void MachinePanel::CancelJog() {
  if (busy_ == Busy::kJog) worker_->CancelJog();
}

void MachinePanel::JogFinished(const JobResult& result, bool linkLost) {
  // Only a jog's end clears busy_, so a late report cannot free the panel during a job.
  if (busy_ == Busy::kJog) busy_ = Busy::kNone;
  const QString message = Text(result.message);
  NoteLabel->setText(message);
  UpdateControls();
  // An error box only for a lost link or a failed jog; other outcomes stay in the note.
  if (linkLost || result.outcome == JobOutcome::kFailed) ShowError(message);
}

void MachinePanel::PauseResume() {
  if (busy_ != Busy::kJob) return;
  // The panel keeps its own paused flag, which sets the button text and is cleared when the job
  // ends.
  paused_ = !paused_;
  worker_->SetPaused(paused_);
  UpdateControls();
}

void MachinePanel::Stop() {
  if (busy_ != Busy::kJob) {
    // Outside a job, Stop ends a jog if one is running.
    CancelJog();
    return;
  }
  worker_->Stop();
  ProgressLabel->setText(QStringLiteral("Stopping: feed hold, reset, laser off..."));
}

void MachinePanel::StopJob(std::function<void()> then) {
  if (busy_ != Busy::kJob) {
    // Without a job the follow-up runs at once.
    then();
    return;
  }
  afterStop_.push_back(std::move(then));
  // Several waiting callers share one deadline, started by the first of them.
  if (!stopDeadline_->isActive()) stopDeadline_->start(kStopWaitMilliseconds);
  Stop();
}

void MachinePanel::RunAfterStop() {
  stopDeadline_->stop();
  // The list is emptied before its entries run, so this runs each follow-up only once, whether the
  // deadline or the job's end comes first, and a follow-up that queues another leaves it for the
  // next call.
  for (const std::function<void()>& then : std::exchange(afterStop_, {})) then();
}

void MachinePanel::JobFinished(const JobResult& result) {
  busy_ = Busy::kNone;
  paused_ = false;
  const QString message = Text(result.message);
  NoteLabel->setText(message);
  if (result.outcome == JobOutcome::kDone) {
    Progress->setValue(100);
  } else if (result.outcome == JobOutcome::kStopped) {
    ProgressLabel->setText(QStringLiteral("Stopped"));
  }
  // Controls show the panel as idle before the follow-ups run and before any error box.
  UpdateControls();
  RunAfterStop();
  if (result.outcome == JobOutcome::kFailed || result.outcome == JobOutcome::kRefused) ShowError(message);
}

void MachinePanel::LinkLost(const QString& message) {
  // Only an established link can be lost; a failure while connecting comes through ConnectFailed.
  if (link_ != Link::kOn) return;
  link_ = Link::kOff;
  StateLabel->setText(QStringLiteral("Not connected"));
  PositionLabel->setText(panel_parts::Unknown());
  NoteLabel->setText(message);
  UpdateControls();
  ShowError(message);
}

void MachinePanel::ShowError(const QString& message) {
  dialogs_.ShowError(this, QString::fromUtf8(kApplicationTitle), MessageWithFullStop(message));
}

// While connecting: the machine as the connection found it, shown once
// connected.
void MachinePanel::ShowInfo(const machine::MachineInfo& info) {
  // While connecting the status is kept in info_ but not shown; Connected shows it once the link
  // is on.
  if (link_ == Link::kOff) return;
  info_ = info;
  if (link_ != Link::kOn) return;
  const machine::MachineState state = info.status.state;
  StateLabel->setText(state == machine::MachineState::kUnknown ? QStringLiteral("Connected")
                                                               : Text(std::string(machine::StateName(state))));
  PositionLabel->setText(Text(machine::PositionText(info)));
  // The frame power can never be capped below its own minimum, even when the machine's limit is
  // lower.
  FramePowerBox->setMaximum(std::max(kGrblFramePower.minimum, panel_parts::FramePowerLimit(info_)));
}

void MachinePanel::ShowProgress(const machine::JobProgress& progress, const machine::MachineInfo& info) {
  if (busy_ != Busy::kJob) return;
  // What the machine has burned, not what it has taken in.
  const std::size_t percent = progress.linesTotal > 0 ? progress.linesExecuted * 100 / progress.linesTotal : 100;
  Progress->setValue(static_cast<int>(percent));
  QString text = QStringLiteral("%1 of %2 lines, %3 elapsed")
                     .arg(progress.linesExecuted)
                     .arg(progress.linesTotal)
                     .arg(Text(DurationText(progress.elapsedSeconds, DurationStyle::kClock)));
  if (progress.secondsLeft)
    text += QStringLiteral(", %1 left").arg(Text(DurationText(*progress.secondsLeft, DurationStyle::kClock)));
  // Once a stop is asked, the stopping text set by Stop stays in place of the progress text.
  if (!worker_->StopAsked()) ProgressLabel->setText(text);
  if (progress.state != machine::MachineState::kUnknown)
    StateLabel->setText(Text(std::string(machine::StateName(progress.state))));
  PositionLabel->setText(Text(machine::PositionText(info)));
}

void MachinePanel::UpdateControls() {
  const bool on = link_ == Link::kOn;
  const bool running = busy_ == Busy::kJob;
  const bool jogging = busy_ == Busy::kJog;
  const bool idle = on && busy_ == Busy::kNone;
  ConnectButton->setText(link_ == Link::kOff ? QStringLiteral("Connect") : QStringLiteral("Disconnect"));
  ConnectButton->setEnabled(!running && !jogging);
  PortBox->setEnabled(link_ == Link::kOff);
  BaudBox->setEnabled(link_ == Link::kOff);
  for (QPushButton* button : {HomeButton, FrameButton, SendButton, UnlockButton}) button->setEnabled(idle);
  PauseButton->setEnabled(running);
  StopButton->setEnabled(running || jogging);
  for (QPushButton* button : {JogLeft, JogRight, JogDown, JogUp})
    button->setEnabled(on && !running && busy_ != Busy::kCommand);
  PauseButton->setText(paused_ ? QStringLiteral("Resume") : QStringLiteral("Pause"));
  ConsoleLine->setEnabled(idle);
  ConsoleSend->setEnabled(idle);
  // The menu actions are null until the menu is made, and then follow the buttons' rules.
  if (ConnectAction == nullptr) return;  // no menu yet
  ConnectAction->setEnabled(link_ == Link::kOff);
  DisconnectAction->setEnabled(link_ != Link::kOff && !running && !jogging);
  for (QAction* action : {HomeAction, FrameAction, SendAction, UnlockAction}) action->setEnabled(idle);
  PauseAction->setEnabled(running);
  PauseAction->setText(paused_ ? QStringLiteral("&Resume") : QStringLiteral("&Pause"));
  StopAction->setEnabled(running || jogging);
}

bool MachinePanel::eventFilter(QObject* watched, QEvent* event) {
  // Closing the window during a job stops the job first, with the laser off;
  // the window closes once it has ended.
  if (watched == window_ && event->type() == QEvent::Close) {
    CancelJog();
    // closeNow_ lets the close issued after the stop pass through this filter instead of stopping
    // again.
    if (busy_ == Busy::kJob && !closeNow_) {
      event->ignore();
      StopJob([this] {
        closeNow_ = true;
        window_->close();
        closeNow_ = false;
      });
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velmora
