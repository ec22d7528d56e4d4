// The machine layer without a machine: GRBL's messages, the character count,
// lines as they go on the wire, and what a job learns from its program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "grbl_machine.h"
#include "grbl_protocol.h"
#include "program_scan.h"
#include "program_source.h"

using namespace velmora::machine;

TEST(GrblProtocol, ParsesEveryKindOfLine) {
  // Each row is one line from the machine, the kind it must parse to, its error or alarm number,
  // and the text kept: the whole line, except for the inner text of a [MSG:] line and the value of
  // a $ setting. A damaged line, such as "error:x", "ALARM:-1", a bare "Grbl" or an unclosed
  // "[MSG:", falls back to kOther with code 0 and keeps its text whole.
  struct Row {
    const char* line;
    MessageKind kind;
    int code;
    const char* text;
  } rows[] = {
      {"ok", MessageKind::kOk, 0, "ok"},
      {"error:22", MessageKind::kError, 22, "error:22"},
      {"error:x", MessageKind::kOther, 0, "error:x"},
      {"error:", MessageKind::kOther, 0, "error:"},
      {"ALARM:1", MessageKind::kAlarm, 1, "ALARM:1"},
      {"ALARM:-1", MessageKind::kOther, 0, "ALARM:-1"},
      {"Grbl 1.1h ['$' for help]", MessageKind::kWelcome, 0, "Grbl 1.1h ['$' for help]"},
      {"GrblHAL 1.1f ['$' or '$HELP' for help]", MessageKind::kWelcome, 0, "GrblHAL 1.1f ['$' or '$HELP' for help]"},
      {"Grbl", MessageKind::kOther, 0, "Grbl"},
      {"[MSG:Caution: Unlocked]", MessageKind::kFeedback, 0, "Caution: Unlocked"},
      {"[MSG:Reset to continue", MessageKind::kOther, 0, "[MSG:Reset to continue"},
      {"$130=200.000", MessageKind::kSetting, 0, "200.000"},
      {"$N0=G54", MessageKind::kOther, 0, "$N0=G54"},
      {">G54:ok", MessageKind::kOther, 0, ">G54:ok"},
      {"okay", MessageKind::kOther, 0, "okay"},
      {"", MessageKind::kOther, 0, ""},
  };
  for (const Row& row : rows) {
    const Message message = ParseMessage(row.line);
    // Streaming the line after each check names the failing row in the test output.
    EXPECT_EQ(message.kind, row.kind) << row.line;
    EXPECT_EQ(message.code, row.code) << row.line;
    EXPECT_EQ(message.text, row.text) << row.line;
  }
  // The setting number travels in its own field, so "$130=200.000" gives 130 here and "200.000" as
  // its text.
  EXPECT_EQ(ParseMessage("$130=200.000").setting, 130);
}

TEST(GrblProtocol, ReadsTheReceiveBufferFromTheBuildOptions) {
  // The second and third fields of an [OPT:] line are the planner blocks and the receive buffer
  // bytes; extra fields, as in the second row, are ignored. Too few fields or a field that is not
  // a number gives kOther with both counts zero.
  struct Row {
    const char* line;
    MessageKind kind;
    int blocks, bytes;
  } rows[] = {
      {"[OPT:VL,15,128]", MessageKind::kOptions, 15, 128},
      {"[OPT:VNML+,100,1024,3,0]", MessageKind::kOptions, 100, 1024},
      {"[OPT:V,15]", MessageKind::kOther, 0, 0},
      {"[OPT:V,x,128]", MessageKind::kOther, 0, 0},
  };
  for (const Row& row : rows) {
    const Message message = ParseMessage(row.line);
    EXPECT_EQ(message.kind, row.kind) << row.line;
    EXPECT_EQ(message.plannerBlocks, row.blocks) << row.line;
    EXPECT_EQ(message.receiveBuffer, row.bytes) << row.line;
  }
}

