// A GRBL machine on a link: connecting, sending a program with GRBL's
// character counting, pause, resume, stop, check mode, homing and framing,
// and the rules that keep the laser from being left on.
//
//   auto machine = GrblMachine(OpenSerialPort("/dev/ttyUSB0", 115200));
//   machine.Connect();                                  // reset, banner, $I, $$
//   const JobPlan plan = PlanJob(FileSource("job.nc"));  // refuses the original dialect
//   const JobResult result = machine.Send(plan, options);
//
// Every wait has a deadline (Timeouts). Every way a job ends other than
// completion (stop, error:N, ALARM:N, a machine that stops answering or
// resets) runs the stop sequence: stop sending (dropping what still waits in
// the system's output queue), feed hold ("!"), wait for the
// hold to complete, soft reset (Ctrl-X), unlock ("$X") if the machine is in
// alarm, then "M5", as far as the link allows. A completed job ends with "M5"
// too.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "grbl_protocol.h"
#include "program_scan.h"
#include "program_source.h"
#include "serial_port.h"

namespace velmora::machine {

using std::chrono::milliseconds;

// A machine that cannot be used, with the reason: "no GRBL machine answered
// on /dev/ttyUSB0 (no welcome line within 5 s)".
class MachineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A program that must not be sent, with the reason.
class JobRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Timeouts {
  milliseconds startup{2500};  // for a welcome line the machine sends on its own when the port opens
  milliseconds banner{5000};   // for the welcome line after a soft reset
  milliseconds answer{4000};   // silence (no status report, no answer) that means the machine is gone
  milliseconds command{5000};  // for the answer to a single command ("$$", "M5")
  milliseconds hold{5000};     // for a feed hold to come to rest
  milliseconds homing{120000};
};

// The status query interval: GRBL asks for at most 5 a second.
inline constexpr milliseconds kStatusInterval{200};

struct MachineInfo {
  std::string welcome;  // "GrblHAL 1.1f ['$' or '$HELP' for help]"
  bool grblHal = false;
  int receiveBuffer = 128;  // bytes, from $I's [OPT:...]; GRBL 1.1's when not reported
  int plannerBlocks = 0;
  std::map<int, std::string> settings;  // $$: 130 -> "200.000"
  StatusReport status;                  // the last report
  std::optional<double> Setting(int number) const;
};

struct JobProgress {
  std::size_t linesDone = 0;   // answered
  std::size_t linesTotal = 0;
  std::size_t bytesSent = 0;
  std::size_t bytesTotal = 0;
  double elapsedSeconds = 0;
  std::optional<double> secondsLeft;
  std::string state;  // the machine's, from its last status report
  std::optional<std::array<double, 3>> position;
};

// Requests to a running job from another thread or a signal handler (lock-free stores).
struct JobControl {
  std::atomic<bool> stop{false};
  std::atomic<bool> pause{false};  // true: hold ("!"); back to false: resume ("~")
};

enum class StreamMode {
  kCharacterCounting,  // as many lines in flight as the receive buffer holds
  kSendAndWait,        // one line, then its answer (slower; for comparison)
};

struct JobOptions {
  StreamMode mode = StreamMode::kCharacterCounting;
  JobControl* control = nullptr;
  // The S value the program means as full power, when its maker knows it;
  // otherwise what the program declares (ProgramSummary::declaredFullPower).
  std::optional<double> fullPower;
  // The program's maker has warned of its travel below 0 already (the
  // conversion that made it): no second warning of it.
  bool travelWarned = false;
  std::function<void(const JobProgress&)> progress;  // about 5 times a second, and at the end
  std::function<void(const std::string&)> warning;   // one line each
};

// A line on the link, for a log of what was exchanged (a console).
enum class LinkDirection { kSent, kReceived };
// Gets each line sent (without its LF) or received (without its line end);
// a real-time command comes as its character ("?", "!", "~") or "Ctrl-X".
// Called on the thread that uses the machine.
using LinkLog = std::function<void(LinkDirection, std::string_view)>;

// A checked program, ready to send.
struct JobPlan {
  const ProgramSource* source = nullptr;
  ProgramSummary summary;
};

// Reads `source` once and checks what needs no machine. Throws JobRefused for
// the original dialect, whose W lines GRBL cannot run ("... make the program
// with --dialect grbl"), and SourceError when it cannot be read. The source
// must outlive the plan.
// `remedy` ends the refusal of a program in the original dialect: what makes
// a program GRBL can run, in the words of the face that asks.
JobPlan PlanJob(const ProgramSource& source,
                std::string_view remedy = "make the program with --dialect grbl");

enum class JobOutcome {
  kDone,     // every line answered "ok", the machine idle, "M5" sent
  kStopped,  // stopped on request
  kRefused,  // nothing sent: the program does not fit the machine
  kFailed,   // error:N, ALARM:N, a lost link, a machine that stopped answering
};

struct JobResult {
  JobOutcome outcome = JobOutcome::kFailed;
  std::string message;     // one line: "line 7 (G1X3): error:22 (...); stopped, laser off"
  std::size_t linesDone = 0;
  bool laserOff = false;   // the machine confirmed the laser-off sequence
};

class GrblMachine {
 public:
  explicit GrblMachine(std::unique_ptr<Port> port, Timeouts timeouts = {});

