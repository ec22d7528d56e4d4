// The link to a GRBL machine: the port, the lines the machine says (parsed
// once into MachineInfo), the lines in flight with GRBL's character count, and
// one Await(condition, deadline, what) that every wait of the machine layer
// goes through.
//
//   GrblLink link(OpenSerialPort("/dev/ttyUSB0", 115200), 5s);
//   link.SendLine("$I", 0);
//   link.Await([&] { return link.LinesInFlight() == 0; }, Clock::now() + 5s, "no answer to $I within 5 s");
//
// Threading: a link (and the GrblMachine that owns it) is used by one thread
// at a time; nothing in it is shared. Requests from other threads go through
// JobControl (grbl_machine.h).
#pragma once

#include <algorithm>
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
#include <utility>

#include "grbl_protocol.h"
#include "serial_port.h"

namespace velmora::machine {

using std::chrono::milliseconds;

// A machine that cannot be used, with the reason: "no GRBL machine answered
// on /dev/ttyUSB0 (no welcome line within 5 s)".
class MachineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the machine has told about itself.
struct MachineInfo {
  std::string welcome;  // "GrblHAL 1.1f ['$' or '$HELP' for help]"
  bool grblHal = false;
  int receiveBuffer = 128;                          // bytes, from $I's [OPT:...]; GRBL 1.1's when not reported
  int plannerBlocks = 0;                            // from [OPT:...]; 0 when not reported
  std::map<int, std::string> settings;              // $$: 130 -> "200.000"
  StatusReport status;                              // the last report
  std::optional<std::array<double, 3>> workOffset;  // the last WCO reported
  // The machine position (MPos) and the work position (WPos) of the last
  // report, each given or made from the other and the last WCO.
  std::optional<std::array<double, 3>> MachinePosition() const;
  std::optional<std::array<double, 3>> WorkPosition() const;
  std::optional<double> Setting(int number) const;
};

// A line on the link, for a log of what was exchanged (a console).
enum class LinkDirection { kSent, kReceived };
// Gets each line sent (without its LF) or received (without its line end);
// a real-time command comes as its character ("?", "!", "~") or "Ctrl-X".
// Called on the thread that uses the machine.
using LinkLog = std::function<void(LinkDirection, std::string_view)>;

// An answer to a line sent with SendLine: its tag, its text, 0 for "ok" or N
// for "error:N".
struct Answer {
  std::size_t tag = 0;
  std::string line;
  int code = 0;
};

class GrblLink {
 public:
  // `writeTimeout`: how long a write may wait for the port to take bytes.
  GrblLink(std::unique_ptr<Port> port, milliseconds writeTimeout);

  void SetLog(LinkLog log) { log_ = std::move(log); }
  const MachineInfo& Info() const { return info_; }
  MachineInfo& Info() { return info_; }
  std::string PortName() const { return port_->Name(); }

  // A real-time command (kStatusQuery, kFeedHold, kCycleResume, kSoftReset):
  // taken by the machine at once, never counted. Throws LinkError.
  void SendRealtime(char command);
  // Sends `wire` and an LF, counted against the receive buffer; `tag` comes
  // back with its answer (0: a command of ours). Throws LinkError.
  void SendLine(std::string_view wire, std::size_t tag);
  // Drops what was written and has not left for the device yet.
  void DropOutput() { port_->DropOutput(); }

  // Reads what the machine says within `wait` and takes in every whole line.
  // Throws LinkError when the link is gone.
  void Pump(milliseconds wait);

  // Calls the service (Pump by default) until `done()` holds; throws
  // MachineError(what) once `deadline` has passed without it. Exceptions
  // from the service and from `done` pass through.
  template <class Done>
  void Await(Done&& done, Clock::time_point deadline, const std::string& what) {
    if (!Wait(std::forward<Done>(done), deadline)) throw MachineError(what);
  }
  // The same, returning false at the deadline.
  template <class Done>
  bool Wait(Done&& done, Clock::time_point deadline) {
    while (!done()) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return false;
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - now);
      Service(std::clamp(left, milliseconds(1), milliseconds(50)));
    }
    return true;
  }
  // What Await calls between its checks: a job's loop while one runs
  // (status queries, requests, faults); empty for Pump.
  void SetService(std::function<void(milliseconds)> service) { service_ = std::move(service); }
  void Service(milliseconds wait) { service_ ? service_(wait) : Pump(wait); }

  // Gets each answer to a line sent (empty: none).
  void OnAnswer(std::function<void(const Answer&)> each) { onAnswer_ = std::move(each); }

  // Lines sent and not answered yet.
  void SetCapacity(std::size_t bytes);
  std::size_t Capacity() const { return counter_.Capacity(); }
  bool Fits(std::size_t bytes) const { return counter_.Fits(bytes); }
  std::size_t LinesInFlight() const { return counter_.LinesInFlight(); }
  // The oldest line in flight and its tag; nullopt when none is.
  std::optional<Answer> Oldest() const;

  // Counters of what was heard, for waits: a later value means a new one.
  std::size_t Welcomes() const { return welcomes_; }
  std::size_t Alarms() const { return alarms_; }
  std::size_t StatusReports() const { return statusReports_; }
  std::size_t Answers() const { return answers_; }
  int LastAlarm() const { return lastAlarm_; }
  // The code of the last answer: 0 for "ok", N for "error:N".
  int LastAnswerCode() const { return lastAnswerCode_; }
  Clock::time_point LastHeard() const { return lastHeard_; }

 private:
  void Write(std::string_view bytes);
  void OnLine(std::string_view line);

  std::unique_ptr<Port> port_;
  milliseconds writeTimeout_;
  LinkLog log_;
  MachineInfo info_;
  LineAssembler assembler_;
  CharacterCounter counter_{127};
  std::deque<std::string> inFlight_;  // texts of the lines in flight, oldest first
  std::function<void(milliseconds)> service_;
  std::function<void(const Answer&)> onAnswer_;
  std::size_t welcomes_ = 0, alarms_ = 0, statusReports_ = 0, answers_ = 0;
  int lastAlarm_ = 0;
  int lastAnswerCode_ = 0;
  Clock::time_point lastHeard_ = Clock::now();
};

}  // namespace velmora::machine
