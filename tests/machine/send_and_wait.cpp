/*
 * Streams G-code lines one at a time over a GrblLink and then waits for the machine to go Idle.
 * Each line goes out only once no line is left in flight. A nonzero answer code ends the run with
 * MachineError.
 */
#include "send_and_wait.h"

namespace velmora::machine {

void SendAndWait(GrblLink& link, const std::vector<std::string>& lines, std::chrono::milliseconds patience) {
  // A machine that greets on its own within a second is used as it is; only a silent one gets the
  // soft reset, and then a second, longer wait.
  if (!link.Wait([&] { return link.Welcomes() > 0; }, Clock::now() + std::chrono::seconds(1))) {
    link.SendRealtime(kSoftReset);
    link.Await([&] { return link.Welcomes() > 0; }, Clock::now() + patience, "no welcome within the deadline");
  }
  std::size_t tag = 0;
  for (const std::string& line : lines) {
    link.SendLine(line, ++tag);
    link.Await([&] { return link.LinesInFlight() == 0; }, Clock::now() + patience,
               "no answer to " + line + " within the deadline");
    if (const int code = link.LastAnswerCode(); code != 0) {
      throw MachineError(line + ": error:" + std::to_string(code));
    }
  }
  // A status report may lag behind motion, so each round asks for a fresh one, counted against
  // `reports`, before checking for Idle.
  for (;;) {
    const std::size_t reports = link.StatusReports();
    link.SendRealtime(kStatusQuery);
    link.Await([&] { return link.StatusReports() > reports; }, Clock::now() + patience,
               "no status report within the deadline");
    if (link.Info().status.state == MachineState::kIdle) return;
    link.Pump(std::chrono::milliseconds(20));
  }
}

}  // namespace velmora::machine
