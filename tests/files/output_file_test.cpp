#include "output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// `text` in pieces of at most 64 KiB.
ContentWriter Content(std::string text) {
  return [text = std::move(text)](const ByteSink& sink) {
    for (std::size_t at = 0; at < text.size(); at += 65536) sink(std::string_view(text).substr(at, 65536));
  };
}

// Saves each (path, content) together; "no error" or the message.
std::string Save(const std::vector<std::pair<std::string, std::string>>& outputs, const SaveOptions& options = {}) {
  try {
    OutputFiles files(options);
    for (const auto& [path, text] : outputs) files.Add(path, text.size(), Content(text));
    files.Save();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

std::string Save(const std::string& path, const std::string& text, const SaveOptions& options = {}) {
  return Save({{path, text}}, options);
}

// The extended attributes of `path` (ACLs included) with their values.
std::map<std::string, std::string> Attributes(const fs::path& path) {
  std::map<std::string, std::string> attributes;
  std::string names(65536, '\0');
  const ssize_t n = listxattr(path.c_str(), names.data(), names.size());
  if (n <= 0) return attributes;
  names.resize(static_cast<std::size_t>(n));
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const std::string name = names.c_str() + at;
    std::string value(65536, '\0');
    const ssize_t size = getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    attributes[name] = value;
  }
  return attributes;
}

// An access ACL that also lets "nobody" read and write: the binary form of
// "user::rw-,user:nobody:rw-,group::r--,mask::rw-,other::---".
std::string NobodyMayWriteAcl() {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const Entry entries[] = {{0x01, 6, ~0u}, {0x02, 6, kNobody}, {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 0, ~0u}};
  std::string acl("\x02\0\0\0", 4);
  acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
  return acl;
}

class OutputFileTest : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // "nobody" reaches the folders below
    // The user's cache folder, where backups go that cannot go beside their file.
    std::string pattern = (fs::temp_directory_path() / "velmora-cache-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    cache_ = pattern;
    ASSERT_EQ(chmod(cache_.c_str(), 0755), 0);
    if (const char* value = std::getenv("XDG_CACHE_HOME")) savedCache_ = value;
    setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
  }
  void TearDown() override {
    if (!disk_.empty()) umount2(disk_.c_str(), MNT_DETACH);
    if (savedCache_)
      setenv("XDG_CACHE_HOME", savedCache_->c_str(), 1);
    else
      unsetenv("XDG_CACHE_HOME");
    fs::remove_all(cache_);
    FolderTest::TearDown();
  }

  // Every file under the cache folder: shows a backup left behind.
  std::vector<std::string> CachedFiles() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(cache_))
      if (!entry.is_directory()) files.push_back(entry.path().string());
    return files;
  }

  // A 2 MiB tmpfs at dir_/disk: a disk that is easily full. Needs root.
  fs::path SmallDisk() {
    disk_ = dir_ / "disk";
    fs::create_directory(disk_);
    if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=2m") != 0) {
      disk_.clear();
      return {};
    }
    return disk_;
  }

  fs::path disk_;
  fs::path cache_;
  std::optional<std::string> savedCache_;
};

TEST_F(OutputFileTest, ErrorsNameTheFileAndTheCause) {
  const std::string missing = (dir_ / "no" / "out.nc").string();
  try {
    OutputFiles files;
    files.Add(missing, 3, Content("abc"));
    files.Save();
    FAIL() << "no error";
  } catch (const CannotCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + missing + "\". No such file or directory");
    EXPECT_EQ(e.Path(), missing);
    EXPECT_EQ(e.Cause(), ENOENT);
  }
  try {
    OutputFiles files;
    files.Add("/dev/full", 3, Content("abc"));
    files.Save();
    FAIL() << "no error";
  } catch (const StreamWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Stream write error");
    EXPECT_EQ(e.Path(), "/dev/full");
    EXPECT_EQ(e.Reason(), "No space left on device");
  }
}

