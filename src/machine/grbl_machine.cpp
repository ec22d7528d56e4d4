/*
 * Drives a GRBL machine through a GrblLink: connecting and querying between jobs, and streaming a
 * job's lines under the character-counting protocol while it watches for faults. Run installs
 * Service as the link's service, so every Await during a job polls the JobControl, sends paced
 * status queries, pumps the port and turns alarms, resets, silence or a lost answer into a
 * JobFault. OnAnswer keeps the per-job line counts that progress uses. Any outcome other than done
 * ends in StopSafely, which holds, resets and turns the laser off. job_ is rebuilt at each Run,
 * and its options pointer is cleared when Run ends.
 */
#include "grbl_machine.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "design.h"
#include "exact_dialect.h"
#include "grbl_dialect.h"
#include "job_summary.h"
#include "preflight.h"

namespace velmora::machine {

namespace {

// The end of a job's stream other than its completion; what() is the message.
class JobFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Thrown by Service when the control asks for a stop. It is not a std::exception, so only Run's
// own handler for StopRequest catches it.
struct StopRequest {};

// Used for waits that end only by their condition or by an exception that Service throws.
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string SecondsText(Clock::duration d) {
  // Whole milliseconds over 1000: 1500 ms gives "1.5 s".
  return NumberText(static_cast<double>(std::chrono::duration_cast<milliseconds>(d).count()) / 1000) + " s";
}

std::string Quoted(std::string_view text) { return "(" + std::string(text) + ")"; }

// How long a wire line makes the machine dwell (G4 P seconds); zero for others.
Clock::duration DwellOf(std::string_view wire) {
  bool dwell = false;
  double seconds = 0;
  // Scans every word: "G4 P2.5" gives 2.5 s. Without G4, or with P zero, negative or NaN (the
  // negated test catches NaN), the result is zero. The cap of 1e6 s keeps the conversion in range.
  ForEachWord(wire, [&](char letter, double value) {
    if (letter == 'G' && value == 4) dwell = true;
    if (letter == 'P') seconds = value;
  });
  if (!dwell || !(seconds > 0)) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(seconds, 1e6)));
}

// Whether a wire line moves the machine (takes a block of its planner).
bool Moves(std::string_view wire) { return wire.find_first_of("XYZ") != std::string_view::npos && wire[0] != '$'; }

// Idle and Check both count as at rest.
bool AtRest(MachineState state) { return state == MachineState::kIdle || state == MachineState::kCheck; }

}  // namespace

std::string NumberText(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  // "?" when to_chars fails.
  return ec == std::errc() ? std::string(text, end) : std::string("?");
}

JobPlan PlanJob(const ProgramSource& source, std::string_view remedy) {
  JobPlan plan{&source, {}};
  // Velmora's own program: its writer's facts, nothing read from its text.
  if (auto facts = source.Facts()) {
    if (facts->dialect == velmora::ProgramDialect::kExact) {
      throw JobRefused(OriginalDialectRefusal(source.Name(), velmora::kExactFirstWLine, remedy));
    }
    static_cast<velmora::ProgramFacts&>(plan.summary) = std::move(*facts);
    return plan;
  }
  // Without facts the text is scanned. A nonzero originalDialectLine is where the original dialect
  // shows, and it refuses the job.
  plan.summary = ScanProgram(source);
  if (plan.summary.originalDialectLine != 0) {
    throw JobRefused(OriginalDialectRefusal(source.Name(), plan.summary.originalDialectLine, remedy));
  }
  return plan;
}

std::string OriginalDialectRefusal(const std::string& name, std::size_t line, std::string_view remedy) {
  return name + " is in the original dialect (line " + std::to_string(line) +
         "), whose W lines and per-pixel M03 lines GRBL cannot run; " + std::string(remedy);
}

GrblMachine::GrblMachine(std::unique_ptr<Port> port, Timeouts timeouts)
    : link_(std::move(port), timeouts.command), timeouts_(timeouts) {
  // Registered once, so every answer, to our commands as well, passes through OnAnswer.
  link_.OnAnswer([this](const Answer& answer) { OnAnswer(answer); });
}

// ---- between jobs ----

std::string GrblMachine::Where() const {
  // lastLine is the tag of the last answered program line; 0 means none was answered yet.
  return job_.lastLine != 0 ? " after line " + std::to_string(job_.lastLine) : " before the first line was answered";
}