TEST(GrblProtocol, ParsesStatusReports) {
  // Bf gives the planner's free blocks, then the receive buffer's free bytes. The 0 after "Hold:"
  // is the substate. WCO is not turned into a work position.
  const Message hold = ParseMessage("<Hold:0|MPos:15.987,-1.5,0.000|Bf:99,1023|FS:2189,0|WCO:0.000,0.000,0.000>");
  ASSERT_EQ(hold.kind, MessageKind::kStatus);
  EXPECT_EQ(hold.status.state, MachineState::kHold);
  EXPECT_EQ(hold.status.plannerFree, 99);
  EXPECT_EQ(hold.status.receiveFree, 1023);
  EXPECT_EQ(hold.status.substate, 0);
  ASSERT_TRUE(hold.status.machinePosition);
  EXPECT_EQ(*hold.status.machinePosition, (std::array<double, 3>{15.987, -1.5, 0}));
  EXPECT_FALSE(hold.status.workPosition);
  EXPECT_EQ(hold.status.feed, 2189);

  // A WPos with four values keeps the first three, a lone F gives the feed, and with no Bf field
  // the planner count stays empty; a state with no substate reports -1.
  const Message idle = ParseMessage("<Idle|WPos:1,2,3,4|F:500>");
  EXPECT_EQ(idle.status.state, MachineState::kIdle);
  EXPECT_FALSE(idle.status.plannerFree);
  EXPECT_EQ(idle.status.substate, -1);
  EXPECT_EQ(*idle.status.workPosition, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(idle.status.feed, 500);

  // Damaged fields are left out, the state is kept.
  const Message damaged = ParseMessage("<Run|MPos:1,x,3|FS:>");
  EXPECT_EQ(damaged.status.state, MachineState::kRun);
  EXPECT_FALSE(damaged.status.machinePosition);
  EXPECT_FALSE(damaged.status.feed);
}

TEST(GrblProtocol, DescribesErrorsAndAlarmsWithGrblsMeaning) {
  // A code with a known meaning gets it in parentheses after the code; without one, only the code
  // is given.
  EXPECT_EQ(DescribeError(22), "error:22 (the feed rate has not been set)");
  EXPECT_EQ(DescribeError(9), "error:9 (G-code is locked out during an alarm or a jog)");
  EXPECT_EQ(DescribeError(18), "error:18");
  EXPECT_EQ(DescribeError(79), "error:79");
  EXPECT_EQ(DescribeAlarm(1), "ALARM:1 (hard limit triggered; the position is probably lost, home the machine again)");
  EXPECT_EQ(DescribeAlarm(11), "ALARM:11");
  // Every error from 1 to 38 except 18 and 19 has a text, and so does every alarm from 1 to 10.
  for (int code = 1; code <= 38; ++code) {
    if (code != 18 && code != 19) {
      EXPECT_FALSE(ErrorText(code).empty()) << code;
    }
  }
  for (int code = 1; code <= 10; ++code) EXPECT_FALSE(AlarmText(code).empty()) << code;
}

TEST(GrblProtocol, CharacterCounterKeepsTheBufferFullWithoutOverflow) {
  // With room for 127 bytes, a line fits while the bytes in flight plus its length stay at or
  // below 127. After 25, 40 and 31 bytes the sum is 96, so 31 fits and 32 does not.
  CharacterCounter counter(127);
  // The worked example of GRBL's interface notes: lines of 25, 40, 31, 58 and 20 bytes.
  EXPECT_TRUE(counter.Fits(25));
  counter.Sent(25, 1);
  counter.Sent(40, 2);
  counter.Sent(31, 3);
  EXPECT_TRUE(counter.Fits(31) && !counter.Fits(32)) << "96 bytes in flight";
  EXPECT_FALSE(counter.Fits(58)) << "96 + 58 > 127";
  // Answered drops the oldest line and returns its tag: 96 - 25 leaves 71, still too full for 58.
  // After the second answer 31 remain, and 31 + 58 = 89 fits.
  EXPECT_EQ(counter.Answered(), 1u);
  EXPECT_FALSE(counter.Fits(58)) << "71 + 58 > 127";
  EXPECT_EQ(counter.Answered(), 2u);
  EXPECT_TRUE(counter.Fits(58));
  counter.Sent(58, 4);
  counter.Sent(20, 5);
  // 31 + 58 + 20 = 109 in flight, leaving room for 18 bytes but not 19.
  EXPECT_TRUE(counter.Fits(18) && !counter.Fits(19)) << "109 bytes in flight";
  // Oldest reports the tag of the line waiting longest without removing it, so the next Answered
  // still returns 3.
  EXPECT_EQ(counter.Oldest(), 3u);
  for (std::size_t tag : {3u, 4u, 5u}) EXPECT_EQ(counter.Answered(), tag);
  EXPECT_EQ(counter.Answered(), std::nullopt) << "an answer to nothing";
  EXPECT_EQ(counter.LinesInFlight(), 0u);
  // A line longer than the whole buffer is still let through once nothing is in flight; otherwise
  // it could never be sent.
  EXPECT_TRUE(counter.Fits(500)) << "an empty buffer takes any line";

  CharacterCounter oneAtATime(1);
  // Sent does not check Fits itself, so a line of 3 bytes can be put into a buffer of 1, and then
  // nothing more fits.
  oneAtATime.Sent(3, 1);
  EXPECT_FALSE(oneAtATime.Fits(1));
}

TEST(GrblProtocol, AssemblesLinesFromPieces) {
  // Pieces are joined until a line end, so "err" and "or:1" make one line; CR and LF are dropped,
  // and a line longer than 8 bytes is cut into pieces of at most 8.
  LineAssembler assembler(8);
  std::vector<std::string> lines;
  const auto keep = [&lines](std::string_view line) { lines.emplace_back(line); };
  assembler.Add("o", keep);
  assembler.Add("k\r\nerr", keep);
  assembler.Add("or:1\r\n0123456789\n", keep);
  EXPECT_EQ(lines, (std::vector<std::string>{"ok", "error:1", "01234567", "89"}));
}

TEST(ProgramScan, WireLinesHaveNoSpacesCommentsOrCase) {
  struct Row {
    const char* line;
    const char* wire;
  } rows[] = {
      {"G1 X1.5 y2 (edge) ; fast", "G1X1.5Y2"},
      {"  g0x0\r", "G0X0"},
      {"(only a comment)", ""},
      {"; a comment", ""},
      {"%", ""},
      {"\t", ""},
      {"$H", "$H"},
      {"M3 (a (b) S100", "M3S100"},
  };
  for (const Row& row : rows) EXPECT_EQ(WireLine(row.line), row.wire) << row.line;
}

TEST(ProgramScan, SettingsAndMemoryWritesGoAlone) {
  struct Row {
    const char* wire;
    bool alone;
  } rows[] = {
      {"$32=1", true}, {"$H", true},       {"G10L2P1X0", true}, {"G10L20P1X0", true}, {"G28.1", true},
      {"G30.1", true}, {"G10P1L1", false}, {"G28", false},      {"G1X10S100", false}, {"M5", false},
  };
  for (const Row& row : rows) EXPECT_EQ(SentAlone(row.wire), row.alone) << row.wire;
}

TEST(ProgramScan, FollowsTheProgramsMovesAndPowers) {
  const LinesSource source(
      {"G21 G90 M4 F600", "G0 X-2 Y1", "G1 X10 S800", "G91", "G1 Y5 S1000", "G20 G90", "G1 X1", "(note)", "M5", ""},
      "job.nc");
  const ProgramSummary summary = ScanProgram(source);
  // All ten source lines are counted, but only the eight whose wire form is not empty are lines to
  // send; the bytes are those wire lines, each with its newline.
  EXPECT_EQ(summary.sourceLines, 10u);
  EXPECT_EQ(summary.lines, 8u);
  EXPECT_EQ(summary.bytes, std::string("G21G90M4F600\nG0X-2Y1\nG1X10S800\nG91\nG1Y5S1000\nG20G90\nG1X1\nM5\n").size());
  // The first line's wire form has 12 characters; with its newline that makes 13.
  EXPECT_EQ(summary.longestLine, 13u);
  EXPECT_EQ(summary.longestLineNumber, 1u);
  EXPECT_EQ(summary.minX, -2);
  // After G91 the Y5 move is relative, 1 + 5 = 6. After G20 G90, X1 is one inch, so the extent
  // holds it as 25.4 mm.
  EXPECT_EQ(summary.maxX, 25.4);
  EXPECT_EQ(summary.minY, 1);
  EXPECT_EQ(summary.maxY, 6);
  EXPECT_EQ(summary.highestPower, 1000);
  // F keeps its speed when the units change.
  std::vector<velmora::GrblMove> moves;
  ScanMoves(source, [&moves](const velmora::GrblMove& move) { moves.push_back(move); });
  // Each move holds X, Y, whether it was a rapid G0, and the feed; only the G0 move is marked
  // rapid. No move has a feed other than the first F600, which is carried by every later move.
  EXPECT_EQ(moves, (std::vector<velmora::GrblMove>{
                       {-2, 1, true, 600}, {10, 1, false, 600}, {10, 6, false, 600}, {25.4, 6, false, 600}}));
  // Zero means no line of the original dialect was found.
  EXPECT_EQ(summary.originalDialectLine, 0u);
}

// G10 and G92 set coordinates with their X and Y: no move, no extent.
TEST(ProgramScan, CoordinateSettingsAreNoMoves) {
  const LinesSource source({"G21G90", "G10L20P1X50Y50", "G92X5Y-5", "G0X1Y2", "G10L2P1X-9"}, "job.nc");
  const ProgramSummary summary = ScanProgram(source);
  // The first move and the extents come only from the G0 line, and its feed is 0 because no F was
  // ever set.
  EXPECT_EQ(summary.firstMove, (velmora::Point{1, 2}));
  EXPECT_EQ(summary.minX, 1);
  EXPECT_EQ(summary.maxY, 2);
  std::vector<velmora::GrblMove> moves;
  ScanMoves(source, [&moves](const velmora::GrblMove& move) { moves.push_back(move); });
  EXPECT_EQ(moves, (std::vector<velmora::GrblMove>{{1, 2, true, 0}}));
}

TEST(ProgramScan, RefusesTheOriginalDialect) {
  struct Row {
    std::vector<std::string> lines;
    // Each row is a program and the 1-based line where the original dialect is first recognized.
    std::size_t line;  // 0: not the original dialect
  } rows[] = {
      {{"G1 X0 Y0", "W0 10", "W1 0", "W2 255", "G1 X0 Y0", "M03 S255", "M03 S00", "M05"}, 2},
      {{"G1 X0 Y0", "G1 X0.1 Y0", "M03 S255", "G1 X0.2 Y0", "M03 S1", "G1 X0.3 Y0", "M03 S7"}, 3},  // per pixel
      {{"G1 X10 Y10", "M03 S1000", "G1 X20 Y10"}, 0},  // one power line after a move
      {{"G21", "M03 S255", "G1X1"}, 0},                // GRBL G-code may set power on its own
      {{"G1X0Y0", "M03 S255"}, 0},
      {{"W3 1"}, 0},
  };
  for (const Row& row : rows) {
    const LinesSource source(row.lines, "old.nc");
    EXPECT_EQ(ScanProgram(source).originalDialectLine, row.line) << row.lines[0] << " ... " << row.lines.back();
  }
  const LinesSource original(rows[0].lines, "old.nc");
  try {
    // PlanJob scans the program before sending and refuses it with the file's name and the line
    // found.
    PlanJob(original);
    FAIL() << "the original dialect was planned";
  } catch (const JobRefused& e) {
    EXPECT_STREQ(e.what(),
                 "old.nc is in the original dialect (line 2), whose W lines and per-pixel M03 lines GRBL cannot run; "
                 "make the program with --dialect grbl");
  }
}

TEST(ProgramSource, SplitsFilesInPiecesOfAnyLineEnd) {
  std::vector<std::pair<std::string, std::size_t>> lines;
  const LineVisitor keep = [&lines](std::string_view line, std::size_t number) { lines.emplace_back(line, number); };
  using Lines = std::vector<std::pair<std::string, std::size_t>>;
  // Each row's pieces as they come; CR, LF and CR LF each end one line, also
  // when a CR LF is split between two pieces.
  struct Row {
    std::vector<std::string> pieces;
    Lines lines;
  } rows[] = {
      {{"G1X1\r", "\nG1X", "2\n\nM5"}, {{"G1X1", 1}, {"G1X2", 2}, {"", 3}, {"M5", 4}}},
      {{"G21\rG90\rG0 X10\r"}, {{"G21", 1}, {"G90", 2}, {"G0 X10", 3}}},
      {{"G21\r", "G90\r", "\r", "M5"}, {{"G21", 1}, {"G90", 2}, {"", 3}, {"M5", 4}}},
      {{"A\r\n\r\nB\n\rC"}, {{"A", 1}, {"", 2}, {"B", 3}, {"", 4}, {"C", 5}}},
      {{"A\r", "\r\n", "B\r\n"}, {{"A", 1}, {"", 2}, {"B", 3}}},
  };
  for (const Row& row : rows) {
    lines.clear();
    LineSplitter splitter(keep, "job.nc");
    for (const std::string& piece : row.pieces) splitter.Add(piece);
    splitter.Finish();
    EXPECT_EQ(lines, row.lines) << testing::PrintToString(row.pieces);
  }

  // Building a source for a missing file does not throw; the error, with the system's reason,
  // comes when the lines are read.
  const FileSource missing("/nonexistent/job.nc");
  try {
    missing.ForEachLine(keep);
    FAIL();
  } catch (const SourceError& e) {
    EXPECT_STREQ(e.what(), "cannot read /nonexistent/job.nc: No such file or directory");
  }
}

TEST(ProgramSource, RefusesAnOverlongLineAsSoonAsItIsSeen) {
  std::size_t seen = 0;
  const LineVisitor count = [&seen](std::string_view, std::size_t) { ++seen; };
  // Pieces of 1 byte, of 1000 bytes and of one byte more than the limit each send the same
  // overlong line in a different way.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{1000}, kLongestSourceLine + 1}) {
    LineSplitter splitter(count, "job.nc");
    splitter.Add("G21\n");
    try {
      for (std::size_t sent = 0; sent < 10 * kLongestSourceLine; sent += piece) splitter.Add(std::string(piece, 'X'));
      splitter.Finish();
      ADD_FAILURE() << "a line of " << 10 * kLongestSourceLine << " bytes was taken, in pieces of " << piece;
    } catch (const SourceError& e) {
      EXPECT_STREQ(e.what(), "line 2 of job.nc is longer than 4096 bytes: not a G-code program") << piece;
    }
  }
  // Each of the three runs hands over only "G21" before the error, so the visitor is called three
  // times in all.
  EXPECT_EQ(seen, 3u) << "only the first line of each";
}

