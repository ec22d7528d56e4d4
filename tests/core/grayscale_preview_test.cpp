/*
 * ApplyGrayscale redraws a preview bitmap as grays taken from one byte of each pixel in the loaded
 * buffer, stretched between the black and white points. These tests drive it through a fixture
 * that records every status text. Picture builds a state from blue-green-red pixels, and
 * ColourCopy builds the colour bitmap to be overdrawn. The checks cover which byte each channel
 * index reads, the stretch against LevelsStretch, reruns reading the buffer rather than the image,
 * an empty picture, a half-loaded buffer that throws before any change, and images of another
 * size.
 */
#include "grayscale_preview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bitmap.h"
#include "converter_state.h"
#include "numeric.h"

namespace velmora {

namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Field order follows the buffer: b is byte 0, g byte 1, r byte 2 of each pixel.
struct Bgr {
  std::uint8_t b, g, r;
};

// NewWindowState supplies the start-up points. The buffer is complete only when pixels holds w*h
// entries, and one test breaks that on purpose.
ConverterState Picture(int w, int h, const std::vector<Bgr>& pixels) {
  ConverterState s = NewWindowState();
  s.picW = w;
  s.picH = h;
  s.globalBPP = 3;
  for (const Bgr& p : pixels) s.MyBytes.insert(s.MyBytes.end(), {p.b, p.g, p.r});
  return s;
}

// The colour copy of the picture that a load puts into the preview.
Bitmap ColourCopy(const ConverterState& s, TPixelFormat format = TPixelFormat::pf24bit) {
  Bitmap image(s.picW, s.picH, format);
  for (int y = 0; y < s.picH; ++y)
    for (int x = 0; x < s.picW; ++x) {
      const std::size_t p = (static_cast<std::size_t>(y) * s.picW + x) * 3;
      // A TColor keeps red in the lowest byte, so byte 2 goes low and byte 0 goes high: {b 10, g
      // 20, r 30} gives 30 + 5120 + 655360 = 0x0A141E.
      image.SetPixel(x, y, s.MyBytes[p + 2] + 256u * s.MyBytes[p + 1] + 65536u * s.MyBytes[p]);
    }
  return image;
}

class GrayscaleTest : public testing::Test {
 protected:
  // Every status text is pushed in order, so tests can compare both the texts and their sequence.
  void Apply(const ConverterState& s, int channel, Bitmap& image) {
    ApplyGrayscale(s, channel, image, [this](const std::string& text) { statuses_.push_back(text); });
  }

  std::vector<std::string> statuses_;
};

const std::vector<std::string> kBothTexts = {"Applying grayscale...", "Applied grayscale."};

TEST_F(GrayscaleTest, ChannelsUnderStartPoints) {
  // Blue bytes 0, 1, 128, 254, 255; green bytes 200, 9, 255, 3, 60.
  const ConverterState s = Picture(5, 1, {{0, 200, 7}, {1, 9, 7}, {128, 255, 7}, {254, 3, 7}, {255, 60, 7}});
  struct Row {
    int channel;
    std::vector<int> grays;
  };
  // Channels 0, 2, -1 and 3 all read byte 0, and only channel 1 reads byte 1. The red byte 7 never
  // appears.
  const Row rows[] = {
      {0, {0, 1, 128, 254, 254}},                              // "Red Value": byte 0, 255 shows as 254
      {2, {0, 1, 128, 254, 254}},                              // "Blue Value": the blue byte
      {-1, {0, 1, 128, 254, 254}},                             // no item selected: as index 0
      {3, {0, 1, 128, 254, 254}},  {1, {200, 9, 254, 3, 60}},  // "Green Value": byte 1
  };
  for (const Row& row : rows) {
    // Cleared for each row so that each run's two texts are compared on their own.
    statuses_.clear();
    Bitmap image = ColourCopy(s);
    Apply(s, row.channel, image);
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(image.Pixel(x, 0), Gray(row.grays[x])) << "channel " << row.channel << ", x " << x;
    EXPECT_EQ(statuses_, kBothTexts);
  }
}

TEST_F(GrayscaleTest, PureRedShowsBlackAndPureBlueShowsLightestGrayUnderIndexZero) {
  const ConverterState s = Picture(2, 1, {{0, 0, 255}, {255, 0, 0}});
  Bitmap image = ColourCopy(s);
  Apply(s, 0, image);
  // Pixel 0 has blue byte 0, so it turns black even though its red byte is 255.
  EXPECT_EQ(image.Pixel(0, 0), kBlack);
  EXPECT_EQ(image.Pixel(1, 0), Gray(254));
}

TEST_F(GrayscaleTest, NarrowPoints) {
  const int tones[] = {0, 60, 125, 126, 127, 128, 129, 130, 131, 200, 255};
  // Traced under points 125..131: tones up to 125 give 0, 126 gives 42, 127 gives 85 and 128 gives
  // 128. From 130 upward all give 212, so the white point itself does not reach 255.
  const int grays[] = {0, 0, 0, 42, 85, 128, 170, 212, 212, 212, 212};
  std::vector<Bgr> pixels;
  for (int t : tones) pixels.push_back({static_cast<std::uint8_t>(t), 1, 2});
  ConverterState s = Picture(1, 11, pixels);
  s.startBlack = 125;
  s.endWhite = 131;
  Bitmap image = ColourCopy(s);
  Apply(s, 0, image);
  for (int y = 0; y < 11; ++y) EXPECT_EQ(image.Pixel(0, y), Gray(grays[y])) << "tone " << tones[y];
}

// A picture with every byte value in every channel, odd width (padded rows).
ConverterState RandomPicture(int w, int h) {
  // A fixed seed gives the same picture on every run.
  std::mt19937 rng(6);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<Bgr> pixels;
  // The blue byte cycles through i % 256, so 37 x 23 = 851 pixels cover every byte 0 value. Green
  // and red are random.
  for (int i = 0; i < w * h; ++i)
    pixels.push_back({static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>(byte(rng)),
                      static_cast<std::uint8_t>(byte(rng))});
  return Picture(w, h, pixels);
}

TEST_F(GrayscaleTest, EveryPixelMatchesTheStretchOfItsByte) {
  struct Row {
    int black, white, channel;
    TPixelFormat format;
  };
  const Row rows[] = {
      {0, 255, 0, TPixelFormat::pf24bit},   {0, 255, 1, TPixelFormat::pf24bit}, {1, 254, 2, TPixelFormat::pf24bit},
      {127, 129, 1, TPixelFormat::pf24bit}, {0, 130, 0, TPixelFormat::pf32bit}, {125, 131, -1, TPixelFormat::pf32bit},
  };
  ConverterState s = RandomPicture(37, 23);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "points " << row.black << ".." << row.white << ", channel " << row.channel
                                    << ", bits " << (row.format == TPixelFormat::pf32bit ? 32 : 24));
    s.startBlack = row.black;
    s.endWhite = row.white;
    Bitmap image = ColourCopy(s, row.format);
    Apply(s, row.channel, image);
    const float range = LevelsRange(row.black, row.white);
    // Byte 1 is read only for channel 1. Every other index, -1 included, reads byte 0.
    const int byte = row.channel == 1 ? 1 : 0;
    int wrong = 0;
    for (int y = 0; y < s.picH; ++y)
      for (int x = 0; x < s.picW; ++x) {
        const int v = s.MyBytes[(static_cast<std::size_t>(y) * s.picW + x) * 3 + byte];
        // At most three bad pixels are reported per table row, but each one is still counted by
        // wrong.
        if (image.Pixel(x, y) != Gray(LevelsStretch(v, row.black, row.white, range)) && wrong++ < 3)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") value " << v;
      }
  }
}