int GrblMachine::Command(std::string_view wire, milliseconds timeout) {
  // Tag 0 marks the line as our own, so OnAnswer does not count it as a program line. The wait
  // ends on the answer, a new alarm or a new welcome; past the timeout, Await throws MachineError.
  const std::size_t alarms = link_.Alarms(), welcomes = link_.Welcomes();
  link_.SendLine(wire, 0);
  link_.Await([&] { return link_.LinesInFlight() == 0 || link_.Alarms() != alarms || link_.Welcomes() != welcomes; },
              Clock::now() + timeout,
              "the machine did not answer \"" + std::string(wire) + "\" within " + SecondsText(timeout));
  // An alarm or a reset instead of the answer.
  const bool answered = link_.Welcomes() == welcomes && link_.LinesInFlight() == 0;
  return answered ? link_.LastAnswerCode() : -1;
}

void GrblMachine::AwaitWelcome(std::size_t before, milliseconds timeout) {
  link_.Await(
      [&] { return link_.Welcomes() > before; }, Clock::now() + timeout,
      "no GRBL machine answered on " + link_.PortName() + " (no welcome line within " + SecondsText(timeout) + ")");
}

StatusReport GrblMachine::QueryStatus(milliseconds timeout) {
  // At most five queries a second.
  link_.Wait([] { return false; }, lastQuery_ + kStatusInterval);
  const std::size_t before = link_.StatusReports();
  link_.SendRealtime(kStatusQuery);
  lastQuery_ = Clock::now();
  link_.Await([&] { return link_.StatusReports() != before; }, Clock::now() + timeout,
              "the machine stopped answering (no status report within " + SecondsText(timeout) + ")");
  return Info().status;
}

void GrblMachine::Connect(const JobControl* control) {
  // Thrown from inside the wait conditions; Wait and Await let it pass through.
  const auto stopped = [control] {
    if (control != nullptr && control->stop.load()) throw MachineError("stopped while connecting; nothing sent");
  };
  const std::size_t before = link_.Welcomes();
  // A machine that resets when its port opens greets on its own; one that
  // does not is reset (Ctrl-X). Nothing is sent before the first greeting.
  if (!link_.Wait(
          [&] {
            stopped();
            return link_.Welcomes() > before;
          },
          Clock::now() + timeouts_.startup)) {
    // Counted after the first wait, so only a greeting after the Ctrl-X ends the second one.
    const std::size_t quiet = link_.Welcomes();
    link_.SendRealtime(kSoftReset);
    link_.Await(
        [&] {
          stopped();
          return link_.Welcomes() > quiet;
        },
        Clock::now() + timeouts_.banner,
        "no GRBL machine answered on " + link_.PortName() + " (no welcome line within " +
            SecondsText(timeouts_.banner) + ")");
  }
  // What comes right after the greeting ("[MSG:...]") goes before our questions.
  link_.Wait(
      [&] {
        stopped();
        return false;
      },
      Clock::now() + milliseconds(100));

  MachineInfo& info = link_.Info();
  // Defaults go back in place before $I, so nothing from an earlier machine stays. 127 is the
  // default 128-byte buffer minus one, the same rule Run uses.
  info.receiveBuffer = 128;
  info.plannerBlocks = 0;
  info.settings.clear();
  link_.SetCapacity(127);
  if (const int code = Command("$I", timeouts_.command); code != 0) {
    throw MachineError("the machine refused \"$I\": " + DescribeError(code));
  }
  stopped();
  // Error 9 is also accepted. Connect then goes on with no settings, since they were cleared
  // above.
  if (const int code = Command("$$", timeouts_.command); code != 0 && code != 9) {
    throw MachineError("the machine refused \"$$\": " + DescribeError(code));
  }
  stopped();
  // Fills Info().status with a first report.
  QueryStatus(timeouts_.command);
}

StatusReport GrblMachine::Status() {
  if (Info().welcome.empty()) throw MachineError("not connected to a machine");
  return QueryStatus(timeouts_.command);
}

int GrblMachine::Execute(std::string_view line) {
  if (Info().welcome.empty()) throw MachineError("not connected to a machine");
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.find_first_of("\r\n") != std::string_view::npos) throw MachineError("a command is a single line");
  const std::size_t alarms = link_.Alarms();
  const int code = Command(line, timeouts_.command);
  // -1 from Command: a new alarm count tells an alarm apart from a reset.
  if (code < 0) {
    throw MachineError("\"" + std::string(line) + "\": " +
                       (link_.Alarms() != alarms ? DescribeAlarm(link_.LastAlarm())
                                                 : std::string("the machine reset instead of answering")));
  }
  return code;
}

