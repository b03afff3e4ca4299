#pragma once
// What the score map and the warnings need, recorded while a score compiles: which command
// wrote which cell, through which macro calls and copies, and the commands that set the song's
// layout. Made only when a map or warnings are asked for.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compiler/KeptBlocks.h"
#include "compiler/ScoreMap.h"
#include "source/ScannerU.h"
#include "source/WasmInline.h"

namespace orvate {

class TXMSong;
class TPositionMap;

// A growing array in blocks of a fixed size: growing never moves or copies what it holds, so
// each page of it is touched once (a vector that doubles touches twice its size in all).
// kCounted false: the count is not kept per item added but worked out from the place of the next
// (an append then stores only that place), for an array whose size is rarely asked.
template <typename T, bool kCounted = true>
class TBlockArray {
  // A block's items are made as they are added (a new T[] would first fill every item with its
  // default member values, to be overwritten).
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  struct TFree {
    void operator()(T* p) const { ::operator delete(static_cast<void*>(p)); }
  };
  using TBlock = std::unique_ptr<T[], TFree>;

 public:
  TBlockArray() = default;
  TBlockArray(const TBlockArray&) = delete;
  TBlockArray& operator=(const TBlockArray&) = delete;
  ~TBlockArray() { Clear(); }
  // Takes the blocks kept in keep for its next blocks (their contents are not read), and leaves
  // there, when cleared or destroyed, the blocks it used; those it took and did not use are freed.
  void KeepIn(TKeptBlocks& keep) {
    if (keep.Bytes != kBlockBytes) keep.Blocks.clear();
    keep.Bytes = kBlockBytes;
    FSpare.reserve(FSpare.size() + keep.Blocks.size());
    while (!keep.Blocks.empty()) {
      FSpare.emplace_back(static_cast<T*>(keep.Blocks.back().release()));
      keep.Blocks.pop_back();
    }
    FKeep = &keep;
  }
  // Empty again; the blocks go to the keep given to KeepIn, if any, else back to the allocator.
  void Clear() {
    FSpare.clear();
    if (FKeep != nullptr && !FBlocks.empty()) {
      bool room = true;
      try {
        FKeep->Blocks.reserve(FKeep->Blocks.size() + FBlocks.size());
      } catch (const std::bad_alloc&) {
        room = false;
      }
      if (room)
        for (TBlock& b : FBlocks) FKeep->Blocks.emplace_back(static_cast<void*>(b.release()));
    }
    FBlocks.clear();
    FSize = 0;
    FNext = FBlockEnd = FStop = nullptr;
    FLimit = SIZE_MAX;
  }
  std::size_t size() const {
    if constexpr (kCounted) return FSize;
    // FSize: the items of the blocks before the last.
    return FBlocks.empty() ? 0 : FSize + static_cast<std::size_t>(FNext - FBlocks.back().get());
  }
  T& operator[](std::size_t i) { return FBlocks[i >> kBits][i & kMask]; }
  const T& operator[](std::size_t i) const { return FBlocks[i >> kBits][i & kMask]; }
  // Calls f(i, item) for each item in order, a block at a time.
  template <typename F>
  void ForEach(F f) const {
    const std::size_t count = size();
    for (std::size_t b = 0; b < FBlocks.size(); ++b) {
      const T* block = FBlocks[b].get();
      const std::size_t n = std::min(count - (b << kBits), kMask + 1);
      for (std::size_t j = 0; j < n; ++j) f((b << kBits) + j, block[j]);
    }
  }
  // Calls f(i, item) for each item from first on, in order, a block at a time.
  template <typename F>
  void ForEachFrom(std::size_t first, F f) const {
    const std::size_t count = size();
    for (std::size_t b = first >> kBits; (b << kBits) < count; ++b) {
      const T* block = FBlocks[b].get();
      const std::size_t n = std::min(count - (b << kBits), kMask + 1);
#pragma GCC unroll 4
      for (std::size_t j = b == (first >> kBits) ? (first & kMask) : 0; j < n; ++j) f((b << kBits) + j, block[j]);
    }
  }
  // Calls f(begin, end) for each block's items in order.
  template <typename F>
  void ForEachBlock(F f) const {
    const std::size_t count = size();
    for (std::size_t b = 0; b < FBlocks.size(); ++b) {
      const T* block = FBlocks[b].get();
      f(block, block + std::min(count - (b << kBits), kMask + 1));
    }
  }
  // The items by index through a copy of the block table's address, which a caller keeps in a
  // local: no reload of it after each store elsewhere.
  struct TView {
    const TBlock* Blocks;
    const T& operator[](std::size_t i) const { return Blocks[i >> kBits][i & kMask]; }
  };
  TView View() const { return {FBlocks.data()}; }
  void push_back(const T& value) { Append(value); }
  // Adds through a pointer into the last block: no lookup of the block on the way. The wasm left
  // it a call of its own, once for every command recorded.
  ORVATE_WASM_INLINE T& Append(const T& value) {
    if (FNext == FBlockEnd) AddBlock();
    T* const at = ::new (static_cast<void*>(FNext++)) T(value);
    if constexpr (kCounted) ++FSize;
    return *at;
  }
  // Two items at once: the block's end, the count and the place read before either is stored
  // (stores of a record's bytes may alias them, and would make the second store read them again).
  void Append2(const T& first, const T& second) {
    T* const at = FNext;
    [[maybe_unused]] const std::size_t size = FSize;
    if (FBlockEnd - at < 2) [[unlikely]] {
      Append(first);
      Append(second);
      return;
    }
    ::new (static_cast<void*>(at)) T(first);
    ::new (static_cast<void*>(at + 1)) T(second);
    FNext = at + 2;
    if constexpr (kCounted) FSize = size + 2;
  }
  // The items that can still be added with AppendFast and Append2Fast: up to the last block's end
  // and up to the limit (SetLimit), whichever comes first; below 0 once Append went past the
  // limit. One test of room stands for both the block's end and the limit.
  std::ptrdiff_t Room() const { return FStop - FNext; }
  void SetLimit(std::size_t limit) {
    FLimit = limit;
    PlaceStop();
  }
  // Append and Append2 with no test: only within Room().
  T& AppendFast(const T& value) {
    T* const at = ::new (static_cast<void*>(FNext++)) T(value);
    if constexpr (kCounted) ++FSize;
    return *at;
  }
  // Where the next item goes: one past the last added while its block has room.
  const T* Next() const { return FNext; }
  void Append2Fast(const T& first, const T& second) {
    T* const at = FNext;
    ::new (static_cast<void*>(at)) T(first);
    ::new (static_cast<void*>(at + 1)) T(second);
    FNext = at + 2;
    if constexpr (kCounted) FSize += 2;
  }

