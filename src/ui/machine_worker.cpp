/*
 * Runs one GRBL machine on the worker's thread. Each request from any thread first claims the
 * worker through busy_ and then queues a lambda, which runs OpenAndConnect, RunJob, RunJog or
 * RunCommand on that thread. Connect and Disconnect do not claim. Every Run method flushes the
 * log, clears busy_ and only then emits its results. The poll timer shares that thread's event
 * loop, so status is only polled between requests. A poll, a command or a failed job or jog that
 * finds the link gone drops the machine. Link lines pass through Log, which leaves out status
 * traffic and sends the rest in batches.
 */
#include "machine_worker.h"

#include <QThread>
#include <QTimer>
#include <utility>

namespace velmora {

namespace {

using machine::GrblMachine;
using machine::JobOutcome;
using machine::JobResult;
using machine::LinkDirection;

// 250 ms gives four queries a second, under that limit.
constexpr int kPollMilliseconds = 250;  // GRBL asks for at most 5 status queries a second
// Lines that arrive less than this many ms after the last flush wait for the next batch.
constexpr int kLogMilliseconds = 100;
// When the buffer reaches this size, its oldest half (1000 lines) is dropped.
constexpr int kConsoleLines = 2000;  // kept while the console is not reached

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The clock starts here, so the first Log call measures its batch interval from construction.
MachineWorker::MachineWorker() { sinceLogSent_.start(); }

MachineWorker::~MachineWorker() = default;

void MachineWorker::Start() {
  // The timer is a child of the worker and is created here rather than in the constructor. It must
  // belong to, and be started on, the thread the worker was moved to.
  poll_ = new QTimer(this);
  connect(poll_, &QTimer::timeout, this, &MachineWorker::Poll);
  poll_->start(kPollMilliseconds);
}

bool MachineWorker::Claim() {
  bool free = false;
  // This succeeds only when busy_ was false, and sets it to true in the same atomic step. Of two
  // callers racing for the worker, exactly one gets true.
  return busy_.compare_exchange_strong(free, true);
}

void MachineWorker::Connect(const QString& device, int baud) {
  // The device name is converted on the caller's thread, so the queued lambda owns its own copy.
  QMetaObject::invokeMethod(
      this, [this, device = device.toStdString(), baud] { OpenAndConnect(device, baud); }, Qt::QueuedConnection);
}

void MachineWorker::Disconnect() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        // When the link is already closed, no second connectedChanged(false) is emitted.
        if (!machine_) return;
        machine_.reset();
        FlushLog();
        emit connectedChanged(false);
      },
      Qt::QueuedConnection);
}

bool MachineWorker::StartJob(MachineJob job) {
  if (!Claim()) return false;
  // Both flags are cleared before queueing, so a Stop left from an earlier job cannot end this
  // one. A Stop that comes after StartJob returns does reach it.
  control_.stop.store(false);
  control_.pause.store(false);
  emit jobRunningChanged(true);
  QMetaObject::invokeMethod(
      this, [this, job = std::move(job)] { RunJob(job); }, Qt::QueuedConnection);
  return true;
}

bool MachineWorker::Jog(double dx, double dy, double feed) {
  if (!Claim()) return false;
  jogControl_.stop.store(false);
  QMetaObject::invokeMethod(
      this, [this, dx, dy, feed] { RunJog(dx, dy, feed); }, Qt::QueuedConnection);
  return true;
}

bool MachineWorker::SendCommand(const QString& line) {
  if (!Claim()) return false;
  QMetaObject::invokeMethod(
      this, [this, line = line.toStdString()] { RunCommand(line); }, Qt::QueuedConnection);
  return true;
}

void MachineWorker::Stop() { control_.stop.store(true); }
void MachineWorker::SetPaused(bool paused) { control_.pause.store(paused); }
void MachineWorker::CancelJog() { jogControl_.stop.store(true); }

void MachineWorker::OpenAndConnect(const std::string& device, int baud) {
  // A second Connect while connected is ignored and emits nothing.
  if (machine_) return;
  try {
    // The machine stays local until Connect succeeds. If opening or connecting throws, the
    // unique_ptr destroys it and machine_ stays empty.
    auto machine = std::make_unique<GrblMachine>(machine::OpenSerialPort(device, baud));
    machine->SetLog([this](LinkDirection direction, std::string_view line) { Log(direction, line); });
    machine->Connect();
    machine_ = std::move(machine);
  } catch (const std::exception& e) {
    // The handshake lines are flushed first, so the console shows them before the failure message.
    FlushLog();
    emit connectFailed(Text(e.what()));
    return;
  }
  FlushLog();
  const machine::MachineInfo& info = machine_->Info();
  emit statusChanged(info);
  emit connectedChanged(true);
  // Both $130 and $131 must be reported; with only one, travelKnown is not emitted.
  const std::optional<double> x = info.Setting(130), y = info.Setting(131);
  if (x && y) emit travelKnown(*x, *y);
}

