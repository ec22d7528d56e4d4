// A stand-in for a GRBL 1.1 machine on a pseudo-terminal, in the test's own
// process, with the faults the simulator cannot show: error:N or ALARM:N on a
// given line, a link that hangs up, a machine that falls silent, a garbled
// answer. It takes lines out of its 128-byte receive buffer one at a time,
// at a set pace, and records the most bytes it ever held.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct StandInScript {
  std::string errorOn{};  // answer error:errorCode to this line
  int errorCode = 0;
  std::string alarmOn{};  // answer "ok" to this line, then push ALARM:alarmCode
  int alarmCode = 0;
  std::string hangUpOn{};                   // close the link when this line is taken
  std::string silentFrom{};                 // from this line on, say nothing at all
  std::string garbleOn{};                   // a garbled answer instead of this line's "ok"
  std::chrono::microseconds lineTime{300};  // to take one line from the buffer
  // Takes no line after this many program lines until Release() (0: never stops).
  std::size_t pauseAfterLines = 0;
  // Motion: each line with X or Y runs this long after its "ok" (queued in a
  // planner of any size; the machine reports Run meanwhile). "M5" and "G4"
  // wait for the motion to end before their answer, as GRBL's do; a "G4 Pn"
  // then dwells n seconds reporting Idle. A "$" line taken while the machine
  // runs gets error:8.
  std::chrono::milliseconds moveTime{0};
  // How long after the motion ends (and a dwell) the answer to a waiting line comes.
  std::chrono::milliseconds syncedAnswerDelay{0};
  std::map<int, std::string> settings{{30, "1000"}, {32, "1"}, {110, "6000.000"}, {130, "200.000"}, {131, "200.000"}};
};

class GrblStandIn {
 public:
  static constexpr std::size_t kReceiveBuffer = 128;

  explicit GrblStandIn(StandInScript script = {});
  ~GrblStandIn();
  GrblStandIn(const GrblStandIn&) = delete;
  GrblStandIn& operator=(const GrblStandIn&) = delete;

  // The pseudo-terminal to open as the machine's port.
  const std::string& Port() const { return port_; }

  // What the machine took, in order: each line as received, and "<hold>",
  // "<resume>", "<reset>" for those real-time commands (not "?").
  std::vector<std::string> Events() const;
  // The program lines it answered "ok" (not "$" commands).
  std::size_t LinesRun() const;
  // Whether it stopped taking lines at pauseAfterLines; Release() goes on.
  bool PausedByScript() const;
  void Release() { released_ = true; }
  std::size_t MostBytesHeld() const { return mostHeld_.load(); }
  // Whether the stop sequence came after the last program line: a feed
  // hold, a reset, then "M5".
  bool StopSequenceSeen() const;
  // Whether a "$" line ever shared the buffer with another line.
  bool DollarLineShared() const { return dollarShared_.load(); }

 private:
  void Serve();
  void OnRealtime(char c);
  void TakeLine(const std::string& line);
  void Say(const std::string& text);
  std::string Status() const;

  StandInScript script_;
  int master_ = -1;
  int slave_ = -1;  // held open so that the link stays up between clients
  std::string port_;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> released_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::size_t linesRun_ = 0;
  std::string held_;  // the receive buffer
  std::atomic<std::size_t> mostHeld_{0};
  std::atomic<bool> dollarShared_{false};
  bool hold_ = false, alarm_ = false, check_ = false, silent_ = false, hungUp_ = false;
  std::chrono::steady_clock::time_point busyUntil_{};  // the motion queued ends
  std::chrono::steady_clock::time_point answerAt_{};   // when pendingAnswer_ goes
  std::chrono::steady_clock::time_point dwellFrom_{};  // the dwell of the waiting line starts
  std::string pendingAnswer_;                          // a waiting line's answer
};