 private:
  static constexpr std::size_t kBits = 12;
  static constexpr std::size_t kMask = (std::size_t{1} << kBits) - 1;
  static constexpr std::size_t kBlockBytes = sizeof(T) * (kMask + 1);
  ORVATE_WASM_NOINLINE void AddBlock() {
    if constexpr (!kCounted) FSize = size();
    if (FSpare.empty()) {
      FBlocks.emplace_back(static_cast<T*>(::operator new(kBlockBytes)));
    } else {
      FBlocks.push_back(std::move(FSpare.back()));
      FSpare.pop_back();
    }
    FNext = FBlocks.back().get();
    FBlockEnd = FNext + kMask + 1;
    PlaceStop();
  }
  void PlaceStop() {
    const std::size_t count = size();
    const std::size_t left = FLimit > count ? FLimit - count : 0;
    FStop = static_cast<std::size_t>(FBlockEnd - FNext) > left ? FNext + left : FBlockEnd;
  }
  std::vector<TBlock> FBlocks;
  std::vector<TBlock> FSpare;  // kept blocks not used yet
  TKeptBlocks* FKeep = nullptr;
  std::size_t FSize = 0;  // see size()
  T* FNext = nullptr;  // where the next item goes in the last block
  T* FBlockEnd = nullptr;
  std::size_t FLimit = SIZE_MAX;
  T* FStop = nullptr;  // see Room
};

class TMapRecorder {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr int kPatterns = 256;
  static constexpr int kChannels = 32;

