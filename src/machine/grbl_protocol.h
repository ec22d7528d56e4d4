// GRBL's serial protocol without any I/O: what the machine says, what its
// codes mean, and the character count that keeps its receive buffer full
// without overflowing it. GRBL 1.1 and grblHAL speak the same protocol.
//
// Lines from the machine are "ok" and "error:N" (answers, one per line sent),
// and pushed messages that answer nothing: the welcome line, "<...>" status
// reports, "ALARM:N", "[MSG:...]" and other "[...]" feedback, "$N=value"
// settings and ">line:ok" start-up lines.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::machine {

// The real-time commands: single bytes the machine takes at once, outside
// its receive buffer, so they are never counted.
inline constexpr char kStatusQuery = '?';
inline constexpr char kFeedHold = '!';
inline constexpr char kCycleResume = '~';
inline constexpr char kSoftReset = '\x18';  // Ctrl-X
inline constexpr char kJogCancel = '\x85';  // ends a jog at once, empties the jog's planned moves

// The machine's state as its status reports name it, parsed once.
enum class MachineState {
  kUnknown,  // no report yet, or a name this code does not know
  kIdle,
  kRun,
  kHold,
  kJog,
  kAlarm,
  kDoor,
  kCheck,
  kHome,
  kSleep,
  kTool,  // grblHAL: waiting for a tool change
};

// "Idle" -> kIdle; kUnknown for any other text.
MachineState ParseState(std::string_view name);
// kIdle -> "Idle"; kUnknown -> "Unknown".
std::string_view StateName(MachineState state);

// A "<...>" report: "<Hold:0|MPos:1.000,2.000,0.000|Bf:15,128|FS:500,0>".
struct StatusReport {
  MachineState state = MachineState::kUnknown;
  int substate = -1;                                     // "Hold:0" -> 0; -1 when none is given
  std::optional<std::array<double, 3>> machinePosition;  // MPos
  std::optional<std::array<double, 3>> workPosition;     // WPos
  std::optional<std::array<double, 3>> workOffset;       // WCO: MPos - WPos, in some reports only
  std::optional<double> feed;                            // first FS (or F) value
  // "Bf:15,128": planner blocks and receive-buffer bytes free (when reported).
  std::optional<int> plannerFree;
  std::optional<int> receiveFree;
};

enum class MessageKind {
  kOk,        // "ok"
  kError,     // "error:N": code
  kAlarm,     // "ALARM:N": code
  kWelcome,   // "Grbl 1.1h ['$' for help]" or "GrblHAL 1.1f ...": text
  kStatus,    // "<...>": status
  kFeedback,  // "[MSG:text]": text is what follows "MSG:"
  kOptions,   // "[OPT:VNML+,100,1024,...]": plannerBlocks, receiveBuffer
  kSetting,   // "$130=200.000": setting, text is the value
  kOther,     // anything else ("[VER:...]", ">G54:ok", garbage): text
};

struct Message {
  MessageKind kind = MessageKind::kOther;
  int code = 0;
  std::string text;
  StatusReport status;
  int setting = -1;
  int plannerBlocks = 0;
  int receiveBuffer = 0;
};

// One line from the machine, without its line end. Never fails: what it does
// not know is kOther with the line as text; "error:x" with a code that is not
// a number is kOther too.
Message ParseMessage(std::string_view line);

// GRBL 1.1's meaning of error:N and ALARM:N, as one sentence without a final
// full stop; empty for a code it does not define (grblHAL has more).
std::string_view ErrorText(int code);
std::string_view AlarmText(int code);
// "error:22 (feed rate has not been set)"; "error:99" for a code without text.
std::string DescribeError(int code);
// "ALARM:1 (hard limit triggered: ...)"; "ALARM:99" for a code without text.
std::string DescribeAlarm(int code);

// The lines sent but not yet answered, and their bytes. The machine answers
// the lines in order, so each answer retires the oldest one.
class CharacterCounter {
 public:
  // `capacity`: bytes that may be in flight at once (at least 1).
  explicit CharacterCounter(std::size_t capacity);

  // Whether a line of `bytes` (its LF included) may be sent now. A line
  // larger than the capacity fits only when nothing is in flight.
  bool Fits(std::size_t bytes) const;
  // Records a line of `bytes` sent; `tag` comes back when it is answered.
  void Sent(std::size_t bytes, std::size_t tag);
  // Retires the oldest line in flight and returns its tag; nullopt when
  // nothing is in flight (an answer to nothing: the caller decides).
  std::optional<std::size_t> Answered();

  std::size_t Capacity() const { return capacity_; }
  std::size_t LinesInFlight() const { return lines_.size(); }
  // The tag of the oldest line in flight; nullopt when none is.
  std::optional<std::size_t> Oldest() const;

 private:
  struct Line {
    std::size_t bytes;
    std::size_t tag;
  };
  std::size_t capacity_;
  std::size_t bytes_ = 0;
  std::deque<Line> lines_;
};

// Assembles bytes from the machine into lines (LF ends a line, CR is dropped).
// A line longer than `limit` bytes is cut there (garbage on the link).
class LineAssembler {
 public:
  explicit LineAssembler(std::size_t limit = 1024) : limit_(limit) {}
  // Adds `bytes`; returns the lines completed by them, in order.
  template <typename Each>
  void Add(std::string_view bytes, Each&& each) {
    for (const char c : bytes) {
      if (c == '\n' || partial_.size() >= limit_) {
        each(std::string_view(partial_));
        partial_.clear();
        if (c == '\n') continue;
      }
      if (c != '\r') partial_.push_back(c);
    }
  }
  void Clear() { partial_.clear(); }

 private:
  std::size_t limit_;
  std::string partial_;
};

}  // namespace velmora::machine
