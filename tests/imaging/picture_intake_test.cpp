#include "picture_intake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageIOHandler>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "converter_session.h"
#include "decode_worker.h"
#include "numeric.h"
#include "picture_fixtures.h"
#include "plain_bmp.h"
#include "raster_extent.h"
#include "resampling.h"

namespace velmora {
namespace {

using namespace fixtures;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

struct Bgr {
  int b, g, r;
};

// The pixel (x, y) of the buffer, blue first.
Bgr BufferPixel(const ConverterState& s, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * s.picW + x) * 3;
  return {s.MyBytes.at(at), s.MyBytes.at(at + 1), s.MyBytes.at(at + 2)};
}

std::string Describe(Bgr p) { return std::to_string(p.b) + "," + std::to_string(p.g) + "," + std::to_string(p.r); }

bool Near(Bgr got, Bgr want, int tolerance) {
  return std::abs(got.b - want.b) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.r - want.r) <= tolerance;
}

constexpr Bgr kRed{0, 0, 255};
constexpr Bgr kBlue{255, 0, 0};
constexpr Bgr kWhite{255, 255, 255};

std::string DataFile(const char* name) { return std::string(VELMORA_TEST_DATA_DIR) + "/" + name; }

QByteArray ReadData(const char* name) {
  QFile file(QString::fromStdString(DataFile(name)));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return file.readAll();
}

// 8 x 4: columns 0-3 red, 4-7 blue (the same pattern as the fixtures in tests/data).
QImage Halves(QImage::Format format = QImage::Format_RGB32) {
  QImage image(8, 4, format);
  image.fill(Qt::blue);
  QPainter(&image).fillRect(0, 0, 4, 4, Qt::red);
  return image;
}

QByteArray Encode(const QImage& image, const char* format, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format, quality)) << format;
  return bytes;
}

class PictureIntakeTest : public ::testing::Test {
 protected:
  // Writes `bytes` to a new file of the temporary folder and returns its path.
  std::string Write(const std::string& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(QString::fromStdString(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path.toStdString();
  }

  // "Load image..." with `path`: a session's load on the state `s`.
  static void Load(ConverterState& s, const std::string& path) {
    SessionView quiet;
    ConverterSession session(quiet);
    session.State() = std::move(s);
    try {
      session.Load(path, [&path] { return IntakePicture(path); });
    } catch (...) {
      s = std::move(session.State());
      throw;
    }
    s = std::move(session.State());
  }

  ConverterState LoadBytes(const std::string& name, const QByteArray& bytes) {
    ConverterState s;
    Load(s, Write(name, bytes));
    return s;
  }

  QTemporaryDir dir_;
};

TEST_F(PictureIntakeTest, PictureOf640x480FillsTheBufferAndGivesTheRatio) {
  QImage image(640, 480, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.fillRect(0, 0, 640, 1, Qt::black);  // top row black
  painter.end();
  const ConverterState s = LoadBytes("wide.png", Encode(image, "png"));
  EXPECT_EQ(s.picW, 640);
  EXPECT_EQ(s.picH, 480);
  EXPECT_EQ(s.globalBPP, 3);
  ASSERT_EQ(s.MyBytes.size(), 921600u);
  EXPECT_EQ(s.ratio, 1.33333337306976318359375f);
  EXPECT_EQ(s.aBMP->PixelFormat(), TPixelFormat::pf24bit);
  for (std::size_t i = 0; i < s.MyBytes.size(); ++i) {
    ASSERT_EQ(s.MyBytes[i], i < 640 * 3 ? 0 : 255) << "byte " << i;
  }
}

TEST_F(PictureIntakeTest, RedAndBlueAreStoredBlueFirst) {
  const ConverterState s = LoadBytes("halves.png", Encode(Halves(), "png"));
  EXPECT_EQ(Describe(BufferPixel(s, 0, 0)), "0,0,255");
  EXPECT_EQ(Describe(BufferPixel(s, 7, 3)), "255,0,0");
}

struct TypeCase {
  const char* name;
  std::function<QByteArray()> bytes;
  int width, height;
  std::vector<std::tuple<int, int, Bgr>> pixels;
  int tolerance = 0;
};

// Every type the open dialog offers, named so that the name gives nothing away.
TEST_F(PictureIntakeTest, EveryOfferedTypeLoadsWithItsSizeAndColours) {
  const std::vector<std::tuple<int, int, Bgr>> halves = {{0, 0, kRed}, {3, 3, kRed}, {4, 0, kBlue}, {7, 3, kBlue}};
  const std::vector<int> halves_indices = {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1,
                                           0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1};
  const std::vector<std::uint32_t> red_blue = {0xFF0000, 0x0000FF};
  const std::vector<std::uint32_t> sixteen = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0x101010,
                                              0x202020, 0x303030, 0x404040, 0x505050, 0x606060, 0x707070,
                                              0x909090, 0xA0A0A0, 0xB0B0B0, 0xC0C0C0};
  std::vector<int> four_bit = halves_indices;
  for (int& i : four_bit) i = i == 0 ? 1 : 3;
  const std::vector<TypeCase> cases = {
      {"jpeg",
       [] { return Encode(QImage(Halves()).scaled(64, 32), "jpeg", 95); },
       64,
       32,
       {{8, 16, kRed}, {56, 16, kBlue}},
       12},
      {"png", [] { return Encode(Halves(), "png"); }, 8, 4, halves},
      {"png with a palette", [] { return Encode(Halves().convertToFormat(QImage::Format_Indexed8), "png"); }, 8, 4,
       halves},
      {"bmp 24-bit", [] { return Encode(Halves(), "bmp"); }, 8, 4, halves},
      {"bmp 1-bit palette", [&] { return PaletteBmp(1, 8, 4, red_blue, halves_indices); }, 8, 4, halves},
      {"bmp 4-bit palette", [&] { return PaletteBmp(4, 8, 4, sixteen, four_bit); }, 8, 4, halves},
      {"bmp 8-bit palette", [&] { return PaletteBmp(8, 8, 4, red_blue, halves_indices); }, 8, 4, halves},
      {"bmp RLE8", [&] { return PaletteBmp(8, 8, 4, red_blue, halves_indices, BmpCompression::kRle8); }, 8, 4, halves},
      {"bmp RLE4", [&] { return PaletteBmp(4, 8, 4, sixteen, four_bit, BmpCompression::kRle4); }, 8, 4, halves},
      // Qt widens 5-bit channels by a shift: 31 -> 248.
      {"bmp 16-bit", [] { return ReadData("halves_16bit.bmp"); }, 8, 4, halves, 7},
      {"bmp 32-bit", [] { return ReadData("halves_32bit.bmp"); }, 8, 4, halves},
      {"gif", [] { return ReadData("halves.gif"); }, 8, 4, halves},
      {"gif animation: first frame", [] { return ReadData("anim.gif"); }, 6, 4, {{0, 0, kRed}, {5, 3, kRed}}},
      {"tiff", [] { return Encode(Halves(), "tiff"); }, 8, 4, halves},
      {"tiff with a palette, LZW", [] { return ReadData("halves.tiff"); }, 8, 4, halves},
      {"ico", [] { return Encode(Halves(QImage::Format_ARGB32), "ico"); }, 8, 4, halves},
      {"ico: the largest entry", [] { return ReadData("multi.ico"); }, 48, 48, {{0, 0, kRed}, {47, 47, kRed}}},
      {"ico: the largest entry, stored as PNG",
       [] { return ReadData("png_entry.ico"); },
       256,
       256,
       {{0, 0, kRed}, {255, 255, kRed}}},
      {"wmf placeable",
       [] { return RedLeftHalfWmf(); },
       96,
       48,
       {{1, 1, kRed}, {46, 46, kRed}, {50, 1, kWhite}, {95, 47, kWhite}}},
      {"wmf whose header understates its largest record",  // a polygon of 12 words, the header says 10
       [] {
         return Wmf({WmfWindowOrg(0, 0), WmfWindowExt(1440, 720), WmfNullPen(), WmfSelect(0), WmfSolidBrush(0x0000FF),
                     WmfSelect(1), WmfRecord(0x0324, {4, 0, 0, 720, 0, 720, 720, 0, 720})},
                    Placeable{0, 0, 1440, 720, 1440});
       },
       96,
       48,
       {{1, 1, kRed}, {46, 46, kRed}, {50, 1, kWhite}, {95, 47, kWhite}}},
      {"wmf plain, window extent",
       [] {
         return Wmf({WmfMapMode(8), WmfWindowOrg(0, 0), WmfWindowExt(200, 100), WmfNullPen(), WmfSelect(0),
                     WmfSolidBrush(0x0000FF), WmfSelect(1), WmfRectangle(0, 0, 100, 100)});
       },
       200,
       100,
       {{1, 1, kRed}, {98, 98, kRed}, {102, 1, kWhite}, {199, 99, kWhite}}},
      {"wmf plain, drawn extent",
       [] {
         return Wmf({WmfNullPen(), WmfSelect(0), WmfSolidBrush(0xFF0000), WmfSelect(1), WmfRectangle(10, 10, 70, 40)});
       },
       61,
       31,
       {{5, 5, kBlue}, {55, 25, kBlue}}},
      {"emf",
       [] { return RedLeftHalfEmf(); },
       100,
       50,
       {{1, 1, kRed}, {48, 48, kRed}, {52, 1, kWhite}, {99, 49, kWhite}}},
      {"emf with bounds away from the origin",
       [] {
         return Emf({EmfSolidBrush(1, 0x0000FF), EmfSelect(1), EmfSelect(kEmfNullPen), EmfRectangle(10, 10, 60, 60)},
                    Rect{10, 10, 109, 59}, Rect{264, 264, 2909, 1586});
       },
       100,
       50,
       {{1, 1, kRed}, {48, 48, kRed}, {52, 1, kWhite}, {99, 49, kWhite}}},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConverterState s;
    ASSERT_NO_THROW(Load(s, Write("picture.dat", c.bytes())));
    EXPECT_EQ(s.picW, c.width);
    EXPECT_EQ(s.picH, c.height);
    ASSERT_EQ(s.MyBytes.size(), static_cast<std::size_t>(c.width) * c.height * 3);
    for (const auto& [x, y, want] : c.pixels) {
      const Bgr got = BufferPixel(s, x, y);
      EXPECT_TRUE(Near(got, want, c.tolerance))
          << "pixel " << x << "," << y << " is " << Describe(got) << ", expected " << Describe(want);
    }
  }
}

TEST_F(PictureIntakeTest, TransparentPartsComeOutWhite) {
  QImage image(4, 2, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  image.setPixel(1, 0, qRgba(255, 0, 0, 255));
  image.setPixel(2, 0, qRgba(0, 0, 0, 128));  // half-covering black over white
  const std::vector<std::pair<const char*, QByteArray>> files = {
      {"png with alpha", Encode(image, "png")},
      {"ico with alpha", Encode(image, "ico")},
      {"tiff with alpha", Encode(image, "tiff")},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const ConverterState s = LoadBytes("alpha", bytes);
    EXPECT_EQ(Describe(BufferPixel(s, 0, 0)), "255,255,255");
    EXPECT_EQ(Describe(BufferPixel(s, 3, 1)), "255,255,255");
    EXPECT_EQ(Describe(BufferPixel(s, 1, 0)), "0,0,255");
    EXPECT_TRUE(Near(BufferPixel(s, 2, 0), {127, 127, 127}, 1)) << Describe(BufferPixel(s, 2, 0));
  }
  const ConverterState gif = LoadBytes("transparent", ReadData("transparent.gif"));
  EXPECT_EQ(Describe(BufferPixel(gif, 0, 0)), "255,255,255");
  EXPECT_EQ(Describe(BufferPixel(gif, 3, 1)), "255,0,0");
}

TEST_F(PictureIntakeTest, OddSizesLoad) {
  const struct {
    const char* file;
    int width, height;
    Bgr colour;
  } cases[] = {
      {"odd_1x1.gif", 1, 1, kRed},  {"odd_1x5000.gif", 1, 5000, kBlue},  {"odd_1x1.ico", 1, 1, kRed},
      {"odd_1x1.tiff", 1, 1, kRed}, {"odd_1x5000.tiff", 1, 5000, kBlue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ConverterState s = LoadBytes("odd", ReadData(c.file));
    EXPECT_EQ(s.picW, c.width);
    EXPECT_EQ(s.picH, c.height);
    EXPECT_EQ(Describe(BufferPixel(s, 0, c.height - 1)), Describe(c.colour));
  }
}

// Opaque pixels of a fixed-seed sequence that `seed` carries on.
QImage Noise(int width, int height, std::uint32_t& seed) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      image.setPixel(x, y, 0xFF000000u | (seed >> 8));
    }
  }
  return image;
}

// The direct copy of opaque 32-bit pixels against QPainter drawing the same
// picture, on widths with every remainder of 4.
TEST_F(PictureIntakeTest, DirectCopyMatchesPainterDrawing) {
  std::uint32_t seed = 7;
  for (int width : {1, 2, 3, 4, 5, 13}) {
    const QImage image = Noise(width, 3, seed);
    QBuffer file;
    file.setData(Encode(image, "png"));
    file.open(QIODevice::ReadOnly);
    const std::unique_ptr<DecodedPicture> picture = DecodePicture(file);
    QImage direct(width, 3, QImage::Format_BGR888);
    direct.fill(Qt::white);
    picture->RenderAtOwnSize(direct);
    QImage painted(width, 3, QImage::Format_BGR888);
    painted.fill(Qt::white);
    QPainter painter(&painted);
    picture->Render(painter, QRectF(0, 0, width, 3));
    painter.end();
    EXPECT_EQ(direct, painted) << "width " << width;
    EXPECT_EQ(direct.pixel(width - 1, 2), image.pixel(width - 1, 2)) << "width " << width;
  }
}

// Uncompressed 24-bit BMPs, whose rows are read straight into the bitmap,
// against the pixels they were written from, on widths with every remainder
// of 4: in the decoder process and in this one (through a QIODevice), with
// the rows right after the header or further on, and stored top row first
// (left to Qt's reader).
TEST_F(PictureIntakeTest, BmpRowsReadStraightKeepEveryPixel) {
  std::uint32_t seed = 11;
  for (int width : {1, 2, 3, 4, 5, 13}) {
    const QImage image = Noise(width, 3, seed);
    const QByteArray written = Encode(image, "bmp");
    ASSERT_EQ(written.mid(14, 4), QByteArray("\x28\0\0\0", 4));  // the 40-byte header
    const qsizetype stride = (width * 3 + 3) / 4 * 4;
    QByteArray gap = written;
    gap.insert(54, QByteArray(6, '\x5A'));
    gap[10] = static_cast<char>(60);
    QByteArray top_down = written.left(54);
    for (int row = 2; row >= 0; --row) top_down += written.mid(54 + row * stride, stride);
    top_down.replace(22, 4, QByteArray("\xFD\xFF\xFF\xFF", 4));  // height -3
    for (const auto& [variant, bytes] :
         {std::pair{"rows after the header", written}, std::pair{"rows 6 bytes further", gap},
          std::pair{"top row first", top_down}}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", " + variant);
      QFile file(QString::fromStdString(Write("rows.bmp", bytes)));
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      QBuffer device;
      device.setData(bytes);
      ASSERT_TRUE(device.open(QIODevice::ReadOnly));
      for (const Bitmap& bitmap :
           {DecodeInWorker(file.handle(), PictureLimits{}, kLoadTime), IntakePictureFrom(device)}) {
        ASSERT_EQ(bitmap.Width(), width);
        ASSERT_EQ(bitmap.Height(), 3);
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < width; ++x)
            EXPECT_EQ(bitmap.Pixel(x, y), (image.pixel(x, y) & 0xFF00u) | ((image.pixel(x, y) >> 16) & 0xFFu) |
                                              ((image.pixel(x, y) & 0xFFu) << 16))
                << x << "," << y;
      }
    }
  }
}

