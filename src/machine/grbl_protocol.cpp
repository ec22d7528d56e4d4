/*
 * Turns the lines a GRBL machine sends into Message values (ok, error:N, ALARM:N, welcome, status
 * reports, [MSG:] feedback, [OPT:] build options, $N= settings), gives error and alarm codes their
 * text, and counts the bytes in flight for character-counting streaming. ParseMessage picks the
 * kind by the line's prefix and hands the body of a status report to ParseStatus, which splits it
 * into '|' fields and each field into name and value. A line that fits no pattern keeps its text
 * and the kind Message starts with. CharacterCounter holds the sent lines in order: Sent after
 * each line goes out, Answered once for each answer, since the answers come back in the order the
 * lines went.
 */
#include "grbl_protocol.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <utility>

namespace velmora::machine {

namespace {

// GRBL 1.1's error codes, in our words.
constexpr std::string_view kErrorTexts[] = {
    "",                                                                    // 0
    "a G-code word is missing its letter",                                 // 1
    "a number is missing or badly formed",                                 // 2
    "the '$' command is not recognised",                                   // 3
    "a value that must be positive is negative",                           // 4
    "homing is not enabled in the settings",                               // 5
    "the step pulse must be longer than 3 microseconds",                   // 6
    "the settings memory could not be read and was reset to defaults",     // 7
    "this '$' command works only while the machine is idle",               // 8
    "G-code is locked out during an alarm or a jog",                       // 9
    "soft limits need homing to be enabled",                               // 10
    "the line is longer than the machine accepts and was not run",         // 11
    "the setting would make the step rate exceed the maximum",             // 12
    "the safety door is open",                                             // 13
    "the build info or start-up line is too long to store",                // 14
    "the jog target is beyond the machine's travel",                       // 15
    "the jog command has no '=' or contains G-code not allowed in a jog",  // 16
    "laser mode needs a PWM output",                                       // 17
    "",                                                                    // 18
    "",                                                                    // 19
    "the line has an unsupported or invalid G-code command",               // 20
    "the line has two G-code commands of the same modal group",            // 21
    "the feed rate has not been set",                                      // 22
    "a G-code command needs an integer value",                             // 23
    "two G-code commands on the line both need the axis words",            // 24
    "a G-code word is repeated on the line",                               // 25
    "a G-code command needs axis words and the line has none",             // 26
    "the line number is out of range",                                     // 27
    "a G-code command is missing its P or L value",                        // 28
    "the work coordinate systems G59.1 to G59.3 are not supported",        // 29
    "G53 needs G0 or G1 motion mode",                                      // 30
    "the line has axis words that no command uses",                        // 31
    "the arc has no axis words in its plane",                              // 32
    "the motion target is invalid",                                        // 33
    "the arc radius gives no arc",                                         // 34
    "the arc is missing its offset in the selected plane",                 // 35
    "the line has value words that no command uses",                       // 36
    "the tool length offset is not on the configured axis",                // 37
    "the tool number is larger than the machine supports",                 // 38
};

// GRBL 1.1's alarm codes, in our words.
constexpr std::string_view kAlarmTexts[] = {
    "",                                                                             // 0
    "hard limit triggered; the position is probably lost, home the machine again",  // 1
    "a motion target is beyond the machine's travel; the position is kept",         // 2
    "reset during motion; the position is probably lost, home the machine again",   // 3
    "probe fail: the probe was not in its expected state before the probe cycle",   // 4
    "probe fail: the probe did not touch the work within the programmed travel",    // 5
    "homing fail: the homing cycle was reset",                                      // 6
    "homing fail: the safety door was opened during homing",                        // 7
    "homing fail: pulling off did not clear the limit switch",                      // 8
    "homing fail: no limit switch was found within the search distance",            // 9
    "homing fail: the second switch of a dual axis did not trigger",                // 10
};

// Bounds check: a negative code or one past the table gives an empty view, so DescribeError(39) is
// just "error:39". Codes 18 and 19 give the same, because their entries are empty.
template <std::size_t N>
std::string_view TextOf(const std::string_view (&texts)[N], int code) {
  if (code < 0 || static_cast<std::size_t>(code) >= N) return {};
  return texts[code];
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A whole non-negative decimal integer ("22"); nullopt for anything else.
std::optional<int> WholeNumber(std::string_view text) {
  // from_chars takes no leading '+' or space, and ptr != end refuses trailing text, so "22" gives
  // 22 while "22x", "+22", "-3" and "" all give nullopt. A number too large for int sets ec and
  // gives nullopt as well.
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < 0) return std::nullopt;
  return value;
}

std::optional<double> Real(std::string_view text) {
  // Same rules as WholeNumber but with a sign allowed, so "-1.5" gives -1.5 and "1.5mm" gives
  // nullopt.
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// "1.000,2.000,0.000" (further axes ignored); nullopt unless three numbers.
std::optional<std::array<double, 3>> Position(std::string_view text) {
  // Reads exactly three values. "1,2,3,4" gives {1,2,3} and the fourth is never looked at. "1,2"
  // reaches the end with i == 1 and gives nullopt, and so does any value that does not parse.
  std::array<double, 3> axes{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t comma = text.find(',');
    const auto value = Real(text.substr(0, comma));
    if (!value) return std::nullopt;
    axes[i] = *value;
    if (comma == std::string_view::npos) {
      if (i != 2) return std::nullopt;
      break;
    }
    text.remove_prefix(comma + 1);
  }
  return axes;
}

StatusReport ParseStatus(std::string_view body) {
  StatusReport report;
  bool first = true;
  // The first field always runs, even for an empty body, so "<>" gives the state kUnknown. A field
  // with an unknown name is skipped, and a name seen twice keeps its last value.
  while (!body.empty() || first) {
    const std::size_t bar = body.find('|');
    const std::string_view field = body.substr(0, bar);
    body = bar == std::string_view::npos ? std::string_view() : body.substr(bar + 1);
    const std::size_t colon = field.find(':');
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? std::string_view() : field.substr(colon + 1);
    if (first) {
      // "Hold:1" gives kHold with substate 1. A state with no ":N" leaves substate as the report
      // starts it.
      report.state = ParseState(name);
      if (const auto sub = WholeNumber(value)) report.substate = *sub;
      first = false;
    } else if (name == "MPos") {
      report.machinePosition = Position(value);
    } else if (name == "WPos") {
      report.workPosition = Position(value);
    } else if (name == "WCO") {
      report.workOffset = Position(value);
    } else if (name == "FS" || name == "F") {
      // Only the feed is kept: "FS:500,1000" gives 500 and drops the spindle speed.
      report.feed = Real(value.substr(0, value.find(',')));
    } else if (name == "Bf") {
      // "Bf:15,128" gives 15 planner blocks and 128 receive bytes free. Without a comma, both stay
      // unset.
      const std::size_t comma = value.find(',');
      if (comma != std::string_view::npos) {
        report.plannerFree = WholeNumber(value.substr(0, comma));
        report.receiveFree = WholeNumber(value.substr(comma + 1));
      }
    }
  }
  return report;
}

// Shared by ParseState and StateName. The match is exact and case-sensitive, and it sees only the
// name before ':', as ParseStatus splits it off.
constexpr std::pair<MachineState, std::string_view> kStateNames[] = {
    {MachineState::kIdle, "Idle"},   {MachineState::kRun, "Run"},     {MachineState::kHold, "Hold"},
    {MachineState::kJog, "Jog"},     {MachineState::kAlarm, "Alarm"}, {MachineState::kDoor, "Door"},
    {MachineState::kCheck, "Check"}, {MachineState::kHome, "Home"},   {MachineState::kSleep, "Sleep"},
    {MachineState::kTool, "Tool"},
};

}  // namespace

MachineState ParseState(std::string_view name) {
  for (const auto& [state, text] : kStateNames) {
    if (text == name) return state;
  }
  return MachineState::kUnknown;
}

std::string_view StateName(MachineState state) {
  for (const auto& [known, text] : kStateNames) {
    if (known == state) return text;
  }
  // kUnknown is not in the table, so it ends up here.
  return "Unknown";
}

Message ParseMessage(std::string_view line) {
  Message message;
  message.text = std::string(line);
  // The tests run in order and each line takes the first one that matches. "ok" must be the whole
  // line.
  if (line == "ok") {
    message.kind = MessageKind::kOk;
  } else if (StartsWith(line, "error:")) {
    // A code that is not a whole number ("error:x") leaves the kind unset and keeps the line as
    // text.
    if (const auto code = WholeNumber(line.substr(6))) {
      message.kind = MessageKind::kError;
      message.code = *code;
    }
  } else if (StartsWith(line, "ALARM:")) {
    if (const auto code = WholeNumber(line.substr(6))) {
      message.kind = MessageKind::kAlarm;
      message.code = *code;
    }
  } else if (StartsWith(line, "Grbl ") || StartsWith(line, "GrblHAL ")) {
    message.kind = MessageKind::kWelcome;
  } else if (line.size() >= 2 && line.front() == '<' && line.back() == '>') {
    message.kind = MessageKind::kStatus;
    message.status = ParseStatus(line.substr(1, line.size() - 2));
  } else if (StartsWith(line, "[MSG:") && line.back() == ']') {
    message.kind = MessageKind::kFeedback;
    // Only the message between "[MSG:" and "]" is kept as text.
    message.text = std::string(line.substr(5, line.size() - 6));
  } else if (StartsWith(line, "[OPT:") && line.back() == ']') {
    // "[OPT:codes,blocks,bytes(,more)]": the two numbers after the codes.
    std::string_view rest = line.substr(5, line.size() - 6);
    // "[OPT:VL,15,128]": the codes before the first comma are skipped, which gives planner blocks
    // 15 and receive buffer 128. With fewer than two numbers, the kind stays unset.
    std::array<std::optional<int>, 2> numbers;
    for (auto& number : numbers) {
      const std::size_t comma = rest.find(',');
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
      number = WholeNumber(rest.substr(0, rest.find(',')));
    }
    if (numbers[0] && numbers[1]) {
      message.kind = MessageKind::kOptions;
      message.plannerBlocks = *numbers[0];
      message.receiveBuffer = *numbers[1];
    }
  } else if (StartsWith(line, "$")) {
    const std::size_t equals = line.find('=');
    // "$110=500" gives setting 110 with text "500". A line with no '=' parses an empty number,
    // which fails, so it is not a setting. The same goes for "$N0=..." because "N0" is not a whole
    // number.
    if (const auto number = WholeNumber(line.substr(1, equals == std::string_view::npos ? 0 : equals - 1))) {
      message.kind = MessageKind::kSetting;
      message.setting = *number;
      message.text = std::string(line.substr(equals + 1));
    }
  }
  return message;
}

std::string_view ErrorText(int code) { return TextOf(kErrorTexts, code); }
std::string_view AlarmText(int code) { return TextOf(kAlarmTexts, code); }

std::string DescribeError(int code) {
  std::string text = "error:" + std::to_string(code);
  // DescribeError(22) gives "error:22 (the feed rate has not been set)".
  if (const std::string_view meaning = ErrorText(code); !meaning.empty()) text += " (" + std::string(meaning) + ")";
  return text;
}

std::string DescribeAlarm(int code) {
  std::string text = "ALARM:" + std::to_string(code);
  if (const std::string_view meaning = AlarmText(code); !meaning.empty()) text += " (" + std::string(meaning) + ")";
  return text;
}

// The capacity is at least 1, so Fits can pass once a line is answered.
CharacterCounter::CharacterCounter(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

// With nothing in flight, any line fits, even one longer than the buffer, so streaming never
// stalls. Otherwise the total must stay within capacity. With 128 bytes and 100 in flight, a
// 28-byte line fits, but a 29-byte line (129) waits.
bool CharacterCounter::Fits(std::size_t bytes) const { return lines_.empty() || bytes_ + bytes <= capacity_; }

void CharacterCounter::Sent(std::size_t bytes, std::size_t tag) {
  lines_.push_back({bytes, tag});
  bytes_ += bytes;
}

// Frees the oldest line's bytes and returns its tag. An answer with nothing in flight gives
// nullopt and changes nothing.
std::optional<std::size_t> CharacterCounter::Answered() {
  if (lines_.empty()) return std::nullopt;
  const Line line = lines_.front();
  lines_.pop_front();
  bytes_ -= line.bytes;
  return line.tag;
}

// The tag of the line whose answer comes next, left in place.
std::optional<std::size_t> CharacterCounter::Oldest() const {
  if (lines_.empty()) return std::nullopt;
  return lines_.front().tag;
}

}  // namespace velmora::machine