  // A command's text: the same start always reads the same text, so a command run again
  // (in a loop, or through a macro called again) is the same record. Its ends are 32-bit
  // offsets: a text is recorded only up to kMaxText bytes (Records).
  using TPos = uint32_t;
  struct TCommand {
    static constexpr TPos kOpen = UINT32_MAX;  // not closed yet: it reads as its start
    TPos Start = 0;
    TPos End = kOpen;
    TSourcePos Stop() const { return End == kOpen ? Start : End; }
  };
  static_assert(sizeof(TCommand) == 8);
  // The longest text a recorder takes: every start and end below kOpen.
  static constexpr std::size_t kMaxText = TCommand::kOpen - 1;
  static constexpr bool Records(std::size_t textSize) { return textSize <= kMaxText; }
  // A cell lists this many sources, the first that ran; a later command that is not among them is
  // left out (one already listed still adds its parts), unless it writes a part none of the listed
  // ones wrote: then a warning about that part can still point at it, and a cell holds at most
  // kMaxSourcesPerCell + 4. The cost of the map follows the cells written, however many macro
  // paths lead to one cell.
  static constexpr uint32_t kMaxSourcesPerCell = 64;

  explicit TMapRecorder(std::size_t sourceSize);
  ~TMapRecorder();

  // One logged write, or a copy in two entries: dst list, offset in Row, then src list, maxRows
  // in Row; or a note's cell and its key-off on a later row of the same list, in one entry:
  // Kind kLogNote - 1 + the rows from the note to its key-off (1 to kMaxNoteGap), the key-off's
  // parts kPartNote. A note whose key-off lies further (or not after it) is two writes.
  enum : uint8_t { kLogWrite, kLogCopy, kLogCopyFrom, kLogNote };
  static constexpr uint32_t kMaxNoteGap = 255 - (kLogNote - 1);
  struct TLogRec {
    uint32_t Command;
    uint32_t Chain;
    int32_t Row;
    uint16_t List;
    uint8_t Parts;
    uint8_t Kind;
  };
  static bool IsNote(const TLogRec& r) { return r.Kind >= kLogNote; }
  // A note entry's key-off row.
  static int32_t OffRow(const TLogRec& r) { return r.Row + (r.Kind - (kLogNote - 1)); }
  // Two notes in one entry: a note entry of chain 0 whose next note (the next command's, chain 0,
  // the same list, on or after its key-off's row) came right after it. The second note's parts
  // in Chain's low byte, its Kind in the next, its row from the first's key-off in the high half;
  // Parts holds the first's with kPairBit. The commonest note (outside every macro call, a key-off
  // a few rows on, the next note on or after it) costs no entry of its own.
  static constexpr uint8_t kPairBit = 0x80;
  static constexpr uint32_t kMaxPairRows = 0xFFFF;
  static bool IsPair(const TLogRec& r) { return (r.Parts & kPairBit) != 0; }
  static TLogRec PairFirst(const TLogRec& r) {
    return {r.Command, 0, r.Row, r.List, static_cast<uint8_t>(r.Parts & ~kPairBit), r.Kind};
  }
  static TLogRec PairSecond(const TLogRec& r) {
    return {r.Command + 1, 0, OffRow(r) + static_cast<int32_t>(r.Chain >> 16), r.List, static_cast<uint8_t>(r.Chain),
            static_cast<uint8_t>(r.Chain >> 8)};
  }
  // f(entry) for an entry, or for each note of a pair in turn.
  template <typename F>
  static void ForEachNote(const TLogRec& r, F f) {
    if (IsPair(r)) {
      f(PairFirst(r));
      f(PairSecond(r));
    } else {
      f(r);
    }
  }
  // The writes an entry stands for: two a note, four a pair.
  static std::size_t WritesOf(const TLogRec& r) { return IsPair(r) ? 4 : (IsNote(r) ? 2 : 1); }