// What a decoder program gave: its report and every byte of its pixels'
// memfd, padding included.
struct DecoderOutcome {
  std::string report;
  std::string pixels;
  bool operator==(const DecoderOutcome&) const = default;
};

std::string Whole(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return "fstat failed";
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return "pread failed";
  return bytes;
}

// Runs the decoder `program` by hand, as DecodeInWorker does, on the file at
// `path` with `arguments`.
DecoderOutcome RunDecoder(const std::string& program, const std::string& path,
                          const std::vector<std::string>& arguments) {
  const auto above = [](int fd) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
  };
  const int picture = above(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int pixels = above(::memfd_create("pixels", MFD_CLOEXEC));
  const int report = above(::memfd_create("report", MFD_CLOEXEC));
  std::vector<std::string> args = {kWorkerName};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, picture, kPictureFd);
  posix_spawn_file_actions_adddup2(&actions, pixels, kPixelsFd);
  posix_spawn_file_actions_adddup2(&actions, report, kReportFd);
  pid_t child = 0;
  DecoderOutcome outcome;
  if (::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    outcome = {Whole(report), Whole(pixels)};
  } else {
    outcome.report = "not started";
  }
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : {picture, pixels, report}) ::close(fd);
  return outcome;
}

// The outcome as the program takes it: "rows W H AT" (a plain BMP) becomes
// "ok W H" with the rows the program reads from the file at `path`.
DecoderOutcome AsTheProgramReadsIt(DecoderOutcome outcome, const std::string& path) {
  if (outcome.report.rfind(kRowsReport, 0) != 0) return outcome;
  const std::optional<PlainBmp> stated = PlainBmpOfRowsReport(outcome.report);
  if (!stated || !outcome.pixels.empty()) return {"a broken rows report: " + outcome.report, outcome.pixels};
  const PlainBmp& bmp = *stated;
  std::string rows(RowBytes(bmp.width) * static_cast<std::size_t>(bmp.height), '\x55');
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ReadPlainBmpRows(file, bmp, reinterpret_cast<std::uint8_t*>(rows.data()));
  ::close(file);
  return {"ok " + std::to_string(bmp.width) + " " + std::to_string(bmp.height), rows};
}

