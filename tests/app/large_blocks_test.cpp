#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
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

namespace {

constexpr std::size_t kMB = std::size_t{1} << 20;
constexpr std::size_t kKB = std::size_t{1} << 10;

// How many mapped blocks the table takes at once now; a slot left taken by a block given back
// shows as one fewer.
std::size_t MappedCapacity() {
  std::vector<void*> blocks;
  while (blocks.size() < 100) {
    void* block = TakeLargeBlock(kLargeBlockBytes);
    if (block == nullptr) break;
    blocks.push_back(block);
  }
  for (void* block : blocks) EXPECT_TRUE(GiveLargeBlock(block));
  return blocks.size();
}

// Whether any page of the range is still mapped.
bool Mapped(const void* p, std::size_t length) {
  return ::msync(const_cast<void*>(p), length, MS_ASYNC) == 0;
}

bool Inside(const void* p, std::size_t size, const char* from, const char* to) {
  const char* c = static_cast<const char*>(p);
  return c >= from && c + size <= to;
}

}  // namespace

// What a held block lends: the end of its last large page only, never its own bytes.
TEST(LargeBlocks, LendsOnlyTheUnusedEndOfALastLargePage) {
  struct TCase {
    std::size_t Host, Lent;
    bool Lends;
  };
  const TCase cases[] = {
      {kMB * 3 / 2, kMB / 2, true},                     // 512 KB free at the end of its page
      {kMB * 3 / 2, kMB / 2 + 1, false},                // one byte too many
      {kMB, kMB - kLentBlockBytes, true},               // a page half used
      {std::size_t{2} << 20, kLentBlockBytes, false},   // its page full
      {(std::size_t{2} << 20) + 12345, kLentBlockBytes, false},  // ends in small pages
      {kMB * 7 / 2, kMB / 2, true},                     // the end of its second page
      {kMB * 3 / 2, kLentBlockBytes - 1, false},        // below the lent sizes: the heap's
      {kMB * 3 / 2 + 1, kMB / 4, true},                 // starts on the next 64 bytes
  };
  const std::size_t capacity = MappedCapacity();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Host);
    SCOPED_TRACE(c.Lent);
    char* host = static_cast<char*>(TakeLargeBlock(c.Host));
    ASSERT_NE(host, nullptr);
    std::memset(host, 0x11, c.Host);
    char* lent = static_cast<char*>(TakeLargeBlock(c.Lent));
    EXPECT_EQ(lent != nullptr, c.Lends);
    if (lent != nullptr) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(lent) % 64, 0u);
      const std::size_t pages = (c.Host + (std::size_t{2} << 20) - 1) >> 21;
      EXPECT_TRUE(Inside(lent, c.Lent, host + c.Host, host + (pages << 21)));
      std::memset(lent, 0x22, c.Lent);
      EXPECT_EQ(host[c.Host - 1], 0x11);
      EXPECT_FALSE(GiveLargeBlock(lent + 64));
      EXPECT_TRUE(GiveLargeBlock(lent));
      EXPECT_FALSE(GiveLargeBlock(lent));
    }
    EXPECT_TRUE(GiveLargeBlock(host));
  }
  EXPECT_EQ(TakeLargeBlock(kLentBlockBytes), nullptr);
  EXPECT_EQ(MappedCapacity(), capacity);
}

// Blocks lent one after another and given back out of order: a block never lies over one still
// held; the room below the highest one held comes back once it goes.
TEST(LargeBlocks, LentBlocksGivenBackOutOfOrder) {
  const std::size_t capacity = MappedCapacity();
  char* host = static_cast<char*>(TakeLargeBlock(kMB));  // lends the page's second megabyte
  ASSERT_NE(host, nullptr);
  char* a = static_cast<char*>(TakeLargeBlock(256 * kKB));
  char* b = static_cast<char*>(TakeLargeBlock(256 * kKB));
  char* c = static_cast<char*>(TakeLargeBlock(256 * kKB));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  std::memset(a, 'a', 256 * kKB);
  std::memset(b, 'b', 256 * kKB);
  std::memset(c, 'c', 256 * kKB);
  EXPECT_TRUE(GiveLargeBlock(b));
  // b's room lies below c, still held: not lent again.
  char* d = static_cast<char*>(TakeLargeBlock(256 * kKB));
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(Inside(d, 256 * kKB, host + kMB, host + 2 * kMB));
  EXPECT_TRUE(d >= c + 256 * kKB);
  std::memset(d, 'd', 256 * kKB);
  EXPECT_EQ(TakeLargeBlock(kLentBlockBytes), nullptr);
  EXPECT_TRUE(GiveLargeBlock(c));
  EXPECT_EQ(TakeLargeBlock(kLentBlockBytes), nullptr);  // d still holds the end
  EXPECT_TRUE(GiveLargeBlock(d));
  // Now all above a is free: b's place, c's and d's together.
  char* e = static_cast<char*>(TakeLargeBlock(kMB - 256 * kKB - 64));
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e >= a + 256 * kKB && e <= b);
  std::memset(e, 'e', kMB - 256 * kKB - 64);
  EXPECT_EQ(a[0], 'a');
  EXPECT_EQ(a[256 * kKB - 1], 'a');
  EXPECT_TRUE(GiveLargeBlock(a));
  EXPECT_TRUE(GiveLargeBlock(host));
  EXPECT_TRUE(GiveLargeBlock(e));
  EXPECT_EQ(MappedCapacity(), capacity);
}

