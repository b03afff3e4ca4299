#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "app/LargeBlocks.h"

using namespace orvate;

namespace {

bool OnLargePageBoundary(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % (std::uintptr_t{2} << 20) == 0; }

}  // namespace

TEST(LargeBlocks, SmallSizesAreLeftToTheHeap) {
  EXPECT_EQ(TakeLargeBlock(0), nullptr);
  EXPECT_EQ(TakeLargeBlock(kLargeBlockBytes - 1), nullptr);
  const auto heap = std::make_unique<char[]>(64);
  EXPECT_FALSE(GiveLargeBlock(heap.get()));
  EXPECT_FALSE(GiveLargeBlock(nullptr));
}

TEST(LargeBlocks, BlocksAreAlignedWritableAndGivenBackOnce) {
  const std::size_t sizes[] = {kLargeBlockBytes, kLargeBlockBytes + 1, (std::size_t{2} << 20) + 12345,
                               std::size_t{5} << 20};
  std::vector<char*> blocks;
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    char* block = static_cast<char*>(TakeLargeBlock(size));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(OnLargePageBoundary(block));
    // Every byte asked for can be written and read back; blocks do not overlap.
    std::memset(block, static_cast<int>(blocks.size() + 1), size);
    EXPECT_EQ(block[0], static_cast<char>(blocks.size() + 1));
    EXPECT_EQ(block[size - 1], static_cast<char>(blocks.size() + 1));
    blocks.push_back(block);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i][sizes[i] / 2], static_cast<char>(i + 1));
  // A pointer inside a block is not the block.
  EXPECT_FALSE(GiveLargeBlock(blocks[0] + 16));
  for (char* block : blocks) EXPECT_TRUE(GiveLargeBlock(block));
  for (char* block : blocks) EXPECT_FALSE(GiveLargeBlock(block));
}

// Past the table of held blocks the heap takes over; a block given back frees its place.
TEST(LargeBlocks, ManyBlocksAtOnce) {
  std::vector<void*> blocks;
  for (int i = 0; i < 100; ++i) {
    void* block = TakeLargeBlock(kLargeBlockBytes);
    if (block == nullptr) break;
    blocks.push_back(block);
  }
  ASSERT_FALSE(blocks.empty());
  EXPECT_LT(blocks.size(), 100u);
  EXPECT_EQ(TakeLargeBlock(kLargeBlockBytes), nullptr);
  EXPECT_TRUE(GiveLargeBlock(blocks.back()));
  blocks.back() = TakeLargeBlock(kLargeBlockBytes);
  EXPECT_NE(blocks.back(), nullptr);
  for (void* block : blocks) EXPECT_TRUE(GiveLargeBlock(block));
}
