#include "grbl_machine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::machine {

namespace {

// The end of a job's stream other than its completion; what() is the message.
class JobFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
struct StopRequest {};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string SecondsText(milliseconds d) { return NumberText(static_cast<double>(d.count()) / 1000) + " s"; }

std::string Quoted(std::string_view text) { return "(" + std::string(text) + ")"; }

}  // namespace

std::string NumberText(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string("?");
}

std::string DurationText(double seconds) {
  const long long total = std::llround(std::max(seconds, 0.0));
  const long long h = total / 3600, m = total / 60 % 60, s = total % 60;
  const auto two = [](long long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  if (h > 0) return std::to_string(h) + ":" + two(m) + ":" + two(s);
  return std::to_string(m) + ":" + two(s);
}

std::optional<double> MachineInfo::Setting(int number) const {
  const auto found = settings.find(number);
  if (found == settings.end()) return std::nullopt;
  double value = 0;
  const std::string& text = found->second;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

JobPlan PlanJob(const ProgramSource& source, std::string_view remedy) {
  JobPlan plan{&source, ScanProgram(source)};
  if (plan.summary.originalDialectLine != 0) {
    throw JobRefused(source.Name() + " is in the original dialect (line " +
                     std::to_string(plan.summary.originalDialectLine) +
                     "), whose W lines and per-pixel M03 lines GRBL cannot run; " + std::string(remedy));
  }
  return plan;
}

GrblMachine::GrblMachine(std::unique_ptr<Port> port, Timeouts timeouts)
    : port_(std::move(port)), timeouts_(timeouts) {}

// ---- the link ----

void GrblMachine::Write(std::string_view bytes) {
  if (log_ && bytes.size() == 1 && bytes[0] != '\n') {
    log_(LinkDirection::kSent, bytes[0] == kSoftReset ? std::string_view("Ctrl-X") : bytes);
  }
  port_->Write(bytes, Clock::now() + timeouts_.command);
}

void GrblMachine::SendLine(std::string_view wire, std::size_t number) {
  std::string line(wire);
  line.push_back('\n');
  if (log_) log_(LinkDirection::kSent, wire);
  Write(line);
  counter_.Sent(line.size(), number);
  inFlight_.emplace_back(wire);
  if (number != 0) bytesSent_ += line.size();
}

void GrblMachine::Pump(milliseconds wait) {
  char buffer[4096];
  std::size_t got = port_->Read(buffer, sizeof buffer, wait);
  while (got > 0) {
    lastHeard_ = Clock::now();
    assembler_.Add(std::string_view(buffer, got), [this](std::string_view line) { OnLine(line); });
    got = port_->Read(buffer, sizeof buffer, milliseconds(0));
  }
}

void GrblMachine::OnLine(std::string_view line) {
  if (log_ && !line.empty()) log_(LinkDirection::kReceived, line);
  const Message message = ParseMessage(line);
  switch (message.kind) {
    case MessageKind::kOk:
    case MessageKind::kError: {
      const auto tag = counter_.Answered();
      if (!tag) break;  // an answer to nothing (a line sent before a reset)
      const std::string text = std::move(inFlight_.front());
      inFlight_.pop_front();
      lastAnswer_ = Clock::now();
      lastAnswerCode_ = message.kind == MessageKind::kOk ? 0 : message.code;
      if (*tag == 0) break;  // a command of ours, not a program line
      lastLine_ = *tag;
      ++linesDone_;
      if (message.kind == MessageKind::kError && !fault_) {
        fault_ = "line " + std::to_string(*tag) + " " + Quoted(text) + ": " + DescribeError(message.code);
      }
      break;
    }
    case MessageKind::kAlarm:
      info_.status.state = "Alarm";
      alarmSeen_ = true;
      lastAlarm_ = message.code;
      if (!fault_) fault_ = DescribeAlarm(message.code) + Where();
      break;
    case MessageKind::kWelcome:
      // A reset: the machine forgot every line in its buffer.
      info_.welcome = message.text;
      info_.grblHal = message.text.rfind("GrblHAL ", 0) == 0;
      welcomeSeen_ = true;
      counter_ = CharacterCounter(counter_.Capacity());
      inFlight_.clear();
      if (jobActive_ && !fault_) fault_ = "the machine reset itself" + Where();
      break;
    case MessageKind::kStatus:
      info_.status = message.status;
      ++statusReports_;
      break;
    case MessageKind::kOptions:
      info_.plannerBlocks = message.plannerBlocks;
      info_.receiveBuffer = message.receiveBuffer;
      break;
    case MessageKind::kSetting:
      info_.settings[message.setting] = message.text;
      break;
    case MessageKind::kFeedback:
    case MessageKind::kOther:
      break;
  }
}

std::string GrblMachine::Where() const {
  return lastLine_ != 0 ? " after line " + std::to_string(lastLine_) : " before the first line was answered";
}

int GrblMachine::Command(std::string_view wire, milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  alarmSeen_ = false;
  lastAnswerCode_.reset();
  SendLine(wire, 0);
  while (counter_.LinesInFlight() > 0) {
    if (alarmSeen_) return -1;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      throw MachineError("the machine did not answer \"" + std::string(wire) + "\" within " + SecondsText(timeout));
    }
    Pump(std::min(left, milliseconds(50)));
  }
  return lastAnswerCode_.value_or(-1);
}

void GrblMachine::WaitForWelcome(Clock::time_point deadline) {
  while (!welcomeSeen_) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      throw MachineError("no GRBL machine answered on " + port_->Name() + " (no welcome line within " +
                         SecondsText(timeouts_.banner) + ")");
    }
    Pump(std::min(left, milliseconds(50)));
  }
}

