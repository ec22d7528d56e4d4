/*
 * Emulates a GRBL controller on the master end of a pseudo-terminal, with a background thread
 * running Serve. Serve polls the master and passes each real-time byte (?, !, ~, Ctrl-X) straight
 * to OnRealtime. Every other byte is appended to held_, and Serve takes one line from it at the
 * script's pace and hands it to TakeLine, which picks the answer from the script's faults and the
 * machine state. All of that state is shared under mutex_, and Say writes every answer. An M5 or
 * G4 line gets its "ok" deferred in pendingAnswer_ until answerAt_, and Serve takes no further
 * line until that answer has gone.
 */
#include "grbl_stand_in.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace {

constexpr const char* kWelcome = "\r\nGrbl 1.1h ['$' for help]\r\n";

}  // namespace

GrblStandIn::GrblStandIn(StandInScript script) : script_(std::move(script)) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
  port_ = ::ptsname(master_);
  slave_ = ::open(port_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Raw mode stops the slave side from echoing bytes or translating CR and LF, either of which
  // would show up on the master as extra input or altered answers.
  termios raw{};
  ::tcgetattr(slave_, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave_, TCSANOW, &raw);
  // A machine greets when its port opens (its controller resets).
  Say(kWelcome);
  thread_ = std::thread([this] { Serve(); });
}

GrblStandIn::~GrblStandIn() {
  // Set before the join so that Serve leaves its loop within one poll (1 ms) or sleep (5 ms); the
  // descriptors are closed only after that. master_ is already -1 after a hang-up.
  quit_ = true;
  thread_.join();
  if (master_ >= 0) ::close(master_);
  ::close(slave_);
}

std::vector<std::string> GrblStandIn::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool GrblStandIn::PausedByScript() const {
  // With pauseAfterLines = 50, taking stops once 50 program lines have run and resumes on
  // Release(). This takes mutex_ through LinesRun, so it must not be called with mutex_ held.
  return script_.pauseAfterLines != 0 && !released_.load() && LinesRun() >= script_.pauseAfterLines;
}

std::size_t GrblStandIn::LinesRun() const {
  std::lock_guard lock(mutex_);
  return linesRun_;
}

bool GrblStandIn::StopSequenceSeen() const {
  const std::vector<std::string> events = Events();
  const auto hold = std::find(events.begin(), events.end(), "<hold>");
  // Each search starts where the previous match was found, so the three events must come in this
  // order. With no "<hold>", both later searches cover an empty range.
  const auto reset = std::find(hold, events.end(), "<reset>");
  return reset != events.end() && std::find(reset, events.end(), "M5") != events.end();
}

