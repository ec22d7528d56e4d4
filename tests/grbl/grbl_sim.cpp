/*
 * Runs a G-code program through the grblHAL simulator and gathers its replies and step log.
 * RunGrblHalSim keeps only the non-empty lines, writes them plus a trailing ^F to program.nc, and
 * then has RunToEnd fork the simulator with stdin and stdout tied to files in one temporary folder
 * shared by every call. Replies after the banner are counted as ok or error answers. Only a run
 * that ended in time, showed the banner and answered every line has its steps.out parsed into
 * samples.
 */
#include "grbl_sim.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmora::grbl_test {

namespace {

using Clock = std::chrono::steady_clock;

// The simulators' working folder, one for the test program, removed at its
// end: the settings that the first run stores in EEPROM.DAT spare the later
// ones the seconds of a first start.
class WorkFolder {
 public:
  WorkFolder() {
    // mkdtemp fills in the X's in place; on failure path_ stays empty, which RunGrblHalSim reports
    // as having no folder.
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
  // A function-local static is built on the first call and destroyed at program exit, so every run
  // shares one folder and it is removed once.
  static const WorkFolder folder;
  return folder.Path();
}

// "name" in the shared folder.
std::string InFolder(const std::string& name) { return SharedFolder() + "/" + name; }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Blank lines are dropped because each line sent must get exactly one ok or error reply.
std::vector<std::string> ProgramLines(const std::string& program) {
  std::vector<std::string> lines;
  std::istringstream in(program);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Runs the simulator in the shared folder on program.nc, its answers in
// answers.txt; false when it had to be killed at `until`.
bool RunToEnd(Clock::time_point until, std::string& failure) {
  const pid_t pid = fork();
  if (pid < 0) {
    failure = "grblHAL_sim could not be started";
    return false;
  }
  if (pid == 0) {
    // Any setup failure in the child ends it with 127, which the parent reports as a nonzero
    // status.
    if (chdir(SharedFolder().c_str()) != 0) _exit(127);
    const int in = open("program.nc", O_RDONLY);
    const int out = open("answers.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || null < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(null, STDERR_FILENO) < 0)
      _exit(127);
    execl(VELMORA_GRBLHAL_SIM, "grblHAL_sim", "-n", "-l", "-t", "0", "-s", "steps.out", "-b", "blocks.out",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  // WNOHANG with a 10 ms sleep lets the loop check the deadline between polls.
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() > until) {
      kill(pid, SIGKILL);
      // Waiting on the killed child reaps it before returning.
      waitpid(pid, nullptr, 0);
      failure = "grblHAL_sim did not end in time";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    failure = "grblHAL_sim failed (status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

}  // namespace

SimRun RunGrblHalSim(const std::string& program, double deadline) {
  SimRun run;
  // A deadline of 2.5 gives a limit 2.5 seconds from now.
  const auto until =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(deadline));
  if (SharedFolder().empty()) {
    run.failure = "no folder for grblHAL_sim";
    return run;
  }
  const std::vector<std::string> lines = ProgramLines(program);
  {
    std::ofstream file(InFolder("program.nc"), std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) file << line << '\n';
    file << '\x06';  // ^F: end once idle
  }
  const bool ended = RunToEnd(until, run.failure);

  // Nothing counts before the banner.
  std::istringstream answers(Slurp(InFolder("answers.txt")));
  bool banner = false;
  std::size_t answered = 0;
  for (std::string line; std::getline(answers, line);) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (!banner) {
      banner = line.find("GrblHAL") != std::string::npos;
      continue;
    }
    if (line.empty()) continue;
    run.answers.push_back(line);
    // Three program lines need three replies starting with ok or error: for success.
    if (line.starts_with("ok") || line.starts_with("error:")) ++answered;
  }
  if (!ended) {
    // A timeout then reads, for example, "grblHAL_sim did not end in time (2 of 3 lines
    // answered)".
    run.failure += " (" + std::to_string(answered) + " of " + std::to_string(lines.size()) + " lines answered)";
    return run;
  }
  if (!banner) {
    run.failure = "no banner from grblHAL_sim";
    return run;
  }
  if (answered != lines.size()) {
    run.failure = "grblHAL_sim answered " + std::to_string(answered) + " of " + std::to_string(lines.size()) + " lines";
    return run;
  }

  // "    1.460000 121, 20, 0, 952": time, x, y, z, power.
  std::ifstream log(InFolder("steps.out"));
  for (std::string line; std::getline(log, line);) {
    if (line.starts_with("#")) continue;
    const char* p = line.data();
    const char* end = line.data() + line.size();
    // Skips spaces and commas, parses one number with from_chars and advances p; any failed field
    // makes the whole line be skipped.
    const auto number = [&](auto& value) {
      while (p < end && (*p == ' ' || *p == ',')) ++p;
      const auto result = std::from_chars(p, end, value);
      p = result.ptr;
      return result.ec == std::errc();
    };
    SimSample s{};
    // z is parsed only to move past its field and is not stored.
    std::int64_t z = 0;
    const bool read = number(s.time) && number(s.x) && number(s.y) && number(z) && number(s.power);
    if (read) run.samples.push_back(s);
  }
  return run;
}

}  // namespace velmora::grbl_test