// A block given back while what it lent is held keeps only its last large page, until that goes.
TEST(LargeBlocks, AHostGivenBackBeforeWhatItLent) {
  const std::size_t capacity = MappedCapacity();
  const std::size_t hostSize = kMB * 7 / 2;
  char* host = static_cast<char*>(TakeLargeBlock(hostSize));
  ASSERT_NE(host, nullptr);
  char* lent = static_cast<char*>(TakeLargeBlock(kMB / 4));
  ASSERT_NE(lent, nullptr);
  std::memset(lent, 0x5a, kMB / 4);
  EXPECT_TRUE(GiveLargeBlock(host));
  EXPECT_FALSE(GiveLargeBlock(host));
  EXPECT_FALSE(Mapped(host, std::size_t{2} << 20));
  EXPECT_TRUE(Mapped(host + (std::size_t{2} << 20), std::size_t{2} << 20));
  // A block gone lends nothing more; what it lent is whole and writable.
  EXPECT_EQ(TakeLargeBlock(kLentBlockBytes), nullptr);
  EXPECT_EQ(lent[0], 0x5a);
  EXPECT_EQ(lent[kMB / 4 - 1], 0x5a);
  std::memset(lent, 0x3c, kMB / 4);
  EXPECT_EQ(lent[kMB / 8], 0x3c);
  EXPECT_TRUE(GiveLargeBlock(lent));
  EXPECT_FALSE(Mapped(host + (std::size_t{2} << 20), std::size_t{2} << 20));
  EXPECT_FALSE(GiveLargeBlock(lent));
  EXPECT_EQ(MappedCapacity(), capacity);
}

// Taken and given back at random, as operator new does (the heap when nothing is lent): no block
// lies over another, each keeps its bytes, and the table ends as it began.
TEST(LargeBlocks, RandomTakesAndGivesKeepEveryBlockApart) {
  struct THeld {
    char* Block;
    std::size_t Size;
    char Fill;
    bool Heap;
  };
  const std::size_t capacity = MappedCapacity();
  std::mt19937 random(20261214);
  std::vector<THeld> held;
  int lent = 0, mapped = 0;
  const auto check = [&](const THeld& h) {
    // Both ends in full, the middle every 1 KB.
    const std::size_t edge = h.Size < 8 * kKB ? h.Size : 4 * kKB;
    for (std::size_t i = 0; i < edge; ++i) {
      ASSERT_EQ(h.Block[i], h.Fill);
      ASSERT_EQ(h.Block[h.Size - 1 - i], h.Fill);
    }
    for (std::size_t i = 0; i < h.Size; i += kKB) ASSERT_EQ(h.Block[i], h.Fill);
  };
  for (int step = 0; step < 800; ++step) {
    if (!held.empty() && (held.size() > 24 || random() % 5 < 2)) {
      const std::size_t i = random() % held.size();
      check(held[i]);
      if (held[i].Heap) std::free(held[i].Block);
      else EXPECT_TRUE(GiveLargeBlock(held[i].Block));
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      const std::size_t size = random() % 3 == 0 ? kMB + random() % (3 * kMB)
                                                 : kLentBlockBytes / 2 + random() % kMB;
      THeld h{static_cast<char*>(TakeLargeBlock(size)), size, static_cast<char>(step % 251 + 1), false};
      if (h.Block != nullptr) {
        (size < kLargeBlockBytes ? lent : mapped) += 1;
      } else {
        EXPECT_LT(size, kLargeBlockBytes);
        h.Block = static_cast<char*>(std::malloc(size));
        ASSERT_NE(h.Block, nullptr);
        h.Heap = true;
      }
      std::memset(h.Block, h.Fill, size);
      held.push_back(h);
    }
    if (step % 50 == 0)
      for (const THeld& h : held) check(h);
  }
  for (const THeld& h : held) {
    check(h);
    if (h.Heap) std::free(h.Block);
    else EXPECT_TRUE(GiveLargeBlock(h.Block));
  }
  // Both paths were taken, many times.
  EXPECT_GT(lent, 50);
  EXPECT_GT(mapped, 50);
  EXPECT_EQ(TakeLargeBlock(kLentBlockBytes), nullptr);
  EXPECT_EQ(MappedCapacity(), capacity);
}