StatusReport GrblMachine::QueryStatus(milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  // At most five queries a second.
  while (Clock::now() < lastQuery_ + kStatusInterval) {
    Pump(std::chrono::duration_cast<milliseconds>(lastQuery_ + kStatusInterval - Clock::now()) + milliseconds(1));
  }
  const std::size_t before = statusReports_;
  Write(std::string(1, kStatusQuery));
  lastQuery_ = Clock::now();
  while (statusReports_ == before) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      throw MachineError("the machine stopped answering (no status report within " + SecondsText(timeout) + ")");
    }
    Pump(std::min(left, milliseconds(50)));
  }
  return info_.status;
}

void GrblMachine::Connect() {
  welcomeSeen_ = false;
  // A machine that resets when its port opens greets on its own; one that
  // does not is reset (Ctrl-X). Nothing is sent before the first greeting.
  const Clock::time_point quiet = Clock::now() + timeouts_.startup;
  while (!welcomeSeen_ && Clock::now() < quiet) Pump(milliseconds(50));
  if (!welcomeSeen_) {
    port_->DropInput();
    assembler_.Clear();
    Write(std::string(1, kSoftReset));
    WaitForWelcome(Clock::now() + timeouts_.banner);
  }
  // What comes right after the greeting ("[MSG:...]") goes before our questions.
  const Clock::time_point settle = Clock::now() + milliseconds(100);
  while (Clock::now() < settle) Pump(milliseconds(20));

  info_.receiveBuffer = 128;
  info_.settings.clear();
  if (const int code = Command("$I", timeouts_.command); code != 0) {
    throw MachineError("the machine refused \"$I\": " + DescribeError(code));
  }
  if (const int code = Command("$$", timeouts_.command); code != 0 && code != 9) {
    throw MachineError("the machine refused \"$$\": " + DescribeError(code));
  }
  QueryStatus(timeouts_.command);
}

// ---- jobs ----

