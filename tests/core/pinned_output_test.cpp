// The bytes of whole runs and of many number texts, pinned as hashes taken
// from the x87 build on x86-64: the build with the software Real, and the
// one on another processor (aarch64 under qemu in scripts/test.sh), must
// give the same bytes. A change that moves a pinned hash on purpose updates
// it from the x86-64 build (the failure prints the new value).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "converter_state.h"
#include "gcode_dialect.h"
#include "gcode_generator.h"
#include "gcode_test_support.h"
#include "levels_graph.h"
#include "number_text.h"
#include "numeric.h"
#include "placement.h"
#include "program_document.h"

namespace velmora {
namespace {

// FNV-1a, 64 bits.
class Hash {
 public:
  void Add(std::string_view text) {
    for (unsigned char c : text) value_ = (value_ ^ c) * 0x100000001B3u;
    value_ = (value_ ^ 0xFF) * 0x100000001B3u;  // a separator between texts
  }
  std::uint64_t Value() const { return value_; }

 private:
  std::uint64_t value_ = 0xCBF29CE484222325u;
};

// A picture of gradients and noise at a fractional scale and offsets, in the
// dialect given, with the preview: its G-code, status texts and preview.
void AddRun(Hash& hash, const GcodeDialect& dialect, float scale, std::int32_t xoffset, std::int32_t yoffset,
            std::int32_t startBlack, std::int32_t endWhite) {
  constexpr std::int32_t kWidth = 61;
  constexpr std::int32_t kHeight = 37;
  ConverterState s = UniformPicture(kWidth, kHeight, 0, scale);
  std::mt19937 rng(static_cast<std::uint32_t>(kWidth * 1000 + xoffset));
  for (std::size_t i = 0; i < s.MyBytes.size(); i += 3) {
    const std::size_t pixel = i / 3;
    s.MyBytes[i] = static_cast<std::uint8_t>(pixel % 7 == 0 ? rng() : pixel * 5);
  }
  s.Xoffset = xoffset;
  s.Yoffset = yoffset;
  s.startBlack = startBlack;
  s.endWhite = endWhite;
  FakeView view;
  view.preview = true;
  ProgramDocument document;
  CreateGcode(s, document, view, dialect, "pinned.bmp");
  hash.Add(document.Text());
  for (const std::string& event : view.events) hash.Add(event);
  for (std::int32_t y = 0; y < view.bitmap.Height(); ++y)
    for (std::int32_t x = 0; x < view.bitmap.Width(); ++x)
      hash.Add(IntegerText(static_cast<std::int64_t>(view.bitmap.Pixel(x, y))));
}

TEST(PinnedOutput, RunsGiveTheX86Bytes) {
  Hash exact;
  Hash grbl;
  GcodeDialect grbl_dialect;
  grbl_dialect.kind = Dialect::kGrbl;
  struct Setting {
    float scale;
    std::int32_t xoffset, yoffset, startBlack, endWhite;
  };
  for (const Setting& row :
       {Setting{10.0f, 0, 0, 0, 255}, Setting{7.3f, 3, 11, 1, 171}, Setting{0.37f, -50, 20, 17, 230},
        Setting{23.999f, 400, -7, 0, 130}, Setting{3.0f, 1, 1, 100, 101}}) {
    AddRun(exact, GcodeDialect{}, row.scale, row.xoffset, row.yoffset, row.startBlack, row.endWhite);
    AddRun(grbl, grbl_dialect, row.scale, row.xoffset, row.yoffset, row.startBlack, row.endWhite);
  }
  EXPECT_EQ(exact.Value(), 7113383581688699977u) << "exact dialect";
  EXPECT_EQ(grbl.Value(), 11932278458643859223u) << "GRBL dialect";
}

// Number texts of values made by the real arithmetic: quotients, sums and
// products over the whole range, float stores, roundings.
TEST(PinnedOutput, NumberTextsGiveTheX86Bytes) {
  Hash hash;
  std::mt19937_64 rng(20261217);
  for (int i = 0; i < 20000; ++i) {
    const auto a = static_cast<std::int32_t>(rng());
    const auto b = static_cast<std::int32_t>(rng() % 100000) + 1;
    const Real q = Divide(a, b);
    // One draw per statement: the order of a call's arguments is the compiler's.
    const int exponent = static_cast<int>(rng() % 400) - 250;
    const Real x = ldexp(static_cast<Real>(rng() | 1), exponent);
    const Real y = q * x + static_cast<Real>(static_cast<float>(b) / 7.0f) - x / 3;
    for (const Real v : {q, x, y}) {
      hash.Add(RealText(v, 8, 4, "."));
      hash.Add(RealText(v, 6, 2, ","));
      hash.Add(RealText(v, 18, 3, "."));
      try {
        hash.Add(IntegerText(Round(v)));
      } catch (const Error& e) {
        hash.Add(e.what());
      }
      try {
        hash.Add(RealText(StoreSingle(v), 8, 4, "."));
      } catch (const Error& e) {
        hash.Add(e.what());
      }
    }
    hash.Add(EngravingAreaText(a & 0xFFFF, b, static_cast<float>(b % 97 + 1) / 9.0f, "."));
    const std::int32_t black = b % 200;
    const std::int32_t white = black + 1 + (a & 0x3F);
    hash.Add(IntegerText(LevelsStretch(a & 0xFF, black, white, LevelsRange(black, white))));
  }
  EXPECT_EQ(hash.Value(), 6433954161878521894u);
}

}  // namespace
}  // namespace velmora