  // Waits for the welcome line (sending Ctrl-X if none comes on its own),
  // then reads $I and $$ and a status report. Throws MachineError.
  void Connect();
  const MachineInfo& Info() const { return info_; }

  // Streams the plan's program. Refuses (kRefused, nothing sent) a program
  // beyond the machine's travel ($130, $131) or with a line larger than its
  // receive buffer, and a machine in alarm. Warns when laser mode ($32) is
  // off, when the program's full power is known and is not the machine's
  // ($30), when its powers go over the machine's full power, when it travels
  // below 0, and when its declared pixels are shorter than the machine's
  // steps ($100, $101).
  JobResult Send(const JobPlan& plan, const JobOptions& options);
  // The same in GRBL's check mode ("$C"), with the same warnings: parsed,
  // nothing moves or burns.
  JobResult Check(const JobPlan& plan, const JobOptions& options);
  // Traces the rectangle the program covers with the laser off, at rapid speed.
  JobResult Frame(const JobPlan& plan, const JobOptions& options);
  // Runs the homing cycle ("$H").
  JobResult Home(const JobOptions& options);

  // Between jobs: a status report (throws MachineError when none comes within
  // the command timeout, LinkError when the link is gone).
  StatusReport Status();
  // Between jobs: sends one line alone, as typed in a console, and waits for
  // its answer. Returns 0 for "ok", N for "error:N". Throws MachineError for a
  // line with a line break, an alarm instead of an answer, or no answer within
  // the command timeout; LinkError when the link is gone.
  int Execute(std::string_view line);

  // Every line exchanged from now on goes to `log` as well (empty: none).
  void SetLog(LinkLog log) { log_ = std::move(log); }

 private:
  enum class Mode { kRun, kCheck, kFrame };
  JobResult Run(const JobPlan& plan, const JobOptions& options, Mode mode);
  std::optional<std::string> Refusal(const JobPlan& plan) const;
  void Warn(const JobPlan& plan, const JobOptions& options) const;

  void Stream(std::string_view wire, std::size_t number);
  void Drain();
  void WaitForIdle(Clock::time_point deadline);
  // One round of the job's loop: requests, status query, input, faults.
  void Service(milliseconds wait);
  void Pump(milliseconds wait);
  void OnLine(std::string_view line);
  void Write(std::string_view bytes);
  void SendLine(std::string_view wire, std::size_t number);
  // Sends `wire` alone and waits for its answer; 0 for "ok", else the error code.
  int Command(std::string_view wire, milliseconds timeout);
  void WaitForWelcome(Clock::time_point deadline);
  StatusReport QueryStatus(milliseconds timeout);
  // The stop sequence; returns "laser off" or why it could not be confirmed.
  std::string StopSafely();
  void ReportProgress(bool force);
  std::string Where() const;

  std::unique_ptr<Port> port_;
  Timeouts timeouts_;
  LinkLog log_;
  MachineInfo info_;
  LineAssembler assembler_;
  CharacterCounter counter_{128};
  std::deque<std::string> inFlight_;  // texts of the lines in flight, oldest first

  // Set while a job runs.
  const JobOptions* options_ = nullptr;
  bool paused_ = false;
  std::size_t linesDone_ = 0, linesTotal_ = 0, bytesSent_ = 0, bytesTotal_ = 0;
  double estimatedSeconds_ = 0;
  Clock::time_point started_, lastHeard_, lastAnswer_, lastQuery_, lastProgress_;
  std::optional<std::string> fault_;  // the first error, alarm or reset seen
  std::size_t lastLine_ = 0;          // source number of the last line answered
  bool welcomeSeen_ = false;
  bool alarmSeen_ = false;  // since the last Command was sent
  int lastAlarm_ = 0;       // the code of the last ALARM:N
  bool jobActive_ = false;  // a reset now is a fault
  std::size_t statusReports_ = 0;
  std::optional<int> lastAnswerCode_;  // of the last Command
};

// "1:05:09", "4:07", "0:09": a duration for progress texts.
std::string DurationText(double seconds);
// Shortest decimal text of a number, "C" style: 200 -> "200", 0.5 -> "0.5".
std::string NumberText(double value);

}  // namespace velmora::machine