// Replaced by rename where the new file keeps everything of the old one (a
// new inode), rewritten in place otherwise (the same inode); either way the
// content is new and owner, group, mode and attributes are those of before.
TEST_F(OutputFileTest, ReplacesByRenameOnlyWhereThatKeepsEverything) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set owners and to act as \"nobody\"";
  struct Case {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool asNobody;
    bool hardLink;
    bool acl;
    bool xattr;
    bool inPlace;
  };
  const Case cases[] = {
      {"root, its own file", 0755, 0, 0, 0, 0644, false, false, false, false, false},
      {"root, nobody's file: owner and mode given to the new file", 0755, 0, kNobody, kNobody, 0640, false, false,
       false, false, false},
      {"root, setgid file", 0755, 0, kNobody, kNobody, 02750, false, false, false, false, false},
      {"nobody, its file in a folder it may not write", 0755, 0, kNobody, kNobody, 0666, true, false, false, false,
       true},
      {"nobody, root's world-writable file in a sticky folder", 01777, 0, 0, 0, 0666, true, false, false, false, true},
      {"nobody, its own file in a sticky folder", 01777, 0, kNobody, kNobody, 0644, true, false, false, false, false},
      {"nobody, its file of a group it is not in", 0755, kNobody, kNobody, 0, 0664, true, false, false, false, true},
      {"nobody, its own file in its own folder", 0755, kNobody, kNobody, kNobody, 0600, true, false, false, false,
       false},
      {"two hard links", 0755, 0, 0, 0, 0644, false, true, false, false, true},
      {"an ACL", 0755, 0, 0, 0, 0640, false, false, true, false, true},
      {"an extended attribute", 0755, 0, 0, 0, 0644, false, false, false, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / ("case" + std::to_string(n++));
    fs::create_directory(folder);
    ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner == 0 ? 0 : kNobody), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    const fs::path path = folder / "out.nc";
    WriteFile(path, std::string(4000, 'o'));  // longer than the new content: cut at the end
    ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    if (c.hardLink) fs::create_hard_link(path, folder / "other.nc");
    const std::string acl = NobodyMayWriteAcl();
    if (c.acl) {
      ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
    }
    if (c.xattr) {
      ASSERT_EQ(setxattr(path.c_str(), "user.velmora", "kept", 4, 0), 0);
    }
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const auto attributes = Attributes(path);

    const std::string text = "G1 X0 Y0\r\nM05\r\n";
    const ChildEnd end = InChild([&] {
      if (c.asNobody) BecomeNobody();
      return Save(path.string(), text);
    });
    EXPECT_EQ(end.text, "no error");
    EXPECT_EQ(ReadFile(path), text);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace) << "in place";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(Attributes(path), attributes);
    if (c.hardLink) {
      EXPECT_EQ(ReadFile(folder / "other.nc"), text);
      EXPECT_EQ(after.st_nlink, 2u);
    }
    EXPECT_EQ(Names(folder),
              c.hardLink ? (std::vector<std::string>{"other.nc", "out.nc"}) : std::vector<std::string>{"out.nc"});
  }
}

// A link in a sticky world-writable folder is followed only when it belongs
// to the saver or to the folder's owner, whatever fs.protected_symlinks says.
TEST_F(OutputFileTest, SymbolicLinksFollowedOnlyWhereTheKernelWould) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own links as another user";
  const fs::path victim = dir_ / "victim.nc";
  for (const auto& [name, owner, mode] : {std::tuple{"sticky", uid_t{0}, mode_t{01777}},
                                          {"sticky-nobody", kNobody, mode_t{01777}},
                                          {"open", uid_t{0}, mode_t{0777}}}) {
    fs::create_directory(dir_ / name);
    ASSERT_EQ(chown((dir_ / name).c_str(), owner, owner), 0);
    ASSERT_EQ(chmod((dir_ / name).c_str(), mode), 0);
  }
  struct Case {
    const char* folder;
    uid_t linkOwner;
    bool asNobody;
    bool followed;
  };
  const Case cases[] = {
      {"sticky", kNobody, false, false},        // someone else's link in /tmp
      {"sticky", 0, false, true},               // the saver's own link
      {"sticky", kNobody, true, true},          // the saver's own link
      {"sticky", 0, true, true},                // a link of the folder's owner
      {"sticky-nobody", kNobody, false, true},  // a link of the folder's owner
      {"open", kNobody, false, true},           // the folder is not sticky
  };
  for (const Case& c : cases) {
    const fs::path link = dir_ / c.folder / "job.nc";
    SCOPED_TRACE(link.string() + " of " + std::to_string(c.linkOwner) + (c.asNobody ? ", saved by nobody" : ""));
    WriteFile(victim, "victim\n");
    ASSERT_EQ(chmod(victim.c_str(), 0666), 0);
    fs::create_symlink(victim, link);
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    const ChildEnd end = InChild([&] {
      if (c.asNobody) BecomeNobody();
      return Save(link.string(), "new\r\n");
    });
    EXPECT_EQ(end.text, c.followed ? "no error" : "Cannot create file \"" + link.string() + "\". Permission denied");
    EXPECT_EQ(ReadFile(victim), c.followed ? "new\r\n" : "victim\n");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Names(dir_ / c.folder), std::vector<std::string>{"job.nc"});
    fs::remove(link);
  }

  // Every link of a chain is checked.
  WriteFile(victim, "victim\n");
  fs::create_symlink(victim, dir_ / "sticky" / "planted.nc");
  ASSERT_EQ(lchown((dir_ / "sticky" / "planted.nc").c_str(), kNobody, kNobody), 0);
  fs::create_symlink(dir_ / "sticky" / "planted.nc", dir_ / "open" / "job.nc");
  EXPECT_EQ(Save((dir_ / "open" / "job.nc").string(), "new\r\n"),
            "Cannot create file \"" + (dir_ / "open" / "job.nc").string() + "\". Permission denied");
  EXPECT_EQ(ReadFile(victim), "victim\n");
}