// velmora-decode tells the plain BMP apart without Qt, and the program reads
// its rows; it becomes velmora-decode-qt for every other picture: either way
// the report and pixels the program takes are the Qt decoder's. A copy of it
// alone in a folder tells which: it reports the plain BMPs' rows and cannot
// start the Qt decoder for the others.
TEST_F(PictureIntakeTest, PlainBmpDecoderGivesTheQtDecodersPixelsAndReport) {
  const QString alone_dir = dir_.filePath("alone");
  ASSERT_TRUE(QDir().mkpath(alone_dir));
  const std::string alone = (alone_dir + "/velmora-decode").toStdString();
  std::filesystem::copy_file(VELMORA_DECODE_PLAIN, alone);
  const std::string no_qt = std::string("error\nThe picture could not be decoded (the decoder ") + kQtWorkerName +
                            " cannot be started: " + SystemReason(ENOENT) + ")";

  std::uint32_t seed = 3;
  const auto bmp = [&seed](int width, int height) { return Encode(Noise(width, height, seed), "bmp"); };
  const QByteArray plain = bmp(13, 5);
  QByteArray gap = plain;  // the rows 6 bytes after the header
  gap.insert(54, QByteArray(6, '\x5A'));
  gap[10] = static_cast<char>(60);
  QByteArray top_down = plain;
  Poke32(top_down, 22, -5);
  QByteArray early = plain;  // the rows said to start inside the header
  early[10] = static_cast<char>(50);
  QByteArray deep = plain.left(54) + QByteArray(13 * 4 * 5, '\x7F');  // 32 bits a pixel
  Poke16(deep, 28, 32);
  Poke32(deep, 2, deep.size());
  QByteArray rle = plain;  // 24 bits with a compression
  Poke32(rle, 30, 1);
  const std::vector<std::string> limits = {"--max-pixels",         "65",   "--max-side", "13", "--usable-side", "13",
                                           "--max-metafile-bytes", "1000", "--cpu",      "30"};
  const auto with = [&limits](std::vector<std::string> more) {
    std::vector<std::string> all = limits;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::vector<std::string> roomy = {"--max-pixels",  "100000000", "--max-side", "100000",
                                          "--usable-side", "0",         "--cpu",      "30"};
  const struct {
    const char* name;
    QByteArray bytes;
    std::vector<std::string> arguments;
    bool plain;
  } cases[] = {
      {"13 x 5, at every limit", plain, limits, true},
      {"1 x 1", bmp(1, 1), roomy, true},
      {"2 x 3", bmp(2, 3), roomy, true},
      {"3 x 2", bmp(3, 2), roomy, true},
      {"4 x 1", bmp(4, 1), roomy, true},
      {"1001 x 7", bmp(1001, 7), roomy, true},
      {"1000 x 300", bmp(1000, 300), roomy, true},
      {"rows after a gap", gap, limits, true},
      {"keep orientation", plain, with({"--keep-orientation"}), true},
      {"a byte more than its rows", plain + QByteArray(1, '\0'), limits, true},
      {"a byte short", plain.left(plain.size() - 1), limits, false},
      {"its header only", plain.left(54), limits, false},
      {"53 bytes", plain.left(53), limits, false},
      {"top row first", top_down, limits, false},
      {"rows inside the header", early, limits, false},
      {"RLE8 said", rle, limits, false},
      {"32 bits", deep, limits, false},
      {"PNG", Encode(Noise(13, 5, seed), "png"), limits, false},
      {"JPEG", Encode(Noise(13, 5, seed), "jpeg"), limits, false},
      {"over max pixels", plain, {"--max-pixels", "64", "--max-side", "13", "--usable-side", "0"}, false},
      {"over max side", plain, {"--max-pixels", "65", "--max-side", "12", "--usable-side", "0"}, false},
      {"over the usable side", plain, {"--max-pixels", "65", "--max-side", "13", "--usable-side", "12"}, false},
      {"limits not given", plain, {"--cpu", "30"}, false},
      {"fit, larger", plain, with({"--fit", "20", "20"}), false},
      {"fit, smaller", plain, with({"--fit", "6", "6"}), false},
      {"reduce", plain, with({"--reduce", "6", "2"}), false},
      {"resample", plain, with({"--resample", "6", "2"}), false},
      {"an unknown argument", plain, with({"--bogus"}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("picture", c.bytes);
    const DecoderOutcome qt = RunDecoder(VELMORA_DECODE_QT, path, c.arguments);
    const DecoderOutcome plain_decoder = RunDecoder(VELMORA_DECODE_PLAIN, path, c.arguments);
    EXPECT_EQ(plain_decoder.report.rfind(kRowsReport, 0) == 0, c.plain) << plain_decoder.report;
    const DecoderOutcome taken = AsTheProgramReadsIt(plain_decoder, path);
    EXPECT_EQ(taken.report, qt.report);
    EXPECT_TRUE(taken.pixels == qt.pixels) << taken.pixels.size() << " bytes, " << qt.pixels.size();
    const DecoderOutcome by_itself = RunDecoder(alone, path, c.arguments);
    if (c.plain) {
      EXPECT_TRUE(by_itself == plain_decoder) << by_itself.report;
      EXPECT_EQ(qt.report.rfind("ok ", 0), 0u) << qt.report;
    } else {
      EXPECT_EQ(by_itself.report, no_qt);
    }
  }
}

// A plain BMP's rows are read bottom row last, each row's padding zeroed; a
// file that ends before its rows do (cut after the decoder looked at it) is
// incomplete.
TEST(PlainBmpTest, RowsComeTopFirstAndACutFileIsIncomplete) {
  std::uint32_t seed = 9;
  const QImage image = Noise(5, 3, seed);
  const QByteArray bytes = Encode(image, "bmp");
  const std::optional<PlainBmp> bmp =
      PlainBmpOf(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->End(), bytes.size());
  for (std::size_t size = 0; size < kPlainBmpHead; ++size)
    EXPECT_FALSE(PlainBmpOf(reinterpret_cast<const unsigned char*>(bytes.constData()), size)) << size;
  QTemporaryDir dir;
  // Cut by 1, the file lacks only the last row's padding, which is not read.
  for (const qsizetype cut : {0, 1, 2, 4, 17, 30, 45}) {
    SCOPED_TRACE("cut by " + std::to_string(cut));
    const QString path = dir.filePath("cut.bmp");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.left(bytes.size() - cut));
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::string rows(RowBytes(5) * 3, '\x55');
    auto* out = reinterpret_cast<std::uint8_t*>(rows.data());
    if (cut <= 1) {
      ReadPlainBmpRows(file.handle(), *bmp, out);
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
          const auto at = RowBytes(5) * static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * 3;
          EXPECT_EQ(QColor(static_cast<unsigned char>(rows[at + 2]), static_cast<unsigned char>(rows[at + 1]),
                           static_cast<unsigned char>(rows[at]))
                        .rgb(),
                    image.pixel(x, y))
              << x << "," << y;
        }
        EXPECT_EQ(rows.substr(RowBytes(5) * static_cast<std::size_t>(y) + 15, 1), std::string(1, '\0'));
      }
    } else {
      EXPECT_THAT([&] { ReadPlainBmpRows(file.handle(), *bmp, out); }, ThrowsMessage<Error>(StrEq(kIncomplete)));
    }
  }
}

// A previous picture whose every trace must survive a failed intake.
// Where the stored pixel (x, y) of a w x h picture is seen upright, as the
// EXIF standard names the sides that its row 0 and column 0 go to.
struct OrientationCase {
  int tag;
  const char* sides;  // row 0, column 0
  QPoint (*upright)(int x, int y, int w, int h);
};
const OrientationCase kOrientations[] = {
    {1, "top, left", [](int x, int y, int, int) { return QPoint(x, y); }},
    {2, "top, right", [](int x, int y, int w, int) { return QPoint(w - 1 - x, y); }},
    {3, "bottom, right", [](int x, int y, int w, int h) { return QPoint(w - 1 - x, h - 1 - y); }},
    {4, "bottom, left", [](int x, int y, int, int h) { return QPoint(x, h - 1 - y); }},
    {5, "left, top", [](int x, int y, int, int) { return QPoint(y, x); }},
    {6, "right, top", [](int x, int y, int, int h) { return QPoint(h - 1 - y, x); }},
    {7, "right, bottom", [](int x, int y, int w, int h) { return QPoint(h - 1 - y, w - 1 - x); }},
    {8, "left, bottom", [](int x, int y, int w, int) { return QPoint(y, w - 1 - x); }},
};

// Every pixel of `stored` at its upright place in `upright`, byte for byte.
void ExpectUpright(const Bitmap& stored, const Bitmap& upright, const OrientationCase& c) {
  const int w = stored.Width();
  const int h = stored.Height();
  const bool across = c.tag >= 5;
  ASSERT_EQ(QSize(upright.Width(), upright.Height()), across ? QSize(h, w) : QSize(w, h));
  int wrong = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const QPoint p = c.upright(x, y, w, h);
      if (std::memcmp(stored.ScanLine(y) + 3 * x, upright.ScanLine(p.y()) + 3 * p.x(), 3) != 0 && wrong++ < 3)
        ADD_FAILURE() << "stored pixel " << x << ", " << y << " is not at " << p.x() << ", " << p.y();
    }
  }
}

// JPEG (colour and gray, the latter drawn through QPainter) and TIFF with
// each of the eight orientations: the picture comes out upright, in the
// decoder process, and as stored with keep_orientation. A preview's bound
// holds for the upright picture.
TEST_F(PictureIntakeTest, OrientationTagsGiveTheUprightPicture) {
  std::uint32_t seed = 11;
  const QImage colour = Noise(24, 16, seed);
  const struct {
    const char* kind;
    std::function<QByteArray(int tag)> encode;
  } kinds[] = {
      {"jpeg", [&colour](int tag) { return WithOrientation(Encode(colour, "jpeg", 90), tag); }},
      {"gray jpeg",
       [&colour](int tag) {
         return WithOrientation(Encode(colour.convertToFormat(QImage::Format_Grayscale8), "jpeg", 90), tag);
       }},
      {"tiff",
       [&colour](int tag) {
         QByteArray bytes;
         QBuffer buffer(&bytes);
         buffer.open(QIODevice::WriteOnly);
         QImageWriter writer(&buffer, "tiff");
         constexpr QImageIOHandler::Transformations kByTag[] = {QImageIOHandler::TransformationNone,
                                                                QImageIOHandler::TransformationMirror,
                                                                QImageIOHandler::TransformationRotate180,
                                                                QImageIOHandler::TransformationFlip,
                                                                QImageIOHandler::TransformationFlipAndRotate90,
                                                                QImageIOHandler::TransformationRotate90,
                                                                QImageIOHandler::TransformationMirrorAndRotate90,
                                                                QImageIOHandler::TransformationRotate270};
         writer.setTransformation(kByTag[tag - 1]);
         EXPECT_TRUE(writer.write(colour)) << writer.errorString().toStdString();
         return bytes;
       }},
  };
  for (const auto& kind : kinds) {
    for (const OrientationCase& c : kOrientations) {
      SCOPED_TRACE(std::string(kind.kind) + ", orientation " + std::to_string(c.tag) + " (" + c.sides + ")");
      const std::string path = Write("oriented", kind.encode(c.tag));
      PictureLimits keep;
      keep.keep_orientation = true;
      const Bitmap stored = IntakePicture(path, keep);
      ASSERT_EQ(QSize(stored.Width(), stored.Height()), QSize(24, 16));
      ExpectUpright(stored, IntakePicture(path), c);

      QBuffer file;
      file.setData(kind.encode(c.tag));
      file.open(QIODevice::ReadOnly);
      ExpectUpright(stored, IntakePictureFrom(file), c);

      const QImage preview = PicturePreview(QString::fromStdString(path), QSize(12, 12));
      EXPECT_EQ(preview.size(), c.tag >= 5 ? QSize(8, 12) : QSize(12, 8));
    }
  }
}

// The size limits hold for the picture upright, and a refusal names its
// upright size.
TEST_F(PictureIntakeTest, TurnedPicturesMeetTheSameLimits) {
  QImage wide(40, 10, QImage::Format_RGB32);
  wide.fill(Qt::red);
  const std::string path = Write("portrait.jpg", WithOrientation(Encode(wide, "jpeg"), 6));
  PictureLimits limits;
  limits.max_side = 39;
  EXPECT_THAT([&] { IntakePicture(path, limits); },
              ThrowsMessage<Error>(StrEq("Picture too big: 10 x 40 pixels; the limit is 39 pixels on a side")));
  limits.max_side = 40;
  limits.max_pixels = 399;
  EXPECT_THAT([&] { IntakePicture(path, limits); },
              ThrowsMessage<Error>(StrEq("Picture too big: 10 x 40 pixels; the limit is 399 pixels in all")));
  limits.max_pixels = 400;
  const Bitmap upright = IntakePicture(path, limits);
  EXPECT_EQ(QSize(upright.Width(), upright.Height()), QSize(10, 40));

  // Each refusal carries the size and its limit as numbers, from the decoder
  // process as in this one.
  const struct {
    std::int32_t maxSide;
    std::int64_t maxPixels;
    std::int32_t maxUsableSide;
    PictureTooBig::Limit limit;
  } refusals[] = {
      {39, 400, 0, PictureTooBig::Limit::kSide},
      {40, 399, 0, PictureTooBig::Limit::kPixels},
      {40, 400, 39, PictureTooBig::Limit::kUsableSide},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(static_cast<int>(r.limit));
    limits.max_side = r.maxSide;
    limits.max_pixels = r.maxPixels;
    limits.max_usable_side = r.maxUsableSide;
    for (const bool worker : {true, false}) {
      SCOPED_TRACE(worker ? "decoder process" : "in process");
      try {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        if (worker)
          IntakePicture(path, limits);
        else
          IntakePictureFrom(file, limits);
        ADD_FAILURE() << "not refused";
      } catch (const PictureTooBig& e) {
        EXPECT_EQ(e.Width(), 10);
        EXPECT_EQ(e.Height(), 40);
        EXPECT_EQ(e.Which(), r.limit);
      }
    }
  }
}