  // Makes the table of records by start cover every start in a text of that size; called before
  // the commands of a text run, so that no start is clamped on the way.
  void CoverStarts(std::size_t textSize) {
    if (textSize >= FByStartSize) [[unlikely]] GrowByStart(textSize + 1);
  }
  // start: below the size given to CoverStarts.
  void BeginCommand(TSourcePos start) {
    FStart = start;
    FCurrent = kNone;
    FOpenEnd = nullptr;
  }
  bool HasCurrent() const { return FCurrent != kNone; }
  // The end of the running command's record while it is open: a record is closed in the run of
  // the command that made it, so a command run again (or one that wrote nothing) has none.
  TPos* OpenEnd() const { return FOpenEnd; }
  // Closes the running command's text, unless it was closed already.
  void EndCommand(TSourcePos end) {
    if (FOpenEnd == nullptr) return;
    *FOpenEnd = static_cast<TPos>(end < FStart ? FStart : end);
    FOpenEnd = nullptr;
  }
  // The running command's record, made on first use.
  uint32_t Current() {
    if (FCurrent != kNone) [[likely]]
      return FCurrent;
    // The first use in this run of the command. A start past every record's (text read for the
    // first time, the commonest) has none yet: its record is made with no look in the table.
    if (FStart >= FFresh) [[likely]] {
      FOpenEnd = &FCommands.Append({static_cast<TPos>(FStart), TCommand::kOpen}).End;
      FFresh = FStart + 1;
      FCurrent = static_cast<uint32_t>(FCommands.size() - 1);
      return FCurrent;
    }
    return CurrentBehind();
  }

  // A command wrote parts of a cell (not when LogsOnly(): LogWrite). Inline for what nearly every
  // note does: a cell after the last of its channel, or the cell written just before, with no
  // macro call that still needs its chain.
  [[gnu::always_inline]] void Write(int32_t pattern, int32_t channel, int32_t row, uint8_t parts) {
    if (FKnown == FFrames.size()) [[likely]] {
      const uint32_t command = Current();
      const uint32_t chain = FKnown == 0 ? 0 : FFrames[FKnown - 1].Chain;
      const std::size_t list = static_cast<std::size_t>(pattern) * kChannels + static_cast<std::size_t>(channel);
      const uint64_t key = CellKey(list, row);
      if (key == FLastKey) {
        TCellRec& c = FCells[FLastCell];
        if (c.Last != kNone && FSources[c.Last].Command == command && FSources[c.Last].Chain == chain) {
          // A command and chain are listed once in a cell: the last source is the only match.
          TSourceRec& last = FSources[c.Last];
          c.Parts = static_cast<uint8_t>(c.Parts | parts);
          last.Parts = static_cast<uint8_t>(last.Parts | parts);
          return;
        }
        if (c.Count == 1) {
          // One source, another command (a note on the key-off of the note before): listed after it.
          TSourceRec& last = FSources[c.Last];
          const uint32_t added = static_cast<uint32_t>(FSources.size());
          FSources.Append({command, chain, kNone, parts});
          last.Next = added;
          c.Last = added;
          c.Count = 2;
          c.Parts = static_cast<uint8_t>(c.Parts | parts);
          return;
        }
      } else {
        TChannelCells& ch = FChannelCells[list];
        if (!ch.Hashed && (ch.Cells.empty() || ch.LastRow < row)) {
          // A new cell after the channel's last, with its first source.
          const uint32_t cell = static_cast<uint32_t>(FCells.size());
          const uint32_t added = static_cast<uint32_t>(FSources.size());
          FCells.Append({row, added, added, 1, parts});
          FSources.Append({command, chain, kNone, parts});
          if (ch.Cells.size() == ch.Cells.capacity()) [[unlikely]] GrowList(ch);
          ch.Cells.push_back(cell);
          ch.LastRow = row;
          FLastKey = key;
          FLastCell = cell;
          return;
        }
      }
    }
    WriteSlow(pattern, channel, row, parts);
  }
  // The running macro calls' chain for a logged write. Outside every macro call (the commonest)
  // it is the root's, with no count of frames.
  [[gnu::always_inline]] uint32_t LoggedChain() {
    return FFrames.empty() ? 0 : (FKnown == FFrames.size() ? FFrames[FKnown - 1].Chain : ChainNow(true));
  }
  // Write when LogsOnly().
  [[gnu::always_inline]] void LogWrite(int32_t pattern, int32_t channel, int32_t row, uint8_t parts) {
    const uint32_t command = Current();
    const uint32_t chain = LoggedChain();
    const uint16_t list = static_cast<uint16_t>(pattern * kChannels + channel);
    if (FLog.Room() < 1) [[unlikely]] {
      if (FLog.size() >= FLogLimit) {
        StopLogging();
        Write(pattern, channel, row, parts);
        return;
      }
      FLog.Append({command, chain, row, list, parts, kLogWrite});
      return;
    }
    FLog.AppendFast({command, chain, row, list, parts, kLogWrite});
  }
  // A note's cell at row and its key-off at off, in one channel, when LogsOnly(): one entry when
  // the key-off is from 1 to kMaxNoteGap rows after the note, else the two writes LogWrite would
  // log one after the other.
  [[gnu::always_inline]] void LogNote(int32_t pattern, int32_t channel, int32_t row, uint8_t parts, int32_t off) {
    // Both rows are within the song's rows: the distance fits.
    const uint32_t gap = static_cast<uint32_t>(off) - static_cast<uint32_t>(row);
    if (gap - 1u >= kMaxNoteGap || FLog.Room() < 1) [[unlikely]] {
      LogNoteSlow(pattern, channel, row, parts, off);
      return;
    }
    const uint32_t command = Current();
    const uint32_t chain = LoggedChain();
    const uint16_t list = static_cast<uint16_t>(pattern * kChannels + channel);
    const uint8_t kind = static_cast<uint8_t>(gap + (kLogNote - 1));
    // Written into the last entry when it is the note before (its line still in the cache).
    TLogRec* const last = FPairable;
    if (last + 1 == FLog.Next() && (chain | last->Chain) == 0 && last->Command + 1 == command && last->List == list) {
      // Both rows within the song's rows: no wrap but below the first's key-off.
      const uint32_t after = static_cast<uint32_t>(row) - static_cast<uint32_t>(OffRow(*last));
      if (after <= kMaxPairRows) {
        last->Chain = uint32_t{parts} | (uint32_t{kind} << 8) | (after << 16);
        last->Parts = static_cast<uint8_t>(last->Parts | kPairBit);
        ++FPairs;
        return;
      }
    }
    FPairable = &FLog.AppendFast({command, chain, row, list, parts, kind});
  }
  // A macro call that jumped; its text ends at callEnd, before the jump. Inline for a call read
  // for the first time (every line of a score that calls a macro a line): its record is made
  // closed, with no open end to store after.
  void EnterMacro(TSourcePos callEnd) {
    uint32_t call;
    if (FCurrent == kNone && FStart >= FFresh) [[likely]] {
      FCommands.Append({static_cast<TPos>(FStart), static_cast<TPos>(callEnd < FStart ? FStart : callEnd)});
      FFresh = FStart + 1;
      call = FCurrent = static_cast<uint32_t>(FCommands.size() - 1);
    } else {
      call = Current();
      EndCommand(callEnd);
    }
    FFrames.push_back({call});
  }
  void LeaveMacro() {
    if (FFrames.empty()) return;
    FFrames.pop_back();
    if (FKnown > FFrames.size()) FKnown = FFrames.size();
  }
  // The cells of one channel copied onto another, carrying their sources.
  void Copy(int32_t srcPattern, int32_t srcChannel, int32_t offset, int32_t maxRows, int32_t dstPattern,
            int32_t dstChannel);

