#include "cli_machine.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdio>
#include <optional>

#include "cli_machine_line.h"
#include "cli_options.h"
#include "grbl_dialect.h"
#include "grbl_machine.h"
#include "job_summary.h"
#include "number_text.h"
#include "program_source.h"
#include "serial_port.h"
#include "setting_tables.h"
#include "terminal_line.h"

namespace velmora_cli {

namespace {

using namespace velmora::machine;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void Complain(const std::string& message) { std::fprintf(stderr, "velmora-cli: %s\n", Printable(message).c_str()); }

// The job's progress: on a terminal one line that replaces itself; with
// --progress elsewhere, a line for each whole percent.
class ProgressLine {
 public:
  ProgressLine(bool terminal, bool lines) : terminal_(terminal), lines_(lines), line_(terminal) {}

  void Show(const JobProgress& progress) {
    if (!terminal_ && !lines_) return;
    // What the machine has burned, not what it has taken in.
    const std::size_t done = progress.linesExecuted;
    const std::size_t percent = progress.linesTotal > 0 ? done * 100 / progress.linesTotal : 100;
    std::string text =
        ProgressText(done, progress.linesTotal,
                     std::to_string(done) + "/" + std::to_string(progress.linesTotal) + " lines", progress.secondsLeft);
    if (terminal_) {
      if (progress.state != MachineState::kUnknown) text += " (" + std::string(StateName(progress.state)) + ")";
      if (progress.paused) text += " paused: space or r resumes, s stops";
      line_.Show(text);
    } else {
      if (percent == lastPercent_) return;
      lastPercent_ = percent;
      std::fprintf(stderr, "%s\n", text.c_str());
      std::fflush(stderr);
    }
  }
  void Clear() { line_.Clear(); }

 private:
  bool terminal_;
  bool lines_;
  TerminalLine line_;
  std::size_t lastPercent_ = static_cast<std::size_t>(-1);
};

// SIGINT, SIGTERM and SIGHUP ask the job to stop; the first one is kept for the exit status.
JobControl g_control;
std::atomic<int> g_signal{0};

extern "C" void OnStopSignal(int signal) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signal);
  g_control.stop.store(true);
}

// SIGTSTP (Ctrl-Z, kill -TSTP): the machine is held first; JobKeys suspends
// the command once the hold has gone out.
std::atomic<bool> g_suspend{false};

extern "C" void OnSuspendSignal(int) {
  g_control.pause.store(true);
  g_suspend.store(true);
}

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void CatchSuspendSignal() {
  struct sigaction action {};
  action.sa_handler = OnSuspendSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
}

// While a job runs: the keys of a terminal on standard input (space or p
// pauses, space or r resumes, s stops), and the suspension SIGTSTP asked for,
// once the machine has been told to hold.
class JobKeys {
 public:
  JobKeys() : keys_(isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
    CatchSuspendSignal();
    Raw();
    thread_ = std::thread([this] { Watch(); });
  }
  ~JobKeys() {
    done_.store(true);
    thread_.join();
    Restore();
    std::signal(SIGTSTP, SIG_DFL);
  }
  JobKeys(const JobKeys&) = delete;
  JobKeys& operator=(const JobKeys&) = delete;

