// The large-block hint: every fresh block of LargeBytes and of a bitmap's
// pixels of a huge page or more reaches the installed hint once, with its
// address and length, and none does without one.
#include "huge_pages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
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

// A block of a huge page or more starts on a huge page and the hint covers
// it whole, rounded up to huge pages; a smaller one could hold no huge page.
TEST_F(HugePagesTest, FreshBlocksGetTheHint) {
  const std::size_t huge = kLargeBlockAlignment;
  LargeBytes tones;
  tones.resize(huge + 1);
  ASSERT_EQ(advised.size(), 1u);
  EXPECT_EQ(advised[0].first, tones.data());
  EXPECT_EQ(advised[0].second, 2 * huge);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tones.data()) % huge, 0u);

  const PixelMemory white(huge, 0xFF);
  ASSERT_EQ(advised.size(), 2u);
  EXPECT_EQ(advised[1].first, white.data());
  EXPECT_EQ(advised[1].second, huge);
  EXPECT_EQ(white.data()[0], 0xFF);
  EXPECT_EQ(white.data()[huge - 1], 0xFF);

  LargeBytes small;
  small.resize(huge - 1);
  const PixelMemory few(4096, 0xFF);
  EXPECT_EQ(advised.size(), 2u);
  EXPECT_EQ(few.data()[4095], 0xFF);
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