std::optional<std::string> GrblMachine::Refusal(const JobPlan& plan) const {
  const ProgramSummary& summary = plan.summary;
  const std::string name = plan.source->Name();
  const std::size_t room = static_cast<std::size_t>(std::max(info_.receiveBuffer - 1, 1));
  if (summary.longestLine > room) {
    return "line " + std::to_string(summary.longestLineNumber) + " of " + name + " is " +
           std::to_string(summary.longestLine) + " bytes long, more than the machine's receive buffer takes (" +
           std::to_string(room) + "); nothing sent";
  }
  // The program's coordinates are taken from its origin: it needs the span
  // from the origin to its farthest point on each axis.
  struct Axis {
    char name;
    int setting;
    std::optional<double> low, high;
  };
  for (const Axis& axis : {Axis{'X', 130, summary.minX, summary.maxX}, Axis{'Y', 131, summary.minY, summary.maxY}}) {
    const auto travel = info_.Setting(axis.setting);
    if (!travel || *travel <= 0 || !axis.low) continue;
    const double span = std::max(*axis.high, 0.0) - std::min(*axis.low, 0.0);
    if (span > *travel + 1e-9) {
      return name + " spans " + NumberText(span) + " mm in " + axis.name + " but the machine travels " +
             NumberText(*travel) + " mm ($" + std::to_string(axis.setting) + "=" +
             info_.settings.at(axis.setting) + "); nothing sent";
    }
  }
  if (info_.status.state == "Alarm") {
    return "the machine is in alarm; home it or unlock it ($X) before a job; nothing sent";
  }
  return std::nullopt;
}

void GrblMachine::Warn(const JobPlan& plan, const JobOptions& options) const {
  if (!options.warning) return;
  if (const auto laserMode = info_.Setting(32); laserMode && *laserMode != 1) {
    options.warning("laser mode is off on the machine ($32=" + info_.settings.at(32) +
                    "): it stops at every power change and the laser burns while it stops; set $32=1");
  }
  // A full power that is known (given, or declared by the program) must be
  // the machine's; otherwise only powers above the machine's are a fault.
  const auto machinePower = info_.Setting(30);
  if (machinePower && *machinePower > 0) {
    const auto fullPower = options.fullPower ? options.fullPower : plan.summary.declaredFullPower;
    const std::string machineText = "($30=" + info_.settings.at(30) + ")";
    if (fullPower && *fullPower < *machinePower) {
      options.warning("the program's full power S" + NumberText(*fullPower) + " is not the machine's " +
                      machineText + ": it burns at up to " +
                      NumberText(std::round(*fullPower / *machinePower * 100)) + "% of full power");
    } else if (const auto highest = std::max(fullPower, plan.summary.highestPower);
               highest && *highest > *machinePower) {
      options.warning("the program's power reaches S" + NumberText(*highest) + ", over the machine's full power " +
                      machineText + ": powers above S" + NumberText(*machinePower) + " burn as S" +
                      NumberText(*machinePower));
    }
  }
  // Below 0 is beyond the travel of a machine homed at 0 (Refusal compares
  // the span with $130 and $131).
  const ProgramSummary& summary = plan.summary;
  if (!options.travelWarned && summary.minX && (*summary.minX < -1e-9 || *summary.minY < -1e-9)) {
    const auto range = [](double low, double high) {
      return low == high ? NumberText(low) : NumberText(low) + " to " + NumberText(high);
    };
    options.warning("the program travels below 0 (X " + range(*summary.minX, *summary.maxX) + ", Y " +
                    range(*summary.minY, *summary.maxY) +
                    " mm): a machine homed at 0 with soft limits stops with an alarm");
  }
  // A pixel shorter than a motor step lands on the nearest step: pixels merge
  // and shift by up to a step.
  if (summary.declaredScale) {
    struct Axis {
      std::string names;     // "X", "X and Y"
      std::string settings;  // "$100=80.000"
      double perMm;
    };
    std::vector<Axis> finer;
    for (const auto& [name, setting] : {std::pair{"X", 100}, std::pair{"Y", 101}}) {
      const auto perMm = info_.Setting(setting);
      if (!perMm || *perMm <= 0 || *summary.declaredScale <= *perMm + 1e-9) continue;
      const std::string text = "$" + std::to_string(setting) + "=" + info_.settings.at(setting);
      if (!finer.empty() && finer.back().perMm == *perMm) {
        finer.back().names += std::string(" and ") + name;
        finer.back().settings += ", " + text;
      } else {
        finer.push_back({name, text, *perMm});
      }
    }
    for (const Axis& axis : finer) {
      options.warning("the program's " + NumberText(*summary.declaredScale) +
                      " pixels per mm are finer than the machine's steps: more than " + NumberText(axis.perMm) +
                      " pixels per mm is below the step size of " + NumberText(std::round(1e6 / axis.perMm) / 1e6) +
                      " mm in " + axis.names + " (" + axis.settings + ")");
    }
  }
}

