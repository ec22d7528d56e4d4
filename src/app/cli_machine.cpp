#include "cli_machine.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <optional>

#include "cli_options.h"
#include "cli_words.h"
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

// The text of "velmora-cli send --help" (and of the other machine commands).
std::string MachineHelp() {
  const auto number = [](double value) { return velmora::GrblNumber(value, 3); };
  const velmora::SliderRange& baud = velmora::kLinkBaud.range;
  return "Usage: velmora-cli send PROGRAM --port DEVICE [--baud N] [--origin O [--anchor A]]\n"
         "                        [--yes] [--progress|--quiet]\n"
         "       velmora-cli check PROGRAM --port DEVICE [--baud N] [--progress|--quiet]\n"
         "       velmora-cli frame PROGRAM --port DEVICE [--baud N] [--origin O [--anchor A]]\n"
         "                         [--power S]\n"
         "       velmora-cli jog X Y --port DEVICE [--baud N] [--feed F]\n"
         "       velmora-cli home --port DEVICE [--baud N]\n"
         "       velmora-cli unlock --port DEVICE [--baud N]\n"
         "       velmora-cli ports\n"
         "Runs a G-code program on a GRBL machine (GRBL 1.1, grblHAL) on a serial port.\n"
         "  send   shows the job's summary, asks on a terminal, streams PROGRAM, waits until idle\n"
         "  check  runs PROGRAM in the machine's check mode ($C): parsed, nothing moves\n"
         "  frame  traces the rectangle PROGRAM burns, with the laser off, ending where it starts\n"
         "  jog    moves the head X and Y mm from where it is, the laser off\n"
         "  home   runs the machine's homing cycle ($H)\n"
         "  unlock clears the machine's alarm ($X) without homing\n"
         "  ports  lists the serial ports\n"
         "Options:\n"
         "  --port DEVICE   the machine's serial port (/dev/ttyUSB0); see \"ports\"\n"
         "  --baud N        its speed, " +
         velmora::IntegerText(baud.minimum) + " to " + velmora::IntegerText(baud.maximum) + " (default " +
         velmora::IntegerText(baud.start) +
         ")\n"
         "  --origin O      absolute (default: the program's coordinates) | current: the laser's\n"
         "                  position is the job's --anchor (a G10 L20 P1 work offset; PROGRAM as it is)\n"
         "  --anchor A      centre (default), top-left, top, top-right, left, right, bottom-left,\n"
         "                  bottom, bottom-right: the point of the burn put at the laser\n"
         "  --power S       frame with the laser at S, capped at 5% of $30 (default 0: off)\n"
         "  --feed F        jog speed in mm/min, " +
         number(velmora::kGrblJogFeed.minimum) + " to " + number(velmora::kGrblJogFeed.maximum) + " (default " +
         number(velmora::kGrblJogFeed.start) +
         ")\n"
         "  --yes           send without asking\n"
         "  --progress      show progress even when stderr is not a terminal (a line per percent)\n"
         "  --quiet         no summary and no progress, even on a terminal\n"
         "Ctrl-C stops a job safely: feed hold, reset, laser off; it ends a jog at once. On a\n"
         "terminal, space or p pauses a job (feed hold), space or r resumes it, s stops it; Ctrl-Z\n"
         "holds the machine before the command is suspended, and the job stays paused after fg\n"
         "until resumed. The port is taken for the job alone: a second program cannot open it meanwhile.\n"
         "Exit status: 0 done and idle; 1 the machine or the program failed, or the job was not\n"
         "confirmed; 2 a bad command line; 128 + the signal when a signal stopped the job.\n";
}

struct MachineCommandLine {
  std::string command;
  std::string program;
  MachinePort port;
  bool help = false;
};

class MachineUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool NeedsProgram(const std::string& command) { return command == "send" || command == "check" || command == "frame"; }

// "12", "-2.5", "0.05": what jog takes for a distance.
std::optional<double> SignedDecimal(const std::string& text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::optional<double> value = velmora::DecimalNumber(negative ? text.substr(1) : text);
  if (!value) return std::nullopt;
  return negative ? -*value : *value;
}

// `text` as a number from `range.minimum` to `range.maximum`, or a usage error naming `name`.
double InRange(const std::string& name, const std::string& text, const velmora::SettingRange& range) {
  const std::optional<double> value = SignedDecimal(text);
  if (!value || *value < range.minimum || *value > range.maximum) {
    throw MachineUsageError(name + " must be a number from " + velmora::GrblNumber(range.minimum, 3) + " to " +
                            velmora::GrblNumber(range.maximum, 3) + ", such as 12 or 2.5, got \"" + text + "\"");
  }
  return *value;
}