JobResult GrblMachine::Unlock() {
  if (Info().welcome.empty()) throw MachineError("not connected to a machine");
  JobResult result;
  try {
    const int code = Command("$X", timeouts_.command);
    if (code != 0) {
      // A positive code is a refusal; -1 is an alarm or a reset instead of the answer.
      result.message = code > 0 ? "the machine refused to unlock ($X): " + DescribeError(code)
                                : "the machine did not unlock ($X): it reset or raised an alarm";
    } else {
      result.outcome = JobOutcome::kDone;
      result.message = "unlocked; the machine is " + std::string(StateName(QueryStatus(timeouts_.command).state));
    }
  } catch (const std::exception& e) {  // MachineError, LinkError
    result.message = e.what();
  }
  // The laser is reported off only when $X succeeded.
  result.laserOff = result.outcome == JobOutcome::kDone;
  return result;
}

// ---- jobs ----

void GrblMachine::OnAnswer(const Answer& answer) {
  // Any answer shows the machine is answering, so the clock for a lost answer starts over.
  job_.restingSince.reset();
  // Commands of ours, and answers outside a job, do not count as program lines.
  if (answer.tag == 0 || job_.options == nullptr) return;  // a command of ours, not a program line
  // An alarm pushed before this answer came first.
  if (job_.active && !job_.fault && link_.Alarms() != job_.alarms) {
    job_.fault = DescribeAlarm(link_.LastAlarm()) + Where();
  }
  job_.lastLine = answer.tag;
  ++job_.linesDone;
  // motionAnswered holds the linesDone numbers of the newest answered move lines, at most
  // plannerBlocks of them (16 blocks keep the last 16).
  if (Moves(answer.line) && Info().plannerBlocks > 0) {
    job_.motionAnswered.push_back(job_.linesDone);
    if (job_.motionAnswered.size() > static_cast<std::size_t>(Info().plannerBlocks)) job_.motionAnswered.pop_front();
  }
  // Only the first fault is kept, so later errors don't replace its message.
  if (answer.code != 0 && !job_.fault) {
    job_.fault = "line " + std::to_string(answer.tag) + " " + Quoted(answer.line) + ": " + DescribeError(answer.code);
  }
}

std::size_t GrblMachine::LinesExecuted() const {
  const StatusReport& status = Info().status;
  // Without a planner size or a free-block count in the report, every answered line counts as
  // executed.
  if (Info().plannerBlocks <= 0 || !status.plannerFree) return job_.linesDone;
  const std::size_t queued = static_cast<std::size_t>(std::max(Info().plannerBlocks - *status.plannerFree, 0));
  if (queued == 0) return job_.linesDone;
  // Blocks not ours to count: at least every move we know of still waits.
  if (queued > job_.motionAnswered.size()) {
    return job_.motionAnswered.empty() ? job_.linesDone : job_.motionAnswered.front() - 1;
  }
  // The oldest motion line still in the planner is running now: the lines before it are done.
  return job_.motionAnswered[job_.motionAnswered.size() - queued] - 1;
}

std::optional<double> GrblMachine::SecondsLeft(double elapsed, std::size_t executed) const {
  // Our estimate at first, then more and more what the machine has shown.
  const double done = job_.linesTotal > 0 ? static_cast<double>(executed) / static_cast<double>(job_.linesTotal) : 1;
  if (done > 0) {
    const double observed = elapsed / done;
    double total = observed;
    // Below 10% done, the result blends from the estimate toward the observed rate: estimate 600
    // s, 20 s at 5% gives observed 400, total 600 + (400 - 600) * 0.5 = 500, so 480 s are left.
    if (job_.estimatedSeconds > 0 && done < 0.1) {
      total = job_.estimatedSeconds + (observed - job_.estimatedSeconds) * done / 0.1;
    }
    return std::max(total - elapsed, 0.0);
  }
  // Nothing executed yet: the estimate, or nullopt when there is none.
  if (job_.estimatedSeconds > 0) return job_.estimatedSeconds;
  return std::nullopt;
}

