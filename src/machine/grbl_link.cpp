/*
 * Implements the link's half of the GRBL exchange. Writes go to the port with a deadline, and each
 * sent line is counted by the CharacterCounter while its text waits in inFlight_ in the same
 * order. Pump hands read bytes to the LineAssembler, which gives each whole line to OnLine. OnLine
 * parses the line once and updates MachineInfo and the counters that waits compare: an ok or error
 * retires the oldest line in flight, and a welcome forgets all of them. MachineInfo makes a
 * missing MPos or WPos from the other one and the last WCO.
 */
#include "grbl_link.h"

#include <charconv>

namespace velmora::machine {

std::optional<double> MachineInfo::Setting(int number) const {
  const auto found = settings.find(number);
  if (found == settings.end()) return std::nullopt;
  double value = 0;
  const std::string& text = found->second;
  // The whole text must parse: "200.000" gives 200, while "200abc" gives nullopt because ptr stops
  // before the end.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::array<double, 3>> MachineInfo::MachinePosition() const {
  // The reported MPos is returned as it stands when there is one, and also when WPos or the offset
  // is missing (then it may be nullopt). Only otherwise is MPos = WPos + WCO: WPos 10 with WCO -5
  // gives 5.
  if (status.machinePosition || !status.workPosition || !workOffset) return status.machinePosition;
  std::array<double, 3> p = *status.workPosition;
  for (std::size_t i = 0; i < p.size(); ++i) p[i] += (*workOffset)[i];
  return p;
}

std::optional<std::array<double, 3>> MachineInfo::WorkPosition() const {
  // The mirror of MachinePosition: WPos = MPos - WCO, so MPos 5 with WCO -5 gives 10.
  if (status.workPosition || !status.machinePosition || !workOffset) return status.workPosition;
  std::array<double, 3> p = *status.machinePosition;
  for (std::size_t i = 0; i < p.size(); ++i) p[i] -= (*workOffset)[i];
  return p;
}

GrblLink::GrblLink(std::unique_ptr<Port> port, milliseconds writeTimeout)
    : port_(std::move(port)), writeTimeout_(writeTimeout) {}

void GrblLink::Write(std::string_view bytes) { port_->Write(bytes, Clock::now() + writeTimeout_); }

void GrblLink::SendRealtime(char command) {
  const std::string byte(1, command);
  if (log_) {
    // The log gets readable names for the reset and the jog cancel; every other command is logged
    // as its own character.
    log_(LinkDirection::kSent, command == kSoftReset   ? std::string_view("Ctrl-X")
                               : command == kJogCancel ? std::string_view("jog cancel (0x85)")
                                                       : std::string_view(byte));
  }
  Write(byte);
}

void GrblLink::SendLine(std::string_view wire, std::size_t tag) {
  std::string line(wire);
  line.push_back('\n');
  if (log_) log_(LinkDirection::kSent, wire);
  Write(line);
  // The counted size includes the LF. The counter and inFlight_ grow together and in the same
  // order, so the front of inFlight_ is always the text of the line the counter answers next.
  counter_.Sent(line.size(), tag);
  inFlight_.emplace_back(wire);
}

void GrblLink::SetCapacity(std::size_t bytes) {
  // A new counter forgets every line in flight, so their texts go too and the two queues stay
  // aligned.
  counter_ = CharacterCounter(bytes);
  inFlight_.clear();
}

std::optional<Answer> GrblLink::Oldest() const {
  const auto tag = counter_.Oldest();
  if (!tag) return std::nullopt;
  // Code 0 here only fills the field, because this line has no answer yet.
  return Answer{*tag, inFlight_.front(), 0};
}

void GrblLink::Pump(milliseconds wait) {
  char buffer[4096];
  // Only the first read waits up to `wait`. Later reads take what is already there (timeout 0)
  // until one returns nothing, so one Pump drains the port.
  std::size_t got = port_->Read(buffer, sizeof buffer, wait);
  while (got > 0) {
    lastHeard_ = Clock::now();
    assembler_.Add(std::string_view(buffer, got), [this](std::string_view line) { OnLine(line); });
    got = port_->Read(buffer, sizeof buffer, milliseconds(0));
  }
}

void GrblLink::OnLine(std::string_view line) {
  if (log_ && !line.empty()) log_(LinkDirection::kReceived, line);
  const Message message = ParseMessage(line);
  switch (message.kind) {
    case MessageKind::kOk:
    case MessageKind::kError: {
      const auto tag = counter_.Answered();
      if (!tag) break;  // an answer to nothing (a line sent before a reset)
      // front() belongs to the tag the counter just gave, because SendLine pushes both and they
      // are cleared together.
      Answer answer{*tag, std::move(inFlight_.front()), message.kind == MessageKind::kOk ? 0 : message.code};
      inFlight_.pop_front();
      ++answers_;
      lastAnswerCode_ = answer.code;
      if (onAnswer_) onAnswer_(answer);
      break;
    }
    case MessageKind::kAlarm:
      info_.status.state = MachineState::kAlarm;
      ++alarms_;
      lastAlarm_ = message.code;
      break;
    case MessageKind::kWelcome:
      // A reset: the machine forgot every line in its buffer.
      info_.welcome = message.text;
      info_.grblHal = message.text.rfind("GrblHAL ", 0) == 0;
      ++welcomes_;
      // The capacity stays, but the counted bytes go, since a reset empties the machine's buffer.
      counter_ = CharacterCounter(counter_.Capacity());
      inFlight_.clear();
      break;
    case MessageKind::kStatus:
      info_.status = message.status;
      // A report without a WCO leaves the last known offset in place.
      if (message.status.workOffset) info_.workOffset = message.status.workOffset;
      ++statusReports_;
      break;
    case MessageKind::kOptions:
      info_.plannerBlocks = message.plannerBlocks;
      info_.receiveBuffer = message.receiveBuffer;
      break;
    case MessageKind::kSetting: info_.settings[message.setting] = message.text; break;
    case MessageKind::kFeedback:
    case MessageKind::kOther: break;
  }
}

}  // namespace velmora::machine