// A full disk never costs the old content: the rename fails, rewriting in
// place cannot reserve its space, and nothing is left behind. Where the new
// content fits in place but not beside the old, it is written in place.
TEST_F(OutputFileTest, FullDiskKeepsTheOldFileByteForByte) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  const fs::path disk = SmallDisk();
  if (disk.empty()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Case {
    const char* name;
    std::size_t oldSize;  // 0: no file yet
    bool hardLink;
    bool anonymous;
    std::size_t newSize;
    const char* message;
  };
  constexpr std::size_t kKiB = 1024;
  const Case cases[] = {
      {"replace: no room for the new file", 1024 * kKiB, false, true, 3072 * kKiB, "Stream write error"},
      {"replace with a named temporary file", 1024 * kKiB, false, false, 3072 * kKiB, "Stream write error"},
      {"in place: no room to reserve", 1024 * kKiB, true, true, 3072 * kKiB, "Stream write error"},
      {"a new file", 0, false, true, 3072 * kKiB, "Stream write error"},
      {"a new file, named temporary file", 0, false, false, 3072 * kKiB, "Stream write error"},
      {"no room beside the old file, room in its place", 1536 * kKiB, false, true, 1228 * kKiB, "no error"},
      {"the same with a named temporary file", 1536 * kKiB, false, false, 1228 * kKiB, "no error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(disk)) fs::remove(entry.path());
    const fs::path path = disk / "out.nc";
    std::string old;
    for (std::size_t i = 0; i < c.oldSize; ++i) old.push_back(static_cast<char>('a' + i % 23));
    if (c.oldSize > 0) WriteFile(path, old);
    if (c.hardLink) fs::create_hard_link(path, disk / "other.nc");
    const std::vector<std::string> names = Names(disk);
    const std::string text(c.newSize, 'n');

    EXPECT_EQ(Save(path.string(), text, {.anonymousTemporaries = c.anonymous}), c.message);
    EXPECT_EQ(Names(disk), c.oldSize > 0 ? names : std::vector<std::string>{});
    if (c.oldSize > 0) {
      EXPECT_TRUE(ReadFile(path) == (c.message == std::string("no error") ? text : old));
    }
  }
}

// Several outputs: a failure before the renames leaves every target as it was.
TEST_F(OutputFileTest, AllOrNothing) {
  struct Output {
    std::string name;
    bool exists;
    bool hardLink;  // rewritten in place
    bool fails;     // its content throws part way
  };
  struct Case {
    const char* name;
    std::vector<Output> outputs;
    std::string message;
  };
  const std::string missing = (dir_ / "no" / "c.png").string();
  const Case cases[] = {
      {"the last cannot be created",
       {{"a.nc", true, false, false}, {"b.png", true, false, false}, {"no/c.png", false, false, false}},
       "Cannot create file \"" + missing + "\". No such file or directory"},
      {"the last fails while written",
       {{"a.nc", true, false, false}, {"b.png", false, false, false}, {"c.png", true, false, true}},
       "stopped"},
      {"one rewritten in place waits for the others",
       {{"a.nc", true, true, false}, {"b.png", true, false, true}},
       "stopped"},
      {"all written",
       {{"a.nc", true, true, false}, {"b.png", false, false, false}, {"c.png", true, false, false}},
       "no error"},
      {"two rewritten in place, the second fails part way: both get their old content back",
       {{"a.nc", true, true, false}, {"b.png", true, true, true}},
       "stopped. The old content of \"" + (dir_ / "a.nc").string() + "\" was put back. The old content of \"" +
           (dir_ / "b.png").string() + "\" was put back"},
  };
  for (const bool anonymous : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (anonymous ? "" : ", named temporary files"));
      for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
      OutputFiles files({.anonymousTemporaries = anonymous});
      for (const Output& o : c.outputs) {
        if (o.exists) WriteFile(dir_ / o.name, "old " + o.name);
        if (o.hardLink) fs::create_hard_link(dir_ / o.name, dir_ / ("link-" + o.name));
        const std::string text(300'000, o.name[0]);
        files.Add((dir_ / o.name).string(), text.size(), [text, o](const ByteSink& sink) {
          sink(std::string_view(text).substr(0, 1000));
          if (o.fails) throw Error("stopped");
          sink(std::string_view(text).substr(1000));
        });
      }
      const std::vector<std::string> names = Names();
      std::string message = "no error";
      try {
        files.Save();
      } catch (const Error& e) {
        message = e.what();
      }
      EXPECT_EQ(message, c.message);
      const bool done = c.message == "no error";
      for (const Output& o : c.outputs) {
        if (o.name == "no/c.png") continue;
        const std::string expected = done ? std::string(300'000, o.name[0]) : o.exists ? "old " + o.name : "";
        EXPECT_TRUE(ReadFile(dir_ / o.name) == expected) << o.name;
        if (o.hardLink) {
          EXPECT_TRUE(ReadFile(dir_ / ("link-" + o.name)) == expected) << o.name;
        }
      }
      if (!done) {
        EXPECT_EQ(Names(), names);
      }
    }
  }
}

// An interrupt while the new content is written: the temporary file goes,
// the old file stays, and the signal ends the process as it would have.
TEST_F(OutputFileTest, InterruptRemovesTheTemporaryFile) {
  struct Case {
    int signal;
    bool anonymous;
    bool ignoredBefore;  // as under nohup: the save goes on
  };
  const Case cases[] = {
      {SIGINT, false, false}, {SIGTERM, false, false}, {SIGHUP, false, false},
      {SIGTERM, true, false}, {SIGKILL, true, false},  // anonymous: not even SIGKILL leaves a file
      {SIGHUP, false, true},
  };
  const fs::path path = dir_ / "out.nc";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.anonymous ? ", anonymous" : ", named") +
                 (c.ignoredBefore ? ", ignored before" : ""));
    WriteFile(path, "old\r\n");
    const ChildEnd end = InChild([&] {
      if (c.ignoredBefore) std::signal(c.signal, SIG_IGN);
      RemoveTemporariesOnInterrupt();
      try {
        OutputFiles files({.anonymousTemporaries = c.anonymous});
        files.Add(path.string(), 2'000'000, [&](const ByteSink& sink) {
          const std::string piece(1'000'000, 'n');
          sink(piece);
          raise(c.signal);
          sink(piece);
        });
        files.Save();
      } catch (const Error& e) {
        return std::string(e.what());
      }
      return std::string("no error");
    });
    if (c.ignoredBefore) {
      EXPECT_TRUE(WIFEXITED(end.status));
      EXPECT_EQ(end.text, "no error");
      EXPECT_EQ(ReadFile(path), std::string(2'000'000, 'n'));
    } else {
      EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == c.signal) << end.status;
      EXPECT_EQ(ReadFile(path), "old\r\n");
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"out.nc"});
  }
}

