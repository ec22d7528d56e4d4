#include "program_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "converter_state.h"
#include "document_raster.h"
#include "gcode_generator.h"
#include "gcode_test_support.h"
#include "number_text.h"
#include "placement.h"

namespace velmora {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

TEST(ProgramDocument, StartsWithMemo1) {
  const ProgramDocument d;
  EXPECT_EQ(d.Text(), "Memo1\r\n");
  EXPECT_EQ(d.LineCount(), 1u);
  EXPECT_EQ(d.TextSize(), 7u);
}

TEST(ProgramDocument, ClearAndAppend) {
  ProgramDocument d;
  d.Clear();
  EXPECT_EQ(d.Text(), "");
  EXPECT_EQ(d.LineCount(), 0u);
  EXPECT_EQ(d.TextSize(), 0u);
  d.AppendLine("G1 X0 Y0");
  d.AppendLine("M05");
  EXPECT_EQ(d.Text(), "G1 X0 Y0\r\nM05\r\n");
  EXPECT_EQ(d.LineCount(), 2u);
  EXPECT_EQ(d.TextSize(), 15u);

  ProgramDocument moved(std::move(d));
  EXPECT_EQ(moved.Text(), "G1 X0 Y0\r\nM05\r\n");
  ProgramDocument other;
  other = std::move(moved);
  EXPECT_EQ(other.LineCount(), 2u);
}

TEST(ProgramDocument, LongLinesAreWrittenWhole) {
  ProgramDocument d;
  d.Clear();
  const std::string line(3'000'000, 'x');
  d.AppendLine(line);
  d.AppendLine("y");
  EXPECT_EQ(d.Text(), line + "\r\ny\r\n");
}

// A raster large enough for several pieces: the pieces are in order, none is
// much over a megabyte, and together they are the text form that TextSize and
// LineCount describe; lines appended after the raster come after it.
TEST(ProgramDocument, WritesARasterInPieces) {
  ConverterState s = NewWindowState();
  s.picW = 300;
  s.picH = 400;
  s.globalBPP = 3;
  s.MyBytes.resize(300 * 400 * 3);
  for (std::size_t i = 0; i < s.MyBytes.size(); ++i) s.MyBytes[i] = static_cast<std::uint8_t>(i * 7919 % 251);
  s.scale = 67.0f;
  s.Xoffset = -3;
  s.Yoffset = 7;
  ProgramDocument d;
  FakeView view;
  CreateGcode(s, d, view);
  d.AppendLine("; end");

  std::vector<std::size_t> sizes;
  std::string joined;
  d.WriteTo([&](std::string_view piece) {
    sizes.push_back(piece.size());
    joined.append(piece);
  });
  ASSERT_GE(sizes.size(), 3u);
  for (std::size_t size : sizes) EXPECT_LE(size, PieceWriter::kPiece + 256);
  EXPECT_EQ(joined.size(), d.TextSize());
  EXPECT_EQ(joined, d.Text());
  EXPECT_EQ(d.LineCount(), 4u + 2u * 300 * 400 + 3 + 1);
  std::size_t lines = 0;
  for (char c : joined) lines += c == '\n';
  EXPECT_EQ(lines, d.LineCount());
  EXPECT_TRUE(joined.ends_with("M03 S00\r\nM05\r\nG1 X0 Y0\r\n; end\r\n"));
  // Row 1 runs right to left: its first pixel is the last column.
  const std::size_t row1 = joined.find(" Y7.0149255\r\n");
  ASSERT_NE(row1, std::string::npos);
  EXPECT_EQ(joined.substr(joined.rfind("\n", row1) + 1, 14), "G1 X1.4626865 ");
}

// Rasters cut into many bands, made on several threads: the text is the
// lines of every pixel in serpentine order, as the pixel's own texts give
// them, whether the last band is full or not.
TEST(ProgramDocument, BandsMadeOnSeveralThreadsGiveTheRowsInOrder) {
  for (const auto& [width, height] : {std::pair{3001, 97}, std::pair{4000, 61}, std::pair{1200, 400}}) {
    ConverterState s = NewWindowState();
    s.picW = width;
    s.picH = height;
    s.globalBPP = 3;
    s.MyBytes.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < s.MyBytes.size(); ++i) s.MyBytes[i] = static_cast<std::uint8_t>(i * 7919 % 253);
    s.scale = 7.3f;
    s.Xoffset = 2;
    s.Yoffset = -9;
    const auto power = LaserPowers(s);
    ProgramDocument d;
    FakeView view;
    CreateGcode(s, d, view);

    std::string want =
        "G1 X0 Y0\r\nW0 7\r\nW1 " + IntegerText(s.minwhite) + "\r\nW2 " + IntegerText(s.maxblack) + "\r\n";
    std::vector<std::string> columns;
    for (std::int32_t x = 0; x < width; ++x)
      columns.push_back("G1 X" + RealText(PixelPosition(x, s.scale, s.Xoffset), 8, 4, ".") + " Y");
    for (std::int32_t y = 0; y < height; ++y) {
      const std::string row = RealText(PixelPosition(y, s.scale, s.Yoffset), 8, 4, ".") + "\r\nM03 S";
      for (std::int32_t i = 0; i < width; ++i) {
        const std::int32_t x = y % 2 == 0 ? i : width - 1 - i;
        const std::uint8_t tone = s.MyBytes[(static_cast<std::size_t>(y) * width + x) * 3];
        want += columns[x] + row + IntegerText(power[tone]) + "\r\n";
      }
    }
    want += "M03 S00\r\nM05\r\nG1 X0 Y0\r\n";
    const std::string got = d.Text();
    ASSERT_EQ(got.size(), want.size()) << width << " x " << height;
    EXPECT_TRUE(got == want) << width << " x " << height << ": first difference at byte "
                             << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
  }
}

// A sink that fails part way (a full disk) stops the writing: its exception
// passes through after the pieces before it, and nothing is left running.
TEST(ProgramDocument, SinkFailureStopsTheWriting) {
  ConverterState s = UniformPicture(1000, 1000, 77, 10.0f);  // pieces enough for every fail_at
  ProgramDocument d;
  FakeView view;
  CreateGcode(s, d, view);
  ASSERT_GT(d.TextSize(), 6 * PieceWriter::kPiece);
  for (int fail_at : {0, 1, 5}) {
    int pieces = 0;
    const auto write = [&] {
      d.WriteTo([&](std::string_view) {
        if (pieces == fail_at) throw std::runtime_error("disk full");
        ++pieces;
      });
    };
    EXPECT_THAT(write, ThrowsMessage<std::runtime_error>(StrEq("disk full"))) << "piece " << fail_at;
    EXPECT_EQ(pieces, fail_at);
  }
  std::size_t size = 0;
  d.WriteTo([&](std::string_view piece) { size += piece.size(); });
  EXPECT_EQ(size, d.TextSize());
}

}  // namespace
}  // namespace velmora