class FailedIntakeTest : public PictureIntakeTest {
 protected:
  void SetUp() override {
    Load(state_, Write("previous.png", Encode(Halves(), "png")));
    previous_bitmap_ = state_.aBMP.get();
    previous_pixels_ = *state_.aBMP;
    previous_bytes_ = state_.MyBytes;
  }

  // Runs the load's steps on `path`; returns the error text, or "" when it loaded.
  std::string LoadExpectingFailure(const std::string& path) {
    try {
      Load(state_, path);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }

  // Loads `bytes`: fails with `message`, keeping the previous picture, or for
  // an empty `message` loads (and the previous picture comes back for the next case).
  void ExpectLoadGives(const QByteArray& bytes, const std::string& message) {
    EXPECT_EQ(LoadExpectingFailure(Write("picture", bytes)), message);
    if (message.empty()) {
      SetUp();
      return;
    }
    ExpectPreviousPictureKept();
  }

  void ExpectPreviousPictureKept() {
    EXPECT_EQ(state_.aBMP.get(), previous_bitmap_);
    EXPECT_TRUE(*state_.aBMP == previous_pixels_);
    EXPECT_EQ(state_.picW, 8);
    EXPECT_EQ(state_.picH, 4);
    EXPECT_EQ(state_.ratio, 2.0f);
    EXPECT_EQ(state_.globalBPP, 3);
    EXPECT_EQ(state_.MyBytes, previous_bytes_);
  }

  ConverterState state_;
  const Bitmap* previous_bitmap_ = nullptr;
  Bitmap previous_pixels_;
  TMyByteArray previous_bytes_;
};

TEST_F(FailedIntakeTest, FilesThatCannotBeOpenedOrDecodedKeepThePreviousPicture) {
  const std::string missing = dir_.filePath("missing.jpg").toStdString();
  const std::string folder = dir_.filePath("folder.jpg").toStdString();
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
  const std::string pipe = dir_.filePath("pipe.png").toStdString();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);  // opening it must not wait for a writer
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {missing, "Cannot open file \"" + missing + "\". No such file or directory"},
      {folder, "Cannot open file \"" + folder + "\". Is a directory"},
      {"", "Cannot open file \"\". No such file or directory"},
      {pipe, "Cannot open file \"" + pipe + "\". Not a regular file"},
      {Write("empty.png", {}), "The file is empty"},
      {Write("text.jpg", "This is a text file, not a picture.\n"), "Unsupported image format"},
      {Write("short.bmp", "B"), "Unsupported image format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LoadExpectingFailure(c.path), c.message);
    ExpectPreviousPictureKept();
  }
}

TEST_F(FailedIntakeTest, NoReadPermission) {
  const std::string path = Write("locked.png", Encode(Halves(), "png"));
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  // Root reads every file: run the load as "nobody" and come back afterwards.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(::seteuid(65534), 0);
  }
  const std::string message = LoadExpectingFailure(path);
  if (as_root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  EXPECT_EQ(message, "Cannot open file \"" + path + "\". Permission denied");
  ExpectPreviousPictureKept();
}

// A valid file of each type with its size fields set to 100000 x 100000 (or
// the largest its header can hold): refused before any pixel is allocated.
TEST_F(FailedIntakeTest, DecompressionBombsAreRefusedWithTheirSize) {
  // Each message names the limit that applied.
  const auto too_big = [](std::int64_t w, std::int64_t h) {
    return "Picture too big: " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels; the limit is 268435456 pixels in all";
  };
  const auto too_long = [](std::int64_t w, std::int64_t h) {
    return "Picture too big: " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels; the limit is 1048576 pixels on a side";
  };
  const auto png_bomb = [] {
    QByteArray png = Encode(Halves(), "png");
    qToBigEndian<quint32>(100000, png.data() + 16);  // IHDR width, height
    qToBigEndian<quint32>(100000, png.data() + 20);
    qToBigEndian<quint32>(Crc32(png.mid(12, 17)), png.data() + 29);
    return png;
  };
  const auto bmp_bomb = [] {
    QByteArray bmp = Encode(Halves(), "bmp");
    Poke32(bmp, 18, 100000);
    Poke32(bmp, 22, 100000);
    return bmp;
  };
  const auto jpeg_bomb = [] {
    QByteArray jpeg = Encode(Halves(), "jpeg");
    const qsizetype sof = jpeg.indexOf("\xFF\xC0");
    qToBigEndian<quint16>(65000, jpeg.data() + sof + 5);  // height, width
    qToBigEndian<quint16>(65000, jpeg.data() + sof + 7);
    return jpeg;
  };
  const auto gif_bomb = [] {
    QByteArray gif = ReadData("halves.gif");
    Poke16(gif, 6, 65535);  // logical screen
    Poke16(gif, 8, 65535);
    return gif;
  };
  const auto tiff_bomb = [] {
    // Little-endian TIFF, one IFD: width, length, 8 bits, no compression, gray.
    QByteArray t("II*\0", 4);
    Put32(t, 8);
    const std::vector<std::array<std::int64_t, 3>> tags = {{256, 4, 100000}, {257, 4, 100000}, {258, 3, 8},
                                                           {259, 3, 1},      {262, 3, 1},      {273, 4, 200},
                                                           {277, 3, 1},      {278, 4, 1},      {279, 4, 100000}};
    Put16(t, static_cast<int>(tags.size()));
    for (const auto& [tag, type, value] : tags) {
      Put16(t, static_cast<int>(tag));
      Put16(t, static_cast<int>(type));
      Put32(t, 1);
      if (type == 3) {
        Put16(t, static_cast<int>(value));
        Put16(t, 0);
      } else {
        Put32(t, value);
      }
    }
    Put32(t, 0);
    t.append(QByteArray(64, '\0'));
    return t;
  };
  const auto wmf_bomb = [] { return Wmf({WmfRectangle(0, 0, 10, 10)}, Placeable{0, 0, 30000, 30000, 10}); };
  const auto emf_bomb = [] {
    return Emf({EmfRectangle(0, 0, 10, 10)}, Rect{0, 0, 99, 99}, Rect{0, 0, 100000000, 100000000});
  };
  const struct {
    const char* name;
    QByteArray bytes;
    std::string message;
  } cases[] = {
      {"png", png_bomb(), too_big(100000, 100000)},
      {"png in an icon whose directory says 256 x 256", IcoHolding(png_bomb()), too_big(100000, 100000)},
      {"bmp", bmp_bomb(), too_big(100000, 100000)},
      {"jpeg", jpeg_bomb(), too_big(65000, 65000)},
      {"gif", gif_bomb(), too_big(65535, 65535)},
      {"tiff", tiff_bomb(), too_big(100000, 100000)},
      {"wmf", wmf_bomb(), too_big(288000, 288000)},
      {"emf", emf_bomb(), too_long(3779528, 3779528)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadExpectingFailure(Write("bomb", c.bytes)), c.message);
    ExpectPreviousPictureKept();
  }
}