void GrblMachine::ReportProgress(bool force) {
  if (options_ == nullptr || !options_->progress) return;
  const Clock::time_point now = Clock::now();
  if (!force && now - lastProgress_ < kStatusInterval) return;
  lastProgress_ = now;
  JobProgress progress;
  progress.linesDone = linesDone_;
  progress.linesTotal = linesTotal_;
  progress.bytesSent = bytesSent_;
  progress.bytesTotal = bytesTotal_;
  progress.elapsedSeconds = Seconds(now - started_);
  progress.state = info_.status.state;
  progress.position = info_.status.workPosition ? info_.status.workPosition : info_.status.machinePosition;
  // Our estimate at first, then more and more what the machine has shown.
  const double done = linesTotal_ > 0 ? static_cast<double>(linesDone_) / static_cast<double>(linesTotal_) : 1;
  if (done > 0) {
    const double observed = progress.elapsedSeconds / done;
    double total = observed;
    if (estimatedSeconds_ > 0 && done < 0.1) total = estimatedSeconds_ + (observed - estimatedSeconds_) * done / 0.1;
    progress.secondsLeft = std::max(total - progress.elapsedSeconds, 0.0);
  } else if (estimatedSeconds_ > 0) {
    progress.secondsLeft = estimatedSeconds_;
  }
  options_->progress(progress);
}

void GrblMachine::Service(milliseconds wait) {
  if (JobControl* control = options_->control) {
    if (control->stop.load()) throw StopRequest{};
    const bool pause = control->pause.load();
    if (pause != paused_) {
      Write(std::string(1, pause ? kFeedHold : kCycleResume));
      paused_ = pause;
    }
  }
  Clock::time_point now = Clock::now();
  if (now >= lastQuery_ + kStatusInterval) {
    Write(std::string(1, kStatusQuery));
    lastQuery_ = now;
  }
  Pump(std::min(wait, std::chrono::duration_cast<milliseconds>(lastQuery_ + kStatusInterval - now)));
  if (fault_) throw JobFault(*fault_);
  now = Clock::now();
  if (now - lastHeard_ > timeouts_.answer) {
    throw JobFault("the machine stopped answering (nothing for " + SecondsText(timeouts_.answer) + ")" + Where());
  }
  // An idle machine (or one in check mode) answers at once: a line it holds
  // no answer for was lost.
  const bool atRest = info_.status.state == "Idle" || info_.status.state == "Check";
  if (counter_.LinesInFlight() > 0 && atRest && now - lastAnswer_ > timeouts_.answer) {
    // Answers come in order, so which one was lost cannot be told: the
    // message names the line still waiting.
    throw JobFault("the machine went idle without answering line " + std::to_string(*counter_.Oldest()) + " " +
                   Quoted(inFlight_.front()) + " within " + SecondsText(timeouts_.answer) +
                   ": an answer was lost or garbled");
  }
  ReportProgress(false);
}

void GrblMachine::Stream(std::string_view wire, std::size_t number) {
  const std::size_t bytes = wire.size() + 1;
  if (SentAlone(wire)) Drain();
  // No new lines while paused: the hold keeps what the machine has.
  while (paused_ || !counter_.Fits(bytes)) Service(milliseconds(50));
  if (counter_.LinesInFlight() == 0) lastAnswer_ = Clock::now();  // the answer clock starts with the first line
  SendLine(wire, number);
  if (SentAlone(wire)) Drain();
  Service(milliseconds(0));
}

void GrblMachine::Drain() {
  while (counter_.LinesInFlight() > 0) Service(milliseconds(50));
}

void GrblMachine::WaitForIdle(Clock::time_point deadline) {
  const std::size_t before = statusReports_;
  while (statusReports_ == before || info_.status.state != "Idle") {
    if (Clock::now() > deadline) throw JobFault("the machine did not come to rest" + Where());
    Service(milliseconds(50));
  }
}