// Called with mutex_ held, except from the constructor. A short write is continued, and a failed
// write drops the rest of the text.
void GrblStandIn::Say(const std::string& text) {
  if (silent_ || hungUp_) return;
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t wrote = ::write(master_, rest.data(), rest.size());
    if (wrote <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

std::string GrblStandIn::Status() const {
  const auto now = std::chrono::steady_clock::now();
  // The motion has ended and a waiting line is only dwelling or delaying its answer, so the
  // machine reports Idle even while lines are held.
  const bool dwelling = !pendingAnswer_.empty() && now >= dwellFrom_;
  const char* state = alarm_                                  ? "Alarm"
                      : check_                                ? "Check"
                      : hold_                                 ? "Hold:0"
                      : now < busyUntil_                      ? "Run"
                      : dwelling                              ? "Idle"
                      : held_.find('\n') != std::string::npos ? "Run"
                                                              : "Idle";
  return std::string("<") + state + "|MPos:0.000,0.000,0.000|FS:0,0>\r\n";
}

void GrblStandIn::OnRealtime(char c) {
  std::lock_guard lock(mutex_);
  switch (c) {
    case '?': Say(Status()); break;
    case '!':
      hold_ = true;
      events_.push_back("<hold>");
      break;
    case '~':
      hold_ = false;
      events_.push_back("<resume>");
      break;
    default:  // Ctrl-X
      // Only '\x18' reaches this branch, because Serve filters the other bytes. alarm_ survives a
      // reset, so the unlock hint follows the welcome.
      events_.push_back("<reset>");
      held_.clear();
      pendingAnswer_.clear();
      busyUntil_ = {};
      hold_ = check_ = false;
      Say(kWelcome);
      if (alarm_) Say("[MSG:'$H'|'$X' to unlock]\r\n");
      break;
  }
}

void GrblStandIn::TakeLine(const std::string& line) {
  std::lock_guard lock(mutex_);
  events_.push_back(line);
  // Set before any answer, so the silentFrom line itself goes unanswered.
  if (line == script_.silentFrom) silent_ = true;
  if (line == script_.hangUpOn) {
    hungUp_ = true;
    ::close(master_);
    master_ = -1;
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  const bool moving = now < busyUntil_;
  // The error:8 check comes before the length check, so a long "$" line sent during motion still
  // gets error:8.
  if (!line.empty() && line[0] == '$' && moving) {
    Say("error:8\r\n");
  } else if (line.size() > 79) {
    Say("error:11\r\n");
  } else if (line == "M5" || line.rfind("G4", 0) == 0) {
    // Waits for the motion to end, then dwells.
    double dwell = 0;
    if (const std::size_t p = line.find('P'); p != std::string::npos) {
      // A P value that fails to parse leaves the dwell at 0. For example, a move busy until now+3
      // s followed by "G4P0.5" with no extra delay is answered at now+3.5 s.
      std::from_chars(line.data() + p + 1, line.data() + line.size(), dwell);
    }
    dwellFrom_ = std::max(now, busyUntil_);
    answerAt_ = dwellFrom_ +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(dwell)) +
                script_.syncedAnswerDelay;
    ++linesRun_;
    pendingAnswer_ = "ok\r\n";
  } else if (line == "$I") {
    Say("[VER:1.1h.20190830:]\r\n[OPT:V,15,128]\r\nok\r\n");
  } else if (line == "$$") {
    for (const auto& [number, value] : script_.settings) Say("$" + std::to_string(number) + "=" + value + "\r\n");
    Say("ok\r\n");
  } else if (line == "$X") {
    alarm_ = false;
    Say("[MSG:Caution: Unlocked]\r\nok\r\n");
  } else if (line == "$C") {
    check_ = !check_;
    Say(check_ ? "[MSG:Enabled]\r\nok\r\n" : "[MSG:Disabled]\r\nok\r\n");
    if (!check_) Say(kWelcome);
  } else if (!line.empty() && line[0] == '$') {
    Say("ok\r\n");
  } else if (alarm_) {
    Say("error:9\r\n");
  } else if (line == script_.errorOn) {
    Say("error:" + std::to_string(script_.errorCode) + "\r\n");
  } else if (line == script_.garbleOn) {
    Say("o\x7f\xffk\r\n");
  } else {
    ++linesRun_;
    Say("ok\r\n");
    if (script_.moveTime.count() > 0 && line[0] != '$' && line.find_first_of("XY") != std::string::npos) {
      // Moves queue back to back: each one extends the end of the last, or starts now if the
      // machine is idle.
      busyUntil_ = std::max(now, busyUntil_) + script_.moveTime;
    }
    if (line == script_.alarmOn) {
      // The alarm follows the line's "ok", so that line still counts as run.
      alarm_ = true;
      Say("ALARM:" + std::to_string(script_.alarmCode) + "\r\n");
    }
  }
}

void GrblStandIn::Serve() {
  auto nextTake = std::chrono::steady_clock::now();
  char buffer[512];
  while (!quit_) {
    if (master_ < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    const bool paused = PausedByScript();
    bool lineWaiting = false;
    {
      std::lock_guard lock(mutex_);
      lineWaiting = !paused && held_.find('\n') != std::string::npos && pendingAnswer_.empty();
    }
    pollfd watch{master_, POLLIN, 0};
    // When a line is ready to take, the poll does not block, so the pacing check below runs
    // without delay.
    if (::poll(&watch, 1, lineWaiting ? 0 : 1) > 0 && (watch.revents & POLLIN)) {
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      for (ssize_t i = 0; i < got; ++i) {
        const char c = buffer[i];
        if (c == '?' || c == '!' || c == '~' || c == '\x18') {
          OnRealtime(c);
        } else {
          std::lock_guard lock(mutex_);
          // A "$" that arrives right after a complete held line means two lines share the buffer.
          if (c == '$' && !held_.empty() && held_.back() == '\n') dollarShared_ = true;
          held_.push_back(c);
          mostHeld_ = std::max(mostHeld_.load(), held_.size());
        }
      }
    }
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex_);
      if (!pendingAnswer_.empty()) {
        // Skips taking lines until the deferred answer has gone.
        if (now < answerAt_) continue;
        Say(pendingAnswer_);
        pendingAnswer_.clear();
      }
    }
    if (now < nextTake || PausedByScript()) continue;
    nextTake = now + script_.lineTime;
    std::string line;
    {
      std::lock_guard lock(mutex_);
      const std::size_t end = held_.find('\n');
      if (end == std::string::npos) continue;
      line = held_.substr(0, end);
      held_.erase(0, end + 1);
      // A "$" line taken while other bytes remain also counts as sharing the buffer.
      if (line.rfind('$', 0) == 0 && !held_.empty()) dollarShared_ = true;
    }
    // Called outside the lock, because TakeLine locks mutex_ itself.
    TakeLine(line);
  }
}
