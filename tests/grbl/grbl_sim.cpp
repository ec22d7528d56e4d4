#include "grbl_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::grbl_test {

namespace {

using Clock = std::chrono::steady_clock;

// The simulators' working folder, one for the test program, removed at its
// end: the settings that the first run stores in EEPROM.DAT spare the later
// ones the seconds of a first start.
class WorkFolder {
 public:
  WorkFolder() {
    char folder[] = "/tmp/velmora-grblhal-XXXXXX";
    if (mkdtemp(folder)) path_ = folder;
  }
  ~WorkFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

const std::string& SharedFolder() {
  static const WorkFolder folder;
  return folder.Path();
}

// The simulator as a child process on a pseudo-terminal in SharedFolder(),
// killed when this ends.
class Simulator {
 public:
  Simulator() : folder_(SharedFolder()) {
    if (folder_.empty()) return;
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const std::string slavePath = ptsname(master_);
    const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      dup2(slave, STDIN_FILENO);
      dup2(slave, STDOUT_FILENO);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      if (chdir(folder_.c_str()) != 0) _exit(127);
      // -r: a sample every millisecond; it also makes the simulator run every
      // clock tick, which paces the input to the firmware's main loop.
      execl(VELMORA_GRBLHAL_SIM, "grblHAL_sim", "-n", "-t", "1", "-s", "steps.out", "-b", "blocks.out", "-r",
            "0.001", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(slave);
  }
  ~Simulator() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  bool Started() const { return pid_ > 0; }
  const std::string& Folder() const { return folder_; }

  // The next line from the firmware (CR LF stripped), or false at `until`.
  bool ReadLine(std::string& line, Clock::time_point until) {
    while (true) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  bool Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // True once the simulator has ended by itself before `until`.
  bool WaitEnd(Clock::time_point until) {
    while (Clock::now() < until) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return ended_ = true;
      std::string ignored;
      ReadLine(ignored, Clock::now() + std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::string folder_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string pending_;
};

std::vector<std::string> ProgramLines(const std::string& program) {
  std::vector<std::string> lines;
  std::istringstream in(program);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

SimRun RunGrblHalSim(const std::string& program, double deadline) {
  SimRun run;
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(deadline));
  Simulator sim;
  if (!sim.Started()) {
    run.failure = "grblHAL_sim could not be started";
    return run;
  }
  // Nothing may be sent before the banner.
  for (std::string line;;) {
    if (!sim.ReadLine(line, std::min(until, Clock::now() + std::chrono::seconds(30)))) {
      run.failure = "no banner from grblHAL_sim";
      return run;
    }
    if (line.find("GrblHAL") != std::string::npos) break;
  }

  // Character counting, as senders do for GRBL's 128-byte receive buffer.
  constexpr std::size_t kReceiveBuffer = 127;
  const std::vector<std::string> lines = ProgramLines(program);
  std::deque<std::size_t> inFlight;
  std::size_t inBuffer = 0, next = 0, answered = 0;
  while (answered < lines.size()) {
    while (next < lines.size() && inBuffer + lines[next].size() + 1 <= kReceiveBuffer) {
      if (!sim.Write(lines[next] + "\n")) {
        run.failure = "the link to grblHAL_sim broke at line " + std::to_string(next + 1);
        return run;
      }
      inFlight.push_back(lines[next].size() + 1);
      inBuffer += lines[next].size() + 1;
      ++next;
    }
    std::string answer;
    if (!sim.ReadLine(answer, until)) {
      run.failure = "deadline passed with " + std::to_string(answered) + " of " + std::to_string(lines.size()) +
                    " lines answered";
      return run;
    }
    run.answers.push_back(answer);
    if (answer.starts_with("ok") || answer.starts_with("error:")) {
      inBuffer -= inFlight.front();
      inFlight.pop_front();
      ++answered;
    }
  }
  if (!sim.Write("\x06") || !sim.WaitEnd(until)) {
    run.failure = "grblHAL_sim did not end after the program";
    return run;
  }

  // "     1.46000 121, 20, 0, 952": time, x, y, z, power.
  std::ifstream log(sim.Folder() + "/steps.out");
  for (std::string line; std::getline(log, line);) {
    if (line.starts_with("#")) continue;
    const char* p = line.data();
    const char* end = line.data() + line.size();
    const auto number = [&](auto& value) {
      while (p < end && (*p == ' ' || *p == ',')) ++p;
      const auto result = std::from_chars(p, end, value);
      p = result.ptr;
      return result.ec == std::errc();
    };
    SimSample s{};
    std::int64_t z = 0;
    const bool read = number(s.time) && number(s.x) && number(s.y) && number(z) && number(s.power);
    if (read) run.samples.push_back(s);
  }
  return run;
}

}  // namespace velmora::grbl_test
