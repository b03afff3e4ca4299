#include "xm/xmfU.h"

#include <bit>
#include <cstring>

namespace orvate {

TCellArena::~TCellArena() {
  for (void* chunk : FChunks) ::operator delete(chunk);
}

namespace {
uint32_t Log2(uint32_t powerOfTwo) { return static_cast<uint32_t>(std::countr_zero(powerOfTwo)); }
}  // namespace

TXMCell* TCellArena::Take(uint32_t capacity) {
  void*& reused = FFree[Log2(capacity)];
  if (reused != nullptr) {
    // A block given back holds the next free block of its size in its first bytes.
    void* block = reused;
    std::memcpy(&reused, block, sizeof reused);
    return static_cast<TXMCell*>(block);
  }
  if (FLeft < capacity) {
    // Chunks grow fourfold from 32 KB to 2 MB, so a small song stays small and a large one takes a
    // few chunks; they stop at 2 MB, the large page the command line backs them with: a chunk of
    // 4 MB would clear a second page for the few cells a song's last chunk may hold. What is left
    // of the old chunk goes unused.
    if (FChunkCells < capacity) FChunkCells = capacity;
    void* chunk = ::operator new(FChunkCells * sizeof(TXMCell));
    FChunks.push_back(chunk);
    FNext = static_cast<TXMCell*>(chunk);
    FLeft = FChunkCells;
    constexpr std::size_t kLargeChunkCells = (std::size_t{2} << 20) / sizeof(TXMCell);
    FChunkCells = FChunkCells * 4 < kLargeChunkCells ? FChunkCells * 4 : kLargeChunkCells;
  }
  TXMCell* block = FNext;
  FNext += capacity;
  FLeft -= capacity;
  return block;
}

void TCellArena::Give(TXMCell* block, uint32_t capacity) {
  void*& head = FFree[Log2(capacity)];
  std::memcpy(static_cast<void*>(block), &head, sizeof head);
  head = block;
}

void TCellRun::CopyFrom(const TCellRun& o) {
  FData = nullptr;
  FSize = FCapacity = 0;
  FOwned = false;
  if (o.FSize == 0) return;
  FData = static_cast<TXMCell*>(::operator new(o.FSize * sizeof(TXMCell)));
  std::copy(o.begin(), o.end(), FData);
  FSize = FCapacity = o.FSize;
  FOwned = true;
}

void TCellRun::Release(TCellArena* arena) {
  if (FOwned) ::operator delete(FData);
  else if (arena != nullptr && FData != nullptr) arena->Give(FData, FCapacity);
  FData = nullptr;
  FSize = FCapacity = 0;
  FOwned = false;
}

TXMCell& TCellRun::Insert(std::size_t i, const TXMCell& cell, TCellArena* arena) {
  if (FSize == FCapacity) {
    // A channel that holds one cell usually fills a pattern's worth; grow it once, not six times.
    // Capacities are powers of two so that a block given back fits the next list of its size
    // (a heap-grown list keeps doubling too).
    uint32_t capacity = TCellArena::kMinCells;
    while (capacity <= FSize) capacity *= 2;
    const bool owned = arena == nullptr;
    TXMCell* block = owned ? static_cast<TXMCell*>(::operator new(capacity * sizeof(TXMCell)))
                           : arena->Take(capacity);
    std::copy(begin(), end(), block);
    const uint32_t size = FSize;
    Release(arena);
    FData = block;
    FSize = size;
    FCapacity = capacity;
    FOwned = owned;
  }
  std::copy_backward(FData + i, FData + FSize, FData + FSize + 1);
  FData[i] = cell;
  ++FSize;
  return FData[i];
}

namespace {

// Index of the first cell at or after row in an ascending list: the end when writing runs forward.
template <class List, class RowOf>
std::size_t LowerBound(const List& cells, int32_t row, RowOf rowOf) {
  if (cells.empty() || rowOf(cells.back()) < row) return cells.size();
  std::size_t lo = 0, hi = cells.size() - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (rowOf(cells[mid]) < row) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

}  // namespace

// FindOrInsert when the cell is not at the end of a near list with room for it.
TXMParts& TXMChannel::InsertCell(int32_t time, TCellArena* arena) {
  if (time < TXMCells::kNearRows) {
    TCellRun& near = Events.Near;
    const auto rowOf = [](const TXMCell& c) { return int32_t{c.Row}; };
    const std::size_t hint = near.LastFound();
    for (const std::size_t at : {hint + 1, hint}) {
      if (at < near.size() && near[at].Row == time) {
        near.SetLastFound(static_cast<uint32_t>(at));
        return near[at];
      }
    }
    const std::size_t i = LowerBound(near, time, rowOf);
    near.SetLastFound(static_cast<uint32_t>(i));
    if (i < near.size() && near[i].Row == time) return near[i];
    TXMCell fresh;
    fresh.Row = static_cast<uint16_t>(time);
    return near.Insert(i, fresh, arena);
  }
  if (!Events.Far) Events.Far = std::make_unique<std::vector<TXMEvent>>();
  std::vector<TXMEvent>& far = *Events.Far;
  const std::size_t i = LowerBound(far, time, [](const TXMEvent& e) { return e.Time; });
  if (i < far.size() && far[i].Time == time) return far[i];
  TXMEvent fresh;
  fresh.Time = time;
  return *far.insert(far.begin() + static_cast<std::ptrdiff_t>(i), fresh);
}

TXMChannel& TXMPattern::GetChannel(int32_t n) {
  if (Channels.capacity() < kMaxChannels) Channels.reserve(kMaxChannels);
  if (Channels.size() <= static_cast<std::size_t>(n)) Channels.resize(static_cast<std::size_t>(n) + 1);
  return Channels[static_cast<std::size_t>(n)];
}

TXMSong::TXMSong() {
  std::memcpy(IDText.data(), "Extended Module: ", 17);
  ModuleName.fill(' ');
  TrackerName.fill(0);
  std::memcpy(TrackerName.data(), "ORVATE", 6);
  Patterns.reserve(kMaxPatterns);
}

TXMPattern* TXMSong::GetPattern(int32_t n) {
  if (n < 0 || n >= kMaxPatterns) return nullptr;
  if (Patterns.size() <= static_cast<std::size_t>(n)) Patterns.resize(static_cast<std::size_t>(n) + 1);
  return &Patterns[static_cast<std::size_t>(n)];
}

TXMChannel* TXMSong::LookUp(int32_t pattern, int32_t channel) {
  if (channel < 0 || channel >= kMaxChannels) return nullptr;
  TXMPattern* p = GetPattern(pattern);
  if (p == nullptr) return nullptr;
  FLast.Cells = &p->GetChannel(channel);
  FLast.Pattern = pattern;
  FLast.Channel = channel;
  return FLast.Cells;
}

bool TXMSong::ClearVCol(int32_t pattern, int32_t channel, int32_t time) {
  TXMChannel* ch = CellChannel(pattern, channel, time);
  if (ch == nullptr) return false;
  ch->FindOrInsert(time, FArena.Get()).VCol = 0;
  return true;
}

void TXMSong::AddPatternRows(int32_t pattern, int32_t rows) {
  TXMPattern* p = GetPattern(pattern);
  if (p == nullptr) return;
  // Only the end-of-text hand-over calls this, once per pattern, so it cannot wrap.
  p->RowCount += rows;
}

void TXMSong::CopyChannel(int32_t srcPattern, int32_t srcChannel, int32_t timeOffset,
                          int32_t dstPattern, int32_t dstChannel) {
  TXMPattern* sp = GetPattern(srcPattern);
  if (sp == nullptr || srcChannel < 0 || srcChannel >= kMaxChannels) return;
  const std::size_t n = sp->GetChannel(srcChannel).Events.size();
  if (n == 0) return;
  // The destination may grow the pattern and channel lists, so look the source up again each time.
  for (std::size_t i = 0; i < n; ++i) {
    const TXMEvent e = Patterns[static_cast<std::size_t>(srcPattern)]
                           .Channels[static_cast<std::size_t>(srcChannel)]
                           .Events[i];
    const int64_t t = int64_t{timeOffset} + e.Time;
    if (t >= MaxRows) break;  // rows only grow from here
    AddEvent(dstPattern, dstChannel, static_cast<int32_t>(t), e.Note, e.Inst, e.VCol, e.Event, e.Data);
  }
}

}  // namespace orvate
