// A GRBL machine on a link: connecting, sending a program with GRBL's
// character counting, pause, resume, stop, check mode, homing, unlocking and
// framing, and the rules that keep the laser from being left on.
//
//   auto machine = GrblMachine(OpenSerialPort("/dev/ttyUSB0", 115200));
//   machine.Connect();                                  // reset, banner, $I, $$
//   const JobPlan plan = PlanJob(FileSource("job.nc"));  // refuses the original dialect
//   const JobResult result = machine.Send(plan, options);
//
// The layer in three parts: the link (grbl_link.h: the port, what the
// machine says, the lines in flight, Await), the preflight (preflight.h: pure
// checks of a program against the machine) and, here, the jobs: each run
// keeps its own state (JobState below) and drives the link.
//
// Threading: a GrblMachine is used by one thread at a time (the CLI's main
// thread, the window's worker thread). Another thread or a signal handler
// only touches a running job's JobControl (lock-free atomics); progress and
// warnings are called on the machine's thread.
//
// The timing rules:
// - the machine is gone when nothing at all (not even a status report to the
//   queries sent five times a second) came for Timeouts::answer;
// - an answer was lost only when the machine has been seen at rest (Idle or
//   Check) in every status report, with lines in flight and no answer, for
//   Timeouts::answer counted from the first such report, plus the dwell of
//   the oldest line in flight when it is a G4 (GRBL 1.1 and grblHAL both
//   report Idle while they dwell, holding the G4 line's answer);
// - "$" lines and lines that write the machine's memory go alone, once every
//   line before them is answered and the machine reports Idle;
// - the end of a job waits for Idle as long as the machine keeps reporting
//   motion, up to 30 s + twice the estimated time.
//
// Every way a job ends other than completion (stop, error:N, ALARM:N, a
// machine that stops answering or resets, a program that changed) runs the
// stop sequence: stop sending (dropping what still waits in the system's
// output queue), feed hold ("!"), wait for the hold to complete, soft reset
// (Ctrl-X), unlock ("$X") if the machine is in alarm, then "M5". Each step
// goes out even when the one before got no answer. A completed job ends with
// "M5" too.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "grbl_link.h"
#include "grbl_protocol.h"
#include "grbl_time_estimate.h"
#include "job_origin.h"
#include "program_scan.h"
#include "program_source.h"
#include "serial_port.h"