// Drawings that would cover their page more than 64 times are refused before
// drawing; 64 times still draws.
TEST_F(FailedIntakeTest, CostlyMetafileDrawingsAreRefused) {
  const auto full_page_rectangles_emf = [](int count) {
    std::vector<QByteArray> records = {EmfSolidBrush(1, 0x0000FF), EmfSelect(1)};
    for (int i = 0; i < count; ++i) records.push_back(EmfRectangle(0, 0, 99, 49));
    return Emf(records, Rect{0, 0, 99, 49}, Rect{0, 0, 2645, 1322});
  };
  const auto costly = [](int times) {
    return "The metafile's drawing is too costly: its shapes cover the page " + std::to_string(times) +
           " times; the limit is 64";
  };
  const struct {
    const char* name;
    QByteArray bytes;
    std::string message;
  } cases[] = {
      {"2000 full-page ellipses", FullPageEllipsesWmf(2000), costly(2000)},
      {"65 full-page ellipses", FullPageEllipsesWmf(65), costly(65)},
      {"64 full-page ellipses", FullPageEllipsesWmf(64), ""},
      {"65 full-page rectangles, emf", full_page_rectangles_emf(65), costly(65)},
      {"64 full-page rectangles, emf", full_page_rectangles_emf(64), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectLoadGives(c.bytes, c.message);
  }
}

// Lines, points and text cost by their length, count and size (with the pen
// and font selected), not only by their boxes: each of these is refused
// before drawing, where drawing it takes longer than the decoder may.
TEST_F(FailedIntakeTest, CostlyLinesPointsAndTextAreRefused) {
  const Placeable page{0, 0, 4000, 4000, 96};  // 4000 x 4000 pixels
  const auto repeated = [](int count, const QByteArray& record) {
    QByteArray records;
    for (int i = 0; i < count; ++i) records += record;
    return records;
  };
  std::vector<QByteArray> move_line;
  for (int i = 0; i < 2000; ++i) move_line.push_back(WmfMoveTo(0, i % 4000) + WmfLineTo(3999, i * 7 % 4000));
  std::vector<std::pair<int, int>> zigzag;
  for (int j = 0; j < 8000; ++j) zigzag.push_back({j % 2 * 3999, j / 2});
  const auto costly = [](int times) {
    return "The metafile's drawing is too costly: its lines, points, text and shapes cost as much as filling the "
           "page " +
           std::to_string(times) + " times; the limit is 64";
  };
  const QByteArray emf_lines = [] {
    QByteArray pen = EmfRecord(38, {1, 0, 200, 0, 0});  // CreatePen 1: 200 units wide
    std::vector<QByteArray> records = {pen, EmfSelect(1)};
    for (int i = 0; i < 500; ++i) {
      records.push_back(EmfRecord(27, {0, i}));            // MoveToEx
      records.push_back(EmfRecord(54, {3999, 3999 - i}));  // LineTo
    }
    return Emf(records, Rect{0, 0, 3999, 3999}, Rect{0, 0, 105820, 105820});
  }();
  const struct {
    const char* name;
    QByteArray bytes;
    std::string message;
  } cases[] = {
      {"2000 tiny polylines with a page-wide pen",
       Wmf({WmfPen(4000), WmfSelect(0), repeated(2000, WmfPolyline({{2000, 2000}, {2001, 2001}}))}, page),
       costly(2006)},
      {"2000 MoveTo, LineTo pairs", Wmf(move_line, page), costly(1309)},
      {"2000 TextOut of a page-high font", Wmf({WmfFont(-4000), WmfSelect(0), repeated(2000, WmfTextOut())}, page),
       costly(320020)},
      {"30 polylines of 8000 points across the page", Wmf({repeated(30, WmfPolyline(zigzag))}, page), costly(120240)},
      {"500 lines of a wide pen, emf", emf_lines, costly(517)},
      {"a few lines still draw",
       Wmf({WmfPen(4), WmfSelect(0), WmfMoveTo(0, 0), WmfLineTo(3999, 3999), WmfFont(-40), WmfSelect(1), WmfTextOut(),
            WmfPolyline(std::vector<std::pair<int, int>>(zigzag.begin(), zigzag.begin() + 100))},
           page),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectLoadGives(c.bytes, c.message);
  }
}

// Files of a hostile trial that ran to the decoder's deadline: a thick pen
// round tiny boxes, text of many characters in a font of height 0, the same
// as EMF, endless records. Each is refused from its records, before drawing,
// with the budget's message.
TEST_F(FailedIntakeTest, CostlyStrokesTextAndRecordsAreRefused) {
  const Placeable small_page{0, 0, 1000, 1000, 1440};  // 67 x 67 pixels
  const Placeable page{0, 0, 4000, 4000, 96};          // 4000 x 4000 pixels
  const auto repeated = [](int count, const QByteArray& record) {
    QByteArray records;
    for (int i = 0; i < count; ++i) records += record;
    return records;
  };
  const auto covers = [](int times) {
    return "The metafile's drawing is too costly: its shapes cover the page " + std::to_string(times) +
           " times; the limit is 64";
  };
  const auto costly = [](int times) {
    return "The metafile's drawing is too costly: its lines, points, text and shapes cost as much as filling the "
           "page " +
           std::to_string(times) + " times; the limit is 64";
  };
  // In a 1 x 1 box: Arc (end and start points, then the box), Ellipse.
  const QByteArray arc = WmfRecord(0x0817, {0, 0, 0, 0, 1, 1, 0, 0});
  const QByteArray ellipse = WmfRecord(0x0418, {1, 1, 0, 0});
  // TextOut of 2000 characters.
  QByteArray long_text;
  Put32(long_text, 3 + 1 + 1000 + 2);
  Put16(long_text, 0x0521);
  Put16(long_text, 2000);
  for (int i = 0; i < 1000; ++i) Put16(long_text, 0x5757);
  Put16(long_text, 100);
  Put16(long_text, 100);
  // EMF: ExtCreateFontIndirectW of height 0, ExtTextOutW of 2000 characters.
  const QByteArray emf_text = [] {
    std::vector<QByteArray> records = {EmfRecord(82, {1, 0, 0, 0, 0, 400, 0, 0}), EmfSelect(1)};
    QByteArray text;
    Put32(text, 84);
    Put32(text, 8 + 68 + 4000);
    // bounds, graphics mode, x and y scale, reference point, characters,
    // their offset, options, clip box, offset of the spacing
    for (std::int64_t f : {0, 0, 3999, 3999, 1, 0, 0, 100, 100, 2000, 76, 0, 0, 0, 0, 0, 0}) Put32(text, f);
    text += QByteArray(4000, 'W');
    for (int i = 0; i < 200; ++i) records.push_back(text);
    return Emf(records, Rect{0, 0, 3999, 3999}, Rect{0, 0, 105820, 105820});
  }();
  const QByteArray emf_arcs = [] {
    std::vector<QByteArray> records = {EmfRecord(38, {1, 0, 30000, 0, 0}), EmfSelect(1)};
    for (int i = 0; i < 2000; ++i) records.push_back(EmfRecord(45, {0, 0, 1, 1, 0, 0, 1, 1}));
    return Emf(records, Rect{0, 0, 99, 99}, Rect{0, 0, 2645, 2645});
  }();
  const struct {
    const char* name;
    QByteArray bytes;
    std::string message;
  } cases[] = {
      {"2000 arcs in a 1 x 1 box with a pen 30000 wide",
       Wmf({WmfPen(30000), WmfSelect(0), repeated(2000, arc)}, small_page), covers(2000)},
      {"20000 ellipses in a 1 x 1 box with a pen 30000 wide",
       Wmf({WmfPen(30000), WmfSelect(0), repeated(20000, ellipse)}, small_page), covers(20000)},
      {"200 texts of 2000 characters in a font of height 0",
       Wmf({WmfFont(0), WmfSelect(0), repeated(200, long_text)}, page), costly(1000)},
      {"200 texts of 2000 characters in a font of height 0, emf", emf_text, costly(1000)},
      {"2000 arcs in a 1 x 1 box with a pen 30000 wide, emf", emf_arcs, covers(2000)},
      {"250001 records", Wmf({repeated(250001, WmfRecord(0x0102, {1}))}, page),
       "The metafile's drawing is too costly: it has 250001 records; the limit is 250000"},
      {"a thin pen round small boxes still draws",
       Wmf({WmfPen(1), WmfSelect(0), repeated(100, WmfRecord(0x0418, {100, 100, 0, 0})), WmfFont(0), WmfSelect(1),
            long_text},
           page),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectLoadGives(c.bytes, c.message);
  }
}

// A PNG with 16-bit colour channels decodes at 8 bytes a pixel: it counts
// twice its pixels, and is refused from its header where that is over the
// limit (velmora-cli's 120 million pixels for resampling). An icon that lists
// tens of thousands of entries is refused from its count.
TEST_F(PictureIntakeTest, WidePngsAndEndlessIconsAreRefusedFromTheirHeaders) {
  const auto png_header = [](int width, int height, int depth, int colour) {
    QByteArray png("\x89PNG\r\n\x1A\n", 8);
    QByteArray ihdr("IHDR");
    for (int v : {width, height}) {
      for (int shift : {24, 16, 8, 0}) ihdr += static_cast<char>((v >> shift) & 0xFF);
    }
    ihdr += static_cast<char>(depth);
    ihdr += static_cast<char>(colour);
    ihdr += QByteArray(3, '\0');
    png += QByteArray("\0\0\0\x0D", 4) + ihdr;
    const std::uint32_t crc = Crc32(ihdr);
    for (int shift : {24, 16, 8, 0}) png += static_cast<char>((crc >> shift) & 0xFF);
    // Qt's reader tells the size once it meets the first IDAT.
    const QByteArray idat("IDAT\x78\x9C", 6);
    png += QByteArray("\0\0\0\x02", 4) + idat;
    const std::uint32_t idat_crc = Crc32(idat);
    for (int shift : {24, 16, 8, 0}) png += static_cast<char>((idat_crc >> shift) & 0xFF);
    return png + QByteArray("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  };
  QByteArray icon;
  Put16(icon, 0);
  Put16(icon, 1);
  Put16(icon, 43000);
  for (int i = 0; i < 43000; ++i) {
    icon += QByteArray("\x01\x01\0\0\x01\0\x20\0", 8);
    Put32(icon, 40 + 4 + 4);
    Put32(icon, 6 + 16 * 43000);
  }
  PictureLimits resampling;
  resampling.max_pixels = 120'000'000;
  const struct {
    const char* name;
    QByteArray bytes;
    PictureLimits limits;
    std::string message;
  } cases[] = {
      {"120 megapixels, 16-bit RGBA", png_header(12000, 10000, 16, 6), resampling,
       "Picture too big: 12000 x 10000 pixels with 16-bit channels, which count twice; the limit is 120000000 "
       "pixels in all"},
      {"120 megapixels, 16-bit RGB", png_header(12000, 10000, 16, 2), resampling,
       "Picture too big: 12000 x 10000 pixels with 16-bit channels, which count twice; the limit is 120000000 "
       "pixels in all"},
      // Counted once: the size alone decides.
      {"120 megapixels, 8-bit RGBA", png_header(12000, 10000, 8, 6), resampling, "Unable to read image data"},
      {"120 megapixels, 16-bit grey", png_header(12000, 10000, 16, 0), resampling, "Unable to read image data"},
      {"43000 icon entries", icon, PictureLimits{}, "The icon has too many entries: 43000; the limit is 1024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QBuffer file;
    file.setData(c.bytes);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::string message;
    try {
      DecodePicture(file, c.limits);
    } catch (const Error& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
  }
}

// A progressive JPEG is decoded once per scan: one of thousands of scans is
// refused from its markers.
TEST_F(FailedIntakeTest, JpegOfThousandsOfScansIsRefused) {
  QByteArray progressive;
  QBuffer buffer(&progressive);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setProgressiveScanWrite(true);
  ASSERT_TRUE(writer.write(Halves().scaled(64, 32)));
  // The last scan, from its SOS marker to EOI, again and again.
  const qsizetype last_scan = progressive.lastIndexOf("\xFF\xDA");
  const QByteArray scan = progressive.mid(last_scan, progressive.size() - 2 - last_scan);
  QByteArray bomb = progressive.chopped(2);
  for (int i = 0; i < 2000; ++i) bomb += scan;
  bomb += "\xFF\xD9";
  const int scans = static_cast<int>(progressive.count("\xFF\xDA")) + 2000;
  EXPECT_EQ(LoadExpectingFailure(Write("scans.jpg", bomb)),
            "The JPEG's encoding is too costly: it has " + std::to_string(scans) + " scans; the limit is 256");
  ExpectPreviousPictureKept();
}

// Sets an environment variable for the decoder process while in scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// The tests' decoder (velmora-decode-hooks), told to fail by `hook`.
class HookedDecoder {
 public:
  explicit HookedDecoder(const char* hook)
      : worker_("VELMORA_DECODE_WORKER", VELMORA_DECODE_HOOKS), hook_("VELMORA_DECODE_TEST_HOOK", hook) {}

 private:
  ScopedEnv worker_, hook_;
};

// The decoder process crashes, hangs, spins or cannot be started: the load
// fails with a message saying so and the previous picture stays; the preview
// pane shows nothing.
TEST_F(FailedIntakeTest, DecoderProcessFailuresKeepThePreviousPicture) {
  const std::string good = Write("good.png", Encode(Halves(), "png"));
  const std::string prefix = "The picture could not be decoded (the decoder ";
  {
    const HookedDecoder hook("abort");
    EXPECT_EQ(LoadExpectingFailure(good), prefix + "crashed: Aborted)");
    ExpectPreviousPictureKept();
    EXPECT_TRUE(PicturePreview(QString::fromStdString(good), QSize(50, 50)).isNull());
  }
  {  // the shipped decoder reads no test hook
    const ScopedEnv hook("VELMORA_DECODE_TEST_HOOK", "abort");
    QFile file(QString::fromStdString(good));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_NO_THROW(DecodeInWorker(file.handle(), PictureLimits{}, kLoadTime));
  }
  {
    const ScopedEnv missing("VELMORA_DECODE_WORKER", "/nonexistent/velmora-decode");
    EXPECT_EQ(LoadExpectingFailure(good), prefix + "velmora-decode cannot be started: No such file or directory)");
    ExpectPreviousPictureKept();
  }
  {
    const ScopedEnv relative("VELMORA_DECODE_WORKER", "velmora-decode");
    EXPECT_EQ(LoadExpectingFailure(good), prefix + "cannot be started: VELMORA_DECODE_WORKER is not an absolute path)");
    ExpectPreviousPictureKept();
  }
  // Stand-ins for a subverted decoder too: each is stopped at the deadline
  // or a cap, and nothing it writes reaches this process's standard output
  // (where velmora-cli may be writing a program).
  const std::string denied = SystemReason(EPERM);
  const struct {
    const char* hook;
    WorkerTime time;
    std::string message;
  } limits[] = {
    {"hang", WorkerTime{1, 10}, prefix + "stopped: took longer than 1 s)"},
    {"close", WorkerTime{1, 10}, prefix + "stopped: took longer than 1 s)"},
    {"spin", WorkerTime{30, 1}, prefix + "stopped: used more than 1 s of processor time)"},
#if !defined(__SANITIZE_ADDRESS__)  // the address-space limit is off under AddressSanitizer
    {"alloc", kLoadTime, prefix + "stopped: out of memory)"},
#endif
    {"flood", kLoadTime, prefix + "stopped: its report is too long)"},
    {"report:ok 2147483647 2147483647", kLoadTime,
     prefix + "reported a picture of 2147483647 x 2147483647 pixels, beyond its limits)"},
    {"report:ok 20000 20000", kLoadTime, prefix + "reported a picture of 20000 x 20000 pixels, beyond its limits)"},
    {"report:ok 16000 16000", kLoadTime, prefix + "stopped: its picture is incomplete)"},
    {"report:ok -1 5", kLoadTime, prefix + "stopped: exit status 0)"},
    {"report:ok 5 5 5", kLoadTime, prefix + "stopped: exit status 0)"},
    // A size refusal's numbers must be a limit and two sides.
    {"report:too-big 3 10 40\nPicture too big", kLoadTime, prefix + "stopped: exit status 0)"},
    {"report:too-big 0 10 -40\nPicture too big", kLoadTime, prefix + "stopped: exit status 0)"},
    {"report:too-big 0 10 40 5\nPicture too big", kLoadTime, prefix + "stopped: exit status 0)"},
    {"report:too-big 0 10 40", kLoadTime, prefix + "stopped: exit status 0)"},
    {"write", kLoadTime, "0: " + denied + "; 1: " + denied + "; 3: " + denied + "; 4: " + denied},
    {"seal", kLoadTime, "F_ADD_SEALS: " + denied},
  };
  for (const auto& c : limits) {
    SCOPED_TRACE(c.hook);
    const HookedDecoder hook(c.hook);
    QFile file(QString::fromStdString(good));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::fflush(stdout);
    const int saved_stdout = ::dup(STDOUT_FILENO);
    std::FILE* caught = std::tmpfile();
    ASSERT_TRUE(caught);
    ::dup2(fileno(caught), STDOUT_FILENO);
    std::string message;
    try {
      DecodeInWorker(file.handle(), PictureLimits{}, c.time);
    } catch (const Error& e) {
      message = e.what();
    }
    ::dup2(saved_stdout, STDOUT_FILENO);
    ::close(saved_stdout);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(std::ftell(caught), 0) << "the decoder wrote to standard output";
    std::fclose(caught);
  }
}

// Stand-ins for code that a hostile picture runs inside the decoder, each
// making one call after the filter is on: every call that could reach
// another process (signals by I/O ownership, limits, locks, leases, sockets,
// the terminal) is refused, the calls the decoders make still work, and this
// process comes through with its limits as they were.
TEST_F(FailedIntakeTest, DecoderFilterRefusesCallsThatReachOtherProcesses) {
  const std::string good = Write("good.png", Encode(Halves(), "png"));
  rlimit files_before{};
  rlimit size_before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files_before), 0);
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &size_before), 0);
  const std::string refused = SystemReason(EPERM);
  const struct {
    const char* call;
    std::string outcome;
  } cases[] = {
      {"F_SETOWN parent", refused},
      {"F_SETOWN_EX parent", refused},
      {"F_SETSIG SIGKILL", refused},
      {"F_SETFL O_ASYNC", refused},
      {"F_SETLEASE", refused},
      {"F_NOTIFY", refused},
      {"F_OFD_SETLK", refused},
      {"F_SETLK", refused},
      {"F_ADD_SEALS", refused},
      {"prlimit64 parent", refused},
      {"prlimit64 init", refused},
      {"kill parent", refused},
      {"tgkill parent", refused},
      {"ptrace parent", refused},
      {"pidfd_open parent", refused},
      {"fork", refused},
      {"socket", refused},
      {"socketpair", refused},
      {"ioctl TIOCSTI", refused},
      {"madvise MADV_DONTFORK", refused},
      {"mremap MREMAP_DONTUNMAP", refused},
      {"pwrite64 picture", refused},
      {"pwrite64 notes", refused},
      {"pwrite64 pixels", "done"},
      {"sendfile picture to notes", refused},
      {"sendfile pixels to pixels", refused},
      {"sendfile picture to pixels", refused},
      {"prlimit64 self", "done"},
      {"prlimit64 own pid", "done"},
      {"F_SETFL O_NONBLOCK", "done"},
      {"F_DUPFD_CLOEXEC", "done"},
      {"madvise MADV_DONTNEED", "done"},
      {"mremap MREMAP_MAYMOVE", "done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string hook = std::string("hostile:") + c.call;
    const HookedDecoder set(hook.c_str());
    QFile file(QString::fromStdString(good));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::string message;
    try {
      DecodeInWorker(file.handle(), PictureLimits{}, kLoadTime);
    } catch (const Error& e) {
      message = e.what();
    }
    EXPECT_EQ(message, std::string(c.call) + ": " + c.outcome);
    // A signal asked for by I/O ownership would come with the next write to
    // the notes: this process is still here to load the picture.
    const ScopedEnv none("VELMORA_DECODE_TEST_HOOK", "");
    EXPECT_NO_THROW(DecodeInWorker(file.handle(), PictureLimits{}, kLoadTime));
  }
  rlimit files_after{};
  rlimit size_after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files_after), 0);
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &size_after), 0);
  EXPECT_EQ(files_after.rlim_cur, files_before.rlim_cur);
  EXPECT_EQ(files_after.rlim_max, files_before.rlim_max);
  EXPECT_EQ(size_after.rlim_cur, size_before.rlim_cur);
}