TEST_F(OutputFileTest, Streams) {
  // A reader that quit: with SIGPIPE ignored the write fails and says so.
  const ChildEnd closed = InChild([] {
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe(fds) != 0) return std::string("pipe failed");
    close(fds[0]);
    try {
      OutputFiles files;
      files.AddStream(fds[1], "standard output", Content("G1 X0 Y0\r\n"));
      files.Save();
    } catch (const StreamWriteError& e) {
      return e.Path() + ": " + e.Reason();
    }
    return std::string("no error");
  });
  EXPECT_EQ(closed.text, "standard output: Broken pipe");

  // A non-blocking pipe is waited on, not given up on.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  const std::string text(1'000'000, 'g');
  std::string received;
  std::thread reader([&] {
    fcntl(fds[0], F_SETFL, 0);
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
      received.append(buffer, static_cast<std::size_t>(n));
  });
  {
    OutputFiles files;
    files.AddStream(fds[1], "pipe", Content(text));
    EXPECT_NO_THROW(files.Save());
  }
  close(fds[1]);  // the stream stays the caller's
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(received == text) << received.size();

  // A pipe named by a descriptor's name: written straight, not looked up as a file.
  for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    ASSERT_EQ(pipe(fds), 0);
    const std::string name = prefix + std::to_string(fds[1]);
    EXPECT_EQ(Save(name, "G1 X0 Y0\r\n"), "no error") << name;
    close(fds[1]);
    char buffer[64];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "G1 X0 Y0\r\n") << name;
    close(fds[0]);
  }
}

// A save run in a forked child (with the interrupt handlers) that stops after
// the first kPart bytes of its content until the test lets it go on, or ends
// it with a signal. With `otherThread` the saving thread blocks SIGINT,
// SIGTERM and SIGHUP, so that a signal goes to a second thread, which reports
// when it has handled one.
class ChildSave {
 public:
  static constexpr std::size_t kPart = 100'000;