namespace velmora::machine {

// A program that must not be sent, with the reason.
class JobRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Timeouts {
  milliseconds startup{2500};  // for a welcome line the machine sends on its own when the port opens
  milliseconds banner{5000};   // for the welcome line after a soft reset
  milliseconds answer{4000};   // silence that means the machine is gone; rest without an answer that means one was lost
  milliseconds command{5000};  // for the answer to a single command ("$$", "M5")
  milliseconds hold{5000};     // for a feed hold to come to rest
  milliseconds homing{120000};
};

// The status query interval: GRBL asks for at most 5 a second.
inline constexpr milliseconds kStatusInterval{200};

struct JobProgress {
  std::size_t linesDone = 0;      // answered (taken into the machine's planner)
  std::size_t linesExecuted = 0;  // burned: answered and out of the planner (Bf:); linesDone when not reported
  std::size_t linesTotal = 0;
  std::size_t bytesSent = 0;
  std::size_t bytesTotal = 0;
  double elapsedSeconds = 0;
  std::optional<double> secondsLeft;  // from the lines executed; frozen while paused
  bool paused = false;
  MachineState state = MachineState::kUnknown;  // from the machine's last status report
  std::optional<std::array<double, 3>> position;
};

// Requests to a running job from another thread or a signal handler (lock-free stores).
struct JobControl {
  std::atomic<bool> stop{false};
  std::atomic<bool> pause{false};  // true: hold ("!"); back to false: resume ("~")
};

// A job streams by character counting: as many lines in flight as the
// machine's receive buffer holds.
struct JobOptions {
  JobControl* control = nullptr;
  // The program's maker has warned of its travel below 0 already (the
  // conversion that made it): no second warning of it.
  bool travelWarned = false;
  std::function<void(const JobProgress&)> progress;  // about 5 times a second, and at the end
  std::function<void(const std::string&)> warning;   // one line each
  // Where the program burns (job_origin.h). With Current position, Send and
  // Frame first send the work offset (G10 L20 P1) that puts the anchor of
  // the program's burn rectangle where the laser is.
  velmora::JobPlacement placement;
  // Frame: S while tracing, 0 for the laser off; above FramePowerCap($30) it
  // is capped there, with a warning.
  double framePower = 0;
};

// A checked program, ready to send.
struct JobPlan {
  const ProgramSource* source = nullptr;
  ProgramSummary summary;
};

// Checks what of `source` needs no machine. Throws JobRefused for
// the original dialect, whose W lines GRBL cannot run ("... make the program
// with --dialect grbl"), and SourceError when it cannot be read (or has a
// line no machine takes). The source must outlive the plan. A source with
// its writer's facts (Velmora's own program) is planned from them without
// reading a line; any other is read once (ScanProgram).
// `remedy` ends the refusal of a program in the original dialect: what makes
// a program GRBL can run, in the words of the face that asks.
JobPlan PlanJob(const ProgramSource& source, std::string_view remedy = "make the program with --dialect grbl");

// The refusal of a program named `name` in the original dialect, whose first
// line GRBL cannot run is `line`: "NAME is in the original dialect (line 2),
// whose W lines ...; REMEDY".
std::string OriginalDialectRefusal(const std::string& name, std::size_t line, std::string_view remedy);

enum class JobOutcome {
  kDone,     // every line answered "ok", the machine idle, "M5" sent
  kStopped,  // stopped on request
  kRefused,  // nothing sent: the program does not fit the machine
  kFailed,   // error:N, ALARM:N, a lost link, a machine that stopped answering
};

struct JobResult {
  JobOutcome outcome = JobOutcome::kFailed;
  std::string message;  // one line: "line 7 (G1X3): error:22 (...); stopped, laser off"
  std::size_t linesDone = 0;
  bool laserOff = false;  // the machine confirmed the laser-off sequence
};

// The state of one run: set up when it starts, dropped when it ends.
struct JobState {
  const JobOptions* options = nullptr;
  bool paused = false;
  std::size_t linesDone = 0, linesTotal = 0, bytesSent = 0, bytesTotal = 0;
  std::size_t lastLine = 0;       // source number of the last line answered
  std::size_t linesExecuted = 0;  // the most shown so far
  // linesDone when each of the last motion lines was answered, oldest first
  // (as many as the planner holds): what the planner still holds is not burned yet.
  std::deque<std::size_t> motionAnswered;
  double estimatedSeconds = 0;
  Clock::time_point started, lastQuery, lastProgress;
  Clock::duration pausedFor{};                // time spent paused, kept out of the time left
  std::optional<Clock::time_point> pausedAt;  // since when, while paused
  std::optional<double> frozenLeft;           // the time left when the pause began
  // Since the first status report of a machine at rest with lines in flight.
  std::optional<Clock::time_point> restingSince;
  // The last round of the job's loop, and where silence is counted from: a
  // sender that was suspended (Ctrl-Z) or starved heard nothing meanwhile
  // and counts afresh.
  Clock::time_point lastService, listeningSince;
  std::size_t welcomes = 0, alarms = 0;  // the link's counts when the run began
  std::optional<std::string> fault;      // the first error, alarm or reset seen
  bool active = false;                   // a reset now is a fault
  bool airAssist = false;                // the program turns the air on: every end sends M9
};

class GrblMachine {
 public:
  explicit GrblMachine(std::unique_ptr<Port> port, Timeouts timeouts = {});

