#pragma once
// The module being built: XM header fields, patterns, channels, row-sorted events.
#include <array>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "source/WasmInline.h"
#include "xm/FileProvider.h"

namespace orvate {

// The parts of a cell; zero means absent.
struct TXMParts {
  uint8_t Note = 0;
  uint8_t Inst = 0;
  uint8_t VCol = 0;
  uint8_t Event = 0;
  uint8_t Data = 0;
};

// A cell as readers see it: its row and its parts.
struct TXMEvent : TXMParts {
  int32_t Time = 0;
};

// A stored cell of a row below 65536 (every row a module can hold): 8 bytes instead of 12, so a
// song's cells touch a third fewer pages.
struct TXMCell : TXMParts {
  uint16_t Row = 0;
};
static_assert(sizeof(TXMCell) == 8);

// Where a song's cell lists live: blocks carved from a few large chunks, so thousands of lists
// cost no allocation each, touch no allocator headers and are released with the song at once.
// A block a list has outgrown is kept for the next list of its size.
class TCellArena {
 public:
  TCellArena() = default;
  TCellArena(const TCellArena&) = delete;
  TCellArena& operator=(const TCellArena&) = delete;
  ~TCellArena();
  // Room for capacity cells (a power of two, at least kMinCells), uninitialised.
  TXMCell* Take(uint32_t capacity);
  void Give(TXMCell* block, uint32_t capacity);

  static constexpr uint32_t kMinCells = 64;

 private:
  std::vector<void*> FChunks;
  TXMCell* FNext = nullptr;
  std::size_t FLeft = 0;
  std::size_t FChunkCells = 4096;
  std::array<void*, 32> FFree{};  // blocks given back, by log2 of their capacity
};

// A channel's cells below row 65536, in ascending rows: a block of its song's arena, or of the heap
// when it was copied or grew without one (a copy of a song owns its lists).
class TCellRun {
 public:
  TCellRun() = default;
  TCellRun(const TCellRun& o) { CopyFrom(o); }
  TCellRun& operator=(const TCellRun& o) {
    if (this != &o) {
      if (o.FSize <= FCapacity) {
        std::copy(o.begin(), o.end(), FData);
        FSize = o.FSize;
      } else {
        Release(nullptr);
        CopyFrom(o);
      }
    }
    return *this;
  }
  TCellRun(TCellRun&& o) noexcept
      : FData(o.FData), FSize(o.FSize), FCapacity(o.FCapacity), FOwned(o.FOwned) {
    o.FData = nullptr;
    o.FSize = o.FCapacity = 0;
    o.FOwned = false;
  }
  TCellRun& operator=(TCellRun&& o) noexcept {
    if (this != &o) {
      Release(nullptr);
      FData = o.FData;
      FSize = o.FSize;
      FCapacity = o.FCapacity;
      FOwned = o.FOwned;
      o.FData = nullptr;
      o.FSize = o.FCapacity = 0;
      o.FOwned = false;
    }
    return *this;
  }
  ~TCellRun() { Release(nullptr); }

  std::size_t size() const { return FSize; }
  std::size_t capacity() const { return FCapacity; }
  bool empty() const { return FSize == 0; }
  const TXMCell* data() const { return FData; }
  const TXMCell* begin() const { return FData; }
  const TXMCell* end() const { return FData + FSize; }
  const TXMCell& operator[](std::size_t i) const { return FData[i]; }
  TXMCell& operator[](std::size_t i) { return FData[i]; }
  TXMCell& back() { return FData[FSize - 1]; }
  const TXMCell& back() const { return FData[FSize - 1]; }
  // Only when size() < capacity().
  TXMCell& AppendWithin(const TXMCell& cell) {
    TXMCell* at = FData + FSize++;
    *at = cell;
    return *at;
  }
  // Inserts at i, growing from arena (or the heap when it is null) when full.
  TXMCell& Insert(std::size_t i, const TXMCell& cell, TCellArena* arena);
  // The index of the cell a search last found or made: commands that go back over a stretch of rows
  // reach them in order, one on from there. Only a hint (any value is safe), so copies start at 0.
  uint32_t LastFound() const { return FLastFound; }
  void SetLastFound(uint32_t i) { FLastFound = i; }

 private:
  void CopyFrom(const TCellRun& o);
  // Frees or hands back the block.
  void Release(TCellArena* arena);