// A file of 1 GB without a line end (sparse: it takes no room on disk) is
// refused within a second, without reading it all.
TEST(ProgramSource, ABigFileWithoutLineEndsIsRefusedAtOnce) {
  // mkdtemp replaces the Xs in this array in place, so it must be a writable array and not a
  // string literal.
  char folder[] = "/tmp/velmora-source-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/big.nc";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // 1 << 30 is 1 GiB; ftruncate makes it a hole of zero bytes that uses no disk blocks.
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
  ::close(fd);
  const FileSource big(path);
  const auto started = std::chrono::steady_clock::now();
  try {
    PlanJob(big);
    ADD_FAILURE() << "planned";
  } catch (const SourceError& e) {
    EXPECT_EQ(std::string(e.what()), "line 1 of " + path + " is longer than 4096 bytes: not a G-code program");
  }
  // The time limit shows the scan stopped after the limit of one line instead of reading the whole
  // gigabyte.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  std::filesystem::remove_all(folder);
}

// A file read again (scan, then send) must be the one checked, unchanged.
TEST(ProgramSource, AFileChangedAfterItsFirstReadingIsRefused) {
  char folder[] = "/tmp/velmora-source-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/job.nc";
  const std::string message =
      path + " changed after it was checked (its size, inode or modification time); the rest is not sent";
  // Opening an ofstream without app truncates the file, so a rewrite keeps the same inode but
  // changes the size and modification time.
  const auto write = [&path](const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
  const LineVisitor ignore = [](std::string_view, std::size_t) {};
  struct Row {
    const char* name;
    std::function<void()> change;
  } rows[] = {
      {"overwritten in place", [&] { write("W010\nG0X500Y500\n"); }},
      {"replaced by another file",
       [&] {
         // The file is first made shorter, then replaced by a rename, so the path leads to a new
         // inode.
         write("G21\n");
         const std::string other = path + ".new";
         std::ofstream(other, std::ios::binary) << "G21\nG90\n";
         std::filesystem::rename(other, path);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write("G21\nG90\nG1X1F100\n");
    const FileSource source(path);
    // Two readings of an unchanged file both pass: the size, inode and modification time of the
    // first reading are what later readings are held to.
    source.ForEachLine(ignore);
    source.ForEachLine(ignore);  // unchanged: read again
    row.change();
    try {
      source.ForEachLine(ignore);
      ADD_FAILURE() << "read a changed file";
    } catch (const SourceError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // Changed while it is being read: the next piece is refused.
  {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "G1X" + std::to_string(i % 100) + "\n";
    write(text);
    const FileSource source(path);
    std::size_t read = 0;
    try {
      source.ForEachLine([&](std::string_view, std::size_t number) {
        if (number == 10) std::ofstream(path, std::ios::binary | std::ios::app) << "G0X500Y500\n";
        read = number;
      });
      ADD_FAILURE() << "read a file changed while it was read";
    } catch (const SourceError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    // The last line number seen stays below 20000, which shows the reading stopped at the change.
    EXPECT_LT(read, 20000u);
  }
  std::filesystem::remove_all(folder);
}

TEST(GrblMachineTexts, DurationsAndNumbers) {
  // Clock style gives minutes and seconds, adding hours only when there are any: 3909 s is 1 h 5
  // min 9 s, "1:05:09". A negative duration shows as "0:00".
  EXPECT_EQ(velmora::DurationText(9.4, velmora::DurationStyle::kClock), "0:09");
  EXPECT_EQ(velmora::DurationText(247, velmora::DurationStyle::kClock), "4:07");
  EXPECT_EQ(velmora::DurationText(3909, velmora::DurationStyle::kClock), "1:05:09");
  EXPECT_EQ(velmora::DurationText(-3, velmora::DurationStyle::kClock), "0:00");
  // Numbers are written without trailing zeros or a needless decimal point.
  EXPECT_EQ(NumberText(200), "200");
  EXPECT_EQ(NumberText(0.5), "0.5");
  EXPECT_EQ(NumberText(-12.25), "-12.25");
}