TEST_F(GrayscaleTest, RerunAfterNewPointsEqualsOneRunAndLeavesTheBuffer) {
  ConverterState s = RandomPicture(19, 7);
  const TMyByteArray bytes = s.MyBytes;
  Bitmap twice = ColourCopy(s);
  Apply(s, 0, twice);
  s.startBlack = 40;
  s.endWhite = 200;
  // This run draws over the grays of the first. Matching a single fresh run shows the result comes
  // from MyBytes alone, not from the image.
  Apply(s, 0, twice);

  Bitmap once = ColourCopy(s);
  Apply(s, 0, once);
  EXPECT_TRUE(twice == once);
  EXPECT_EQ(s.MyBytes, bytes);
}

TEST_F(GrayscaleTest, BeforeAnyLoadOnlyTheTexts) {
  ConverterState s;  // picW = picH = 0, and the points of program start (0, 0)
  Bitmap image(4, 4);
  image.FillRect(0, 0, 4, 4, 0x123456);
  const Bitmap before = image;
  // With a 0 x 0 picture nothing is drawn, but both texts are still given.
  Apply(s, 0, image);
  EXPECT_TRUE(image == before);
  EXPECT_EQ(statuses_, kBothTexts);
}

TEST_F(GrayscaleTest, HalfLoadedBufferFailsBeforeAnyChange) {
  ConverterState s = Picture(2, 1, {{10, 20, 30}, {40, 50, 60}});
  const Bitmap before = ColourCopy(s);
  // The buffer holds 6 bytes while 640 x 480 needs 921600. The run must throw before the first
  // status text and before touching the image.
  s.picW = 640;
  s.picH = 480;
  Bitmap image = before;
  EXPECT_THAT([&] { Apply(s, 0, image); },
              ThrowsMessage<Error>(StrEq("The picture is not fully loaded; please load it again")));
  EXPECT_TRUE(image == before);
  EXPECT_TRUE(statuses_.empty());
}

TEST_F(GrayscaleTest, ImageOfAnotherSizeGetsTheOverlap) {
  const ConverterState s = Picture(3, 2, {{10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {40, 0, 0}, {50, 0, 0}, {60, 0, 0}});
  Bitmap small(2, 1);
  // Only the 2 x 1 overlap with the picture is drawn.
  Apply(s, 0, small);
  EXPECT_EQ(small.Pixel(0, 0), Gray(10));
  EXPECT_EQ(small.Pixel(1, 0), Gray(20));

  Bitmap large(4, 3);
  Apply(s, 0, large);
  // Pixel (2, 1) is the picture's last pixel. Pixels beyond the picture read white.
  EXPECT_EQ(large.Pixel(2, 1), Gray(60));
  EXPECT_EQ(large.Pixel(3, 0), kWhite);
  EXPECT_EQ(large.Pixel(0, 2), kWhite);
}

TEST(GrayscaleChannelByte, FallsBackToByteZero) {
  struct Row {
    int channel, bytes_per_pixel, byte;
  };
  // {1, 1, 0}: with one byte per pixel there is no byte 1, so the result falls back to 0. An
  // unknown channel such as 7 also gives 0.
  const Row rows[] = {{0, 3, 0}, {1, 3, 1}, {2, 3, 0}, {-1, 3, 0}, {7, 3, 0}, {1, 2, 1}, {1, 1, 0}};
  for (const Row& row : rows)
    EXPECT_EQ(GrayscaleChannelByte(row.channel, row.bytes_per_pixel), row.byte)
        << "channel " << row.channel << ", " << row.bytes_per_pixel << " bytes";
}

}  // namespace
}  // namespace velmora