// Every type, cut short or with its header overwritten after the signature:
// each either loads at its declared size or fails with one of the decoders'
// messages, and a failure keeps the previous picture.
TEST_F(FailedIntakeTest, TruncatedAndCorruptedFilesLoadOrFailCleanly) {
  const std::vector<std::pair<const char*, QByteArray>> originals = {
      {"jpeg", Encode(QImage(Halves()).scaled(64, 32), "jpeg")},
      {"png", Encode(Halves(), "png")},
      {"bmp", Encode(Halves(), "bmp")},
      {"gif", ReadData("halves.gif")},
      {"tiff", Encode(Halves(), "tiff")},
      {"ico", Encode(Halves(QImage::Format_ARGB32), "ico")},
      {"wmf", RedLeftHalfWmf()},
      {"emf", RedLeftHalfEmf()},
  };
  const std::vector<std::string> known = {"Unable to read image data", "Unsupported image format",
                                          "Unable to read metafile data", "The metafile has no size", kIncomplete};
  int failures = 0;
  for (const auto& [type, original] : originals) {
    const std::vector<std::pair<std::string, QByteArray>> variants = {
        {"first 8 bytes", original.left(8)},
        {"first 24 bytes", original.left(24)},
        {"half", original.left(original.size() / 2)},
        {"last byte missing", original.chopped(1)},
        {"bytes 8-23 set to FF", QByteArray(original).replace(8, 16, QByteArray(16, '\xFF'))},
        {"bytes 6-13 set to 0", QByteArray(original).replace(6, 8, QByteArray(8, '\0'))},
    };
    for (const auto& [variant, bytes] : variants) {
      SCOPED_TRACE(std::string(type) + ", " + variant);
      const std::string message = LoadExpectingFailure(Write("damaged", bytes));
      if (message.empty()) {
        EXPECT_GT(state_.picW, 0);
        EXPECT_EQ(state_.MyBytes.size(), static_cast<std::size_t>(state_.picW) * state_.picH * 3);
        SetUp();  // back to the previous picture for the next case
        continue;
      }
      ++failures;
      if (message == kDivisionByZero || message == kInvalidOperation) {
        // The header now gives a height of 0: decoded, then refused at the ratio.
        EXPECT_EQ(state_.picH, 0);
        SetUp();
        continue;
      }
      EXPECT_NE(std::find(known.begin(), known.end(), message), known.end()) << message;
      ExpectPreviousPictureKept();
    }
  }
  EXPECT_GT(failures, 20);
}