 private:
  void Raw() {
    if (!keys_) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // Ctrl-C and Ctrl-Z keep their signals
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  void Restore() {
    if (keys_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  void Watch() {
    while (!done_.load()) {
      if (g_suspend.exchange(false)) {
        // The job's loop sends the hold within a few tens of milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Restore();
        std::signal(SIGTSTP, SIG_DFL);
        std::raise(SIGTSTP);
        // Continued (fg, SIGCONT): the job stays paused until resumed.
        CatchSuspendSignal();
        Raw();
      }
      pollfd in{STDIN_FILENO, POLLIN, 0};
      if (!keys_ || ::poll(&in, 1, 100) <= 0) {
        if (!keys_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      char key = 0;
      if (::read(STDIN_FILENO, &key, 1) != 1) continue;
      if (key == ' ') {
        g_control.pause.store(!g_control.pause.load());
      } else if (key == 'p' || key == 'P') {
        g_control.pause.store(true);
      } else if (key == 'r' || key == 'R') {
        g_control.pause.store(false);
      } else if (key == 's' || key == 'S') {
        g_control.stop.store(true);
      }
    }
  }

  bool keys_;
  termios saved_{};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

int ListPorts() {
  const std::vector<PortInfo> ports = ListSerialPorts();
  if (ports.empty()) {
    Complain("no serial ports found");
    return 0;
  }
  std::string text;
  for (const PortInfo& port : ports) {
    text += port.name;
    if (!port.description.empty()) text += "\t" + port.description;
    if (port.usbVendor >= 0) {
      std::array<char, 16> ids{};
      std::snprintf(ids.data(), ids.size(), "%04x:%04x", port.usbVendor & 0xffff, port.usbProduct & 0xffff);
      text += std::string("\tUSB ") + ids.data();
    }
    text += "\n";
  }
  return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : kExitFailure;
}

int RunJob(const MachineCommandLine& line) {
  std::optional<FileSource> source;
  if (!line.program.empty()) source.emplace(line.program);
  return RunOnMachine(line.command, source ? &*source : nullptr, line.port);
}

// Asks on the terminal whether to send; true for "y" or "yes".
bool Confirmed() {
  std::fputs("Send it? [y/N] ", stderr);
  std::fflush(stderr);
  char answer[16] = {};
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
  const std::string text(answer);
  return text == "y\n" || text == "yes\n" || text == "Y\n" || text == "YES\n";
}

}  // namespace

int RunOnMachine(const std::string& command, const velmora::machine::ProgramSource* program, const MachinePort& port) {
  std::optional<JobPlan> plan;
  if (program != nullptr) plan = PlanJob(*program);  // refuses what no machine should get, before the port opens
  CatchStopSignals();
  GrblMachine machine(OpenSerialPort(port.device, port.baud));
  try {
    machine.Connect(&g_control);
  } catch (const MachineError& e) {
    if (g_signal.load() == 0) throw;
    Complain(e.what());
    return 128 + g_signal.load();
  }

  const bool terminal = isatty(STDERR_FILENO) == 1;
  ProgressLine progress(!port.quiet && terminal, port.progress);
  JobOptions options;
  options.control = &g_control;
  options.travelWarned = port.converted;
  options.placement = port.placement;
  options.framePower = port.framePower;
  options.progress = [&progress](const JobProgress& p) { progress.Show(p); };
  options.warning = [&progress](const std::string& text) {
    progress.Clear();
    Complain("warning: " + text);
  };
  if (command == "send") {
    // The summary where progress goes; the question only to a person, before
    // the job's keys take the terminal.
    const bool asks = !port.yes && terminal && isatty(STDIN_FILENO) == 1;
    if (!port.quiet && (terminal || port.progress || asks)) {
      const JobSummary summary = SummarizeJob(machine.Info(), *plan, port.placement);
      const std::string text = SummaryText(summary, program->Name());
      for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        std::fprintf(stderr, "%s\n", Printable(text.substr(at, end - at)).c_str());
      }
      std::fflush(stderr);
    }
    if (asks && !Confirmed()) {
      Complain("not confirmed; nothing sent");
      return kExitFailure;
    }
  }
  JobResult result;
  const JobKeys keys;
  if (command == "send") {
    result = machine.Send(*plan, options);
  } else if (command == "check") {
    result = machine.Check(*plan, options);
  } else if (command == "frame") {
    result = machine.Frame(*plan, options);
  } else if (command == "jog") {
    result = machine.Jog(port.jogX, port.jogY, port.jogFeed, &g_control);
  } else if (command == "unlock") {
    result = machine.Unlock();
  } else {
    result = machine.Home(options);
  }
  progress.Clear();
  if (result.outcome == JobOutcome::kDone) {
    if (std::fprintf(stdout, "%s\n", Printable(result.message).c_str()) < 0 || std::fflush(stdout) != 0) {
      return kExitFailure;
    }
    return 0;
  }
  Complain(result.message);
  if (result.outcome == JobOutcome::kStopped && g_signal.load() != 0) return 128 + g_signal.load();
  return kExitFailure;
}

int RunMachineCommand(const std::vector<std::string>& args) {
  MachineCommandLine line;
  try {
    line = ParseMachineCommandLine(args);
  } catch (const UsageError& e) {
    Complain(e.what());
    return kExitUsage;
  }
  if (line.help) {
    return std::fputs(MachineHelp().c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : kExitFailure;
  }
  try {
    if (line.command == "ports") return ListPorts();
    return RunJob(line);
  } catch (const std::exception& e) {  // LinkError, MachineError, JobRefused, SourceError
    Complain(e.what());
  }
  return kExitFailure;
}

}  // namespace velmora_cli
