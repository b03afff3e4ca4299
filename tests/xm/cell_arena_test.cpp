#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "xm/xmfU.h"

using namespace orvate;

// Blocks carved across many chunks (past the 2 MB ones) hold what was written into them, none
// overlapping another; a block given back is the next one taken of its size.
TEST(CellArena, BlocksAcrossChunksKeepTheirCellsAndAreReused) {
  TCellArena arena;
  struct TTaken {
    TXMCell* Block;
    uint32_t Capacity;
  };
  std::vector<TTaken> taken;
  std::size_t cells = 0;
  for (uint32_t i = 0; cells < (std::size_t{12} << 20) / sizeof(TXMCell); ++i) {
    const uint32_t capacity = TCellArena::kMinCells << (i % 5);
    TXMCell* block = arena.Take(capacity);
    for (uint32_t c = 0; c < capacity; ++c) {
      block[c] = TXMCell{};
      block[c].Row = static_cast<uint16_t>(i);
      block[c].Data = static_cast<uint8_t>(c);
    }
    taken.push_back({block, capacity});
    cells += capacity;
  }
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const TTaken& t = taken[i];
    ASSERT_EQ(t.Block[0].Row, static_cast<uint16_t>(i));
    ASSERT_EQ(t.Block[t.Capacity - 1].Row, static_cast<uint16_t>(i));
    ASSERT_EQ(t.Block[t.Capacity - 1].Data, static_cast<uint8_t>(t.Capacity - 1));
  }
  arena.Give(taken[3].Block, taken[3].Capacity);
  arena.Give(taken[8].Block, taken[8].Capacity);
  EXPECT_EQ(arena.Take(taken[8].Capacity), taken[8].Block);
  EXPECT_EQ(arena.Take(taken[3].Capacity), taken[3].Block);
  // A block larger than any chunk gets a chunk of its own.
  const uint32_t huge = uint32_t{1} << 20;
  TXMCell* big = arena.Take(huge);
  big[0].Row = 1;
  big[huge - 1].Row = 2;
  EXPECT_EQ(big[0].Row + big[huge - 1].Row, 3);
  EXPECT_EQ(taken.back().Block[0].Row, static_cast<uint16_t>(taken.size() - 1));
}
