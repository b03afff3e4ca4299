// The block array the recorder logs into: one test of room stands for its block's end and its limit.
// Each test runs on the array that counts its items as they are added and on the one that works
// the count out from the place of the next (the log's).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/MapRecorder.h"

namespace orvate {
namespace {

// Appends 0, 1, 2, ... width at a time as the log does: the fast path while Room() allows, else
// the limit is tested and a full block grown by the plain append. Returns the size at which the
// limit stopped it (or at most items).
template <typename TLog>
std::size_t FillAsTheLog(TLog& log, std::size_t limit, std::size_t width, std::size_t items) {
  while (log.size() < items) {
    const uint32_t next = static_cast<uint32_t>(log.size());
    if (log.Room() >= static_cast<std::ptrdiff_t>(width)) {
      if (width == 1) log.AppendFast(next);
      else log.Append2Fast(next, next + 1);
      continue;
    }
    if (log.size() + width > limit) return log.size();
    if (width == 1) log.Append(next);
    else log.Append2(next, next + 1);
  }
  return log.size();
}

// The items as ForEachBlock hands them: every one, in order, as many as size() says.
template <typename TLog>
void ExpectEveryItemInOrder(const TLog& log) {
  std::size_t seen = 0;
  log.ForEachBlock([&seen](const uint32_t* begin, const uint32_t* end) {
    for (const uint32_t* p = begin; p != end; ++p, ++seen) ASSERT_EQ(*p, seen);
  });
  EXPECT_EQ(seen, log.size());
}

template <typename TLog>
void RoomStopsAtTheLimitAndAtEachBlockEnd() {
  const struct {
    std::size_t limit;
    std::size_t width;
    std::size_t stop;  // the size at which the limit is found reached
  } kCases[] = {
      {0, 1, 0},        {1, 1, 1},        {2, 2, 2},        {3, 2, 2},        {4095, 1, 4095},
      {4095, 2, 4094},  {4096, 1, 4096},  {4096, 2, 4096},  {4097, 1, 4097},  {4097, 2, 4096},
      {5000, 2, 5000},  {8191, 2, 8190},  {8192, 1, 8192},  {9001, 1, 9001},  {12289, 2, 12288},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE("limit " + std::to_string(k.limit) + ", " + std::to_string(k.width) + " at a time");
    TLog log;
    log.SetLimit(k.limit);
    EXPECT_EQ(FillAsTheLog(log, k.limit, k.width, 20000), k.stop);
    ASSERT_EQ(log.size(), k.stop);
    EXPECT_LT(log.Room(), static_cast<std::ptrdiff_t>(k.width));
    for (std::size_t i = 0; i < log.size(); ++i) ASSERT_EQ(log[i], i) << "item " << i;
    ExpectEveryItemInOrder(log);
  }
}

TEST(MapLog, RoomStopsAtTheLimitAndAtEachBlockEnd) {
  RoomStopsAtTheLimitAndAtEachBlockEnd<TBlockArray<uint32_t>>();
  RoomStopsAtTheLimitAndAtEachBlockEnd<TBlockArray<uint32_t, false>>();
}

template <typename TLog>
void ALimitLoweredOrPassedLeavesNoRoom() {
  // Lowered to the size (as when the log's chains grow too many): no room at once.
  TLog log;
  log.SetLimit(100000);
  EXPECT_EQ(FillAsTheLog(log, 100000, 1, 4100), 4100u);
  EXPECT_GT(log.Room(), 0);
  log.SetLimit(0);
  EXPECT_EQ(log.Room(), 0);
  log.SetLimit(4101);
  EXPECT_EQ(log.Room(), 1);

  // Passed by plain appends (a copy's two entries): the room is below zero, not wrapped.
  TLog passed;
  passed.SetLimit(7);
  EXPECT_EQ(FillAsTheLog(passed, 7, 1, 6), 6u);
  passed.Append(6);
  passed.Append(7);
  passed.Append(8);
  EXPECT_EQ(passed.size(), 9u);
  EXPECT_EQ(passed.Room(), -2);
  for (std::size_t i = 0; i < passed.size(); ++i) EXPECT_EQ(passed[i], i);

  // No limit: room up to each block's end only.
  TLog open;
  EXPECT_EQ(FillAsTheLog(open, SIZE_MAX, 2, 10000), 10000u);
  EXPECT_EQ(open.Room(), static_cast<std::ptrdiff_t>(3 * 4096 - 10000));
  ExpectEveryItemInOrder(open);
  // Emptied, then filled again past a block: counted afresh.
  open.Clear();
  EXPECT_EQ(open.size(), 0u);
  EXPECT_EQ(FillAsTheLog(open, SIZE_MAX, 1, 4097), 4097u);
  ExpectEveryItemInOrder(open);
}

TEST(MapLog, ALimitLoweredOrPassedLeavesNoRoom) {
  ALimitLoweredOrPassedLeavesNoRoom<TBlockArray<uint32_t>>();
  ALimitLoweredOrPassedLeavesNoRoom<TBlockArray<uint32_t, false>>();
}

// Blocks kept between arrays: the next array fills the same blocks first, and leaves kept only
// those it used; blocks of another size are not taken.
template <typename TLog>
void KeptBlocksAreUsedAgainAndOnlyThoseUsedKept() {
  const struct {
    std::size_t first, second;  // items of the first array, then of the next
    std::size_t keptAfter;      // blocks kept after the next
  } kCases[] = {{10000, 5000, 2}, {5000, 10000, 3}, {20000, 1, 1}, {4096, 4097, 2}, {9000, 0, 0}, {0, 300, 1}};
  for (const auto& k : kCases) {
    SCOPED_TRACE(std::to_string(k.first) + " then " + std::to_string(k.second));
    TKeptBlocks keep;
    std::vector<const void*> firstBlocks;
    {
      TLog a;
      a.KeepIn(keep);
      for (std::size_t i = 0; i < k.first; ++i) a.Append(static_cast<uint32_t>(i));
      for (std::size_t i = 0; i < k.first; i += 4096) firstBlocks.push_back(&a[i]);
    }
    ASSERT_EQ(keep.Blocks.size(), firstBlocks.size());
    TLog b;
    b.KeepIn(keep);
    EXPECT_TRUE(keep.Blocks.empty());
    FillAsTheLog(b, SIZE_MAX, 1, k.second);
    ASSERT_EQ(b.size(), k.second);
    for (std::size_t i = 0; i < k.second; ++i) ASSERT_EQ(b[i], i) << "item " << i;
    ExpectEveryItemInOrder(b);
    // The first array's blocks in its order, then new ones.
    for (std::size_t i = 0; i < k.second; i += 4096) {
      const std::size_t blk = i / 4096;
      if (blk < firstBlocks.size()) {
        EXPECT_EQ(static_cast<const void*>(&b[i]), firstBlocks[blk]) << "block " << blk;
      }
    }
    b.Clear();
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(keep.Blocks.size(), k.keptAfter);
    EXPECT_EQ(keep.Bytes, 4096 * sizeof(uint32_t));
  }
}

TEST(MapLog, KeptBlocksAreUsedAgainAndOnlyThoseUsedKept) {
  KeptBlocksAreUsedAgainAndOnlyThoseUsedKept<TBlockArray<uint32_t>>();
  KeptBlocksAreUsedAgainAndOnlyThoseUsedKept<TBlockArray<uint32_t, false>>();
  // Blocks of another size are dropped, not handed out.
  TKeptBlocks keep;
  {
    TBlockArray<uint64_t> wide;
    wide.KeepIn(keep);
    wide.Append(1);
  }
  ASSERT_EQ(keep.Blocks.size(), 1u);
  TBlockArray<uint32_t> narrow;
  narrow.KeepIn(keep);
  EXPECT_TRUE(keep.Blocks.empty());
  EXPECT_EQ(keep.Bytes, 4096 * sizeof(uint32_t));
  narrow.Clear();
  EXPECT_TRUE(keep.Blocks.empty());
}

// ForEachFrom visits the items from the one given to the last, in order, with their indices,
// from anywhere in a block, across block ends and from the size itself (nothing).
TEST(MapLog, ItemsFromAnyIndexOn) {
  TBlockArray<uint32_t> array;
  const std::size_t count = 3 * 4096 + 5;
  for (std::size_t i = 0; i < count; ++i) array.push_back(static_cast<uint32_t>(i * 7));
  for (const std::size_t first : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                                  std::size_t{4097}, std::size_t{8191}, count - 1, count}) {
    SCOPED_TRACE(first);
    std::size_t next = first, wrong = 0;
    array.ForEachFrom(first, [&](std::size_t i, uint32_t v) {
      if (i != next || v != i * 7) ++wrong;
      ++next;
    });
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(next, count);
  }
}

// A recorder's offsets are of 32 bits, one value kept for a record still open: the longest text
// it takes is one byte short of that.
TEST(MapLog, TextsRecordedUpToTheLastOffsetBelowOpen) {
  EXPECT_EQ(TMapRecorder::kMaxText, 4294967294u);
  EXPECT_TRUE(TMapRecorder::Records(0));
  EXPECT_TRUE(TMapRecorder::Records(4294967294u));
  EXPECT_FALSE(TMapRecorder::Records(4294967295u));
  EXPECT_FALSE(TMapRecorder::Records(std::size_t{1} << 33));
}

}  // namespace
}  // namespace orvate