  // Cell writes and copies are only logged, in order; at the end the map is built from the log
  // (Finish), and the cells' sources for the cells a warning may look up (Replay). The sources
  // of a cell do not depend on other cells but through copies, so the cells left out change
  // nothing in those kept.
  void LogOnly() {
    FLogging = true;
    // The log grows with the writes, the cells' lists with the cells: a score that writes the
    // same cells over and over (in loops) goes back to the lists once its log passes this.
    FLogLimit = 2 * (FByStartSize - 1) + 65536;
    FLog.SetLimit(FLogLimit);
  }
  bool LogsOnly() const { return FLogging; }
  // The command records and the log take their blocks from keep first, and leave there those
  // they used when the recorder ends.
  void KeepBlocksIn(TRecorderBlocks& keep) {
    FCommands.KeepIn(keep.Commands);
    FLog.KeepIn(keep.Log);
    // The table of records by start too: taken by the first catch-up if it fits, and left there
    // by a call that made one (Slots as the call left them, see RecordAt).
    FSpareTable = std::move(keep.ByStart);
    keep.ByStart = TKeptTable();
    FKeepTable = &keep.ByStart;
  }
  // Builds the cells at the given keys (CellKeyOf) and those copied into them from the log;
  // all cells when the copies would take longer to follow than to replay.
  void Replay(const std::vector<uint64_t>& keys);
  // Builds every cell from the log and records the writes to come as the map does. The chains
  // are interned again as the lists would have interned them (the log interns the chain of
  // every write, the lists not that of a write a full cell leaves out), so that the map's chain
  // table is the same whichever way it was recorded.
  void StopLogging();
  static uint64_t CellKeyOf(int32_t pattern, int32_t channel, int32_t row) {
    return CellKey(static_cast<std::size_t>(pattern) * kChannels + static_cast<std::size_t>(channel), row);
  }

