// The window's GRBL machine: the Machine menu, the machine panel (a tool
// window of its own beside the form, never among its controls) and the
// console. The panel is a view: the machine itself belongs to a
// MachineWorker (machine_worker.h) on a thread of its own, which the panel
// sends requests and whose signals it shows.
//
//   Connect... -> the panel, its port chooser (the system's serial ports,
//   the last one used) and baud -> MachineWorker::Connect
//   Send / Frame -> the program of the last "Create Gcode", shared with the
//   window (the window's ProgramMaker) -> MachineWorker::StartJob, progress back to
//   the panel; Pause/Resume and Stop -> MachineWorker::SetPaused / Stop
//   Home -> "$H";  Unlock -> "$X";
//   Console -> the lines exchanged, one command at a time between jobs
//
// The window hears whether a job runs from the worker's jobRunningChanged
// and disables its own controls. Closing the window during a job stops the
// job first (laser off) and closes the window once the job has ended. A
// machine that fails (error:N, ALARM:N, a lost port) is shown in an error
// box with the machine layer's one-line message. The last port and baud are
// remembered.
//
//   Jog -> X-/X+/Y-/Y+ (or the arrow keys while the panel has the focus) at
//   the chosen step and jog feed: one GrblMachine::Jog per press on the
//   worker's thread (laser off first); a key released, or Stop, cancels it
//   Origin -> "Absolute" or "Current position" and its anchor; with the
//   low-power frame and its power, remembered and given to Send and Frame
//   Send -> the job's summary (SummaryText) in a Send / Cancel box first
#pragma once

#include <QString>
#include <QThread>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "grbl_machine.h"
#include "machine_worker.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSettings;
class QTimer;

namespace velmora {

class Dialogs;

class MachinePanel : public QWidget {
  Q_OBJECT

 public:
  // The program Send and Frame send: the program of the last "Create
  // Gcode", taken when they are chosen.
  using ProgramMaker = std::function<std::shared_ptr<const machine::DocumentSource>()>;

  // A tool window of `window`; `dialogs` shows its error boxes, `settings`
  // (may be null) keeps the last port and baud, `program` gives the program.
  MachinePanel(QWidget* window, Dialogs& dialogs, QSettings* settings, ProgramMaker program);
  // Stops a running job (laser off), waits for the worker's thread to end
  // (every wait of the machine layer has a deadline), then the link closes.
  ~MachinePanel() override;

  // Adds the Machine menu to `bar` and returns it.
  QMenu* CreateMenu(QMenuBar* bar);

  // The machine, for the window: jobRunningChanged and the like.
  MachineWorker& Worker() { return *worker_; }

  // The commands of the menu and the panel's buttons.
  void ShowConnect();  // "Connect...": the panel with a fresh port list
  // Connects to `device` at `baud` (the Connect button with these chosen);
  // the answer comes later: the worker's connectedChanged or an error box.
  void ConnectTo(const QString& device, int baud);
  void Disconnect();
  void Home();
  void Frame();
  void Send();
  void PauseResume();
  void Stop();
  void Unlock();
  void ShowConsole();
  void ShowPanel();  // "Machine panel": the panel, raised
  // One jog of the chosen step along (x, y): each -1, 0 or 1. Ignored unless
  // connected, with no job, command or jog under way.
  void Jog(int x, int y);
  // Cancels the jog under way (the jog-cancel command); nothing without one.
  void CancelJog();
  // Sends one line from the console when connected and no job runs.
  void SendCommand(const QString& line);
  // Stops a running job and calls `then` once it has ended (the window's
  // close, a stop signal: stop_signals.h), or after a deadline longer than
  // the stop sequence's own; at once when no job runs.
  void StopJob(std::function<void()> then);

  // The origin, anchor and frame power the panel's choices give.
  JobPlacement Placement() const;
  double FramePower() const;  // 0: the frame keeps the laser off

  QAction* ConnectAction = nullptr;
  QAction* DisconnectAction = nullptr;
  QAction* HomeAction = nullptr;
  QAction* FrameAction = nullptr;
  QAction* SendAction = nullptr;
  QAction* PauseAction = nullptr;  // "Pause" while running, "Resume" while paused
  QAction* StopAction = nullptr;
  QAction* UnlockAction = nullptr;  // "$X": clears an alarm
  QAction* PanelAction = nullptr;
  QAction* ConsoleAction = nullptr;