  // Waits for the welcome line (sending Ctrl-X if none comes on its own),
  // then reads $I and $$ and a status report. Throws MachineError; when
  // `control` asks to stop meanwhile, MachineError("stopped while
  // connecting") before any line is sent.
  void Connect(const JobControl* control = nullptr);
  const MachineInfo& Info() const { return link_.Info(); }

  // Streams the plan's program. Refuses (kRefused, nothing sent) what
  // Refusal (preflight.h) refuses; warns what Warnings gives. A stop asked
  // before the first line sends nothing.
  JobResult Send(const JobPlan& plan, const JobOptions& options);
  // The same in GRBL's check mode ("$C"), with the same warnings: parsed,
  // nothing moves or burns.
  JobResult Check(const JobPlan& plan, const JobOptions& options);
  // Traces the rectangle the program covers with the laser off, at rapid speed.
  JobResult Frame(const JobPlan& plan, const JobOptions& options);
  // Runs the homing cycle ("$H").
  JobResult Home(const JobOptions& options);
  // Moves the head by (dx, dy) mm at `feed` mm/min with a GRBL jog
  // ("$J=G91G21X<dx>Y<dy>F<feed>") from a machine at rest, after "M5" so that
  // the laser is off, and waits until it is at rest again. A stop asked on
  // `control` meanwhile cancels the jog (kJogCancel). kDone with "jogged to
  // MPos X.. Y.., WPos X.. Y.." (PositionText), kStopped "jog cancelled at
  // ..."; kRefused when
  // the machine is not at rest or the jog is nothing; kFailed when the
  // machine refuses it (error:15: beyond its travel).
  JobResult Jog(double dx, double dy, double feed, const JobControl* control = nullptr);
  // Ends a jog at once (a key released): kJogCancel. Throws LinkError.
  void CancelJog();
  // Clears an alarm ("$X"): kDone with "unlocked; the machine is Idle",
  // kFailed when the machine refuses.
  JobResult Unlock();

  // Between jobs: a status report (throws MachineError when none comes within
  // the command timeout, LinkError when the link is gone).
  StatusReport Status();
  // Between jobs: sends one line alone, as typed in a console, and waits for
  // its answer. Returns 0 for "ok", N for "error:N". Throws MachineError for a
  // line with a line break, an alarm instead of an answer, or no answer within
  // the command timeout; LinkError when the link is gone.
  int Execute(std::string_view line);

  // Every line exchanged from now on goes to `log` as well (empty: none).
  void SetLog(LinkLog log) { link_.SetLog(std::move(log)); }

 private:
  enum class Mode { kRun, kCheck, kFrame };
  JobResult Run(const JobPlan& plan, const JobOptions& options, Mode mode);

  void Stream(std::string_view wire, std::size_t number);
  void Drain();
  // Waits for a status report, asked after now, of an idle machine.
  void AwaitIdle(Clock::time_point deadline, const std::string& what);
  // One round of the job's loop: requests, status query, input, faults.
  void Service(milliseconds wait);
  void OnAnswer(const Answer& answer);
  // Sends `wire` alone and waits for its answer; 0 for "ok", else the error
  // code; -1 for an alarm or a reset instead.
  int Command(std::string_view wire, milliseconds timeout);
  void AwaitWelcome(std::size_t before, milliseconds timeout);
  StatusReport QueryStatus(milliseconds timeout);
  // The stop sequence; returns "" when the laser is confirmed off, or why it could not be.
  std::string StopSafely();
  void ReportProgress(bool force);
  std::size_t LinesExecuted() const;
  std::optional<double> SecondsLeft(double elapsed, std::size_t executed) const;
  std::string Where() const;

  GrblLink link_;
  Timeouts timeouts_;
  Clock::time_point lastQuery_{};
  JobState job_;
};

// Shortest decimal text of a number, "C" style: 200 -> "200", 0.5 -> "0.5".
std::string NumberText(double value);

}  // namespace velmora::machine