// A file cut short anywhere before the end of the data its picture needs is
// refused, whatever the reader would fill in; what follows the pixels (a
// PNG's last CRC, a GIF's trailer) may be missing.
TEST_F(FailedIntakeTest, TruncatedPicturesAreRefused) {
  const QImage picture = QImage(Halves()).scaled(64, 32);
  QByteArray progressive;
  {
    QBuffer buffer(&progressive);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    ASSERT_TRUE(writer.write(picture));
  }
  const QByteArray bmp = Encode(picture, "bmp");
  const QByteArray png = Encode(picture, "png");
  const QByteArray jpeg = Encode(picture, "jpeg");
  const QByteArray gif = ReadData("halves.gif");
  const QByteArray tiff = Encode(picture, "tiff");
  const QByteArray lzw_tiff = ReadData("halves.tiff");
  const QByteArray png_icon = ReadData("png_entry.ico");
  const QByteArray bmp_icon = Encode(picture.convertToFormat(QImage::Format_ARGB32), "ico");
  const std::vector<int> stripes = [] {
    std::vector<int> indices(64 * 4);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = (i / 5) % 2;
    return indices;
  }();
  const QByteArray rle8 = PaletteBmp(8, 64, 4, {0xFF0000, 0x0000FF}, stripes, BmpCompression::kRle8);
  const QByteArray rle4 = PaletteBmp(4, 64, 4, {0xFF0000, 0x0000FF}, stripes, BmpCompression::kRle4);
  const QByteArray mono = PaletteBmp(1, 64, 4, {0xFF0000, 0x0000FF}, stripes);
  const struct {
    const char* name;
    QByteArray bytes;
    bool loads;
  } cases[] = {
      {"bmp, half", bmp.left(bmp.size() / 2), false},
      {"bmp, last pixel byte missing", bmp.chopped(1), false},
      {"bmp 1-bit, last pixel byte missing", mono.chopped(1), false},
      {"bmp RLE8, end of bitmap missing (every row complete)", rle8.chopped(2), true},
      {"bmp RLE8, last row cut", rle8.chopped(3), false},
      {"bmp RLE8, half", rle8.left(rle8.size() / 2), false},
      {"bmp RLE4, half", rle4.left(rle4.size() / 2), false},
      {"png, half", png.left(png.size() / 2), false},
      {"png, IEND missing", png.chopped(12), false},
      {"png, IEND's type cut", png.chopped(5), false},
      {"png, only the last CRC missing", png.chopped(4), true},
      {"jpeg, half", jpeg.left(jpeg.size() / 2), false},
      {"jpeg, EOI missing", jpeg.chopped(2), false},
      {"progressive jpeg, half", progressive.left(progressive.size() / 2), false},
      {"progressive jpeg, last scan cut", progressive.chopped(3), false},
      {"gif, half", gif.left(gif.size() / 2), false},
      {"gif, block terminator missing", gif.chopped(2), false},
      {"gif, only the trailer missing", gif.chopped(1), true},
      {"tiff, half", tiff.left(tiff.size() / 2), false},
      {"tiff LZW, half", lzw_tiff.left(lzw_tiff.size() / 2), false},
      {"ico holding a png, half", png_icon.left(png_icon.size() / 2), false},
      {"ico holding a png, IEND missing", png_icon.chopped(12), false},
      {"ico holding a bitmap, half", bmp_icon.left(bmp_icon.size() / 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectLoadGives(c.bytes, c.loads ? "" : kIncomplete);
  }
}

// A file that shrinks while it is decoded: the decoder read less than the
// picture needs, and the intake notices afterwards.
TEST_F(FailedIntakeTest, FileCutWhileDecodingIsRefused) {
  // Reports the whole file's size until a read passes its middle, then ends there.
  class ShrinkingFile : public QIODevice {
   public:
    explicit ShrinkingFile(QByteArray bytes) : bytes_(std::move(bytes)), end_(bytes_.size()) {}
    qint64 size() const override { return end_; }

   protected:
    qint64 readData(char* data, qint64 max) override {
      if (pos() + max > bytes_.size() / 2) end_ = bytes_.size() / 2;
      const qint64 n = std::max<qint64>(0, std::min(max, end_ - pos()));
      std::memcpy(data, bytes_.constData() + pos(), static_cast<std::size_t>(n));
      return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

   private:
    QByteArray bytes_;
    qint64 end_;
  };
  QImage big(400, 300, QImage::Format_RGB32);
  big.fill(Qt::red);
  for (const char* format : {"bmp", "png", "jpeg"}) {
    SCOPED_TRACE(format);
    ShrinkingFile file(Encode(big, format));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_THAT([&] { IntakePictureFrom(file); }, ThrowsMessage<Error>(StrEq(kIncomplete)));
  }
}

// Metafiles whose records are damaged: sizes of 0, sizes past the end,
// unknown functions, and fixed-seed noise after a valid header.
TEST_F(FailedIntakeTest, MetafilesWithGarbageRecordsLoadOrFailCleanly) {
  std::uint32_t seed = 12345;
  const auto noise = [&seed](int n) {
    QByteArray bytes;
    for (int i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      bytes.append(static_cast<char>(seed >> 16));
    }
    return bytes;
  };
  const Placeable page{0, 0, 1440, 720, 1440};
  QByteArray zero_sized = WmfRecord(0x041B, {10, 10, 0, 0});
  Poke32(zero_sized, 0, 0);
  QByteArray past_end = WmfRecord(0x0324, {30000, 0, 0, 10, 10});  // polygon of 30000 points
  QByteArray huge_size = WmfRecord(0x041B, {10, 10, 0, 0});
  Poke32(huge_size, 0, 0x7FFFFFFF);
  QByteArray record_claim = Wmf({WmfRectangle(0, 0, 10, 10)});
  Poke32(record_claim, 12, 0x6D6D6DF5);  // largest record: 3.6 GB
  QByteArray emf_zero = EmfRectangle(0, 0, 10, 10);
  Poke32(emf_zero, 4, 0);
  QByteArray emf_odd = EmfRectangle(0, 0, 10, 10);
  Poke32(emf_odd, 4, 23);
  QByteArray emf_huge = EmfRectangle(0, 0, 10, 10);
  Poke32(emf_huge, 4, 0x7FFFFFF0);
  QByteArray emf_noise = RedLeftHalfEmf().left(88) + noise(400);
  Poke32(emf_noise, 48, emf_noise.size());
  const std::vector<std::pair<const char*, QByteArray>> cases = {
      {"wmf record of size 0", Wmf({zero_sized, WmfRectangle(0, 0, 10, 10)}, page)},
      {"wmf polygon past the end", Wmf({past_end}, page)},
      {"wmf record size past the end", Wmf({huge_size}, page)},
      {"wmf unknown functions", Wmf({WmfRecord(0x0FFF, {1, 2, 3}), WmfRecord(0x7777, {})}, page)},
      {"wmf select of a missing object", Wmf({WmfSelect(7), WmfRectangle(0, 0, 10, 10)}, page)},
      {"wmf header claiming a record of 3.6 GB", record_claim},
      {"wmf noise", Wmf({}, page).left(40) + noise(600)},
      {"plain wmf noise", Wmf({}).left(18) + noise(600)},
      {"emf record of size 0", Emf({emf_zero}, Rect{0, 0, 99, 49}, Rect{0, 0, 2645, 1322})},
      {"emf record size not a multiple of 4", Emf({emf_odd}, Rect{0, 0, 99, 49}, Rect{0, 0, 2645, 1322})},
      {"emf record size past the end", Emf({emf_huge}, Rect{0, 0, 99, 49}, Rect{0, 0, 2645, 1322})},
      {"emf select of a missing object",
       Emf({EmfSelect(9), EmfRectangle(0, 0, 10, 10)}, Rect{0, 0, 99, 49}, Rect{0, 0, 2645, 1322})},
      {"emf noise", emf_noise},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const std::string message = LoadExpectingFailure(Write("garbage", bytes));
    if (message.empty()) {
      EXPECT_EQ(state_.MyBytes.size(), static_cast<std::size_t>(state_.picW) * state_.picH * 3);
      SetUp();
    } else {
      EXPECT_EQ(message, "Unable to read metafile data");
      ExpectPreviousPictureKept();
    }
  }
}

// A metafile page of height 0 (or width 0) is refused by the decoder, before
// any step of the load, instead of failing at the ratio.
TEST_F(FailedIntakeTest, MetafileWithoutASizeIsRefused) {
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"height 0", Wmf({WmfRectangle(0, 0, 10, 10)}, Placeable{0, 0, 1440, 0, 1440})},
      {"width and height 0", Emf({}, Rect{0, 0, -1, -1}, Rect{0, 0, -1, -1})},
      {"plain wmf that draws nothing", Wmf({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadExpectingFailure(Write("flat", c.bytes)), "The metafile has no size");
    ExpectPreviousPictureKept();
  }
}

TEST_F(PictureIntakeTest, EmptyMetafileGivesAWhitePictureOfItsFrame) {
  const ConverterState s = LoadBytes("empty.emf", Emf({}, Rect{0, 0, -1, -1}, Rect{0, 0, 2645, 1322}));
  EXPECT_EQ(s.picW, 100);
  EXPECT_EQ(s.picH, 50);
  EXPECT_EQ(s.MyBytes, TMyByteArray(100 * 50 * 3, 255));
}

TEST_F(PictureIntakeTest, TheFileIsReadNotWritten) {
  const std::string path = Write("kept.png", Encode(Halves(), "png"));
  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray content = file.readAll();
  file.close();
  struct stat info_before {};
  ASSERT_EQ(::stat(path.c_str(), &info_before), 0);
  ConverterState s;
  Load(s, path);
  struct stat info_after {};
  ASSERT_EQ(::stat(path.c_str(), &info_after), 0);
  EXPECT_EQ(info_after.st_mtim.tv_sec, info_before.st_mtim.tv_sec);
  EXPECT_EQ(info_after.st_mtim.tv_nsec, info_before.st_mtim.tv_nsec);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), content);
}

TEST_F(PictureIntakeTest, PreviewFitsTheBoundAndNeverThrows) {
  QImage wide(640, 480, QImage::Format_RGB32);
  wide.fill(Qt::red);
  const QString png = QString::fromStdString(Write("wide.png", Encode(wide, "png")));
  const QString wmf = QString::fromStdString(Write("half.wmf", RedLeftHalfWmf()));
  const struct {
    QString path;
    QSize bound;
    QSize size;
  } cases[] = {
      {png, QSize(160, 160), QSize(160, 120)},
      {png, QSize(1000, 1000), QSize(640, 480)},
      {wmf, QSize(48, 48), QSize(48, 24)},
      {QString::fromStdString(Write("text.jpg", "not a picture")), QSize(100, 100), QSize(0, 0)},
      {dir_.filePath("missing.png"), QSize(100, 100), QSize(0, 0)},
      {dir_.path(), QSize(100, 100), QSize(0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const QImage preview = PicturePreview(c.path, c.bound);
    EXPECT_EQ(preview.size(), c.size);
    if (!preview.isNull()) {
      EXPECT_EQ(preview.pixelColor(2, 2), QColor(Qt::red));
    }
  }
  // A large JPEG is decoded scaled down to the bound, not at its full size.
  QImage big(4000, 3000, QImage::Format_RGB32);
  big.fill(Qt::red);
  const QImage jpeg = PicturePreview(QString::fromStdString(Write("big.jpg", Encode(big, "jpeg"))), QSize(200, 200));
  EXPECT_EQ(jpeg.size(), QSize(200, 150));
  EXPECT_GT(jpeg.pixelColor(100, 75).red(), 240);
  EXPECT_LT(jpeg.pixelColor(100, 75).green(), 16);
}

// For resampling, a JPEG whose sides 8, 4 or 2 divide is decoded at 1/8, 1/4
// or 1/2 as long as that still covers the size asked; other pictures at their own size.
TEST_F(PictureIntakeTest, JpegDecodedReducedWhereItStillCoversTheSize) {
  const auto picture = [](int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        image.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * y) % 256, (x * 5 + y * 9) % 256));
    return image;
  };
  const struct {
    int width, height;
    const char* format;
    QSize least;
    QSize size;
  } cases[] = {
      {64, 48, "jpeg", QSize(8, 0), QSize(8, 6)},   {64, 48, "jpeg", QSize(9, 0), QSize(16, 12)},
      {64, 48, "jpeg", QSize(0, 7), QSize(16, 12)}, {64, 48, "jpeg", QSize(33, 1), QSize(64, 48)},
      {64, 48, "jpeg", QSize(), QSize(64, 48)},     {60, 48, "jpeg", QSize(5, 0), QSize(15, 12)},
      {62, 48, "jpeg", QSize(5, 0), QSize(31, 24)}, {63, 48, "jpeg", QSize(5, 0), QSize(63, 48)},
      {64, 48, "png", QSize(8, 0), QSize(64, 48)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " " + c.format + " at least " +
                 std::to_string(c.least.width()) + " x " + std::to_string(c.least.height()));
    QByteArray bytes = Encode(picture(c.width, c.height), c.format, 95);
    QBuffer file(&bytes);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    PictureLimits limits;
    limits.reduce_to_at_least = c.least;
    const Bitmap decoded = IntakePictureFrom(file, limits);
    EXPECT_EQ(QSize(decoded.Width(), decoded.Height()), c.size);
  }

  // At 1/8 each pixel of a photo-like picture (smooth, with some detail) is
  // the mean of its 8 x 8 block of the full decode, to within the decoder's
  // rounding, 4 levels. (Sharp colour detail can differ more: colour is stored at half
  // resolution and enlarged differently at the two scales.)
  QImage smooth(64, 48, QImage::Format_RGB32);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      smooth.setPixel(x, y,
                      qRgb(128 + static_cast<int>(100 * std::sin(x * 0.21) * std::cos(y * 0.17)), 60 + 3 * x,
                           200 - 2 * y + (x * 7 + y * 3) % 11));
  QByteArray bytes = Encode(smooth, "jpeg", 95);
  QBuffer fullFile(&bytes);
  ASSERT_TRUE(fullFile.open(QIODevice::ReadOnly));
  const Bitmap full = IntakePictureFrom(fullFile);
  QBuffer reducedFile(&bytes);
  ASSERT_TRUE(reducedFile.open(QIODevice::ReadOnly));
  PictureLimits limits;
  limits.reduce_to_at_least = QSize(8, 6);
  const Bitmap reduced = IntakePictureFrom(reducedFile, limits);
  ASSERT_EQ(reduced.Width(), 8);
  for (int by = 0; by < 6; ++by) {
    for (int bx = 0; bx < 8; ++bx) {
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) sum += full.ScanLine(8 * by + y)[3 * (8 * bx + x) + c];
        EXPECT_NEAR(reduced.ScanLine(by)[3 * bx + c], sum / 64.0, 4.0) << bx << ", " << by << " byte " << c;
      }
    }
  }
}