  QComboBox* PortBox = nullptr;
  QComboBox* BaudBox = nullptr;
  QPushButton* ConnectButton = nullptr;  // "Connect" / "Disconnect"
  QLabel* StateLabel = nullptr;          // the machine's state: "Idle", "Run", "Hold", "Alarm"...
  QLabel* PositionLabel = nullptr;       // "X 1.250  Y 3.000  Z 0.000"
  QProgressBar* Progress = nullptr;      // percent of the lines answered
  QLabel* ProgressLabel = nullptr;       // "123 of 456 lines, 0:12 elapsed, 0:34 left"
  QLabel* NoteLabel = nullptr;           // the last result or warning
  QPushButton* HomeButton = nullptr;
  QPushButton* FrameButton = nullptr;
  QPushButton* SendButton = nullptr;
  QPushButton* PauseButton = nullptr;
  QPushButton* StopButton = nullptr;
  QPushButton* UnlockButton = nullptr;
  QPushButton* ConsoleButton = nullptr;

  QPushButton* JogLeft = nullptr;           // "X-"
  QPushButton* JogRight = nullptr;          // "X+"
  QPushButton* JogDown = nullptr;           // "Y-"
  QPushButton* JogUp = nullptr;             // "Y+"
  QComboBox* JogStep = nullptr;             // "0.1", "1", "10" mm
  QDoubleSpinBox* JogFeed = nullptr;        // mm/min
  QComboBox* OriginBox = nullptr;           // "Absolute", "Current position"
  QComboBox* AnchorBox = nullptr;           // the nine anchors, with Current position
  QCheckBox* FramePowerCheck = nullptr;     // "Frame with the laser at low power"
  QDoubleSpinBox* FramePowerBox = nullptr;  // S, up to FramePowerCap($30)

  QWidget* Console = nullptr;  // a window of its own
  QPlainTextEdit* ConsoleLog = nullptr;
  QLineEdit* ConsoleLine = nullptr;
  QPushButton* ConsoleSend = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  enum class Link { kOff, kConnecting, kOn };
  enum class Busy { kNone, kJob, kJog, kCommand };

  // The widgets (machine_panel_widgets.cpp).
  void CreateControls();
  void CreateLink(QGridLayout* grid);
  void CreateJog(QGridLayout* grid);
  void CreateOrigin(QGridLayout* grid);
  void CreateConsole();  // machine_panel_console.cpp
  // The remembered choices (machine_panel_menu.cpp).
  void RestoreLink();
  void RestoreJog();
  void RestoreOrigin();
  void SaveChoices();
  void SaveLink(const QString& device, int baud);
  void FillPorts();
  // The Connect button: the port and baud chosen, checked.
  void ConnectChosen();

  // The worker's signals (machine_panel.cpp).
  void ConnectWorker();
  void Connected(bool connected);
  void ConnectFailed(const QString& message);
  void ShowInfo(const machine::MachineInfo& info);
  void ShowProgress(const machine::JobProgress& progress, const machine::MachineInfo& info);
  void JobFinished(const machine::JobResult& result);
  void JogFinished(const machine::JobResult& result, bool linkLost);
  void CommandAnswered(const QString& note);  // machine_panel_console.cpp
  void LinkLost(const QString& message);
  void ShowLog(const QStringList& lines);  // machine_panel_console.cpp

  // The summary of sending `program` now, with the panel's placement;
  // nothing when the program cannot be planned (the job then says why).
  std::optional<QString> JobSummaryText(const machine::DocumentSource& program) const;
  void StartJob(MachineJob::Kind kind, std::shared_ptr<const machine::DocumentSource> program = {});
  void UpdateControls();
  void ShowError(const QString& message);
  void RunAfterStop();

  QWidget* window_;
  Dialogs& dialogs_;
  QSettings* settings_;
  ProgramMaker program_;

  Link link_ = Link::kOff;
  Busy busy_ = Busy::kNone;
  bool paused_ = false;
  std::optional<machine::MachineInfo> info_;  // the machine as last reported
  QString device_;
  int baud_ = 0;

  QThread thread_;
  MachineWorker* worker_ = nullptr;  // lives on thread_
  // Waiting for the job to stop (StopJob), and the deadline.
  std::vector<std::function<void()>> afterStop_;
  QTimer* stopDeadline_ = nullptr;
  bool closeNow_ = false;  // the window's close goes through, job or not
};

}  // namespace velmora