void GrblMachine::ReportProgress(bool force) {
  if (job_.options == nullptr || !job_.options->progress) return;
  const Clock::time_point now = Clock::now();
  // Paced to kStatusInterval unless forced, as at the end of Run.
  if (!force && now - job_.lastProgress < kStatusInterval) return;
  job_.lastProgress = now;
  JobProgress progress;
  progress.linesDone = job_.linesDone;
  // Never backwards: a status report may be older than the answers.
  job_.linesExecuted = std::max(job_.linesExecuted, std::min(LinesExecuted(), job_.linesDone));
  progress.linesExecuted = job_.linesExecuted;
  progress.linesTotal = job_.linesTotal;
  progress.bytesSent = job_.bytesSent;
  progress.bytesTotal = job_.bytesTotal;
  progress.elapsedSeconds = Seconds(now - job_.started);
  progress.paused = job_.paused;
  const StatusReport& status = Info().status;
  progress.state = status.state;
  // WPos when reported, otherwise the reported MPos; neither is derived here.
  progress.position = status.workPosition ? status.workPosition : status.machinePosition;
  if (job_.pausedAt) {
    // While paused, the time left stays what it was at the pause.
    progress.secondsLeft = job_.frozenLeft;
  } else {
    // Paused time is left out of the working time.
    const double working = Seconds(now - job_.started - job_.pausedFor);
    progress.secondsLeft = SecondsLeft(working, progress.linesExecuted);
  }
  job_.options->progress(progress);
}

void GrblMachine::Service(milliseconds wait) {
  JobState& job = job_;
  // Without a control there is no stop and no pause.
  if (JobControl* control = job.options->control) {
    if (control->stop.load()) throw StopRequest{};
    const bool pause = control->pause.load();
    // A change of the pause flag sends a feed hold or a cycle resume once, and the paused time is
    // kept so that SecondsLeft skips it.
    if (pause != job.paused) {
      link_.SendRealtime(pause ? kFeedHold : kCycleResume);
      job.paused = pause;
      const Clock::time_point now = Clock::now();
      if (pause) {
        job.pausedAt = now;
        job.frozenLeft = SecondsLeft(Seconds(now - job.started - job.pausedFor), job.linesExecuted);
      } else if (job.pausedAt) {
        job.pausedFor += now - *job.pausedAt;
        job.pausedAt.reset();
        job.frozenLeft.reset();
      }
    }
  }
  Clock::time_point now = Clock::now();
  // If Service has not run for over half the answer timeout, silence is counted again from now, so
  // time the caller spent elsewhere is not taken as the machine's silence.
  if (now - job.lastService > timeouts_.answer / 2) {
    job.listeningSince = now;
    job.restingSince.reset();
  }
  job.lastService = now;
  // lastQuery_ is shared with QueryStatus, so both keep the same pace.
  if (now >= lastQuery_ + kStatusInterval) {
    link_.SendRealtime(kStatusQuery);
    lastQuery_ = now;
  }
  const std::size_t reports = link_.StatusReports();
  // The pump waits only until the next query is due and never longer than `wait`. With the query
  // due in 30 ms and a wait of 50 ms, it pumps 30 ms.
  link_.Pump(
      std::clamp(std::chrono::duration_cast<milliseconds>(lastQuery_ + kStatusInterval - now), milliseconds(0), wait));
  // Only while active: a job's own reset, such as leaving check mode, happens after active is
  // cleared. If both an alarm and a reset are new, the reset's message stays.
  if (job.active && !job.fault) {
    if (link_.Alarms() != job.alarms) job.fault = DescribeAlarm(link_.LastAlarm()) + Where();
    if (link_.Welcomes() != job.welcomes) job.fault = "the machine reset itself" + Where();
  }
  if (job.fault) throw JobFault(*job.fault);
  now = Clock::now();
  // Silence runs from the later of the last bytes heard and listeningSince.
  if (now - std::max(link_.LastHeard(), job.listeningSince) > timeouts_.answer) {
    throw JobFault("the machine stopped answering (nothing for " + SecondsText(timeouts_.answer) + ")" + Where());
  }
  // A machine at rest answers at once, but for a dwell it runs: a line it
  // holds no answer for after the deadline, counted from the first report at
  // rest, was lost.
  if (link_.StatusReports() != reports) {
    if (!AtRest(Info().status.state) || link_.LinesInFlight() == 0) {
      job.restingSince.reset();
    } else if (!job.restingSince) {
      job.restingSince = now;
    }
  }
  if (job.restingSince && link_.LinesInFlight() > 0) {
    const Answer oldest = *link_.Oldest();
    // The oldest line's dwell is added: G4 P10 gives 10 s more.
    const Clock::duration allowed = timeouts_.answer + DwellOf(oldest.line);
    if (now - *job.restingSince > allowed) {
      // Answers come in order, so which one was lost cannot be told: the
      // message names the line still waiting.
      throw JobFault("the machine went idle without answering line " + std::to_string(oldest.tag) + " " +
                     Quoted(oldest.line) + " within " + SecondsText(allowed) + ": an answer was lost or garbled");
    }
  }
  ReportProgress(false);
}

