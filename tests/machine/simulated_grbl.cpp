/*
 * Runs grblHAL's simulator behind socat on a pseudo-terminal in a fresh temporary folder, and
 * reads back the step log it writes there. The constructor forks socat and blocks until the pty
 * link appears. It then holds the pty open in holder_. Finish asks the simulator to end with
 * Ctrl-F and falls back to Kill, which SIGKILLs the simulator and then socat. The finished_ flag
 * keeps the destructor from killing twice; the destructor always removes the folder. The two
 * static parsers only read the text that Finish returns.
 */
#include "simulated_grbl.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  // Without PATH, only the two usual system folders are searched.
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    // An empty entry, as in "a::b", gives "/socat", so only the root folder is checked for it.
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// Waits for `pid` to end until `deadline`; true when it did (and was reaped).
bool Reaped(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    // WNOHANG lets the loop poll until the deadline instead of blocking in waitpid.
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

bool SimulatedGrbl::Available(std::string* why) {
  // The default empty macro counts as no simulator, so tests can skip instead of failing.
  if (std::string(VELMORA_GRBLHAL_SIM).empty() || ::access(VELMORA_GRBLHAL_SIM, X_OK) != 0) {
    *why = std::string("no grblHAL simulator at \"") + VELMORA_GRBLHAL_SIM + "\"";
    return false;
  }
  if (!OnPath("socat")) {
    *why = "socat is not installed";
    return false;
  }
  return true;
}

SimulatedGrbl::SimulatedGrbl(const std::string& speed, Timing timing) {
  // mkdtemp replaces the XXXXXX in place, which is why the pattern is a mutable string passed by
  // data().
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-grbl-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  port_ = dir_ + "/tty";
  // link= makes socat create a symlink at port_ to the pty it allocates; the constructor polls for
  // that path below.
  const std::string pty = "PTY,raw,link=" + port_ + ",echo=0";
  const std::string lockstep = timing == Timing::kLockstep ? " -l" : "";
  // steps.out and blocks.out are relative, so they land in dir_ through the child's chdir; Finish
  // reads steps.out from there.
  const std::string exec = std::string("EXEC:'") + VELMORA_GRBLHAL_SIM + " -n" + lockstep + " -t " + speed +
                           " -s steps.out -b blocks.out -r 0.01',pty,raw,echo=0";
  socat_ = ::fork();
  // Child: everything up to execlp runs only in the forked process, and every failure ends it with
  // _exit(127).
  if (socat_ == 0) {
    if (::chdir(dir_.c_str()) != 0) _exit(127);
    // Nothing of the test's own output pipes stays with socat and the
    // simulator (a test that crashes would leave them holding the runner's
    // pipe open), and socat goes when the test does.
    const int log = ::open("socat.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The originals carry O_CLOEXEC, so only the dup2 copies (stdin from /dev/null, stdout and
    // stderr to socat.log) survive the exec.
    if (log < 0 || nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(log, STDOUT_FILENO) < 0 ||
        ::dup2(log, STDERR_FILENO) < 0)
      _exit(127);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Faster than real time, the simulator gives way to the rest (the
    // sender first): on a busy host it runs slower, its time being its own.
    if (speed != "1") {
      errno = 0;
      // nice may legitimately return -1 as the new niceness, so errno, cleared just above, tells a
      // real failure from that.
      if (::nice(5) == -1 && errno != 0) _exit(127);
    }
    ::execlp("socat", "socat", pty.c_str(), exec.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal. After ten seconds
  // without the link, socat is killed before the throw.
  while ((holder_ = ::open(port_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
    if (Clock::now() > deadline) {
      Kill();
      throw std::runtime_error("the simulator's pseudo-terminal did not appear");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

SimulatedGrbl::~SimulatedGrbl() {
  // After Finish, Kill has already run; the error_code overload keeps remove_all from throwing out
  // of the destructor.
  if (!finished_) Kill();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void SimulatedGrbl::Kill() {
  // Setting finished_ first makes a later Finish skip Ctrl-F and the destructor skip Kill.
  finished_ = true;
  if (holder_ >= 0) ::close(holder_);
  holder_ = -1;
  // socat_ is -1 after a failed fork or once reaped, so there is nothing left to signal.
  if (socat_ <= 0) return;
  // The simulator is socat's child; it ignores SIGTERM.
  std::ifstream children("/proc/" + std::to_string(socat_) + "/task/" + std::to_string(socat_) + "/children");
  // The children are killed while still listed under socat; once socat died they would be
  // reparented and no longer found in this file.
  for (pid_t child = 0; children >> child;) ::kill(child, SIGKILL);
  ::kill(socat_, SIGKILL);
  Reaped(socat_, Clock::now() + std::chrono::seconds(5));
  socat_ = -1;
}

std::string SimulatedGrbl::Finish() {
  if (!finished_ && holder_ >= 0) {
    const char exit = '\x06';  // Ctrl-F: end when idle, closing the step log
    // Only when socat ends within 20 seconds is socat_ cleared, so the Kill below just closes
    // holder_; otherwise Kill sends SIGKILL.
    if (::write(holder_, &exit, 1) == 1 && Reaped(socat_, Clock::now() + std::chrono::seconds(20))) {
      socat_ = -1;
    }
  }
  Kill();
  return Slurp(dir_ + "/steps.out");
}

std::optional<SimulatedPosition> SimulatedGrbl::LastPosition(const std::string& stepLog) {
  // "   60.88000 155, 152, 0, 0"
  std::optional<SimulatedPosition> last;
  std::istringstream lines(stepLog);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    SimulatedPosition position;
    // Leading spaces are skipped, then the time token, so only the comma-separated numbers are
    // left to parse.
    std::size_t at = line.find_first_not_of(' ');
    at = line.find(' ', at);  // past the time
    long* fields[] = {&position.steps[0], &position.steps[1], &position.steps[2], &position.pwm};
    bool whole = at != std::string::npos;
    for (long* field : fields) {
      if (!whole) break;
      at = line.find_first_not_of(", ", at);
      // With the example line above, this gives steps 155, 152, 0 and pwm 0. Any field that fails
      // to parse marks the line incomplete.
      const auto [ptr, ec] = std::from_chars(line.data() + at, line.data() + line.size(), *field);
      whole = ec == std::errc();
      at = static_cast<std::size_t>(ptr - line.data());
    }
    // Only a line with all four numbers counts, and each such line replaces the one before, so the
    // last complete line wins.
    if (whole) last = position;
  }
  return last;
}

double SimulatedGrbl::MotionSeconds(const std::string& stepLog) {
  // The first time after the first "# block" line, and the last time.
  std::optional<double> first, last;
  bool inBlock = false;
  std::istringstream lines(stepLog);
  for (std::string line; std::getline(lines, line);) {
    // Lines before the first "# block" are never timed; later "# block" lines are skipped without
    // resetting anything.
    if (line.rfind("# block", 0) == 0) {
      inBlock = true;
      continue;
    }
    if (!inBlock) continue;
    const std::size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos) continue;
    double time = 0;
    // Comment lines and anything else that does not start with a number are passed over.
    if (std::from_chars(line.data() + at, line.data() + line.size(), time).ec != std::errc()) continue;
    if (!first) first = time;
    last = time;
  }
  // For times 1.5 through 4.0, this gives 2.5; a log with no timed lines after a block gives 0.
  return first && last ? *last - *first : 0;
}
