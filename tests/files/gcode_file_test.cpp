/*
 * Tests SaveProgram, which writes a ProgramDocument to a path and reports failures as an Error
 * whose text the tests compare word for word. Each test gets a fresh folder from FolderTest, and
 * Names() shows that no temporary file is left beside the result. The helpers build a small G-code
 * program through CreateGcode, or a large one line by line. Tests that need a file size limit or
 * another user run the save in a forked child and read back only its message.
 */
#include "gcode_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "converter_state.h"
#include "file_test_support.h"
#include "gcode_generator.h"
#include "gcode_test_support.h"
#include "numeric.h"
#include "program_document.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Builds a new document on each call, so the tests compare two separately built documents; that
// holds only while CreateGcode gives the same text for the same state.
ProgramDocument WorkedExample() {
  ConverterState s = NewWindowState();
  s.picW = 2;
  s.picH = 2;
  s.globalBPP = 3;
  // Twelve bytes: 2 wide times 2 high times globalBPP 3.
  s.MyBytes = {0, 0, 0, 255, 0, 0, 128, 0, 0, 64, 0, 0};
  s.scale = 10.0f;
  s.Xoffset = 5;
  ProgramDocument d;
  FakeView view;
  CreateGcode(s, d, view);
  return d;
}

// A document of about `bytes` bytes.
ProgramDocument Large(std::size_t bytes) {
  ProgramDocument d;
  // Clear drops the line a new document starts with (saved as "Memo1\r\n" below), so only the
  // appended lines remain.
  d.Clear();
  // Adds one line per 20 requested bytes, so Large(3'000'000) holds 150,000 lines.
  for (std::size_t n = 0; n < bytes; n += 20) d.AppendLine("G1 X12.345 Y67.8912");
  return d;
}

// Only Error is caught; any other exception still fails the test. Success and failure give one
// string either way.
std::string Message(const ProgramDocument& d, const std::string& path) {
  try {
    SaveProgram(d, path);
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

using GcodeFileTest = FolderTest;

// The size, the first line, the last line and the full text are checked separately, so a failure
// shows which part differs.
TEST_F(GcodeFileTest, WorkedExampleIs153AsciiBytes) {
  const fs::path path = dir_ / "out.nc";
  SaveProgram(WorkedExample(), path.string());
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes.size(), 153u);
  EXPECT_EQ(bytes.substr(0, 10), std::string("\x47\x31\x20\x58\x30\x20\x59\x30\x0D\x0A"));
  EXPECT_EQ(bytes.substr(bytes.size() - 10), "G1 X0 Y0\r\n");
  EXPECT_EQ(bytes, WorkedExample().Text());
  EXPECT_EQ(Names(), std::vector<std::string>{"out.nc"});
  // FolderTest sets umask 022, so 0666 & ~022 gives 0644.
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644)) << "a new file gets 0666 less the umask";
}

TEST_F(GcodeFileTest, InitialDocumentUnderANameWithoutExtension) {
  const fs::path path = dir_ / "program";
  // A name without an extension is kept as given; no extension is added.
  SaveProgram(ProgramDocument(), path.string());
  EXPECT_EQ(ReadFile(path), std::string("\x4D\x65\x6D\x6F\x31\x0D\x0A"));
  EXPECT_EQ(Names(), std::vector<std::string>{"program"});
}

TEST_F(GcodeFileTest, ReplacesAnExistingFileAndKeepsItsPermissions) {
  const fs::path path = dir_ / "out.nc";
  // The old content is longer than the new, so the later reads also prove the file is cut to the
  // new length.
  WriteFile(path, std::string(5000, 'o'));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  SaveProgram(WorkedExample(), path.string());
  EXPECT_EQ(ReadFile(path), WorkedExample().Text());
  SaveProgram(ProgramDocument(), path.string());
  EXPECT_EQ(ReadFile(path), "Memo1\r\n");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
  EXPECT_EQ(Names(), std::vector<std::string>{"out.nc"});
}

TEST_F(GcodeFileTest, SymbolicLinkReplacesTheFileItPointsTo) {
  WriteFile(dir_ / "target.nc", "old\r\n");
  fs::create_symlink("target.nc", dir_ / "link.nc");
  // A chain link2.nc to link.nc to target.nc: every link stays a link and only the end file is
  // written.
  fs::create_symlink("link.nc", dir_ / "link2.nc");
  SaveProgram(WorkedExample(), (dir_ / "link2.nc").string());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.nc"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link2.nc"));
  EXPECT_EQ(ReadFile(dir_ / "target.nc"), WorkedExample().Text());

  // A dangling link makes the save create its target.
  fs::create_symlink("new.nc", dir_ / "dangling.nc");
  SaveProgram(ProgramDocument(), (dir_ / "dangling.nc").string());
  EXPECT_EQ(ReadFile(dir_ / "new.nc"), "Memo1\r\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"dangling.nc", "link.nc", "link2.nc", "new.nc", "target.nc"}));
}