void GrblMachine::AwaitIdle(Clock::time_point deadline, const std::string& what) {
  // A report asked for after now: the second one from now on (the first may
  // have been asked before). At rest means an empty planner too, where the
  // machine tells.
  const std::size_t before = link_.StatusReports();
  // The wait runs through Service during a job, so faults and stops end it too.
  link_.Await(
      [&] {
        const StatusReport& status = Info().status;
        const bool plannerEmpty =
            !status.plannerFree || Info().plannerBlocks <= 0 || *status.plannerFree >= Info().plannerBlocks;
        return link_.StatusReports() >= before + 2 && AtRest(status.state) && plannerEmpty;
      },
      deadline, what);
}

void GrblMachine::Stream(std::string_view wire, std::size_t number) {
  // One more byte for the LF, as SendLine counts it.
  const std::size_t bytes = wire.size() + 1;
  const bool alone = SentAlone(wire);
  // These lines go to an empty buffer and a machine at rest. The second Drain makes the next line
  // wait for this one's answer.
  if (alone) {
    // GRBL runs these only at rest ("$I" while moving is error:8).
    Drain();
    // 30 s plus twice the estimate: an estimate of 60 s allows 150 s.
    AwaitIdle(Clock::now() + std::chrono::seconds(30) +
                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(2 * job_.estimatedSeconds)),
              "the machine did not come to rest before line " + std::to_string(number) + " " + Quoted(wire));
  }
  // No new lines while paused: the hold keeps what the machine has.
  link_.Await([&] { return !job_.paused && link_.Fits(bytes); }, kNoDeadline, "");
  link_.SendLine(wire, number);
  job_.bytesSent += bytes;
  if (alone) Drain();
  // A wait of zero takes in answers and runs the checks after every line.
  Service(milliseconds(0));
}

void GrblMachine::Drain() {
  link_.Await([&] { return link_.LinesInFlight() == 0; }, kNoDeadline, "");
}

std::string GrblMachine::StopSafely() {
  // With active cleared, OnAnswer and Service turn no new alarm or reset into a job fault during
  // the stop.
  job_.active = false;
  job_.paused = false;
  std::string why;  // the first step that failed
  bool linkLost = false, silent = false;
  // Each step catches its own failure and keeps the first message. After LinkError, every later
  // step is skipped, since nothing more can reach the machine.
  const auto step = [&](auto&& work) {
    if (linkLost) return;
    try {
      work();
    } catch (const LinkError&) {
      linkLost = true;
      if (why.empty()) why = "the link is lost: switch the machine off";
    } catch (const std::exception& e) {
      if (why.empty()) why = e.what();
    }
  };
  // Lines still waiting in the system's queue never reach the machine, and
  // the real-time commands go at once.
  step([&] {
    link_.DropOutput();
    link_.SendRealtime(kFeedHold);
    // Queries until the hold is complete (substate 0 or less), the machine is at rest, in alarm or
    // asleep, or the hold time is up.
    const Clock::time_point holdDeadline = Clock::now() + timeouts_.hold;
    while (Clock::now() < holdDeadline) {
      StatusReport status;
      try {
        status = QueryStatus(timeouts_.hold);
      } catch (const MachineError&) {
        // Marks the machine silent, so the waits after the reset are skipped.
        silent = true;
        throw;
      }
      if ((status.state == MachineState::kHold && status.substate <= 0) || AtRest(status.state) ||
          status.state == MachineState::kAlarm || status.state == MachineState::kSleep) {
        break;
      }
    }
  });
  // The reset and M5 go even to a machine that stopped answering: it may
  // still listen.
  const std::size_t welcomes = link_.Welcomes();
  step([&] { link_.SendRealtime(kSoftReset); });
  // A silent machine gets M5 (and M9) without any wait for answers.
  if (silent) {
    step([&] { link_.SendLine("M5", 0); });
    if (job_.airAssist) step([&] { link_.SendLine("M9", 0); });
    return why;
  }
  step([&] { AwaitWelcome(welcomes, timeouts_.banner); });
  step([&] {
    // A machine in alarm after the reset is unlocked so that M5 runs; the $X code is not checked.
    if (QueryStatus(timeouts_.command).state == MachineState::kAlarm) Command("$X", timeouts_.command);
  });
  step([&] {
    if (const int code = Command("M5", timeouts_.command); code != 0) {
      throw MachineError("the machine refused M5: " + (code > 0 ? DescribeError(code) : std::string("an alarm")));
    }
  });
  // The air assist goes off with the laser.
  if (job_.airAssist) {
    step([&] {
      if (const int code = Command("M9", timeouts_.command); code != 0) {
        throw MachineError("the machine refused M9: " + (code > 0 ? DescribeError(code) : std::string("an alarm")));
      }
    });
  }
  step([&] {
    const Clock::time_point idleDeadline = Clock::now() + timeouts_.hold;
    // Each QueryStatus waits out the query pace, so the loop asks at most once per interval.
    while (QueryStatus(timeouts_.command).state != MachineState::kIdle) {
      if (Clock::now() > idleDeadline) throw MachineError("the machine did not become idle after the reset");
    }
  });
  return why;
}