  TXMCell* FData = nullptr;
  uint32_t FSize = 0;
  uint32_t FCapacity = 0;
  bool FOwned = false;  // a heap block, freed with the list
  uint32_t FLastFound = 0;  // in the padding after FOwned: the list stays 24 bytes
};

// A channel's cells in ascending rows: those below 65536 in Near, any later ones in Far (only the
// model's own callers go that far; a compiled pattern ends at row 1024). Read as TXMEvent values.
class TXMCells {
 public:
  static constexpr int32_t kNearRows = 65536;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TXMEvent;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TXMEvent;
    const_iterator() = default;
    const_iterator(const TXMCells* cells, std::size_t i) : FCells(cells), FIndex(i) {}
    TXMEvent operator*() const { return (*FCells)[FIndex]; }
    const_iterator& operator++() {
      ++FIndex;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++FIndex;
      return old;
    }
    bool operator==(const const_iterator& o) const { return FIndex == o.FIndex; }
    bool operator!=(const const_iterator& o) const { return FIndex != o.FIndex; }

   private:
    const TXMCells* FCells = nullptr;
    std::size_t FIndex = 0;
  };

  TXMCells() = default;
  TXMCells(const TXMCells& o) : Near(o.Near) {
    if (o.Far) Far = std::make_unique<std::vector<TXMEvent>>(*o.Far);
  }
  TXMCells& operator=(const TXMCells& o) {
    if (this != &o) {
      Near = o.Near;
      Far = o.Far ? std::make_unique<std::vector<TXMEvent>>(*o.Far) : nullptr;
    }
    return *this;
  }
  TXMCells(TXMCells&&) noexcept = default;
  TXMCells& operator=(TXMCells&&) noexcept = default;

  std::size_t FarCount() const { return Far ? Far->size() : 0; }
  std::size_t size() const { return Near.size() + FarCount(); }
  bool empty() const { return Near.empty() && FarCount() == 0; }
  TXMEvent operator[](std::size_t i) const {
    if (i < Near.size()) {
      TXMEvent e;
      static_cast<TXMParts&>(e) = Near[i];
      e.Time = Near[i].Row;
      return e;
    }
    return (*Far)[i - Near.size()];
  }
  TXMEvent front() const { return (*this)[0]; }
  TXMEvent back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  TCellRun Near;  // strictly ascending Row
  // Strictly ascending Time, all at or past kNearRows; made on the first such cell, so a channel
  // stays small.
  std::unique_ptr<std::vector<TXMEvent>> Far;
};

class TXMChannel {
 public:
  // The cell at that row, created in its sorted place when missing; a new list's block comes from
  // arena (the heap when null).
  TXMParts& FindOrInsert(int32_t time, TCellArena* arena = nullptr) {
    // Writing runs forward: most cells land on the last cell or just after it.
    TCellRun& near = Events.Near;
    if (!near.empty()) {
      TXMCell& last = near.back();
      if (last.Row == time) return last;  // never true for a far row
      if (last.Row < time && time < TXMCells::kNearRows && near.size() < near.capacity()) {
        TXMCell cell;
        cell.Row = static_cast<uint16_t>(time);
        return near.AppendWithin(cell);
      }
    }
    return InsertCell(time, arena);
  }
  // Merges the present parts into the cell at that row (an effect only with its parameter).
  void Put(int32_t time, const TXMParts& parts, TCellArena* arena = nullptr) { PutInline(time, parts, arena); }
  // Put for the note, inlined into it: out of line, the WebAssembly build hands the parts over in
  // memory, written a byte at a time and read back at once, a load that waits for the stores.
  ORVATE_WASM_INLINE void PutInline(int32_t time, const TXMParts& parts, TCellArena* arena) {
    TCellRun& near = Events.Near;
    if (!near.empty()) {
      TXMCell& last = near.back();
      if (last.Row == time) {
        Merge(last, parts);
        return;
      }
      if (last.Row < time && time < TXMCells::kNearRows && near.size() < near.capacity()) {
        // A new cell is the parts themselves, written whole.
        TXMCell cell;
        static_cast<TXMParts&>(cell) = parts;
        if (parts.Data == 0) cell.Event = 0;
        cell.Row = static_cast<uint16_t>(time);
        near.AppendWithin(cell);
        return;
      }
    }
    Merge(InsertCell(time, arena), parts);
  }
  static void Merge(TXMParts& e, const TXMParts& parts) {
    if (parts.Note != 0) e.Note = parts.Note;
    if (parts.Inst != 0) e.Inst = parts.Inst;
    if (parts.VCol != 0) e.VCol = parts.VCol;
    if (parts.Data != 0) {
      e.Event = parts.Event;
      e.Data = parts.Data;
    }
  }

  TXMCells Events;

 private:
  TXMParts& InsertCell(int32_t time, TCellArena* arena);
};

class TXMPattern {
 public:
  static constexpr int32_t kMaxChannels = 32;
  TXMChannel& GetChannel(int32_t n);

