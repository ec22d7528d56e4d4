// grblHAL's simulator as a machine on a pseudo-terminal (socat), in a fresh
// temporary folder (its settings file) per instance:
//   socat PTY,raw,link=DIR/tty,echo=0 "EXEC:'grblHAL_sim -n -l -t SPEED -s steps.out -b blocks.out -r
//   0.01',pty,raw,echo=0"
// (without -b its block log goes to the link, between GRBL's answers).
// -l runs it in lockstep: grblHAL's code runs between the simulated clock's
// steps and takes none of its time, so the firmware keeps up with its own
// motion however little of the processor the host gives it; its step log's
// times are simulated seconds. SPEED caps its time factor: at most that many
// simulated seconds per real second (-t 1 real time, -t 0 as fast as the
// host can); a busy host only slows it. Tests run it at most ten times faster
// than real time with patient deadlines: nothing they check depends on how
// fast the host is. The streaming bench alone keeps real time, with grblHAL's
// code in a thread of its own as upstream runs it (without -l): its answers
// then take real time, as a controller's do.
// The simulator ignores SIGTERM: it is asked to end with Ctrl-F (it finishes
// its motion first), and killed with SIGKILL after a deadline.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>

#ifndef VELMORA_GRBLHAL_SIM
#define VELMORA_GRBLHAL_SIM ""
#endif

// A position in steps (80 per mm in the simulator) and the laser's PWM value.
struct SimulatedPosition {
  std::array<long, 3> steps{};
  long pwm = 0;
};

class SimulatedGrbl {
 public:
  // Whether the simulator binary and socat are there; when not, `why` says so.
  static bool Available(std::string* why);

  static constexpr const char* kFast = "10";
  enum class Timing { kLockstep, kThreadsInRealTime };
  explicit SimulatedGrbl(const std::string& speed = kFast, Timing timing = Timing::kLockstep);
  ~SimulatedGrbl();
  SimulatedGrbl(const SimulatedGrbl&) = delete;
  SimulatedGrbl& operator=(const SimulatedGrbl&) = delete;

  const std::string& Port() const { return port_; }

  // Ends the simulator once its motion is done and returns its step log
  // ("time x, y, z, pwm" lines and "# block number N" lines).
  std::string Finish();

  // The step log's last position; nullopt when it has none.
  static std::optional<SimulatedPosition> LastPosition(const std::string& stepLog);
  // Seconds from the first block's start to the end of the last one.
  static double MotionSeconds(const std::string& stepLog);

 private:
  void Kill();

  std::string dir_;
  std::string port_;
  pid_t socat_ = -1;
  int holder_ = -1;  // keeps socat's pseudo-terminal up between clients
  bool finished_ = false;
};