JobResult GrblMachine::Run(const JobPlan& plan, const JobOptions& options, Mode mode) {
  if (Info().welcome.empty()) throw MachineError("not connected to a machine");
  JobResult result;
  result.laserOff = true;
  // A refusal ends the run before anything is sent.
  if (const auto refusal = Refusal(Info(), plan.summary, plan.source->Name())) {
    result.outcome = JobOutcome::kRefused;
    result.message = *refusal;
    return result;
  }
  if (options.control != nullptr && options.control->stop.load()) {
    result.outcome = JobOutcome::kStopped;
    result.message = "stopped before the first line; nothing sent";
    return result;
  }
  // An origin line only in run mode and only when the program burns something.
  const std::string origin =
      mode == Mode::kRun && plan.summary.burn ? velmora::OriginLine(options.placement, *plan.summary.burn) : "";
  // Current position needs that origin line; an empty one means nothing burns.
  if (mode == Mode::kRun && options.placement.origin == velmora::JobOrigin::kCurrentPosition && origin.empty()) {
    result.outcome = JobOutcome::kRefused;
    result.message = plan.source->Name() + " burns nothing, so there is nothing to put at the laser; nothing sent";
    return result;
  }
  if (mode != Mode::kFrame && options.warning) {
    // With Current position the program's coordinates are moved to the laser.
    const bool travelBelowZero = !options.travelWarned && options.placement.origin == velmora::JobOrigin::kAbsolute;
    for (const std::string& warning : Warnings(Info(), plan.summary, travelBelowZero)) options.warning(warning);
  }

  // Fresh state for each job.
  job_ = JobState{};
  job_.options = &options;
  job_.airAssist = plan.summary.airAssistLine != 0;
  // The buffer minus one, at least 1: 128 gives 127 and 1024 gives 1023.
  link_.SetCapacity(static_cast<std::size_t>(std::max(Info().receiveBuffer - 1, 1)));
  job_.linesTotal = plan.summary.lines;
  job_.bytesTotal = plan.summary.bytes;
  job_.started = job_.lastProgress = job_.lastService = job_.listeningSince = Clock::now();
  // Baselines, so that only alarms and welcomes from now on are faults.
  job_.welcomes = link_.Welcomes();
  job_.alarms = link_.Alarms();
  // From here on, every Await runs Service.
  link_.SetService([this](milliseconds wait) { Service(wait); });

  try {
    job_.estimatedSeconds = MotionSeconds(Info(), *plan.source, plan.summary);
    if (mode == Mode::kCheck) {
      if (const int code = Command("$C", timeouts_.command); code != 0) {
        throw JobFault("the machine refused check mode ($C): " + DescribeError(code));
      }
    }
    // Active from here, so alarms and resets during the origin and the program lines are faults.
    job_.active = true;
    // The laser's position becomes the program's anchor point.
    if (!origin.empty()) {
      if (const int code = Command(origin, timeouts_.command); code != 0) {
        throw JobFault("the machine refused the job's origin (" + origin +
                       "): " + (code > 0 ? DescribeError(code) : std::string("an alarm")));
      }
    }
    plan.source->ForEachLine([this](std::string_view line, std::size_t number) {
      const std::string wire = WireLine(line);
      // Lines whose wire form is empty are not sent.
      if (!wire.empty()) Stream(wire, number);
    });
    Drain();
    if (mode == Mode::kCheck) {
      // Leaving check mode resets the machine.
      job_.active = false;
      const std::size_t welcomes = link_.Welcomes();
      // -1 is accepted, because leaving check mode resets the machine and Command returns -1 when
      // the welcome comes before the answer.
      if (const int code = Command("$C", timeouts_.command); code != 0 && code != -1) {
        throw JobFault("the machine refused to leave check mode ($C): " + DescribeError(code));
      }
      AwaitWelcome(welcomes, timeouts_.banner);
    } else {
      // After the last answer the machine still runs what its planner holds.
      AwaitIdle(
          Clock::now() + std::chrono::seconds(30) +
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(2 * job_.estimatedSeconds)),
          "the machine did not come to rest" + Where());
    }
    job_.active = false;
    for (const char* off : {"M5", "M9"}) {
      // M5 always; M9 only when the program used air assist.
      if (off[1] == '9' && !job_.airAssist) break;
      if (const int code = Command(off, timeouts_.command); code != 0) {
        throw JobFault("the machine refused " + std::string(off) + ": " + DescribeError(code));
      }
    }
    result.outcome = JobOutcome::kDone;
    const std::string lines = std::to_string(job_.linesDone) + (job_.linesDone == 1 ? " line" : " lines");
    const std::string took = DurationText(Seconds(Clock::now() - job_.started), DurationStyle::kClock);
    if (mode == Mode::kCheck) {
      result.message = plan.source->Name() + ": " + lines + " checked in " + took + ", no errors";
    } else if (mode == Mode::kFrame) {
      result.message = "frame traced in " + took + "; the machine is idle";
    } else {
      result.message = plan.source->Name() + ": " + lines + " sent in " + took + "; the machine is idle";
    }
  } catch (const StopRequest&) {
    result.outcome = JobOutcome::kStopped;
    result.message =
        "stopped after " + std::to_string(job_.linesDone) + " of " + std::to_string(job_.linesTotal) + " lines";
  } catch (const LinkError& e) {
    result.outcome = JobOutcome::kFailed;
    // The message names the last answered line.
    result.message = e.what() + Where();
  } catch (const std::exception& e) {  // JobFault, MachineError, SourceError
    result.outcome = JobOutcome::kFailed;
    result.message = e.what();
  }
  // Without the job's service, StopSafely's waits only pump, and no StopRequest or JobFault comes
  // from them.
  link_.SetService({});
  job_.active = false;
  // Every other outcome, stopped included, runs StopSafely; laserOff holds only when all its steps
  // succeeded.
  if (result.outcome != JobOutcome::kDone) {
    const std::string why = StopSafely();
    result.laserOff = why.empty();
    result.message += why.empty() ? "; laser off" : "; the laser may still be on: " + why;
  }
  result.linesDone = job_.linesDone;
  // A last report, forced past the pacing, then the caller's options are let go.
  ReportProgress(true);
  job_.options = nullptr;
  return result;
}

