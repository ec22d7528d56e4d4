// grblHAL's simulator (tests/third_party/grbl) on simulated time: a program
// fed to it from a file, its answers and its step log.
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

// Runs grblHAL_sim in a scratch folder on `program` (LF lines), read from a
// file as fast as grblHAL's receive buffer takes it, then ends it once idle
// (^F) and collects its answers and step log. The simulator runs in lockstep
// (-l) and as fast as it can (-t 0): its clock is simulated, so its motion,
// answers and step log are the same however busy the host is. `deadline`
// (seconds of real time) only bounds a run that hangs: the simulator is then
// killed and `failure` says so.
SimRun RunGrblHalSim(const std::string& program, double deadline);

}  // namespace velmora::grbl_test
