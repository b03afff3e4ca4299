#pragma once
// Memory of the map's recorder that a caller keeps from one compile call to the next: blocks of
// its command records and of its log, all of one size in each list, and its table of records by
// start. Only what a call used is kept after it, so what is held is never more than the last
// call took.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// The table of command records by start (TMapRecorder::FByStart) as the last call that made one
// left it: Size slots, made zeroed with calloc, holding what earlier calls wrote, every slot at
// most Next. A call that takes it does not clear it: it writes values above Next only.
struct TKeptTable {
  struct TFree {
    void operator()(uint32_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint32_t[], TFree> Slots;
  std::size_t Size = 0;
  uint32_t Next = 0;
};

// Held by the caller and handed to one call at a time (TCompileRequest::ReuseBlocks).
struct TRecorderBlocks {
  TKeptBlocks Commands;
  TKeptBlocks Log;
  TKeptTable ByStart;
};

}  // namespace orvate
