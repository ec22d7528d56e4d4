// The window's GRBL machine: the Machine menu, the machine panel (a tool
// window of its own beside the form, never among its controls) and the
// console.
//
//   Connect... -> the panel, its port chooser (the system's serial ports,
//   the last one used) and baud -> GrblMachine on a worker thread
//   Send / Frame -> the program document of the last "Create Gcode"
//   (DocumentSource) -> GrblMachine::Send / Frame on the worker thread,
//   progress back to the panel; Pause/Resume and Stop through JobControl
//   Home -> GrblMachine::Home;  Unlock -> GrblMachine::Unlock ($X);
//   Console -> the lines exchanged, one command at a time between jobs
//
// The machine is only ever used on the worker thread; the panel hears from
// it through queued calls. Between jobs the worker asks for the machine's
// state about four times a second. While a job runs, "Load image...",
// "Create Gcode", Open picture, Open Recent and dropping a picture are
// disabled (the job reads the program document); closing the window stops
// the job with the laser off and waits for the stop to end. A machine that
// fails (error:N, ALARM:N, a lost port) is shown in an error box with the
// machine layer's one-line message. The last port and baud are remembered.
//
//   Jog -> X-/X+/Y-/Y+ (or the arrow keys while the panel has the focus) at
//   the chosen step and jog feed: one GrblMachine::Jog per press on the
//   worker thread (laser off first); a key released, or Stop, cancels it
//   Origin -> "Absolute" or "Current position" and its anchor; with the
//   low-power frame and its power, remembered and given to Send and Frame
//   Send -> the job's summary (SummaryText) in a Send / Cancel box first
#pragma once

#include <QString>
#include <QThread>
#include <QWidget>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "grbl_machine.h"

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
class TForm1;

class MachinePanel : public QWidget {
  Q_OBJECT

 public:
  // A tool window of `form`; `dialogs` shows its error boxes, `settings`
  // (may be null) keeps the last port and baud.
  MachinePanel(TForm1& form, Dialogs& dialogs, QSettings* settings);
  // Stops a running job (laser off) and waits for it, then closes the link.
  ~MachinePanel() override;

  // Adds the Machine menu to `bar` and returns it.
  QMenu* CreateMenu(QMenuBar* bar);

  // The commands of the menu and the panel's buttons.
  void ShowConnect();  // "Connect...": the panel with a fresh port list
  // Connects to `device` at `baud` (the Connect button with these chosen);
  // the answer comes later: Connected() or an error box.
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
  // Stops a running job and waits, with a deadline, until it has ended (the
  // window's close, a stop signal: stop_signals.h).
  void StopAndWait();

  bool Connected() const { return link_ == Link::kOn; }
  bool JobRunning() const { return running_; }
  bool Jogging() const { return jogging_; }
  // The origin, anchor and frame power the panel's choices give.
  JobPlacement Placement() const;
  double FramePower() const;  // 0: the frame keeps the laser off
  // The result of the last job that ended.
  const std::optional<machine::JobResult>& LastResult() const { return lastResult_; }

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

  QPushButton* JogLeft = nullptr;   // "X-"
  QPushButton* JogRight = nullptr;  // "X+"
  QPushButton* JogDown = nullptr;   // "Y-"
  QPushButton* JogUp = nullptr;     // "Y+"
  QComboBox* JogStep = nullptr;     // "0.1", "1", "10" mm
  QDoubleSpinBox* JogFeed = nullptr;  // mm/min
  QComboBox* OriginBox = nullptr;   // "Absolute", "Current position"
  QComboBox* AnchorBox = nullptr;   // the nine anchors, with Current position
  QCheckBox* FramePowerCheck = nullptr;  // "Frame with the laser at low power"
  QDoubleSpinBox* FramePowerBox = nullptr;  // S, up to FramePowerCap($30)

  QWidget* Console = nullptr;  // a window of its own
  QPlainTextEdit* ConsoleLog = nullptr;
  QLineEdit* ConsoleLine = nullptr;
  QPushButton* ConsoleSend = nullptr;

 signals:
  void JobEnded();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  enum class Link { kOff, kConnecting, kOn };
  enum class Job { kSend, kFrame, kHome, kUnlock };

  void CreateControls();
  void CreateJog(QGridLayout* grid);
  void CreateOrigin(QGridLayout* grid);
  void CreateConsole();
  void SaveChoices();
  // The summary of sending the program now, with the panel's placement;
  // nothing when the program cannot be planned (Send then says why).
  std::optional<QString> JobSummaryText();
  void ShowInfo(const machine::MachineInfo& info);
  void FillPorts();
  void UpdateControls();
  // Load and Create (and their equivalents) off while a job runs.
  void ShowJobRunning(bool running);
  void StartJob(Job job);
  void ShowError(const QString& message);
  // The program's name in texts: "the program of photo.png".
  QString ProgramName() const;
  void ShowProgress(const machine::JobProgress& progress, const QString& position);
  void JobFinished(const machine::JobResult& result, bool linkLost);
  void LinkLost(const QString& message);
  void Log(machine::LinkDirection direction, std::string_view line);
  void ShowLog();

  // Runs `work` on the worker thread, and `work` on the panel's thread.
  template <class Work>
  void OnWorker(Work&& work);
  template <class Work>
  void OnPanel(Work&& work);

  // Worker thread only.
  void Poll();

  TForm1& form_;
  Dialogs& dialogs_;
  QSettings* settings_;

  Link link_ = Link::kOff;
  bool running_ = false;
  bool paused_ = false;
  bool commandPending_ = false;
  bool jogging_ = false;
  std::optional<machine::MachineInfo> info_;  // the machine as last reported
  QString device_;
  std::optional<machine::JobResult> lastResult_;

  QThread thread_;
  QObject* worker_ = nullptr;  // lives on thread_; its queued calls run there
  std::unique_ptr<machine::GrblMachine> machine_;  // used on thread_ only
  QTimer* poll_ = nullptr;                         // on thread_
  machine::JobControl control_;
  machine::JobControl jogControl_;  // stop: cancel the jog

  // Lines logged on the worker thread, waiting for the console.
  std::mutex logMutex_;
  std::vector<QString> pendingLog_;
  QTimer* logTimer_ = nullptr;
};

}  // namespace velmora
