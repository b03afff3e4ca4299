#pragma once
// The score map: for every cell the module holds, the commands that wrote it, as spans of the
// score's own bytes; and the song's layout, for following playback.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvate {

// The allocator of the map's large arrays: an item made with no value (resize) is left as the
// memory holds it, for arrays sized first and then written whole (a fill would write each item
// twice). Items given a value are made as usual. Only for items with nothing to construct or
// destroy.
template <typename T>
struct TUnfilledAllocator {
  using value_type = T;
  TUnfilledAllocator() = default;
  template <typename U>
  TUnfilledAllocator(const TUnfilledAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
  template <typename U>
  void construct(U*) noexcept {
    static_assert(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>);
  }
  template <typename U, typename... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
  template <typename U>
  bool operator==(const TUnfilledAllocator<U>&) const noexcept {
    return true;
  }
};
// An array of the map: resize leaves the new items unwritten (see TUnfilledAllocator).
template <typename T>
using TMapArray = std::vector<T, TUnfilledAllocator<T>>;

// A stretch of the score as given (its bytes, whatever the line endings or a byte-order mark).
struct TSpan {
  int32_t Line = 0;     // from 1
  int32_t Column = 0;   // characters before it on its line, a multi-byte character counting one
  uint32_t Offset = 0;  // bytes from the start of the score
  uint32_t Length = 0;  // bytes
};

// A stretch of the score as given, in bytes only: what an editor marks.
struct TByteSpan {
  uint32_t Offset = 0;
  uint32_t Length = 0;
};

// Where a stretch starts, as TSpan counts them.
struct TLineColumn {
  int32_t Line = 0;
  int32_t Column = 0;
};

// The parts of a cell one command wrote.
enum TCellPart : uint8_t { kPartNote = 1, kPartInst = 2, kPartVCol = 4, kPartEffect = 8 };

// How one step of a chain led on: a macro call, or a "#copy" that copied the cell.
enum class TStepKind : uint8_t { Macro = 0, Copy = 1 };

class TScoreMap {
 public:
  // A chain of steps, as a tree: each node is one step on top of its parent. Node 0 is the
  // empty chain (a command written where it runs).
  struct TChainNode {
    uint32_t Parent = 0;
    uint32_t Command = 0;  // the step's own text, an index into Commands
    TStepKind Kind = TStepKind::Macro;
  };
  // A source as read (Source).
  struct TSource {
    uint32_t Command = 0;  // index into Commands
    uint32_t Chain = 0;    // index into Chains
    uint8_t Parts = 0;     // TCellPart bits this command wrote
  };
  // A source as stored: its parts are kept apart in SourceParts, as a byte beside two words
  // would pad each source to 12 bytes.
  struct TSourceRef {
    uint32_t Command = 0;
    uint32_t Chain = 0;
  };
  // A cell's sources run from its FirstSource to the next cell's (the last cell's to the end of
  // Sources): no count is stored, which keeps a cell to 12 bytes. Read them with SourceBegin and
  // SourceEnd.
  struct TCell {
    uint16_t Pattern = 0;
    uint16_t Channel = 0;
    int32_t Row = 0;
    uint32_t FirstSource = 0;
  };

  bool Present = false;           // built for this compilation
  TMapArray<TByteSpan> Commands;
  // Each command's line and column, made only when the compilation was asked for them (the JSON
  // writes them, an editor marks bytes): empty otherwise.
  TMapArray<TLineColumn> Positions;
  std::vector<TChainNode> Chains;
  TMapArray<TCell> Cells;       // sorted by pattern, channel and row, as the event log lists them
  TMapArray<TSourceRef> Sources;   // per cell, in the order the commands ran
  TMapArray<uint8_t> SourceParts;  // each source's TCellPart bits

  // The layout a player follows.
  std::vector<uint8_t> Orders;
  std::vector<int32_t> PatternRows;  // rows of each pattern written to the module
  int32_t ChannelCount = 0;
  int32_t Speed = 0;
  int32_t Tempo = 0;
  int32_t RestartPos = 0;

  bool HasPositions() const { return Positions.size() == Commands.size(); }
  // A command's whole span; none when out of range or made without positions.
  std::optional<TSpan> CommandSpan(std::size_t i) const;

  // The sources both arrays hold.
  std::size_t SourceTotal() const { return Sources.size() < SourceParts.size() ? Sources.size() : SourceParts.size(); }
  // Source i, below SourceTotal().
  TSource Source(std::size_t i) const { return {Sources[i].Command, Sources[i].Chain, SourceParts[i]}; }
  // The sources of Cells[cell] are those from SourceBegin(cell) to SourceEnd(cell); both below
  // SourceTotal() and in order whatever the arrays hold.
  std::size_t SourceEnd(std::size_t cell) const {
    const std::size_t total = SourceTotal();
    const std::size_t end = cell + 1 < Cells.size() ? Cells[cell + 1].FirstSource : total;
    return end < total ? end : total;
  }
  std::size_t SourceBegin(std::size_t cell) const {
    const std::size_t end = SourceEnd(cell);
    return Cells[cell].FirstSource < end ? Cells[cell].FirstSource : end;
  }
  std::size_t SourceCount(std::size_t cell) const { return SourceEnd(cell) - SourceBegin(cell); }

  // The steps of a chain, outermost first.
  std::vector<TChainNode> Steps(uint32_t chain) const;
  // The map as UTF-8 JSON (see docs/reference.md for the schema), handed to sink in pieces
  // of about a megabyte; sink returns false to stop. A map made without positions writes
  // nothing and returns false (ToJson: an empty string).
  bool WriteJson(const std::function<bool(std::string_view)>& sink) const;
  std::string ToJson() const;
};

}  // namespace orvate