  ChildSave(const fs::path& path, const std::string& text, const std::function<void()>& setup, bool pauses = true,
            bool otherThread = false, const SaveOptions& options = {}) {
    // The go-ahead is sent, not signalled by closing: a later child holds a
    // copy of this end too.
    int ready[2], go[2], result[2];
    if (pipe(ready) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, go) != 0 || pipe(result) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);
      close(result[0]);
      if (setup) setup();
      RemoveTemporariesOnInterrupt();
      if (otherThread) {
        std::thread([fd = ready[1]] {
          sigset_t none;
          sigemptyset(&none);
          pthread_sigmask(SIG_SETMASK, &none, nullptr);
          for (;;) {
            ::pause();  // returns after a handler ran
            (void)!write(fd, "h", 1);
          }
        }).detach();
        sigset_t interrupts;
        sigemptyset(&interrupts);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, s);
        pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
      }
      std::string message = "no error";
      try {
        OutputFiles files(options);
        files.Add(path.string(), text.size(), [&](const ByteSink& sink) {
          const std::string_view all(text);
          sink(all.substr(0, kPart));
          if (pauses) {
            (void)!write(ready[1], "p", 1);
            char c;
            (void)!read(go[0], &c, 1);  // ends with the test's go, or with an interrupt
          }
          for (std::size_t at = kPart; at < all.size(); at += 65536) sink(all.substr(at, 65536));
        });
        files.Save();
      } catch (const Error& e) {
        message = e.what();
      }
      (void)!write(result[1], message.data(), message.size());
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    close(result[1]);
    ready_ = ready[0];
    go_ = go[1];
    result_ = result[0];
  }
  ~ChildSave() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      Finish();
    }
    for (int fd : {ready_, go_, result_})
      if (fd >= 0) close(fd);
  }

  // Waits (10 s at most) for the child's next report: 'p' when it has paused,
  // 'h' when its second thread has handled a signal.
  char Report() const {
    pollfd ready{ready_, POLLIN, 0};
    char c = 0;
    if (poll(&ready, 1, 10'000) == 1 && read(ready_, &c, 1) != 1) c = 0;
    return c;
  }
  void Signal(int signal_number) const { kill(pid_, signal_number); }
  pid_t Pid() const { return pid_; }
  // Lets the child go on and waits for its end.
  ChildEnd Finish() {
    ChildEnd end;
    if (go_ >= 0) {
      (void)!send(go_, "g", 1, MSG_NOSIGNAL);
      close(go_);
    }
    go_ = -1;
    char buffer[256];
    for (ssize_t n; (n = read(result_, buffer, sizeof buffer)) > 0;)
      end.text.append(buffer, static_cast<std::size_t>(n));
    waitpid(pid_, &end.status, 0);
    ended_ = true;
    return end;
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1;
  int go_ = -1;
  int result_ = -1;
  bool ended_ = false;
};

std::string Pattern(std::size_t size, char first) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text.push_back(static_cast<char>(first + i % 23));
  return text;
}

// A rewrite in place (a hard-linked file: its backup goes beside it; a file
// in a folder "nobody" may not write: its backup goes to the cache folder)
// interrupted part way: SIGINT, SIGTERM and SIGHUP wait for the save to put
// the old content back and then end the process; after SIGKILL the backup
// holds the old content and every later save refuses the file, saying where
// the backup is, until it is gone.
TEST_F(OutputFileTest, InterruptedRewriteInPlaceLeavesTheOldContentWhole) {
  struct Case {
    const char* name;
    int signal;
    bool asNobody;
    bool otherThread;
  };
  const Case cases[] = {
      {"SIGINT, hard link", SIGINT, false, false},
      {"SIGTERM, hard link", SIGTERM, false, false},
      {"SIGHUP, hard link", SIGHUP, false, false},
      {"SIGTERM, hard link, handled on another thread", SIGTERM, false, true},
      {"SIGKILL, hard link", SIGKILL, false, false},
      {"SIGTERM, folder nobody may not write", SIGTERM, true, false},
      {"SIGKILL, folder nobody may not write", SIGKILL, true, false},
  };
  const std::string old = Pattern(200'000, 'a');
  const std::string text = Pattern(300'000, 'A');
  const fs::path nobodyCache = cache_ / "nobody";
  fs::create_directory(nobodyCache);
  ASSERT_EQ(chown(nobodyCache.c_str(), kNobody, kNobody), 0);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asNobody && geteuid() != 0) continue;  // needs root to act as "nobody"
    const fs::path folder = dir_ / ("case" + std::to_string(n++));
    fs::create_directory(folder);
    const fs::path path = folder / "out.nc";
    WriteFile(path, old);
    if (c.asNobody) {
      ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    } else {
      fs::create_hard_link(path, folder / "other.nc");
    }
    const std::vector<std::string> names = Names(folder);
    const auto setup = [&] {
      if (!c.asNobody) return;
      BecomeNobody();
      setenv("XDG_CACHE_HOME", nobodyCache.c_str(), 1);
    };
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const fs::path backup =
        c.asNobody ? nobodyCache / "velmora" / ("backup-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino))
                   : folder / ".out.nc.velmora-backup";

    ChildSave save(path, text, setup, true, c.otherThread);
    ASSERT_EQ(save.Report(), 'p');
    ASSERT_TRUE(fs::exists(backup));
    save.Signal(c.signal);
    if (c.otherThread) {
      ASSERT_EQ(save.Report(), 'h');
    }
    const ChildEnd end = save.Finish();
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == c.signal) << end.status << " " << end.text;
    if (c.signal != SIGKILL) {
      EXPECT_TRUE(ReadFile(path) == old);
      if (!c.asNobody) {
        EXPECT_TRUE(ReadFile(folder / "other.nc") == old);
      }
      EXPECT_EQ(Names(folder), names);
      EXPECT_EQ(CachedFiles(), std::vector<std::string>{});
      continue;
    }

    EXPECT_TRUE(ReadFile(backup) == old);
    EXPECT_FALSE(ReadFile(path) == old);
    const std::string cut = ReadFile(path);
    const std::string refused = "Cannot create file \"" + path.string() +
                                "\". An interrupted save left its old content in \"" + backup.string() +
                                "\"; move or remove that file first";
    EXPECT_EQ(InChild([&] {
                setup();
                return Save(path.string(), "new\r\n");
              }).text,
              refused);
    EXPECT_TRUE(ReadFile(path) == cut);
    EXPECT_TRUE(ReadFile(backup) == old);

    fs::remove(backup);
    EXPECT_EQ(InChild([&] {
                setup();
                return Save(path.string(), "new\r\n");
              }).text,
              "no error");
    EXPECT_EQ(ReadFile(path), "new\r\n");
    EXPECT_EQ(Names(folder), names);
    EXPECT_EQ(CachedFiles(), std::vector<std::string>{});
  }
}

// How a refusal names the process `pid` that holds a lock: " (process 1234, cat)".
std::string Holder(pid_t pid) {
  std::string name = ReadFile("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return " (process " + std::to_string(pid) + ", " + name + ")";
}

// A reader's lock on a file (here a read lock on a hard-linked one, which is
// rewritten in place) makes a save wait, at most as long as its options
// say; the refusal then names the process that holds it, so that the user
// can act. The file stays as it was.
TEST_F(OutputFileTest, ReaderHoldingALockIsNamedWhenTheSaveGivesUp) {
  const fs::path path = dir_ / "out.nc";
  WriteFile(path, "old\r\n");
  fs::create_hard_link(path, dir_ / "other.nc");
  const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(reader, F_OFD_SETLK, &lock), 0);
  const ChildEnd refused =
      InChild([&] { return Save(path.string(), "new\r\n", {.lockWait = std::chrono::milliseconds(200)}); });
  close(reader);
  EXPECT_EQ(refused.text,
            "Cannot create file \"" + path.string() + "\". The file is locked by another program" + Holder(getpid()));
  EXPECT_EQ(ReadFile(path), "old\r\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"other.nc", "out.nc"}));
}

// Two saves of one file rewritten in place: the second waits for the first
// one's lock, and is refused when it waits in vain. Each program stays whole.
TEST_F(OutputFileTest, TwoWritersInPlaceOneAfterTheOther) {
  const fs::path path = dir_ / "out.nc";
  WriteFile(path, Pattern(200'000, 'a'));
  fs::create_hard_link(path, dir_ / "other.nc");
  const std::string first = Pattern(300'000, 'A');
  const std::string second = Pattern(250'000, 'N');

  ChildSave writing(path, first, {});
  ASSERT_EQ(writing.Report(), 'p');
  const ChildEnd refused =
      InChild([&] { return Save(path.string(), second, {.lockWait = std::chrono::milliseconds(100)}); });
  EXPECT_EQ(refused.text, "Cannot create file \"" + path.string() + "\". The file is locked by another program" +
                              Holder(writing.Pid()));

  ChildSave waiting(path, second, {}, false, false, {.lockWait = std::chrono::seconds(10)});
  EXPECT_EQ(writing.Finish().text, "no error");
  EXPECT_EQ(waiting.Finish().text, "no error");
  EXPECT_TRUE(ReadFile(path) == second);
  EXPECT_TRUE(ReadFile(dir_ / "other.nc") == second);
  EXPECT_EQ(Names(), (std::vector<std::string>{"other.nc", "out.nc"}));
}

// A rewrite in place that fails part way puts the old content back and says so.
TEST_F(OutputFileTest, FailedRewriteInPlacePutsTheOldContentBack) {
  const fs::path path = dir_ / "out.nc";
  const std::string old = Pattern(200'000, 'a');
  const std::string putBack = "The old content of \"" + path.string() + "\" was put back";
  const std::string untouched = "The old content of \"" + path.string() + "\" was left untouched";
  struct Case {
    const char* name;
    bool writesFirst;  // 150,000 bytes before it fails
    std::function<void()> fail;
    std::string message;
    std::string note;  // of a FileError
  };
  const Case cases[] = {
      {"a write error", true, [&] { throw StreamWriteError(path.string(), EIO); }, "Stream write error. " + putBack,
       putBack},
      {"the content fails", true, [] { throw Error("stopped"); }, "stopped. " + putBack, ""},
      // Nothing to put back: the backup goes too, and the next save is not refused.
      {"a write error before the first byte", false, [&] { throw StreamWriteError(path.string(), EIO); },
       "Stream write error. " + untouched, untouched},
      {"the content fails before the first byte", false, [] { throw Error("stopped"); }, "stopped. " + untouched, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, old);
    fs::create_hard_link(path, dir_ / "other.nc");
    std::string message = "no error";
    std::string note;
    try {
      OutputFiles files;
      files.Add(path.string(), 300'000, [&](const ByteSink& sink) {
        if (c.writesFirst) sink(std::string(150'000, 'n'));
        c.fail();
      });
      files.Save();
    } catch (const FileError& e) {
      message = e.what();
      note = e.Note();
    } catch (const Error& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(note, c.note);
    EXPECT_TRUE(ReadFile(path) == old);
    EXPECT_TRUE(ReadFile(dir_ / "other.nc") == old);
    EXPECT_EQ(Names(), (std::vector<std::string>{"other.nc", "out.nc"}));
    EXPECT_EQ(CachedFiles(), std::vector<std::string>{});
    EXPECT_EQ(Save(path.string(), "new\r\n"), "no error");
    EXPECT_EQ(ReadFile(dir_ / "other.nc"), "new\r\n");
    fs::remove(dir_ / "other.nc");
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// As "nobody": saves `text` to `path` (twice with `twice`), returning the
// message (or "no error") and, after " | ", each notice the saves gave.
std::string SaveAsNobody(const fs::path& path, const std::string& text, const fs::path& cache, bool twice = false) {
  return InChild([&] {
           BecomeNobody();
           setenv("XDG_CACHE_HOME", cache.c_str(), 1);
           std::string notices;
           SetSaveNotices([&notices](const std::string& notice) { notices += " | " + notice; });
           std::string message = Save(path.string(), text);
           if (twice) message += ", " + Save(path.string(), text);
           return message + notices;
         })
      .text;
}

// What another user (root here) plants under a backup's name, or what is not
// a backup of this very file, never stops "nobody"'s save: it is ignored, and
// said so once per process.
TEST_F(OutputFileTest, BackupsThatAreNotOfTheSavedFileAreIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as \"nobody\" and as another user";
  const fs::path cache = cache_ / "nobody";
  fs::create_directory(cache);
  ASSERT_EQ(chown(cache.c_str(), kNobody, kNobody), 0);
  const auto nobodys = [](const fs::path& path, const std::string& text, mode_t mode) {
    WriteFile(path, text);
    EXPECT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
  };
  struct Case {
    const char* name;
    bool exists;  // job.nc exists before the save
    std::function<void(const fs::path& folder, const fs::path& backup)> plant;
    std::string why;
  };
  const Case cases[] = {
      {"a hard link of nobody's 0666 file, for an existing file", true,
       [&](const fs::path& folder, const fs::path& backup) {
         nobodys(folder / "secret.nc", "secret", 0666);
         fs::create_hard_link(folder / "secret.nc", backup);
       },
       "it has 2 links"},
      {"a hard link of nobody's 0666 file, for a new file", false,
       [&](const fs::path& folder, const fs::path& backup) {
         nobodys(folder / "secret.nc", "secret", 0666);
         fs::create_hard_link(folder / "secret.nc", backup);
       },
       "it has 2 links"},
      {"another user's file", true, [](const fs::path&, const fs::path& backup) { WriteFile(backup, "root's"); },
       "it belongs to another user"},
      {"a symbolic link", true,
       [&](const fs::path& folder, const fs::path& backup) {
         nobodys(folder / "secret.nc", "secret", 0600);
         fs::create_symlink("secret.nc", backup);
       },
       "it is not a regular file"},
      {"nobody's file of mode 0644", true,
       [&](const fs::path&, const fs::path& backup) { nobodys(backup, "old\r\n", 0644); },
       "its mode is 0644, not 0600"},
      {"nobody's file without a record", true,
       [&](const fs::path&, const fs::path& backup) { nobodys(backup, "old\r\n", 0600); },
       "it records no file it backs up"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / ("sticky" + std::to_string(n++));
    fs::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    const fs::path path = folder / "job.nc";
    const fs::path backup = folder / ".job.nc.velmora-backup";
    if (c.exists) nobodys(path, "old\r\n", 0644);
    c.plant(folder, backup);
    const std::string planted = fs::is_symlink(backup) ? "" : ReadFile(backup);
    EXPECT_EQ(SaveAsNobody(path, "new\r\n", cache, true),
              "no error, no error | \"" + backup.string() +
                  "\" is not taken for a backup of the saved file, and is ignored: " + c.why);
    EXPECT_EQ(ReadFile(path), "new\r\n");
    EXPECT_TRUE(fs::is_symlink(backup) || ReadFile(backup) == planted);
  }
}

// A backup that a killed save left in the cache folder stops only saves of
// the file it backs up: once that file is gone, the file that takes its
// inode is saved as any other.
TEST_F(OutputFileTest, LeftBackupOfARemovedFileDoesNotStopTheFileThatTookItsInode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as \"nobody\"";
  const fs::path cache = cache_ / "nobody";
  fs::create_directory(cache);
  ASSERT_EQ(chown(cache.c_str(), kNobody, kNobody), 0);
  const fs::path folder = dir_ / "locked";  // nobody may not write here: the backup goes to the cache
  fs::create_directory(folder);
  const fs::path cut = folder / "cut.nc";
  WriteFile(cut, Pattern(200'000, 'a'));
  ASSERT_EQ(chown(cut.c_str(), kNobody, kNobody), 0);
  struct stat was {};
  ASSERT_EQ(stat(cut.c_str(), &was), 0);
  const auto backupOf = [&](const struct stat& st) {
    return cache / "velmora" / ("backup-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino));
  };
  {
    ChildSave save(cut, Pattern(300'000, 'A'), [&] {
      BecomeNobody();
      setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    });
    ASSERT_EQ(save.Report(), 'p');
    save.Signal(SIGKILL);
    save.Finish();
  }
  const fs::path left = backupOf(was);
  ASSERT_TRUE(fs::exists(left));
  EXPECT_EQ(SaveAsNobody(cut, "new\r\n", cache), "Cannot create file \"" + cut.string() +
                                                     "\". An interrupted save left its old content in \"" +
                                                     left.string() + "\"; move or remove that file first");

  // The folder's owner removes the cut file; the next file may get its inode.
  fs::remove(cut);
  const fs::path next = folder / "next.nc";
  WriteFile(next, "unrelated\r\n");
  ASSERT_EQ(chown(next.c_str(), kNobody, kNobody), 0);
  struct stat is {};
  ASSERT_EQ(stat(next.c_str(), &is), 0);
  if (backupOf(is) != left) fs::rename(left, backupOf(is));  // as if it had
  EXPECT_EQ(SaveAsNobody(next, "new\r\n", cache),
            "no error | \"" + backupOf(is).string() +
                "\" is not taken for a backup of the saved file, and is ignored: it backs up another file");
  EXPECT_EQ(ReadFile(next), "new\r\n");
  EXPECT_TRUE(ReadFile(backupOf(is)) == Pattern(200'000, 'a'));
}

// The cache folder is used only when it is the user's own, not a link, and
// others may not write in it; otherwise a file that nobody rewrites in place
// (its folder is root's) gets no backup there, and is still saved.
TEST_F(OutputFileTest, CacheFolderIsCheckedBeforeUse) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as \"nobody\" and as another user";
  const fs::path shared = dir_ / "shared";  // $XDG_CACHE_HOME in a place others may write
  const fs::path folder = dir_ / "locked";
  fs::create_directory(folder);
  const fs::path path = folder / "out.nc";
  struct Case {
    const char* name;
    std::function<void(const fs::path& velmora, const fs::path& others)> plant;
    std::string notice;  // after "The cache folder "<shared>/velmora" is not used for backups: "
  };
  const Case cases[] = {
      {"a link planted by another user",
       [](const fs::path& velmora, const fs::path& others) { fs::create_directory_symlink(others, velmora); },
       "it is a symbolic link"},
      {"another user's folder",
       [](const fs::path& velmora, const fs::path&) {
         fs::create_directory(velmora);
         chmod(velmora.c_str(), 0777);
       },
       "it belongs to another user"},
      {"nobody's folder that others may write",
       [](const fs::path& velmora, const fs::path&) {
         fs::create_directory(velmora);
         chown(velmora.c_str(), kNobody, kNobody);
         chmod(velmora.c_str(), 0777);
       },
       "others may write in it"},
      {"none yet: made 0700", [](const fs::path&, const fs::path&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(shared);
    fs::create_directory(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const fs::path others = dir_ / "others";
    fs::remove_all(others);
    fs::create_directory(others);
    ASSERT_EQ(chmod(others.c_str(), 0777), 0);
    c.plant(shared / "velmora", others);
    WriteFile(path, Pattern(200'000, 'a'));
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    // Killed part way: a backup in a folder of the user's would be left.
    {
      ChildSave save(path, Pattern(300'000, 'A'), [&] {
        BecomeNobody();
        setenv("XDG_CACHE_HOME", shared.c_str(), 1);
      });
      ASSERT_EQ(save.Report(), 'p');
      save.Signal(SIGKILL);
      save.Finish();
    }
    EXPECT_EQ(fs::directory_iterator(others), fs::directory_iterator()) << "a backup went to another user's folder";
    if (!c.notice.empty()) {
      EXPECT_EQ(
          SaveAsNobody(path, "new\r\n", shared),
          "no error | The cache folder \"" + (shared / "velmora").string() + "\" is not used for backups: " + c.notice);
      EXPECT_TRUE(ReadFile(path) == "new\r\n");
      continue;
    }
    // Made by the save, for the user alone; the backup it holds stops the next save.
    struct stat st {};
    ASSERT_EQ(lstat((shared / "velmora").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, kNobody);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const fs::path backup =
        shared / "velmora" / ("backup-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino));
    EXPECT_EQ(SaveAsNobody(path, "new\r\n", shared), "Cannot create file \"" + path.string() +
                                                         "\". An interrupted save left its old content in \"" +
                                                         backup.string() + "\"; move or remove that file first");
    EXPECT_TRUE(ReadFile(backup) == Pattern(200'000, 'a'));
  }
}

}  // namespace
}  // namespace velmora
