#include "picture_intake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "buffer_fill.h"
#include "numeric.h"
#include "picture_fixtures.h"

namespace velmora {
namespace {

using namespace fixtures;

struct Bgr {
  int b, g, r;
};

// The pixel (x, y) of the buffer, blue first.
Bgr BufferPixel(const ConverterState& s, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * s.picW + x) * 3;
  return {s.MyBytes.at(at), s.MyBytes.at(at + 1), s.MyBytes.at(at + 2)};
}

std::string Describe(Bgr p) {
  return std::to_string(p.b) + "," + std::to_string(p.g) + "," + std::to_string(p.r);
}

bool Near(Bgr got, Bgr want, int tolerance) {
  return std::abs(got.b - want.b) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.r - want.r) <= tolerance;
}

constexpr Bgr kRed{0, 0, 255};
constexpr Bgr kBlue{255, 0, 0};
constexpr Bgr kWhite{255, 255, 255};
constexpr Bgr kLime{0, 255, 0};

std::string DataFile(const char* name) {
  const char* root = std::getenv("VELMORA_TEST_DATA");
  return std::string(root ? root : "tests/data") + "/" + name;
}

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

  // The load's intake and fill steps in their order.
  static void Load(ConverterState& s, const std::string& path) {
    IntakePicture(s, path);
    IntakeSize(s);
    IntakeRatio(s);
    BitmapToBytes(*s.aBMP, s.MyBytes, s.globalBPP);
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
      {"jpeg", [] { return Encode(QImage(Halves()).scaled(64, 32), "jpeg", 95); }, 64, 32,
       {{8, 16, kRed}, {56, 16, kBlue}}, 12},
      {"png", [] { return Encode(Halves(), "png"); }, 8, 4, halves},
      {"png with a palette", [] { return Encode(Halves().convertToFormat(QImage::Format_Indexed8), "png"); }, 8, 4,
       halves},
      {"bmp 24-bit", [] { return Encode(Halves(), "bmp"); }, 8, 4, halves},
      {"bmp 1-bit palette", [&] { return PaletteBmp(1, 8, 4, red_blue, halves_indices); }, 8, 4, halves},
      {"bmp 4-bit palette", [&] { return PaletteBmp(4, 8, 4, sixteen, four_bit); }, 8, 4, halves},
      {"bmp 8-bit palette", [&] { return PaletteBmp(8, 8, 4, red_blue, halves_indices); }, 8, 4, halves},
      {"bmp RLE8", [&] { return PaletteBmp(8, 8, 4, red_blue, halves_indices, BmpCompression::kRle8); }, 8, 4,
       halves},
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
      {"wmf placeable", [] { return RedLeftHalfWmf(); }, 96, 48,
       {{1, 1, kRed}, {46, 46, kRed}, {50, 1, kWhite}, {95, 47, kWhite}}},
      {"wmf plain, window extent",
       [] {
         return Wmf({WmfMapMode(8), WmfWindowOrg(0, 0), WmfWindowExt(200, 100), WmfNullPen(), WmfSelect(0),
                     WmfSolidBrush(0x0000FF), WmfSelect(1), WmfRectangle(0, 0, 100, 100)});
       },
       200, 100, {{1, 1, kRed}, {98, 98, kRed}, {102, 1, kWhite}, {199, 99, kWhite}}},
      {"wmf plain, drawn extent",
       [] {
         return Wmf({WmfNullPen(), WmfSelect(0), WmfSolidBrush(0xFF0000), WmfSelect(1), WmfRectangle(10, 10, 70, 40)});
       },
       61, 31, {{5, 5, kBlue}, {55, 25, kBlue}}},
      {"emf", [] { return RedLeftHalfEmf(); }, 100, 50,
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
      {"odd_1x1.gif", 1, 1, kRed},       {"odd_1x5000.gif", 1, 5000, kBlue}, {"odd_1x1.ico", 1, 1, kRed},
      {"odd_1x1.tiff", 1, 1, kRed},      {"odd_1x5000.tiff", 1, 5000, kBlue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ConverterState s = LoadBytes("odd", ReadData(c.file));
    EXPECT_EQ(s.picW, c.width);
    EXPECT_EQ(s.picH, c.height);
    EXPECT_EQ(Describe(BufferPixel(s, 0, c.height - 1)), Describe(c.colour));
  }
}

// A previous picture whose every trace must survive a failed intake.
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
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {missing, "Cannot open file \"" + missing + "\". No such file or directory"},
      {folder, "Cannot open file \"" + folder + "\". Is a directory"},
      {"", "Cannot open file \"\". No such file or directory"},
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
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string path = Write("locked.png", Encode(Halves(), "png"));
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  EXPECT_EQ(LoadExpectingFailure(path), "Cannot open file \"" + path + "\". Permission denied");
  ExpectPreviousPictureKept();
}

// A valid file of each type with its size fields set to 100000 x 100000 (or
// the largest its header can hold): refused before any pixel is allocated.
TEST_F(FailedIntakeTest, DecompressionBombsAreRefusedWithTheirSize) {
  const auto too_big = [](std::int64_t w, std::int64_t h) {
    return "Picture too big: " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels; the limit is 268435456 pixels and 1048576 on a side";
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
    const std::vector<std::array<std::int64_t, 3>> tags = {
        {256, 4, 100000}, {257, 4, 100000}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
        {273, 4, 200},    {277, 3, 1},      {278, 4, 1}, {279, 4, 100000}};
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
  const auto wmf_bomb = [] {
    return Wmf({WmfRectangle(0, 0, 10, 10)}, Placeable{0, 0, 30000, 30000, 10});
  };
  const auto emf_bomb = [] {
    return Emf({EmfRectangle(0, 0, 10, 10)}, Rect{0, 0, 99, 99}, Rect{0, 0, 100000000, 100000000});
  };
  const struct {
    const char* name;
    QByteArray bytes;
    std::string message;
  } cases[] = {
      {"png", png_bomb(), too_big(100000, 100000)},
      {"bmp", bmp_bomb(), too_big(100000, 100000)},
      {"jpeg", jpeg_bomb(), too_big(65000, 65000)},
      {"gif", gif_bomb(), too_big(65535, 65535)},
      {"tiff", tiff_bomb(), too_big(100000, 100000)},
      {"wmf", wmf_bomb(), too_big(288000, 288000)},
      {"emf", emf_bomb(), too_big(3779528, 3779528)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadExpectingFailure(Write("bomb", c.bytes)), c.message);
    ExpectPreviousPictureKept();
  }
}

}  // namespace
}  // namespace velmora