TEST_F(GcodeFileTest, FifoAndDeviceAreWrittenInPlace) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader is opened without blocking before the save, so opening the FIFO for writing finds a
  // reader.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  SaveProgram(WorkedExample(), fifo.string());
  std::string got(1000, '\0');
  const ssize_t n = read(reader, got.data(), got.size());
  close(reader);
  ASSERT_GE(n, 0);
  got.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(got, WorkedExample().Text());
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(Names(), std::vector<std::string>{"fifo"});

  // A character device is written to directly and stays a device.
  SaveProgram(WorkedExample(), "/dev/null");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // A FIFO that nobody reads is refused at once instead of waiting forever.
  EXPECT_EQ(Message(WorkedExample(), fifo.string()),
            "Cannot create file \"" + fifo.string() + "\". No such device or address");
}

TEST_F(GcodeFileTest, CannotCreate) {
  WriteFile(dir_ / "plain.txt", "keep");
  fs::create_directory(dir_ / "folder");
  // A link to itself, so resolving it fails with too many levels of links.
  fs::create_symlink("loop", dir_ / "loop");
  struct Row {
    fs::path path;
    const char* reason;
  };
  const Row rows[] = {
      {dir_ / "missing" / "out.nc", "No such file or directory"},
      {dir_ / "plain.txt" / "out.nc", "Not a directory"},  // also refused to root
      {dir_ / "folder", "Is a directory"},
      {dir_ / "loop", "Too many levels of symbolic links"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Message(WorkedExample(), row.path.string()),
              "Cannot create file \"" + row.path.string() + "\". " + row.reason);
  }
  // After each refusal, the plain file, the folder and the folder's names are as before.
  EXPECT_EQ(ReadFile(dir_ / "plain.txt"), "keep");
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"folder", "loop", "plain.txt"}));
}

std::string MessageUnderFileSizeLimit(const ProgramDocument& d, const std::string& path, rlim_t limit) {
  // A forked child keeps the size limit and the ignored SIGXFSZ out of the test process. Only the
  // text is used; the exit status is dropped.
  return InChild([&] {
           LimitFileSize(limit);
           return Message(d, path);
         })
      .text;
}

std::string MessageAsNobody(const ProgramDocument& d, const std::string& path) {
  // Giving up root cannot be undone, so it happens in a child. If the switch fails, the child
  // exits with 1 and the text is empty.
  return InChild([&] {
           BecomeNobody();
           return Message(d, path);
         })
      .text;
}

TEST_F(GcodeFileTest, WriteFailingPartWayKeepsTheOldFile) {
  const ProgramDocument d = Large(3'000'000);  // several pieces
  const fs::path path = dir_ / "out.nc";
  WriteFile(path, "old content\r\n");
  // The limit of 100,000 bytes is far below the document, so the write fails part way and the old
  // file must stay.
  EXPECT_EQ(MessageUnderFileSizeLimit(d, path.string(), 100'000), "Stream write error");
  EXPECT_EQ(ReadFile(path), "old content\r\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"out.nc"});

  // A new name that fails is not created at all.
  EXPECT_EQ(MessageUnderFileSizeLimit(d, (dir_ / "new.nc").string(), 100'000), "Stream write error");
  EXPECT_EQ(Names(), std::vector<std::string>{"out.nc"});

  EXPECT_EQ(MessageUnderFileSizeLimit(d, path.string(), 4'000'000), "no error");
  EXPECT_EQ(ReadFile(path), d.Text());

  // A G-code raster, assembled while it is written.
  ConverterState s = UniformPicture(400, 400, 200, 67.0f);
  ProgramDocument raster;
  FakeView view;
  CreateGcode(s, raster, view);
  // 1,500,000 bytes is too small for this raster, and the content saved before is kept.
  EXPECT_EQ(MessageUnderFileSizeLimit(raster, path.string(), 1'500'000), "Stream write error");
  EXPECT_EQ(ReadFile(path), d.Text());
  EXPECT_EQ(Names(), std::vector<std::string>{"out.nc"});
}

// What a user without root rights meets: a folder without write permission,
// and a write-protected file in a folder they may write to. Replacing the
// file by renaming would succeed there, but its protection is kept.
TEST_F(GcodeFileTest, PermissionDenied) {
  // Only root can change owners and switch to "nobody".
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // With 0777 "nobody" may write in the test folder, so for locked.nc only the file's own mode can
  // refuse the save.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  fs::create_directory(dir_ / "closed");
  // "closed" stays root's with 0755, so "nobody" cannot create a file in it.
  ASSERT_EQ(chmod((dir_ / "closed").c_str(), 0755), 0);
  const fs::path closed = dir_ / "closed" / "out.nc";
  EXPECT_EQ(MessageAsNobody(WorkedExample(), closed.string()),
            "Cannot create file \"" + closed.string() + "\". Permission denied");
  EXPECT_TRUE(fs::is_empty(dir_ / "closed"));

  const fs::path locked = dir_ / "locked.nc";
  WriteFile(locked, "keep\r\n");
  ASSERT_EQ(chown(locked.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  EXPECT_EQ(MessageAsNobody(WorkedExample(), locked.string()),
            "Cannot create file \"" + locked.string() + "\". Permission denied");
  EXPECT_EQ(ReadFile(locked), "keep\r\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"closed", "locked.nc"}));

  // Once the file is writable, the save succeeds and keeps nobody as owner and 0644 as mode.
  ASSERT_EQ(chmod(locked.c_str(), 0644), 0);
  EXPECT_EQ(MessageAsNobody(WorkedExample(), locked.string()), "no error");
  EXPECT_EQ(ReadFile(locked), WorkedExample().Text());
  struct stat st {};
  ASSERT_EQ(stat(locked.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace velmora