// The pixels of two bitmaps, row by row, without their padding; the first
// rows that differ are named.
void ExpectSamePixels(const Bitmap& got, const Bitmap& want) {
  ASSERT_EQ(QSize(got.Width(), got.Height()), QSize(want.Width(), want.Height()));
  int wrong = 0;
  for (int y = 0; y < want.Height(); ++y)
    if (std::memcmp(got.ScanLine(y), want.ScanLine(y), std::size_t{3} * want.Width()) != 0 && wrong++ < 3)
      ADD_FAILURE() << "row " << y << " differs";
}

// Pictures tall enough for several of the decoder process's bands (it draws
// about 1 MB of rows at a time): each band's rows land where they belong,
// as drawn whole in this process.
TEST_F(PictureIntakeTest, RowsDrawnInBandsEqualTheWholePicture) {
  std::uint32_t seed = 5;
  const QImage wide = Noise(40001, 30, seed);  // 120004 bytes a row: 8 rows a band, 4 bands
  const struct {
    const char* kind;
    QByteArray bytes;
  } cases[] = {
      {"bmp read straight", Encode(wide, "bmp")},
      {"png, 32-bit", Encode(wide, "png")},
      {"jpeg turned upright", WithOrientation(Encode(Noise(30, 40001, seed), "jpeg", 90), 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const Bitmap inWorker = IntakePicture(Write("bands", c.bytes));
    QBuffer file;
    file.setData(c.bytes);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Bitmap whole = IntakePictureFrom(file);
    EXPECT_EQ(whole.Width(), 40001);
    ExpectSamePixels(inWorker, whole);
  }
}

// With resample_to, the decoder process resamples the picture itself: the
// same pixels as the whole picture resampled here by the load's resampler,
// for every kind of drawing (32-bit pixels copied, turned upright, drawn
// through QPainter over white, read straight from a BMP), shrinking and
// enlarging, one side following the aspect or both given. A size that is the
// picture's own or that the size step refuses gives the whole picture.
TEST_F(PictureIntakeTest, ResampledInTheDecoderEqualsTheWholePictureResampled) {
  std::uint32_t seed = 3;
  const QImage photo = Noise(403, 302, seed);
  QImage faded = photo.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < faded.height(); ++y)
    for (int x = 0; x < faded.width(); ++x)
      faded.setPixel(x, y, (faded.pixel(x, y) & 0xFFFFFF) | ((x * 7 % 256) << 24));
  const struct {
    const char* kind;
    QByteArray bytes;
  } pictures[] = {
      {"jpeg", Encode(photo, "jpeg", 90)},
      {"jpeg, orientation 6", WithOrientation(Encode(photo, "jpeg", 90), 6)},
      {"jpeg, orientation 2", WithOrientation(Encode(photo, "jpeg", 90), 2)},
      {"gray jpeg", Encode(photo.convertToFormat(QImage::Format_Grayscale8), "jpeg", 90)},
      {"png with transparency", Encode(faded, "png")},
      {"bmp", Encode(photo, "bmp")},
  };
  // The last three leave the unturned pictures whole: their own size, and
  // 4003 x 3000, refused by the size step.
  const RasterSize sizes[] = {{40, 0, 10}, {0, 31, 10},    {57, 12, 10}, {900, 0, 10},
                              {1, 0, 10},  {403, 302, 10}, {0, 302, 10}, {0, 3000, 10}};
  for (const auto& picture : pictures) {
    const std::string path = Write("photo", picture.bytes);
    const Bitmap whole = IntakePicture(path);
    for (const RasterSize& asked : sizes) {
      SCOPED_TRACE(std::string(picture.kind) + ", resampled to " + std::to_string(asked.width) + " x " +
                   std::to_string(asked.height));
      PictureLimits limits;
      limits.resample_to = asked;
      const Bitmap got = IntakePicture(path, limits);
      RasterSize size{whole.Width(), whole.Height(), 10};
      try {
        size = ResolvedSize(asked, whole.Width(), whole.Height());
      } catch (const RasterSizeError&) {
      }
      ExpectSamePixels(got, SmoothResampled(whole, size.width, size.height));
    }
  }
}

// 16000 x 16000 at one bit per pixel: a 32 MB file, 768 MB of bitmap and buffer.
TEST_F(PictureIntakeTest, PictureOf16000x16000Loads) {
  constexpr int kSide = 16000;
  constexpr int kRowBytes = kSide / 8;  // 2000, already a multiple of 4
  QByteArray bmp = PaletteBmp(1, 8, 1, {0x000000, 0xFFFFFF}, std::vector<int>(8, 1)).left(14 + 40 + 8);
  Poke32(bmp, 2, bmp.size() + std::int64_t{kRowBytes} * kSide);
  Poke32(bmp, 18, kSide);
  Poke32(bmp, 22, kSide);
  Poke32(bmp, 34, std::int64_t{kRowBytes} * kSide);
  bmp.append(QByteArray(std::int64_t{kRowBytes} * (kSide - 1), '\xFF'));  // white rows, bottom first
  bmp.append(QByteArray(kRowBytes, '\0'));                                // the top row, black
  ConverterState s;
  Load(s, Write("huge.bmp", bmp));
  bmp.clear();
  EXPECT_EQ(s.picW, kSide);
  EXPECT_EQ(s.picH, kSide);
  EXPECT_EQ(s.ratio, 1.0f);
  ASSERT_EQ(s.MyBytes.size(), std::size_t{kSide} * kSide * 3);
  const std::size_t row = std::size_t{kSide} * 3;
  EXPECT_EQ(std::count(s.MyBytes.begin(), s.MyBytes.begin() + row, 0), static_cast<std::ptrdiff_t>(row));
  EXPECT_EQ(std::count(s.MyBytes.begin() + row, s.MyBytes.begin() + 2 * row, 255), static_cast<std::ptrdiff_t>(row));
  EXPECT_EQ(s.MyBytes.back(), 255);
}

}  // namespace
}  // namespace velmora