JobResult GrblMachine::Send(const JobPlan& plan, const JobOptions& options) { return Run(plan, options, Mode::kRun); }

JobResult GrblMachine::Check(const JobPlan& plan, const JobOptions& options) {
  return Run(plan, options, Mode::kCheck);
}

JobResult GrblMachine::Frame(const JobPlan& plan, const JobOptions& options) {
  const ProgramSummary& summary = plan.summary;
  if (!summary.burn) {
    return JobResult{JobOutcome::kRefused, plan.source->Name() + " burns nothing to frame", 0, true};
  }
  // A low-power frame stays a small share of the machine's full power.
  double power = options.framePower;
  if (power > 0) {
    // Setting 30 when the machine reports it, else the program's full power, else kGrblSMax.start.
    const std::optional<double> machinePower = Info().Setting(30);
    const double fullPower = machinePower.value_or(summary.fullPower.value_or(velmora::kGrblSMax.start));
    const double cap = velmora::FramePowerCap(fullPower);
    // Only a power over the cap is lowered; zero or less is left as it is.
    if (power > cap) {
      if (options.warning) {
        options.warning("the frame's power S" + NumberText(power) + " is over its cap, " +
                        NumberText(velmora::kFramePowerShare * 100) + "% of " +
                        (machinePower ? SettingText(Info(), 30) : "full power S" + NumberText(fullPower)) +
                        ": it traces at S" + NumberText(cap));
      }
      power = cap;
    }
  }
  const velmora::FrameRequest request{options.placement, *summary.burn, summary.firstMove, power,
                                      summary.burnFeed.value_or(velmora::kGrblFeed.start)};
  const LinesSource frame(velmora::FrameLines(request), "the frame of " + plan.source->Name(),
                          velmora::FrameFacts(request));
  // The frame comes with facts, so PlanJob takes them rather than scanning lines.
  const JobPlan framePlan = PlanJob(frame);
  return Run(framePlan, options, Mode::kFrame);
}

