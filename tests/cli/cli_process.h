// Runs the built velmora-cli as a child process and collects what it said.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

struct CliRun {
  int exitCode = -1;  // -1: did not exit normally
  int signal = 0;     // the signal that ended it, if one did
  std::string out;
  std::string err;
};

// Where the run's streams go and what limits it has.
struct CliSetup {
  int stdoutFd = -1;                     // >= 0: stdout goes there and `out` stays empty
  int stderrFd = -1;                     // >= 0: stderr goes there (a terminal, for the progress) and `err` stays empty
  std::string program = VELMORA_CLI;     // the program to run (a copy of velmora-cli elsewhere)
  std::string folder;                    // when not empty, the current folder of the run
  rlim_t fileSizeLimit = RLIM_INFINITY;  // RLIMIT_FSIZE (velmora-cli ignores SIGXFSZ: writes fail with EFBIG)
  rlim_t addressSpaceLimit = RLIM_INFINITY;  // RLIMIT_AS
  // A process group of its own, as a shell's job: one whose parent is in the
  // same session, so that SIGTSTP stops it (the system discards it for the
  // group of a test runner's child, which has no such parent).
  bool ownProcessGroup = false;
};

// VELMORA_CLI (or setup.program) with `args` started in the background, stdin from /dev/null,
// stdout and stderr captured through files unless `setup` sends them
// elsewhere; SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ at their defaults.
class CliProcess {
 public:
  explicit CliProcess(const std::vector<std::string>& args, const CliSetup& setup = {});
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running() const;  // not yet ended (it is not reaped by this)
  CliRun Wait();

 private:
  pid_t pid_ = -1;
  std::FILE* out_;
  std::FILE* err_;
};

// Runs VELMORA_CLI with `args` to its end.
CliRun RunCli(const std::vector<std::string>& args, const CliSetup& setup);
CliRun RunCli(const std::vector<std::string>& args, int stderrFd = -1);

// The whole content of a file; empty when it cannot be read.
std::string ReadWhole(const std::string& path);
