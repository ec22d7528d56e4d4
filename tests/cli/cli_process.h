// Runs the built velmora-cli as a child process and collects what it said.
#pragma once

#include <string>
#include <vector>

struct CliRun {
  int exitCode = -1;  // -1: did not exit normally
  std::string out;
  std::string err;
};

// Runs VELMORA_CLI with `args`, stdin from /dev/null. stdout and stderr are
// captured through files; with `stderrFd` >= 0 stderr goes there instead (a
// terminal, for the progress) and `err` stays empty.
CliRun RunCli(const std::vector<std::string>& args, int stderrFd = -1);

// The whole content of a file; empty when it cannot be read.
std::string ReadWhole(const std::string& path);