  // The commands warnings point at.
  uint32_t SpeedCommand = kNone;
  std::array<uint32_t, 256> OrderCommands;     // per order entry
  std::array<uint32_t, kPatterns> LongPattern;  // the command that first took a pattern past 256 rows
  std::vector<uint32_t> InstrumentCommands;     // per "#instrument" entry

  // What the score warnings need, kept only when warnings are asked for. Their commands are
  // kept as stretches of the text, apart from the map's records of commands that wrote cells.
  struct TPlace {
    TSourcePos Start = 0;
    TSourcePos End = 0;  // Start == End: none
  };
  struct TMacroDef {
    TPlace Text;            // the definition, "$name{" to its "}"
    bool Ran = false;
    bool Unclosed = false;  // its "}" is missing: the rest of the score is its body
  };
  bool ScoreWarnings = false;
  // Per pattern * 32 + channel, the command that last moved its write row. A start reads the
  // same text every time: the end of a mover whose start has a record is the record's, and its
  // end is kept here only when the mover made no record in its run (the commonest mover, a note
  // that wrote its first cell, stores its start alone).
  static constexpr TSourcePos kNoMover = SIZE_MAX;
  struct TMover {
    TSourcePos Start = kNoMover;
    TSourcePos End = 0;  // read only when the start has no record
  };
  std::vector<TMover> LastMover;
  std::vector<TMacroDef> MacroDefs;
  void EnableScoreWarnings() {
    ScoreWarnings = true;
    LastMover.assign(static_cast<std::size_t>(kPatterns) * kChannels, TMover());
  }
  // The text of the last mover at i; Start == End when none.
  TPlace LastMoverPlace(std::size_t i) const;
  // Where the running command starts.
  TSourcePos CommandStart() const { return FStart; }
  // Spans of stretches of the text, in one pass; PlaceSpans through the lines Finish found in the
  // same text, if it ran.
  void PlaceSpans(const TScanner& scanner, std::string_view original,
                  const std::vector<std::pair<TSourcePos, TSourcePos>>& ranges, std::vector<TSpan>& out) const;
  static void SpansOf(const TScanner& scanner, std::string_view original,
                      const std::vector<std::pair<TSourcePos, TSourcePos>>& ranges, std::vector<TSpan>& out);
  // The table of the text's lines that Finish and PlaceSpans read, made once for that text.
  void MakePositions(const TScanner& scanner, std::string_view original);

  // What the warnings read without a map: the commands' texts, the chains and the cells' sources.
  std::size_t CommandCount() const { return FCommands.size(); }
  std::pair<TSourcePos, TSourcePos> CommandText(uint32_t command) const {
    return {FCommands[command].Start, FCommands[command].Stop()};
  }
  // The steps of a chain, outermost first.
  std::vector<TScoreMap::TChainNode> Steps(uint32_t chain) const;
  // The cell written at that place, kNone when none was.
  uint32_t FindCell(int32_t pattern, int32_t channel, int32_t row) const;
  // A cell's sources in the order they ran: FirstSource, then NextSource until kNone.
  uint32_t FirstSource(uint32_t cell) const { return FCells[cell].First; }
  uint32_t NextSource(uint32_t source) const { return FSources[source].Next; }
  TScoreMap::TSource Source(uint32_t source) const {
    return {FSources[source].Command, FSources[source].Chain, FSources[source].Parts};
  }

  // The map of a compilation that succeeded; the spans are placed in original, the score as given.
  // From the log when it holds writes only (the log is kept, for Replay); otherwise from the
  // lists, the log replayed into them first. The commands' lines and columns only with positions.
  void Finish(const TScanner& scanner, std::string_view original, const TXMSong& song, TScoreMap& map,
              bool positions);
  // A command's span in the score as given (for diagnostics too).
  static TSpan SpanOf(const TScanner& scanner, std::string_view original, TSourcePos start, TSourcePos end);