void MachineWorker::RunJob(const MachineJob& job) {
  JobResult result;
  try {
    // Throwing here sends this case through the same catch as every other refusal.
    if (!machine_) throw machine::LinkError("the link to the machine is lost");
    machine::JobOptions options;
    options.control = &control_;
    options.placement = job.placement;
    options.framePower = job.framePower;
    // Each progress report carries the machine's current info and is emitted on this thread.
    options.progress = [this](const machine::JobProgress& progress) { emit jobProgress(progress, machine_->Info()); };
    options.warning = [this](const std::string& text) { emit jobWarning(Text(text)); };
    switch (job.kind) {
      case MachineJob::Kind::kHome: result = machine_->Home(options); break;
      case MachineJob::Kind::kUnlock: result = machine_->Unlock(); break;
      case MachineJob::Kind::kSend:
      case MachineJob::Kind::kFrame: {
        if (!job.program) throw machine::JobRefused("there is no program to send");
        const machine::JobPlan plan =
            machine::PlanJob(*job.program, "choose Output > GRBL laser and click \"Create Gcode\" again");
        result = job.kind == MachineJob::Kind::kSend ? machine_->Send(plan, options) : machine_->Frame(plan, options);
        break;
      }
    }
  } catch (const std::exception& e) {  // JobRefused, SourceError, MachineError, LinkError
    // Any exception, including one from PlanJob, ends the job as kRefused with laserOff set.
    result.outcome = JobOutcome::kRefused;
    result.message = e.what();
    result.laserOff = true;
  }
  // A failed job may have lost the link: a status query tells.
  const bool lost = result.outcome == JobOutcome::kFailed && !StillConnected();
  FlushLog();
  // busy_ is cleared before the signals, so a receiver that starts a new request on jobFinished is
  // accepted.
  busy_.store(false);
  if (lost) emit connectedChanged(false);
  emit jobRunningChanged(false);
  emit jobFinished(result);
}

void MachineWorker::RunJog(double dx, double dy, double feed) {
  JobResult result;
  bool lost = false;
  // With no machine, the jog reports the lost link and emits connectedChanged(false) without any
  // query.
  if (!machine_) {
    result.message = "the link to the machine is lost";
    lost = true;
  } else {
    result = machine_->Jog(dx, dy, feed, &jogControl_);
    // A failed jog may have lost the link: a status query tells.
    lost = !StillConnected();
  }
  FlushLog();
  busy_.store(false);
  if (lost) {
    emit connectedChanged(false);
  } else {
    // This branch runs only when StillConnected found the link answering, so machine_ is set here.
    emit statusChanged(machine_->Info());
  }
  emit jogFinished(result, lost);
}

void MachineWorker::RunCommand(const std::string& line) {
  QString note;
  bool lost = false;
  try {
    if (!machine_) throw machine::LinkError("the link to the machine is lost");
    const int code = machine_->Execute(line);
    // A code above zero is turned into the machine's error text; zero leaves the note empty, which
    // means "ok".
    if (code > 0) note = Text(machine::DescribeError(code));
  } catch (const machine::LinkError& e) {
    note = Text(e.what());
    // Only a LinkError drops the machine; any other exception leaves the link open.
    Drop();
    lost = true;
  } catch (const std::exception& e) {
    note = Text(e.what());
  }
  FlushLog();
  busy_.store(false);
  // commandAnswered comes before linkLost and connectedChanged(false).
  emit commandAnswered(note);
  if (lost) {
    emit linkLost(note);
    emit connectedChanged(false);
  }
}

bool MachineWorker::StillConnected() {
  if (!machine_) return false;
  try {
    // Status throwing is taken as the link being gone, whatever the exception.
    machine_->Status();
    return true;
  } catch (const std::exception&) {
    Drop();
    return false;
  }
}

void MachineWorker::Drop() { machine_.reset(); }

void MachineWorker::Poll() {
  if (!machine_) return;
  try {
    machine_->Status();
  } catch (const std::exception& e) {  // LinkError, MachineError: the machine is gone
    Drop();
    FlushLog();
    emit linkLost(Text(e.what()));
    emit connectedChanged(false);
    return;
  }
  FlushLog();
  emit statusChanged(machine_->Info());
}

// Status queries and reports are left out: five a second would bury the rest.
void MachineWorker::Log(LinkDirection direction, std::string_view line) {
  const bool sent = direction == LinkDirection::kSent;
  // A sent "?" and received lines starting with '<' are the status query and its report. They are
  // not stored, but they still take part in the flush check below.
  if (!(sent ? line == "?" : (!line.empty() && line.front() == '<'))) {
    if (log_.size() >= kConsoleLines) log_.remove(0, kConsoleLines / 2);
    log_.push_back((sent ? QStringLiteral("> ") : QStringLiteral("< ")) +
                   QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
  }
  // A job's lines reach the console as it runs, a batch at a time.
  if (sinceLogSent_.elapsed() >= kLogMilliseconds) FlushLog();
}

void MachineWorker::FlushLog() {
  // The clock restarts even when nothing is buffered, so the next batch waits a full interval.
  sinceLogSent_.restart();
  if (log_.isEmpty()) return;
  emit consoleLines(std::exchange(log_, {}));
}

}  // namespace velmora