  std::vector<TXMChannel> Channels;
  uint32_t HeaderLength = 9;
  uint8_t PackingType = 0;
  uint16_t NumRows = 0;
  uint16_t PackedSize = 0;
  int32_t RowCount = 0;
};

// Why a save failed, when it did.
enum class TSaveError { None, TooLarge, Write };

// Takes a module's bytes in order, a piece at a time (TXMSong::ModuleSink). A song that turns out
// not to fit after some pieces were put says so through WriteSong's result: what was put is then
// no module.
// The pieces: each of these many bytes, at a multiple of it in the module, but the last (the rest
// of the patterns and the instruments): a file takes them in large blocks, as one write.
inline constexpr std::size_t kModulePieceBytes = std::size_t{256} << 10;
class TModuleSink {
 public:
  virtual void Put(std::string_view bytes) = 0;

 protected:
  ~TModuleSink() = default;
};

class TXMSong {
  // The cells' memory; declared first so that it outlives the lists carved from it. A copy of a
  // song has an arena of its own (its copied lists live on the heap).
  struct TArenaHolder {
    std::unique_ptr<TCellArena> Arena = std::make_unique<TCellArena>();
    TArenaHolder() = default;
    TArenaHolder(const TArenaHolder&) : TArenaHolder() {}
    TArenaHolder& operator=(const TArenaHolder&) { return *this; }
    TArenaHolder(TArenaHolder&&) noexcept = default;
    TArenaHolder& operator=(TArenaHolder&&) noexcept = default;
    TCellArena* Get() const { return Arena.get(); }
  };
  TArenaHolder FArena;

 public:
  TXMSong();

  TXMPattern* GetPattern(int32_t n);
  // False when the cell lies outside the song (past the row limit) and nothing was stored.
  bool AddEvent(int32_t pattern, int32_t channel, int32_t time, uint8_t note, uint8_t inst,
                uint8_t vcol, uint8_t event, uint8_t data) {
    TXMChannel* ch = CellChannel(pattern, channel, time);
    if (ch == nullptr) return false;
    TXMParts parts;
    parts.Note = note;
    parts.Inst = inst;
    parts.VCol = vcol;
    parts.Event = event;
    parts.Data = data;
    ch->Put(time, parts, FArena.Get());
    return true;
  }
  // A note's cells on one channel, as AddEvent would store them one after the other: parts at row
  // when struck, then a key-off at off when off is not negative. The channel is found once. Inlined
  // with its Puts into the note, so that the note's parts stay in registers.
  ORVATE_WASM_INLINE void AddNoteCells(int32_t pattern, int32_t channel, int32_t row, bool struck, const TXMParts& parts,
                    int32_t off) {
    const bool noteIn = struck && InRows(row);
    const bool offIn = InRows(off);
    if (!noteIn && !offIn) return;
    TXMChannel* ch = pattern == FLast.Pattern && channel == FLast.Channel ? FLast.Cells : LookUp(pattern, channel);
    if (ch == nullptr) return;
    if (noteIn) ch->PutInline(row, parts, FArena.Get());
    if (offIn) {
      TXMParts keyOff;
      keyOff.Note = kKeyOffNote;
      ch->PutInline(off, keyOff, FArena.Get());
    }
  }
  // AddNoteCells telling which cells it stored: kNoteCell, kOffCell, both or none (a cell outside
  // the song), for a caller that records them.
  static constexpr unsigned kNoteCell = 1, kOffCell = 2;
  ORVATE_WASM_INLINE unsigned AddNoteCellsTold(int32_t pattern, int32_t channel, int32_t row, bool struck, const TXMParts& parts,
                            int32_t off) {
    const bool noteIn = struck && InRows(row);
    const bool offIn = InRows(off);
    if (!noteIn && !offIn) return 0;
    TXMChannel* ch = pattern == FLast.Pattern && channel == FLast.Channel ? FLast.Cells : LookUp(pattern, channel);
    if (ch == nullptr) return 0;
    if (noteIn) ch->PutInline(row, parts, FArena.Get());
    if (offIn) {
      TXMParts keyOff;
      keyOff.Note = kKeyOffNote;
      ch->PutInline(off, keyOff, FArena.Get());
    }
    return (noteIn ? kNoteCell : 0u) | (offIn ? kOffCell : 0u);
  }
  // A struck note's cell at row and its key-off at off, both within the song's rows (InRows); false
  // when the pattern or channel has no cells and nothing was stored.
  ORVATE_WASM_INLINE bool AddNoteAndOff(int32_t pattern, int32_t channel, int32_t row, const TXMParts& parts,
                                        int32_t off) {
    TXMChannel* const ch = NoteChannel(pattern, channel);
    if (ch == nullptr) return false;
    PutNoteAndOff(ch, row, parts, off);
    return true;
  }
  // AddNoteAndOff in two halves, for a caller with work of its own between finding the channel and
  // storing: the channel, null when the pattern or channel has no cells...
  ORVATE_WASM_INLINE TXMChannel* NoteChannel(int32_t pattern, int32_t channel) {
    return pattern == FLast.Pattern && channel == FLast.Channel ? FLast.Cells : LookUp(pattern, channel);
  }
  // ...and the two cells stored on it.
  ORVATE_WASM_INLINE void PutNoteAndOff(TXMChannel* ch, int32_t row, const TXMParts& parts, int32_t off) {
    ch->PutInline(row, parts, FArena.Get());
    TXMParts keyOff;
    keyOff.Note = kKeyOffNote;
    ch->PutInline(off, keyOff, FArena.Get());
  }
  static constexpr uint8_t kKeyOffNote = 97;
  // From 0 to MaxRows - 1, in one unsigned compare (none when MaxRows is not above 0).
  bool InRows(int32_t row) const {
    return static_cast<uint32_t>(row) < static_cast<uint32_t>(MaxRows > 0 ? MaxRows : 0);
  }
  bool ClearVCol(int32_t pattern, int32_t channel, int32_t time);
  void AddPatternRows(int32_t pattern, int32_t rows);
  void CopyChannel(int32_t srcPattern, int32_t srcChannel, int32_t timeOffset, int32_t dstPattern,
                   int32_t dstChannel);

