// Character counting against send-and-wait, on grblHAL's simulator at real
// time: the same raster program (about 20 s of motion at the programmed feed)
// streamed both ways, each on a fresh simulator. The motion time comes from
// the simulator's step log (first block to the end of the last); the stream
// time is the wall time from the first line sent to the machine idle.
//   sender_bench [ROWS]      (default 20 rows of 80 pixels, 0.25 mm, F1200)
// Prints both, and exits 1 when character counting takes more than 1.2 x the
// motion time or is not faster than send-and-wait.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "grbl_machine.h"
#include "send_and_wait.h"
#include "simulated_grbl.h"

using namespace velmora::machine;

namespace {

std::string Fixed(double value, int digits) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
  return ec == std::errc() ? std::string(text, end) : "?";
}

// Serpentine rows of `pixels` pixels of 0.25 mm, one move with its power per
// pixel, as a raster program in GRBL's laser mode.
std::vector<std::string> Raster(int rows, int pixels) {
  std::vector<std::string> lines{"G21", "G90", "F1200", "M4S0"};
  for (int row = 0; row < rows; ++row) {
    lines.push_back("G0X" + Fixed(row % 2 == 0 ? 0 : pixels * 0.25, 2) + "Y" + Fixed(row * 0.25, 2));
    for (int i = 1; i <= pixels; ++i) {
      const int x = row % 2 == 0 ? i : pixels - i;
      lines.push_back("G1X" + Fixed(x * 0.25, 2) + "S" + std::to_string((row * 131 + i * 17) % 1000));
    }
  }
  lines.push_back("M5");
  lines.push_back("G0X0Y0");
  return lines;
}

struct Run {
  double streamSeconds = 0;
  double motionSeconds = 0;
  bool done = false;
};

// Patient deadlines: on a busy host the simulator takes its input slowly.
constexpr std::chrono::seconds kPatience{30};

// Streams `lines` to a fresh simulator at real time: by character counting
// (the sender's job) or by send-and-wait (the yardstick, on the link alone).
Run Stream(const std::vector<std::string>& lines, bool characterCounting) {
  SimulatedGrbl simulator("1", SimulatedGrbl::Timing::kThreadsInRealTime);
  Run run;
  std::string failure;
  Clock::time_point start;
  if (characterCounting) {
    const Timeouts patient{std::chrono::milliseconds(2500), kPatience, kPatience, kPatience, kPatience, kPatience};
    GrblMachine machine(OpenSerialPort(simulator.Port(), 115200), patient);
    machine.Connect();
    const LinesSource source(lines, "raster");
    start = Clock::now();
    const JobResult result = machine.Send(PlanJob(source), {});
    run.done = result.outcome == JobOutcome::kDone;
    failure = result.message;
  } else {
    GrblLink link(OpenSerialPort(simulator.Port(), 115200), kPatience);
    try {
      // The welcome comes first, before the clock starts.
      SendAndWait(link, {}, kPatience);
      start = Clock::now();
      SendAndWait(link, lines, kPatience);
      run.done = true;
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  run.streamSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!run.done) std::fprintf(stderr, "sender_bench: %s\n", failure.c_str());
  run.motionSeconds = SimulatedGrbl::MotionSeconds(simulator.Finish());
  return run;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::string why;
  if (!SimulatedGrbl::Available(&why)) {
    std::fprintf(stderr, "sender_bench: %s\n", why.c_str());
    return 1;
  }
  int rows = 20;
  if (argc > 1) std::from_chars(argv[1], argv[1] + std::char_traits<char>::length(argv[1]), rows);
  const std::vector<std::string> lines = Raster(rows, 80);
  const Run counting = Stream(lines, true);
  const Run waiting = Stream(lines, false);
  std::printf("%zu lines\n", lines.size());
  for (const auto& [name, run] : {std::pair{"character counting", counting}, std::pair{"send and wait", waiting}}) {
    std::printf("%-18s  stream %s s, motion %s s, ratio %s\n", name, Fixed(run.streamSeconds, 2).c_str(),
                Fixed(run.motionSeconds, 2).c_str(), Fixed(run.streamSeconds / run.motionSeconds, 3).c_str());
  }
  const bool kept = counting.done && waiting.done && counting.streamSeconds <= 1.2 * counting.motionSeconds &&
                    counting.streamSeconds < waiting.streamSeconds;
  std::printf("%s\n", kept ? "bound kept"
                           : "bound missed: character counting must end within 1.2 x the motion time "
                             "and before send-and-wait");
  return kept ? 0 : 1;
}