JobResult GrblMachine::Jog(double dx, double dy, double feed, const JobControl* control) {
  if (Info().welcome.empty()) throw MachineError("not connected to a machine");
  JobResult result;
  result.laserOff = true;
  const std::string dxText = velmora::GrblNumber(dx, 3), dyText = velmora::GrblNumber(dy, 3);
  // Both offsets rounding to "0" at 3 decimals move nothing, so the jog is refused.
  if (dxText == "0" && dyText == "0") {
    result.outcome = JobOutcome::kRefused;
    result.message = "a jog of 0 mm moves nothing";
    return result;
  }
  try {
    const StatusReport before = QueryStatus(timeouts_.command);
    if (before.state != MachineState::kIdle) {
      result.outcome = JobOutcome::kRefused;
      result.message = "the machine is " + std::string(StateName(before.state)) + ": a jog starts from Idle";
      return result;
    }
    // A jog never fires the laser: M5 first.
    if (const int code = Command("M5", timeouts_.command); code != 0) {
      result.message = "the machine refused M5 before the jog";
      return result;
    }
    // With dx text "10", dy "0" and feed "1000" the line is $J=G91G21X10F1000: incremental, in
    // millimetres, and a zero axis is left out.
    const std::string line = "$J=G91G21" + (dxText != "0" ? "X" + dxText : std::string()) +
                             (dyText != "0" ? "Y" + dyText : std::string()) + "F" + velmora::GrblNumber(feed, 3);
    if (const int code = Command(line, timeouts_.command); code != 0) {
      result.message =
          "the machine refused the jog (" + line + "): " + (code > 0 ? DescribeError(code) : std::string("an alarm"));
      // A refusal leaves the laser off after M5; an alarm or a reset does not let that be claimed.
      result.laserOff = code > 0;
      return result;
    }
    // Long enough for the jog at its feed, twice over, and a margin.
    const double seconds = std::hypot(dx, dy) / std::max(feed, 1.0) * 60;
    const Clock::time_point deadline =
        Clock::now() + timeouts_.hold +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(2 * seconds));
    bool cancelled = false;
    StatusReport status;
    do {
      // The cancel is sent once. The loop still waits for Idle, and each QueryStatus paces it.
      if (!cancelled && control != nullptr && control->stop.load()) {
        link_.SendRealtime(kJogCancel);
        cancelled = true;
      }
      status = QueryStatus(timeouts_.command);
      if (status.state == MachineState::kAlarm)
        throw MachineError(DescribeAlarm(link_.LastAlarm()) + " during the jog");
      if (Clock::now() > deadline) throw MachineError("the jog did not come to rest");
    } while (status.state != MachineState::kIdle);
    result.outcome = cancelled ? JobOutcome::kStopped : JobOutcome::kDone;
    result.message = (cancelled ? "jog cancelled at " : "jogged to ") + PositionText(Info());
  } catch (const std::exception& e) {  // MachineError, LinkError
    result.outcome = JobOutcome::kFailed;
    result.message = e.what();
  }
  return result;
}

void GrblMachine::CancelJog() { link_.SendRealtime(kJogCancel); }

JobResult GrblMachine::Home(const JobOptions& options) {
  // Homing moves without the laser; the machine answers nothing else until
  // it ends ("ok", error:N, or ALARM:N).
  JobResult result;
  result.laserOff = true;
  try {
    // The answer is awaited for up to the homing timeout; an alarm or a stop ends the wait early.
    const std::size_t alarms = link_.Alarms();
    link_.SendLine("$H", 0);
    bool stopped = false;
    link_.Await(
        [&] {
          stopped = options.control != nullptr && options.control->stop.load();
          return stopped || link_.LinesInFlight() == 0 || link_.Alarms() != alarms;
        },
        Clock::now() + timeouts_.homing, "homing did not end within " + SecondsText(timeouts_.homing));
    if (stopped) {
      // A stop resets the machine, and the new greeting is awaited before returning.
      const std::size_t welcomes = link_.Welcomes();
      link_.SendRealtime(kSoftReset);
      AwaitWelcome(welcomes, timeouts_.banner);
      result.outcome = JobOutcome::kStopped;
      result.message = "homing stopped; the machine needs homing or unlocking ($X)";
      return result;
    }
    if (link_.Alarms() != alarms) throw JobFault("homing failed: " + DescribeAlarm(link_.LastAlarm()));
    // The code of the $H answer: 0 for ok.
    if (link_.LastAnswerCode() != 0) throw JobFault("homing refused: " + DescribeError(link_.LastAnswerCode()));
    result.outcome = JobOutcome::kDone;
    result.message = "homed; the machine is " + std::string(StateName(QueryStatus(timeouts_.command).state));
  } catch (const std::exception& e) {
    result.outcome = JobOutcome::kFailed;
    result.message = e.what();
  }
  return result;
}

}  // namespace velmora::machine