  // Counts, pads every pattern to the even channel count. Writes nothing.
  void PrepareHeader();
  // The whole XM image. False (with the reason) when it cannot be built. With a ModuleSink the
  // image is handed to it a piece at a time as it is made, and left empty.
  bool WriteSong(std::string& image);
  // Bytes written, or -1; an existing file is left as it was on failure.
  int32_t SaveToFile(const std::string& path);
  // Appends the instrument blocks to image; false when a file exists but cannot be read.
  bool WriteInstruments(std::string& image);
  std::string EventLogText() const;
  bool SaveEventLog(const std::string& path) const;

  // Where instrument files are looked for and read.
  const TFileProvider* Files = &TDiskFiles::Instance();
  // Where the module's bytes go as they are made, when set: a caller that writes them to a file
  // keeps no whole image (megabytes of fresh memory) and writes from what is still in cache.
  TModuleSink* ModuleSink = nullptr;
  // After a save: 1 for each instrument written as the placeholder block.
  std::vector<uint8_t> PlaceholderInsts;

  TSaveError LastError = TSaveError::None;
  int32_t TooLargePattern = -1;  // the first pattern that does not fit the size fields

  std::vector<TXMPattern> Patterns;
  std::array<char, 17> IDText;
  std::array<char, 20> ModuleName;
  uint8_t EofMarker = 0x1A;
  std::array<char, 20> TrackerName;
  uint16_t Version = 0x0104;
  int32_t MaxRows = 64;
  uint32_t HeaderSize = 276;
  uint16_t SongLength = 0;
  uint16_t RestartPos = 0;
  uint16_t ChannelCount = 0;
  uint16_t PatternCount = 0;
  uint16_t InstrumentCount = 0;
  uint16_t Flags = 1;
  uint16_t DefaultTempo = 3;
  uint16_t DefaultBPM = 120;
  std::array<uint8_t, 256> OrderTable{};
  std::string InstLibDir;
  std::vector<std::string> InstFiles;

 private:
  static constexpr int32_t kMaxPatterns = 256;
  static constexpr int32_t kMaxChannels = TXMPattern::kMaxChannels;

  // The channel a cell goes to, or null when the cell lies outside the song.
  TXMChannel* CellChannel(int32_t pattern, int32_t channel, int32_t time) {
    if (!InRows(time)) return nullptr;
    // Cells come in runs on one channel: the channel of the last cell is taken without a lookup.
    if (pattern == FLast.Pattern && channel == FLast.Channel) return FLast.Cells;
    return LookUp(pattern, channel);
  }
  TXMChannel* LookUp(int32_t pattern, int32_t channel);

  // Patterns are reserved at their most and a pattern's channels at theirs when it is made, so a
  // channel never moves and the last one looked up can be kept. A copy of the song starts afresh.
  struct TLastChannel {
    TXMChannel* Cells = nullptr;
    int32_t Pattern = -1;
    int32_t Channel = -1;
    TLastChannel() = default;
    TLastChannel(const TLastChannel&) {}
    TLastChannel& operator=(const TLastChannel&) {
      Cells = nullptr;
      Pattern = Channel = -1;
      return *this;
    }
  };
  TLastChannel FLast;
};

}  // namespace orvate