std::string GrblMachine::StopSafely() {
  jobActive_ = false;
  paused_ = false;
  try {
    // Lines still waiting in the system's queue never reach the machine, and
    // the real-time commands go at once.
    port_->DropOutput();
    Write(std::string(1, kFeedHold));
    const Clock::time_point holdDeadline = Clock::now() + timeouts_.hold;
    while (Clock::now() < holdDeadline) {
      const StatusReport status = QueryStatus(timeouts_.hold);
      if ((status.state == "Hold" && status.substate <= 0) || status.state == "Idle" || status.state == "Alarm" ||
          status.state == "Check" || status.state == "Sleep") {
        break;
      }
    }
    welcomeSeen_ = false;
    Write(std::string(1, kSoftReset));
    WaitForWelcome(Clock::now() + timeouts_.banner);
    if (QueryStatus(timeouts_.command).state == "Alarm") Command("$X", timeouts_.command);
    if (const int code = Command("M5", timeouts_.command); code != 0) {
      return "the machine refused M5: " + DescribeError(code);
    }
    const Clock::time_point idleDeadline = Clock::now() + timeouts_.hold;
    while (QueryStatus(timeouts_.command).state != "Idle") {
      if (Clock::now() > idleDeadline) return "the machine did not become idle after the reset";
    }
    return {};
  } catch (const LinkError&) {
    return "the link is lost: switch the machine off";
  } catch (const std::exception& e) {
    return e.what();
  }
}

JobResult GrblMachine::Run(const JobPlan& plan, const JobOptions& options, Mode mode) {
  if (info_.welcome.empty()) throw MachineError("not connected to a machine");
  JobResult result;
  if (const auto refusal = Refusal(plan)) {
    result.outcome = JobOutcome::kRefused;
    result.message = *refusal;
    result.laserOff = true;
    return result;
  }
  if (mode != Mode::kFrame) Warn(plan, options);

  options_ = &options;
  paused_ = false;
  counter_ = CharacterCounter(options.mode == StreamMode::kSendAndWait
                                  ? 1
                                  : static_cast<std::size_t>(std::max(info_.receiveBuffer - 1, 1)));
  inFlight_.clear();
  linesDone_ = bytesSent_ = lastLine_ = 0;
  linesTotal_ = plan.summary.lines;
  bytesTotal_ = plan.summary.bytes;
  const double rapidRate = std::max(info_.Setting(110).value_or(1000), 1.0);  // mm/min
  estimatedSeconds_ = plan.summary.feedSeconds + plan.summary.rapidDistance / rapidRate * 60;
  started_ = lastHeard_ = lastAnswer_ = lastProgress_ = Clock::now();
  fault_.reset();

  try {
    if (mode == Mode::kCheck) {
      if (const int code = Command("$C", timeouts_.command); code != 0) {
        throw JobFault("the machine refused check mode ($C): " + DescribeError(code));
      }
    }
    jobActive_ = true;
    plan.source->ForEachLine([this](std::string_view line, std::size_t number) {
      const std::string wire = WireLine(line);
      if (!wire.empty()) Stream(wire, number);
    });
    Drain();
    if (mode == Mode::kCheck) {
      // Leaving check mode resets the machine.
      jobActive_ = false;
      welcomeSeen_ = false;
      if (const int code = Command("$C", timeouts_.command); code != 0) {
        throw JobFault("the machine refused to leave check mode ($C): " + DescribeError(code));
      }
      WaitForWelcome(Clock::now() + timeouts_.banner);
    } else {
      // After the last answer the machine still runs what its planner holds.
      const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
          30 + 2 * estimatedSeconds_));
      WaitForIdle(Clock::now() + limit);
    }
    jobActive_ = false;
    if (const int code = Command("M5", timeouts_.command); code != 0) {
      throw JobFault("the machine refused M5: " + DescribeError(code));
    }
    result.outcome = JobOutcome::kDone;
    result.laserOff = true;
    const std::string lines = std::to_string(linesDone_) + (linesDone_ == 1 ? " line" : " lines");
    const std::string took = DurationText(Seconds(Clock::now() - started_));
    if (mode == Mode::kCheck) {
      result.message = plan.source->Name() + ": " + lines + " checked in " + took + ", no errors";
    } else if (mode == Mode::kFrame) {
      result.message = "frame traced in " + took + "; the machine is idle";
    } else {
      result.message = plan.source->Name() + ": " + lines + " sent in " + took + "; the machine is idle";
    }
  } catch (const StopRequest&) {
    result.outcome = JobOutcome::kStopped;
    result.message = "stopped after " + std::to_string(linesDone_) + " of " + std::to_string(linesTotal_) + " lines";
  } catch (const LinkError& e) {
    result.outcome = JobOutcome::kFailed;
    result.message = e.what() + Where();
  } catch (const std::exception& e) {  // JobFault, MachineError, SourceError
    result.outcome = JobOutcome::kFailed;
    result.message = e.what();
  }
  jobActive_ = false;
  if (result.outcome != JobOutcome::kDone) {
    const std::string why = StopSafely();
    result.laserOff = why.empty();
    result.message += why.empty() ? "; laser off" : "; the laser may still be on: " + why;
  }
  result.linesDone = linesDone_;
  ReportProgress(true);
  options_ = nullptr;
  return result;
}

