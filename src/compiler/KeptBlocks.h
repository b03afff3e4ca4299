#pragma once
// Memory of the map's recorder that a caller keeps from one compile call to the next: blocks of
// its command records and of its log, all of one size in each list. Only the blocks a call used
// are kept after it, so what is held is never more than the last call took.
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace orvate {

struct TKeptBlocks {
  struct TFree {
    void operator()(void* p) const { ::operator delete(p); }
  };
  std::size_t Bytes = 0;  // the size of each block
  std::vector<std::unique_ptr<void, TFree>> Blocks;
};

// Held by the caller and handed to one call at a time (TCompileRequest::ReuseBlocks).
struct TRecorderBlocks {
  TKeptBlocks Commands;
  TKeptBlocks Log;
};

}  // namespace orvate