 private:
  struct TSourceRec {
    uint32_t Command;
    uint32_t Chain;
    uint32_t Next;  // the cell's next source, kNone at its end
    uint8_t Parts;
  };
  struct TCellRec {
    int32_t Row;
    uint32_t First = kNone;
    uint32_t Last = kNone;
    uint16_t Count = 0;  // at most kMaxSourcesPerCell + 4
    uint8_t Parts = 0;  // of all its sources
  };
  // A macro call that is running. Its chain is interned only when a write below it needs it,
  // so macro paths that write nothing cost nothing but the frame.
  // 16 bytes, so that the count of frames, read on every write, is a shift of their size.
  struct alignas(16) TFrame {
    uint32_t Call;
    uint32_t Chain = kNone;
    uint32_t MissAt = kNone;  // the chain count when its chain was last looked for in vain
  };

  static uint64_t CellKey(std::size_t list, int32_t row) {
    return ((uint64_t{list} << 32) | static_cast<uint32_t>(row)) + 1;
  }
  void Replay(const std::vector<uint64_t>& keys, bool every);
  // The map's cells and sources straight from a log of writes only; false when a cell would
  // leave a write out (the chain table could then differ from the lists': those are built
  // instead). The map keeps its arrays' memory either way.
  bool CellsFromLog(TScoreMap& map) const;
  void CellsFromLists(TScoreMap& map) const;
  // A chain of the table as logged, in the table built again by StopLogging (itself when the
  // table is not being built again); with create false, kNone when it was never interned.
  uint32_t Relogged(uint32_t chain, bool create);
  void GrowByStart(std::size_t size);
  // Current for a start behind the greatest: a command run again (a loop, a macro called again)
  // or text behind read for the first time (a macro's body), through the table.
  uint32_t CurrentBehind() {
    if (FStart >= FTableUpTo) [[unlikely]] CatchUp();
    const uint32_t record = RecordAt(FByStart[FStart]);
    if (record == kNone) [[unlikely]] return RecordBehind();
    FCurrent = record;
    return FCurrent;
  }
  // The record a slot of the table names (for a start below FTableUpTo), kNone when none.
  // This call writes record + 1 + FBase; a table kept from earlier calls is not cleared, and
  // its slots hold at most FBase (TKeptTable::Next). A slot above FBase was written by this
  // call for the record with that start (a start has at most one). A slot at most FBase wraps
  // to at least 2^32 - 1 - FBase: more than FTableSlots when FBase is not 0 (CatchUp makes it
  // so), 2^32 - 1 when it is; past every record either way, since records have starts of
  // their own below FByStartSize (at most FTableSlots and below 2^32).
  uint32_t RecordAt(uint32_t slot) const {
    const uint32_t record = slot - FBase - 1u;
    return record < FCovered ? record : kNone;
  }
  // The record of a start behind the greatest that has none yet (a macro's body run for the
  // first time).
  [[gnu::noinline]] uint32_t RecordBehind();
  // Brings the table up to date: the records from FCovered in it (made zeroed on first use, or
  // taken as kept).
  [[gnu::noinline]] void CatchUp();
  [[gnu::noinline]] void WriteSlow(int32_t pattern, int32_t channel, int32_t row, uint8_t parts);
  // LogNote past the log's block or limit, or with a key-off too far for one entry.
  [[gnu::noinline]] void LogNoteSlow(int32_t pattern, int32_t channel, int32_t row, uint8_t parts, int32_t off);
  uint32_t Intern(uint32_t parent, uint32_t command, TStepKind kind);
  uint32_t Find(uint32_t parent, uint32_t command, TStepKind kind) const;
  // The chain of the running macro calls; with create false, kNone when it was never interned.
  uint32_t ChainNow(bool create);
  // chain with base put under it (a copy's step under the copied source's own steps); with
  // create false, kNone when it was never interned.
  uint32_t Compose(uint32_t base, uint32_t chain, bool create, std::unordered_map<uint32_t, uint32_t>& memo);
  uint32_t CellFor(int32_t pattern, int32_t channel, int32_t row);
  // Adds a source to a cell, or its parts to the same source listed already; chainOf gives the
  // source's chain, interned when the cell has room and only looked up when it is full.
  template <typename ChainOf>
  void AddSource(uint32_t cell, uint32_t command, uint8_t parts, ChainOf chainOf);
  void GrowTable();
  void TableInsert(uint64_t key, uint32_t cell);
  uint32_t NewCell(std::size_t list, int32_t row);

