// What the saving tests share: a fresh folder per test, whole-file reads and
// writes, and code run in a forked child (another user, a file size limit, a
// signal that ends it).
#pragma once

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {

inline constexpr uid_t kNobody = 65534;

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// What a forked child returned through a pipe, and how it ended.
struct ChildEnd {
  std::string text;
  int status = 0;  // as waitpid gives it
};

// Runs `body` in a forked child. The text it returns comes back; the child
// then exits with 0.
inline ChildEnd InChild(const std::function<std::string()>& body) {
  ChildEnd end;
  int fds[2];
  if (pipe(fds) != 0) return {"pipe failed", -1};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const std::string text = body();
    (void)!write(fds[1], text.data(), text.size());
    _exit(0);
  }
  close(fds[1]);
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) end.text.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  waitpid(child, &end.status, 0);
  return end;
}

// In a child: act as "nobody" from here on.
inline void BecomeNobody() {
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
}

// In a child: files may not grow beyond `limit` bytes; with SIGXFSZ ignored
// write() fails with EFBIG.
inline void LimitFileSize(rlim_t limit) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit rl{limit, limit};
  setrlimit(RLIMIT_FSIZE, &rl);
}

// A fresh folder for each test, with umask 022.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-save-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    saved_umask_ = umask(022);
  }
  void TearDown() override {
    umask(saved_umask_);
    std::filesystem::remove_all(dir_);
  }

  // The names in `folder` (the test's folder by default), sorted: shows any
  // temporary file left behind.
  std::vector<std::string> Names(const std::filesystem::path& folder = {}) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? dir_ : folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path dir_;
  mode_t saved_umask_ = 0;
};

}  // namespace velmora
