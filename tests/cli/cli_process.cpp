/*
 * Starts a program as a child process with its stdout and stderr captured in unnamed temporary
 * files, unless the setup names descriptors for them, then reaps it and reads those files back.
 * The constructor builds argv and forks. The child points stdin at /dev/null, resets signal
 * dispositions and the signal mask, applies the limits, the folder and the process group, then
 * calls execve; a failure at any of these steps ends the child with exit code 127. Wait reaps the
 * child and sets pid_ to -1, which tells the destructor there is no child left to kill. RunCli
 * wraps construction and Wait in one call.
 */
#include "cli_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace {

// The text caught in an unnamed temporary file.
std::string Text(std::FILE* file) {
  // Rewinds first: the child wrote through a descriptor sharing this file's offset, which is left
  // at the end of what it wrote. Then reads 4096-byte chunks until fread returns 0.
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, const CliSetup& setup)
    : out_(std::tmpfile()), err_(std::tmpfile()) {
  if (!out_ || !err_) throw std::runtime_error("no temporary file");
  std::vector<std::string> argvText{setup.program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv holds pointers into argvText's strings, so argvText must stay alive and unchanged until
  // execve has copied them in the child.
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A negative descriptor in the setup means the stream is captured in the temporary file;
  // otherwise the caller's descriptor is used and the file stays empty.
  const int outFd = setup.stdoutFd >= 0 ? setup.stdoutFd : fileno(out_);
  const int errFd = setup.stderrFd >= 0 ? setup.stderrFd : fileno(err_);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot start " + setup.program);
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(outFd, STDOUT_FILENO) < 0 || dup2(errFd, STDERR_FILENO) < 0)
      _exit(127);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    // Ignored dispositions survive fork and execve, so these signals are reset to default; the
    // program then starts with them as a shell would give them.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) sigaction(s, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    // The blocked-signal mask is also inherited across fork and exec, so it is cleared here.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setup.fileSizeLimit != RLIM_INFINITY) {
      const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    if (setup.addressSpaceLimit != RLIM_INFINITY) {
      const rlimit limit{setup.addressSpaceLimit, setup.addressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    if (!setup.folder.empty() && chdir(setup.folder.c_str()) != 0) _exit(127);
    if (setup.ownProcessGroup && setpgid(0, 0) != 0) _exit(127);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
}

CliProcess::~CliProcess() {
  // A positive pid_ means the child has not been reaped; SIGKILL first, so the Wait that follows
  // cannot block on a child still running.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
  std::fclose(out_);
  std::fclose(err_);
}

bool CliProcess::Running() const {
  siginfo_t info{};
  // WNOWAIT leaves the child reapable for Wait. With WNOHANG, si_pid stays 0 while the child has
  // not exited, which is why info starts zeroed.
  return pid_ > 0 && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

CliRun CliProcess::Wait() {
  int status = 0;
  // Retries only when a signal interrupts waitpid.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Marks the child as reaped, so the destructor neither kills nor waits for it again.
  pid_ = -1;
  CliRun run;
  // A normal exit gives its code and signal 0; a death by signal gives exitCode -1 and the signal
  // number.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.out = Text(out_);
  run.err = Text(err_);
  return run;
}

CliRun RunCli(const std::vector<std::string>& args, const CliSetup& setup) { return CliProcess(args, setup).Wait(); }

CliRun RunCli(const std::vector<std::string>& args, int stderrFd) {
  CliSetup setup;
  setup.stderrFd = stderrFd;
  return RunCli(args, setup);
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