  TSourcePos FStart = 0;
  uint32_t FCurrent = kNone;
  TPos* FOpenEnd = nullptr;  // see OpenEnd
  TBlockArray<TCommand> FCommands;
  // Command record + 1 by its start, 0 when none, for the starts below FTableUpTo: it is made
  // and brought up to date only when a start behind the greatest is looked up, so a text read
  // once, start after start, neither makes nor writes it. The records from FCovered on are not
  // in it yet; their starts, from FTableUpTo on, grow with their index.
  struct TFreeTable {
    void operator()(uint32_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint32_t[], TFreeTable> FByStart;
  std::size_t FByStartSize = 0;  // the starts it covers, made or not
  std::size_t FTableSlots = 0;  // the slots FByStart holds: FByStartSize or more (a kept table)
  uint32_t FBase = 0;  // see RecordAt
  TKeptTable FSpareTable;  // a kept table not taken yet
  TKeptTable* FKeepTable = nullptr;  // where the table is left at the end
  TSourcePos FFresh = 0;  // past every record's start
  TSourcePos FTableUpTo = 0;
  std::size_t FCovered = 0;
  std::vector<TScoreMap::TChainNode> FChains;
  // Chain by parent, command and kind: open addressing, kNone a free slot. A macro call site is
  // mostly a chain of its own: one table, not a node made and freed per chain.
  std::vector<uint64_t> FChainKeys;
  std::vector<uint32_t> FChainIds;
  [[gnu::noinline]] void GrowChainIndex();
  std::vector<TFrame> FFrames;
  std::size_t FKnown = 0;  // the frames below this have their chain
  TBlockArray<TCellRec> FCells;
  TBlockArray<TSourceRec> FSources;
  // A channel's cells. Rows mostly come in order: the list is kept sorted and searched in place,
  // a row written behind the last inserted where it belongs; a channel written out of order
  // past kSortedCells cells puts its cells in the table instead, and its list is as made.
  struct TChannelCells {
    std::vector<uint32_t> Cells;
    int32_t LastRow = 0;  // the row of Cells.back() while not Hashed: no lookup of the cell to compare
    bool Hashed = false;
  };
  std::vector<TChannelCells> FChannelCells;  // pattern * 32 + channel
  [[gnu::noinline]] static void GrowList(TChannelCells& ch);
  // A list written out of order stays a sorted list up to this many cells, then goes to the table.
  static constexpr std::size_t kSortedCells = 128;
  // Cell by (pattern, channel, row) for the channels written out of order: open addressing,
  // key + 1 (0 is a free slot).
  std::vector<uint64_t> FTableKeys;
  std::vector<uint32_t> FTableCells;
  std::size_t FTableUsed = 0;
  uint64_t FLastKey = 0;
  uint32_t FLastCell = kNone;
  bool FLogging = false;
  // Its size is asked at its limit only (Room stands for it on the way).
  TBlockArray<TLogRec, false> FLog;
  // The last note entry LogNote made, which the next note may make a pair (only while it is the
  // log's last entry and of chain 0); none made yet: a stand-in of chain kNone, never the last.
  TLogRec FNoPair{0, kNone, 0, 0, 0, kLogWrite};
  TLogRec* FPairable = &FNoPair;
  std::size_t FPairs = 0;  // the log's pair entries
  std::vector<std::size_t> FLogCopies;  // where each copy's entries start in the log
  uint32_t FFixedChain = kNone;  // while a logged copy is replayed: the chain it ran under
  // While StopLogging builds the chain table again: the logged table, and its nodes' ids in the
  // new one (kNone: not interned there yet).
  std::vector<TScoreMap::TChainNode> FLoggedChains;
  std::vector<uint32_t> FRelogged;
  std::vector<uint32_t> FReloggedMiss;  // the new table's size when a node was last looked for in vain
  std::vector<uint32_t> FReloggedPath;
  std::size_t FLogLimit = 0;
  // The lines of the text Finish placed the commands in.
  std::unique_ptr<TPositionMap> FPositions;
  const TScanner* FPositionsScanner = nullptr;
  std::string_view FPositionsText;
  // Chains the log may intern beyond a quarter of its entries before it gives way to the lists.
  static constexpr std::size_t kLoggedChains = 4096;
};

}  // namespace orvate
