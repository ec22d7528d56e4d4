#include "cli_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

// An unnamed temporary file to catch one output stream.
struct Capture {
  Capture() : file(std::tmpfile()) {
    if (!file) throw std::runtime_error("no temporary file");
  }
  ~Capture() { std::fclose(file); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  int Fd() const { return fileno(file); }
  std::string Text() const {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
  }

  std::FILE* file;
};

}  // namespace

CliRun RunCli(const std::vector<std::string>& args, int stderrFd) {
  Capture out;
  Capture err;
  std::vector<std::string> argvText{VELMORA_CLI};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.Fd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stderrFd >= 0 ? stderrFd : err.Fd(), STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(std::string("cannot start ") + VELMORA_CLI);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  CliRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = out.Text();
  run.err = err.Text();
  return run;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
