// The window's GRBL machine on a thread of its own: the worker owns the
// machine (GrblMachine and its link) and is the only one to use it; the
// machine panel is a view that sends it requests and shows its signals.
//
//   panel: Connect / StartJob / Jog / SendCommand -> queued to the worker's
//          thread, run there one at a time, in order
//   panel: Stop / SetPaused / CancelJog -> lock-free, effective at once
//   worker -> connectedChanged, statusChanged, consoleLines, jobProgress,
//             jobWarning, jobRunningChanged, jobFinished, jogFinished,
//             commandAnswered, linkLost, connectFailed, travelKnown
//
// Threading: the requests and the lock-free calls may be made on any thread.
// Every signal is emitted on the worker's thread, except jobRunningChanged
// (true), which StartJob emits on the caller's thread as it accepts the job,
// so that a window disables its controls before the job can start. Between
// requests the worker asks for the machine's state about four times a second.
//
// A job reads only what it was given: its program is a program document that
// no one changes any more, shared with the window (machine_worker_job.h),
// never a widget. Every way a job ends runs the machine's own stop rules
// (grbl_machine.h): the laser is off as far as the link allows before
// jobFinished is emitted.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

#include "grbl_machine.h"
#include "machine_worker_job.h"

class QTimer;

namespace velmora {

class MachineWorker : public QObject {
  Q_OBJECT

 public:
  // Made on the window's thread, then moved to the worker's thread
  // (QObject::moveToThread); Start runs there once it has moved.
  MachineWorker();
  ~MachineWorker() override;

  // Starts the status queries; call it on the worker's thread (queued).
  void Start();

  // Requests, queued to the worker's thread.
  // Opens `device` at `baud` and connects: statusChanged (with the
  // machine's welcome), connectedChanged(true) and travelKnown; or
  // connectFailed(message).
  void Connect(const QString& device, int baud);
  // Closes the link: connectedChanged(false).
  void Disconnect();
  // Accepts `job` unless a job, jog or command is under way (false: nothing
  // happens). Emits jobRunningChanged(true) at once, on the caller's thread;
  // later jobProgress, jobWarning, then jobRunningChanged(false) and
  // jobFinished, on the worker's.
  bool StartJob(MachineJob job);
  // One jog of (dx, dy) mm at `feed` mm/min, laser off: jogFinished. False,
  // and nothing happens, while a job, jog or command is under way.
  bool Jog(double dx, double dy, double feed);
  // One line, as typed in a console: commandAnswered. False, and nothing
  // happens, while a job, jog or command is under way.
  bool SendCommand(const QString& line);

  // Lock-free; any thread; effective at once.
  void Stop();  // the job under way stops: feed hold, reset, laser off
  void SetPaused(bool paused);
  void CancelJog();  // the jog under way, if any, is cancelled
  bool StopAsked() const { return control_.stop.load(); }

 signals:
  void connectedChanged(bool connected);
  void connectFailed(const QString& message);
  // The link was found gone between jobs (a status query, a console line):
  // the reason; connectedChanged(false) follows. A job or a jog that loses
  // the link says so in its result instead.
  void linkLost(const QString& message);
  void statusChanged(const velmora::machine::MachineInfo& info);
  // The machine's travel from $130 and $131 (mm), once connected, when it
  // reports both.
  void travelKnown(double xMillimetres, double yMillimetres);
  // Lines exchanged ("> G1X3", "< ok"), status queries and reports left
  // out, in batches of up to a tenth of a second.
  void consoleLines(const QStringList& lines);
  void jobRunningChanged(bool running);
  void jobProgress(const velmora::machine::JobProgress& progress, const velmora::machine::MachineInfo& info);
  void jobWarning(const QString& text);
  void jobFinished(const velmora::machine::JobResult& result);
  // `linkLost`: the link was found gone after the jog (connectedChanged(false) came first).
  void jogFinished(const velmora::machine::JobResult& result, bool linkLost);
  // "" for "ok"; else the machine's error or why the line got no answer.
  void commandAnswered(const QString& note);

 private:
  // Worker thread only.
  void OpenAndConnect(const std::string& device, int baud);
  void RunJob(const MachineJob& job);
  void RunJog(double dx, double dy, double feed);
  void RunCommand(const std::string& line);
  void Poll();
  // Whether the link still answers after a failure; drops the machine if not.
  bool StillConnected();
  void Drop();
  void Log(machine::LinkDirection direction, std::string_view line);
  void FlushLog();
  // Claims the worker for one job, jog or command; false when it is taken.
  bool Claim();

  std::unique_ptr<machine::GrblMachine> machine_;
  QTimer* poll_ = nullptr;
  QStringList log_;
  QElapsedTimer sinceLogSent_;
  machine::JobControl control_;
  machine::JobControl jogControl_;  // stop: cancel the jog
  std::atomic<bool> busy_{false};   // a job, jog or command accepted and not yet finished
};

}  // namespace velmora
