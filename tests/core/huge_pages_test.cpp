// The large-block hint: every fresh block of LargeBytes and of a bitmap's
// pixels reaches the installed hint once, with its address and length, and
// none does without one.
#include "huge_pages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "bitmap.h"

namespace velmora {
namespace {

std::vector<std::pair<const void*, std::size_t>> advised;
void Record(void* data, std::size_t length) { advised.emplace_back(data, length); }

class HugePagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    advised.clear();
    SetPageAdvice(Record);
  }
  void TearDown() override { SetPageAdvice(nullptr); }
};

TEST_F(HugePagesTest, FreshBlocksGetTheHint) {
  LargeBytes tones;
  tones.resize(1000);
  ASSERT_EQ(advised.size(), 1u);
  EXPECT_EQ(advised[0].first, tones.data());
  EXPECT_EQ(advised[0].second, 1000u);

  const PixelMemory white(4096, 0xFF);
  ASSERT_EQ(advised.size(), 2u);
  EXPECT_EQ(advised[1].first, white.data());
  EXPECT_EQ(advised[1].second, 4096u);
  EXPECT_EQ(white.data()[0], 0xFF);
  EXPECT_EQ(white.data()[4095], 0xFF);
}

TEST_F(HugePagesTest, ValuesGivenAreKept) {
  LargeBytes bytes{3, 1, 4};
  bytes.push_back(1);
  bytes.insert(bytes.end(), 3, 5);
  EXPECT_EQ(bytes, (LargeBytes{3, 1, 4, 1, 5, 5, 5}));
}

TEST_F(HugePagesTest, NoHintInstalledNoneGiven) {
  SetPageAdvice(nullptr);
  LargeBytes tones;
  tones.resize(1000);
  const PixelMemory white(4096, 0xFF);
  EXPECT_TRUE(advised.empty());
}

}  // namespace
}  // namespace velmora