JobResult GrblMachine::Send(const JobPlan& plan, const JobOptions& options) { return Run(plan, options, Mode::kRun); }

JobResult GrblMachine::Check(const JobPlan& plan, const JobOptions& options) {
  return Run(plan, options, Mode::kCheck);
}

JobResult GrblMachine::Frame(const JobPlan& plan, const JobOptions& options) {
  const ProgramSummary& summary = plan.summary;
  if (!summary.minX) {
    return JobResult{JobOutcome::kRefused, plan.source->Name() + " has no moves to frame", 0, true};
  }
  const auto at = [](double x, double y) { return "G0X" + NumberText(x) + "Y" + NumberText(y); };
  const LinesSource frame({"G21", "G90", "M5", at(*summary.minX, *summary.minY), at(*summary.maxX, *summary.minY),
                           at(*summary.maxX, *summary.maxY), at(*summary.minX, *summary.maxY),
                           at(*summary.minX, *summary.minY)},
                          "the frame of " + plan.source->Name());
  const JobPlan framePlan{&frame, ScanProgram(frame)};
  return Run(framePlan, options, Mode::kFrame);
}

JobResult GrblMachine::Home(const JobOptions& options) {
  // Homing moves without the laser; the machine answers nothing else until
  // it ends ("ok", error:N, or ALARM:N).
  JobResult result;
  result.laserOff = true;
  fault_.reset();
  alarmSeen_ = false;
  lastAnswerCode_.reset();
  try {
    SendLine("$H", 0);
    const Clock::time_point deadline = Clock::now() + timeouts_.homing;
    while (counter_.LinesInFlight() > 0 && !alarmSeen_) {
      if (options.control != nullptr && options.control->stop.load()) {
        welcomeSeen_ = false;
        Write(std::string(1, kSoftReset));
        WaitForWelcome(Clock::now() + timeouts_.banner);
        result.outcome = JobOutcome::kStopped;
        result.message = "homing stopped; the machine needs homing or unlocking ($X)";
        return result;
      }
      if (Clock::now() > deadline) throw MachineError("homing did not end within " + SecondsText(timeouts_.homing));
      Pump(milliseconds(50));
    }
    if (alarmSeen_) throw JobFault("homing failed: " + fault_.value_or("alarm"));
    if (lastAnswerCode_ != 0) throw JobFault("homing refused: " + DescribeError(lastAnswerCode_.value_or(-1)));
    result.outcome = JobOutcome::kDone;
    result.message = "homed; the machine is " + QueryStatus(timeouts_.command).state;
  } catch (const std::exception& e) {
    result.outcome = JobOutcome::kFailed;
    result.message = e.what();
  }
  return result;
}

StatusReport GrblMachine::Status() {
  if (info_.welcome.empty()) throw MachineError("not connected to a machine");
  return QueryStatus(timeouts_.command);
}

int GrblMachine::Execute(std::string_view line) {
  if (info_.welcome.empty()) throw MachineError("not connected to a machine");
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.find_first_of("\r\n") != std::string_view::npos) throw MachineError("a command is a single line");
  const int code = Command(line, timeouts_.command);
  if (code < 0) {
    throw MachineError("\"" + std::string(line) + "\": " +
                       (alarmSeen_ ? DescribeAlarm(lastAlarm_) : std::string("the machine reset instead of answering")));
  }
  return code;
}

}  // namespace velmora::machine
