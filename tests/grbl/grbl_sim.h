// grblHAL's simulator (tests/third_party/grbl) run on a pseudo-terminal: a
// program streamed into it as a sender does, with deadlines, and its step log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::grbl_test {

// One line of the step log, written whenever the step rate or the laser power
// changes and when the steppers stop: simulated time, position in steps,
// laser power in S from there on.
struct SimSample {
  double time;
  std::int64_t x;
  std::int64_t y;
  std::int64_t power;
};

struct SimRun {
  std::vector<std::string> answers;  // every line the firmware sent after its banner
  std::vector<SimSample> samples;
  std::string failure;  // why the run did not finish ("" when it did)
};

// The simulator's steps per millimetre (its build, tests/third_party/grbl).
inline constexpr double kSimStepsPerMM = 80.0;

// Starts grblHAL_sim in a scratch folder, waits for its banner, streams
// `program` (LF lines) by character counting into GRBL's 128-byte receive
// buffer, then asks it to end once idle (^F) and collects its step
// log. Each wait has a deadline;
// the whole run must end within `deadline` seconds, or the simulator is
// killed and `failure` says where it stood.
SimRun RunGrblHalSim(const std::string& program, double deadline);

}  // namespace velmora::grbl_test