MachineCommandLine ParseMachineCommandLine(const std::vector<std::string>& args) {
  MachineCommandLine line;
  line.command = args.at(0);
  const bool jog = line.command == "jog";
  CommandWords words(args, 1);
  // Jog's distances may be negative: "-5" is an operand there, in its place.
  std::vector<std::string> operands;
  std::size_t seen = 0;
  const auto takeOperands = [&] {
    for (; seen < words.Operands().size(); ++seen) operands.push_back(words.Operands()[seen]);
  };
  bool originGiven = false, anchorGiven = false;
  while (const std::string* word = words.NextOption()) {
    takeOperands();
    const std::string& arg = *word;
    if (jog && SignedDecimal(arg)) {
      operands.push_back(arg);
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const auto value = [&]() -> std::string {
      if (equals != std::string::npos) return arg.substr(equals + 1);
      const std::string* next = words.NextValue();
      if (!next) throw MachineUsageError(name + " needs a value");
      return *next;
    };
    const bool streams = NeedsProgram(line.command);
    const bool places = line.command == "send" || line.command == "frame";
    if (name == "--help" || name == "-h") {
      line.help = true;
      return line;
    } else if (name == "--port" && line.command != "ports") {
      line.port.device = value();
      if (line.port.device.empty()) throw MachineUsageError("--port needs a device name");
    } else if (name == "--baud" && line.command != "ports") {
      const std::string text = value();
      int baud = 0;
      const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), baud);
      const velmora::SliderRange& range = velmora::kLinkBaud.range;
      if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || baud < range.minimum ||
          baud > range.maximum) {
        throw MachineUsageError("--baud must be an integer from " + velmora::IntegerText(range.minimum) + " to " +
                                velmora::IntegerText(range.maximum) + ", got \"" + text + "\"");
      }
      line.port.baud = baud;
    } else if (name == "--progress" && equals == std::string::npos && streams) {
      line.port.progress = true;
      line.port.quiet = false;
    } else if (name == "--quiet" && equals == std::string::npos && streams) {
      line.port.quiet = true;
      line.port.progress = false;
    } else if (name == "--origin" && places) {
      const std::string text = value();
      const auto origin = velmora::OriginNamed(text);
      if (!origin) throw MachineUsageError("--origin must be absolute or current, got \"" + text + "\"");
      line.port.placement.origin = *origin;
      originGiven = true;
    } else if (name == "--anchor" && places) {
      const std::string text = value();
      const auto anchor = velmora::AnchorNamed(text);
      if (!anchor) {
        throw MachineUsageError(
            "--anchor must be top-left, top, top-right, left, centre, right, bottom-left, "
            "bottom or bottom-right, got \"" +
            text + "\"");
      }
      line.port.placement.anchor = *anchor;
      anchorGiven = true;
    } else if (name == "--power" && line.command == "frame") {
      line.port.framePower = InRange("--power", value(), velmora::SettingRange{0, velmora::kGrblSMax.maximum, 0});
    } else if (name == "--feed" && jog) {
      line.port.jogFeed = InRange("--feed", value(), velmora::kGrblJogFeed);
    } else if (name == "--yes" && equals == std::string::npos && line.command == "send") {
      line.port.yes = true;
    } else {
      throw MachineUsageError("unknown option " + name + " for " + line.command + " (see velmora-cli " + line.command +
                              " --help)");
    }
  }
  takeOperands();
  if (anchorGiven && !(originGiven && line.port.placement.origin == velmora::JobOrigin::kCurrentPosition)) {
    throw MachineUsageError("--anchor needs --origin current");
  }
  const std::size_t wanted = jog ? 2 : NeedsProgram(line.command) ? 1 : 0;
  if (operands.size() < wanted) {
    throw MachineUsageError(jog ? std::string("jog needs X and Y, in mm (0 for an axis that stays)")
                                : line.command + " needs a PROGRAM");
  }
  if (operands.size() > wanted) throw MachineUsageError("unexpected argument \"" + operands[wanted] + "\"");
  if (jog) {
    line.port.jogX = InRange("X", operands[0], velmora::kGrblJogDistance);
    line.port.jogY = InRange("Y", operands[1], velmora::kGrblJogDistance);
  } else if (wanted == 1) {
    line.program = operands[0];
  }
  if (line.command != "ports" && line.port.device.empty())
    throw MachineUsageError(line.command + " needs --port DEVICE");
  return line;
}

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

bool IsMachineCommand(std::string_view word) {
  return word == "send" || word == "check" || word == "frame" || word == "jog" || word == "home" || word == "unlock" ||
         word == "ports";
}

int RunMachineCommand(const std::vector<std::string>& args) {
  MachineCommandLine line;
  try {
    line = ParseMachineCommandLine(args);
  } catch (const MachineUsageError& e) {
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
