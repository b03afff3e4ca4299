// What players will do with a module that the language allows: the layouts that
// libopenmpt and libxmp read otherwise than the score means (see docs/players.md).
#include "compiler/Warnings.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <set>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include "compiler/CompilerU.h"

#include "source/MessageTable.h"
#include "xm/xmfU.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvate {

namespace {

// In the order of the warning table.
enum TWarningKind {
  NoChannels, LongPattern, FastSpeed, EmptyPattern, MissingPattern, Placeholder, NoteOnPlaceholder, NoteOnMissing,
  MidiEffect, PortaBeside,
  LoopOpenAtEnd, MacroBraceMissing, CellPastEnd, ChannelsEndApart, MacroNeverRun
};

constexpr char kPrefixUtf8[] = "警告";
constexpr char kPrefixCp932[] = "\x8cx\x8d\x90";

// Collects the warnings in their order; their places are looked up at the end, all in one
// pass over the text, and only for the commands warned about.
class TCollector {
 public:
  TCollector(const TMapRecorder& rec, std::vector<TWarning>& out) : FRec(rec), FOut(out) {}

  // A warning about the command with that record (kNone: no command to point at).
  void Add(TWarningKind kind, std::vector<int64_t> numbers, uint32_t command, uint32_t chain = 0,
           int32_t pattern = -1) {
    TPending w{kind, std::move(numbers), pattern, false, {}};
    if (command != TMapRecorder::kNone && command < FRec.CommandCount()) {
      w.HasSpan = true;
      w.First = FRanges.size();
      FRanges.push_back(FRec.CommandText(command));
      for (const TScoreMap::TChainNode& step : FRec.Steps(chain)) FRanges.push_back(FRec.CommandText(step.Command));
      w.End = FRanges.size();
    }
    FPending.push_back(std::move(w));
  }

  // A warning about a stretch of the text that is no command record of the map.
  void AddAt(TWarningKind kind, std::vector<int64_t> numbers, const TMapRecorder::TPlace& place, int32_t pattern) {
    TPending w{kind, std::move(numbers), pattern, place.End > place.Start, {}};
    if (w.HasSpan) {
      w.First = FRanges.size();
      FRanges.emplace_back(place.Start, place.End);
      w.End = FRanges.size();
      w.Direct = true;
    }
    FPending.push_back(std::move(w));
  }

  // Once per kind and command: a loop over one command warns once.
  bool First(TWarningKind kind, uint32_t command, int64_t detail = 0) {
    // Warnings once for all cells alike (an instrument) are asked about cell by cell.
    if (command == TMapRecorder::kNone && detail >= 0 && detail < 256) {
      const std::size_t bit = static_cast<std::size_t>(kind) * 256 + static_cast<std::size_t>(detail);
      if (FSeenOnce[bit]) return false;
      FSeenOnce[bit] = true;
      return true;
    }
    return FSeen.insert({kind, command, detail}).second;
  }

  // The warnings, placed in the text.
  void Finish(const TScanner& scanner, std::string_view score) {
    std::vector<TSpan> spans;
    if (!FRanges.empty()) FRec.PlaceSpans(scanner, score, FRanges, spans);
    FOut.reserve(FPending.size());
    for (TPending& p : FPending) {
      TWarning w;
      w.Pattern = p.Pattern;
      w.HasSpan = p.HasSpan;
      if (p.HasSpan) {
        w.Span = spans[p.First];
        if (!p.Direct)
          for (std::size_t i = p.First + 1; i < p.End; ++i) w.Chain.push_back(spans[i]);
      }
      Emit(p.Kind, p.Numbers, std::move(w));
    }
  }

 private:
  struct TPending {
    TWarningKind Kind;
    std::vector<int64_t> Numbers;
    int32_t Pattern;
    bool HasSpan;
    std::size_t First = 0;  // its ranges: the command, then its chain's steps
    std::size_t End = 0;
    bool Direct = false;    // a stretch of text, not a command
  };

  void Emit(TWarningKind kind, const std::vector<int64_t>& numbers, TWarning w) {
    const TWarningText& t = WarningTable()[kind];
    w.Code = t.Code;
    const std::string head =
        w.HasSpan ? ":[Y" + std::to_string(w.Span.Line) + ",X" + std::to_string(w.Span.Column) + "]: " : ": ";
    w.ReasonUtf8 = FillNumbers(t.Utf8, numbers);
    w.ReasonEnglish = FillNumbers(t.English, numbers);
    w.TextUtf8 = kPrefixUtf8 + head + w.ReasonUtf8;
    w.TextCp932 = kPrefixCp932 + head + FillNumbers(t.Cp932, numbers);
    w.TextEnglish = EnglishWarningPrefix(w.HasSpan, w.Span.Line, w.Span.Column) + w.ReasonEnglish;
    FOut.push_back(std::move(w));
  }

  const TMapRecorder& FRec;
  std::vector<TWarning>& FOut;
  std::vector<TPending> FPending;
  std::vector<std::pair<TSourcePos, TSourcePos>> FRanges;
  std::set<std::tuple<int, uint32_t, int64_t>> FSeen;
  std::vector<bool> FSeenOnce = std::vector<bool>(static_cast<std::size_t>(MacroNeverRun + 1) * 256, false);
};

// A cell's sources, from the map when it was built from the log (the log is then not replayed
// for the warnings), else from the recorder.
class TCellSources {
 public:
  TCellSources(const TMapRecorder& rec, const TScoreMap* map) : FRec(rec), FMap(map) {}
  // Calls f(source) for the sources of the cell at that place in the order they ran, until f
  // returns false.
  template <typename F>
  void ForEach(int32_t pattern, int32_t channel, int32_t row, F f) const {
    if (FMap != nullptr) {
      const auto it = std::lower_bound(FMap->Cells.begin(), FMap->Cells.end(), std::make_tuple(pattern, channel, row),
                                       [](const TScoreMap::TCell& c, const std::tuple<int32_t, int32_t, int32_t>& at) {
                                         return std::make_tuple(int32_t{c.Pattern}, int32_t{c.Channel}, c.Row) < at;
                                       });
      if (it == FMap->Cells.end() || it->Pattern != pattern || it->Channel != channel || it->Row != row) return;
      const std::size_t cell = static_cast<std::size_t>(it - FMap->Cells.begin());
      for (std::size_t i = FMap->SourceBegin(cell), end = FMap->SourceEnd(cell); i != end; ++i)
        if (!f(FMap->Source(i))) return;
      return;
    }
    const uint32_t cell = FRec.FindCell(pattern, channel, row);
    if (cell == TMapRecorder::kNone) return;
    for (uint32_t s = FRec.FirstSource(cell); s != TMapRecorder::kNone; s = FRec.NextSource(s))
      if (!f(FRec.Source(s))) return;
  }

 private:
  const TMapRecorder& FRec;
  const TScoreMap* FMap;
};

// The source among a cell's that wrote the given part, or the first one; nullopt for none.
std::optional<TScoreMap::TSource> SourceOf(const TCellSources& cells, int32_t pattern, int32_t channel, int32_t row,
                                           uint8_t part) {
  std::optional<TScoreMap::TSource> first, wrote;
  cells.ForEach(pattern, channel, row, [&](const TScoreMap::TSource& src) {
    if (!first) first = src;
    if ((src.Parts & part) == 0) return true;
    wrote = src;
    return false;
  });
  return wrote ? wrote : first;
}

void FindScoreWarnings(TCompiler& compiler, const TMapRecorder& rec, TCollector& w) {
  using TPlace = TMapRecorder::TPlace;
  struct TFound {
    TWarningKind Kind;
    TPlace Place;
    std::vector<int64_t> Numbers;
    int32_t Pattern = -1;
  };
  std::vector<TFound> found;
  // Once per text: a definition or a bracket reached again (in a loop) is the same text.
  std::set<std::pair<int, TSourcePos>> seen;
  auto add = [&](TWarningKind kind, TPlace place, std::vector<int64_t> numbers = {}, int32_t pattern = -1) {
    if (seen.insert({kind, place.Start}).second) found.push_back({kind, place, std::move(numbers), pattern});
  };

  // Brackets still open when the text ended, outermost first.
  TLoopList& loops = compiler.Loops();
  for (int i = 0; i < loops.Count(); ++i) {
    const TSourcePos end = loops.Items(i)->BracketEnd;
    if (end != 0) add(LoopOpenAtEnd, {end - 1, end});
  }
  // A definition text counts as run when any pass over it ran.
  std::set<TSourcePos> ran;
  for (const TMapRecorder::TMacroDef& def : rec.MacroDefs)
    if (def.Ran) ran.insert(def.Text.Start);
  for (const TMapRecorder::TMacroDef& def : rec.MacroDefs) {
    if (def.Unclosed) add(MacroBraceMissing, def.Text);
    else if (ran.count(def.Text.Start) == 0) add(MacroNeverRun, def.Text);
  }
  // Channels that moved in a pattern and end on different rows: the first that ends earliest
  // against the first that ends latest.
  for (int32_t p = 0; p <= compiler.MaxPattern(); ++p) {
    int32_t shortest = -1, longest = -1;
    for (int32_t c = 0; c <= compiler.MaxChannel(); ++c) {
      const int32_t end = compiler.RowPos(p, c);
      if (end == 0) continue;
      if (shortest < 0 || end < compiler.RowPos(p, shortest)) shortest = c;
      if (longest < 0 || end > compiler.RowPos(p, longest)) longest = c;
    }
    if (shortest < 0 || compiler.RowPos(p, shortest) == compiler.RowPos(p, longest)) continue;
    const TPlace place =
        rec.LastMoverPlace(static_cast<std::size_t>(p) * TMapRecorder::kChannels + static_cast<std::size_t>(shortest));
    found.push_back({ChannelsEndApart, place,
                     {p, shortest + 1, compiler.RowPos(p, shortest), longest + 1, compiler.RowPos(p, longest)}, p});
  }
  for (TFound& f : found) w.AddAt(f.Kind, std::move(f.Numbers), f.Place, f.Pattern);
}

// What a note on each instrument warns about, until it has warned once: 1 a missing
// instrument, 2 a placeholder, 0 nothing (more).
std::array<uint8_t, 256> InstrumentWarnings(const TXMSong& song) {
  std::array<uint8_t, 256> instWarning{};
  for (std::size_t i = 1; i < instWarning.size(); ++i) {
    if (static_cast<int64_t>(i) > song.InstrumentCount) instWarning[i] = 1;
    else if (i <= song.PlaceholderInsts.size() && song.PlaceholderInsts[i - 1]) instWarning[i] = 2;
  }
  return instWarning;
}

// An event the cell warnings below test.
struct TEventAt {
  std::size_t Pattern;
  std::size_t Channel;
  TXMEvent Event;  // a copy: the channel's cells are read by value
};

// 1 when a cell's effect or volume column may warn (effect 35, a volume column effect), else 0.
inline unsigned MayWarn(const TXMCell& cell) {
  return static_cast<unsigned>(cell.Event == 35) | static_cast<unsigned>(cell.VCol >= 0xF0);
}

// The lowest instrument that still warns, 256 when none does.
unsigned FirstWarning(const std::array<uint8_t, 256>& instWarning) {
  unsigned i = 0;
  while (i < instWarning.size() && instWarning[i] == 0) ++i;
  return i;
}

// Whether one of kRun cells may warn: MayWarn, or an instrument from firstWarning on. With SSE2,
// two cells to a register: the largest bytes of all against the limits, the smallest effect bytes
// (after a xor that makes 35 zero) against zero. Otherwise cell by cell.
constexpr std::size_t kRun = 16;
class TRunFilter {
 public:
  explicit TRunFilter(unsigned firstWarning) { Limit(firstWarning); }
  void Limit(unsigned firstWarning) {
    FFirst = firstWarning;
#if defined(__SSE2__)
    // Above these: the instrument from firstWarning on, the volume column from 0xF0 on; 0xFF
    // elsewhere, which no byte is above.
    const char inst = static_cast<char>(firstWarning > 255 ? 255 : firstWarning - 1);
    const char ff = static_cast<char>(0xFF), ef = static_cast<char>(0xEF);
    FAbove = _mm_setr_epi8(ff, inst, ef, ff, ff, ff, ff, ff, ff, inst, ef, ff, ff, ff, ff, ff);
#endif
  }
  bool MayWarn(const TXMCell* cells) const {
#if defined(__SSE2__)
    // A cell's parts lead it (its base), then its row.
    static_assert(std::is_standard_layout_v<TXMParts> && sizeof(TXMParts) == 5 && sizeof(TXMCell) == 8 &&
                  offsetof(TXMParts, Inst) == 1 && offsetof(TXMParts, VCol) == 2 && offsetof(TXMParts, Event) == 3);
    const __m128i effect = _mm_setr_epi8(0, 0, 0, 35, 0, 0, 0, 0, 0, 0, 0, 35, 0, 0, 0, 0);
    const char ff = static_cast<char>(0xFF);
    const __m128i others = _mm_setr_epi8(ff, ff, ff, 0, ff, ff, ff, ff, ff, ff, ff, 0, ff, ff, ff, ff);
    __m128i most = _mm_setzero_si128();
    __m128i least = _mm_set1_epi8(ff);
    for (std::size_t k = 0; k < kRun; k += 2) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + k));
      most = _mm_max_epu8(most, v);
      least = _mm_min_epu8(least, _mm_xor_si128(v, effect));
    }
    // 0xFF in every byte when no byte passed its limit and no effect byte was 35.
    const __m128i within = _mm_cmpeq_epi8(_mm_max_epu8(most, FAbove), FAbove);
    const __m128i is35 = _mm_cmpeq_epi8(_mm_or_si128(least, others), _mm_setzero_si128());
    return _mm_movemask_epi8(_mm_andnot_si128(is35, within)) != 0xFFFF;
#else
    unsigned any = 0;
    for (std::size_t k = 0; k < kRun; ++k)
      any |= static_cast<unsigned>(cells[k].Inst >= FFirst) | orvate::MayWarn(cells[k]);
    return any != 0;
#endif
  }

 private:
  unsigned FFirst;
#if defined(__SSE2__)
  __m128i FAbove;
#endif
};

}  // namespace

// Rows ascend, and the cells past the pattern's end are mostly none or a last key-off: looked for
// from the end, a few at a time, then by a search before those (a search from the start waits on
// a miss and a mispredicted branch at each step).
const TXMCell* FirstPastEnd(const TXMCell* begin, const TXMCell* end, int32_t rows) {
  for (int k = 0; k < 4 && end != begin && int32_t{end[-1].Row} >= rows; ++k) --end;
  if (end == begin || int32_t{end[-1].Row} < rows) return end;
  return std::partition_point(begin, end, [rows](const TXMCell& cell) { return int32_t{cell.Row} < rows; });
}

namespace {

// The events the cell warnings below may warn about, in the song's order (the others give none):
// the same tests, so that the warnings go over these alone.
std::vector<TEventAt> EventsTested(const TXMSong& song, bool scoreWarnings) {
  constexpr std::size_t kAhead = 4;
  std::vector<TEventAt> events;
  std::array<uint8_t, 256> instWarning = InstrumentWarnings(song);
  TRunFilter filter(FirstWarning(instWarning));
  for (std::size_t p = 0; p < song.Patterns.size(); ++p) {
    const TXMPattern& pattern = song.Patterns[p];
    const int32_t rows = pattern.RowCount;
    const bool pastEnd = scoreWarnings && rows != 0;
    for (std::size_t c = 0; c < pattern.Channels.size(); ++c) {
      // Each channel's cells live apart, and a channel takes less time to read than memory
      // takes to answer: the cells of the channel kAhead on are asked for while this one's are
      // read, the last first (read first, for the cells past the end), then up to 16 lines.
      {
        std::size_t ap = p, ac = c + kAhead;
        if (ac >= pattern.Channels.size()) {
          ac -= pattern.Channels.size();
          ++ap;
        }
        if (ap < song.Patterns.size() && ac < song.Patterns[ap].Channels.size()) {
          const auto& ahead = song.Patterns[ap].Channels[ac].Events.Near;
          if (ahead.begin() != ahead.end()) {
            __builtin_prefetch(ahead.end() - 1);
            const std::size_t lines = std::min<std::size_t>(16, (ahead.size() * sizeof(TXMCell) + 63) / 64);
            for (std::size_t k = 0; k < lines; ++k) __builtin_prefetch(ahead.begin() + k * (64 / sizeof(TXMCell)));
          }
        }
      }
      const auto test = [&](const TXMParts& e, int32_t time) {
        bool wanted = false;
        if (time >= rows) {
          wanted = pastEnd;
        } else {
          if (instWarning[e.Inst] != 0 && e.Note >= 1 && e.Note <= 96) {
            wanted = true;
            instWarning[e.Inst] = 0;
            filter.Limit(FirstWarning(instWarning));
          }
          if (e.Event == 35 && e.Data != 0) wanted = true;
          if (e.VCol >= 0xF0 && e.Data != 0 && (e.Event == 3 || e.Event == 5 || e.Event == 9)) wanted = true;
        }
        if (wanted) [[unlikely]] {
          TXMEvent event;
          static_cast<TXMParts&>(event) = e;
          event.Time = time;
          events.push_back({p, c, event});
        }
      };
      // The cells of rows below 65536 as stored, then the others: the order of the channel's
      // events, without building each event on the way.
      const TXMCells& cells = pattern.Channels[c].Events;
      const TXMCell* const near = cells.Near.begin();
      const TXMCell* const inside = FirstPastEnd(near, cells.Near.end(), rows);
      const std::size_t count = static_cast<std::size_t>(inside - near);
      std::size_t i = 0;
      while (i < count) {
        // A run of cells at a time with one test for them all.
        if (count - i >= kRun && !filter.MayWarn(near + i)) {
          i += kRun;
          continue;
        }
        for (const std::size_t stop = std::min(count, i + kRun); i < stop; ++i) {
          const TXMCell& cell = near[i];
          // Most cells warn of nothing: a note on an instrument that warns no more, no effect 35
          // and no porta beside a volume column effect.
          if (instWarning[cell.Inst] == 0 && MayWarn(cell) == 0) continue;
          test(cell, cell.Row);
        }
      }
      if (pastEnd)
        for (const TXMCell* cell = inside; cell != cells.Near.end(); ++cell) test(*cell, cell->Row);
      if (cells.Far)
        for (const TXMEvent& e : *cells.Far) test(e, e.Time);
    }
  }
  return events;
}

// The cells whose sources those warnings may look up.
std::vector<uint64_t> CellsLookedUp(const std::vector<TEventAt>& events) {
  std::vector<uint64_t> keys;
  for (const TEventAt& at : events) {
    if (at.Pattern >= TMapRecorder::kPatterns || at.Channel >= TMapRecorder::kChannels) continue;
    keys.push_back(TMapRecorder::CellKeyOf(static_cast<int32_t>(at.Pattern), static_cast<int32_t>(at.Channel),
                                           at.Event.Time));
  }
  return keys;
}

}  // namespace

std::vector<TWarning> FindWarnings(TCompiler& compiler, std::string_view score, const TScoreMap* map) {
  const TXMSong& song = compiler.Song();
  const std::vector<TEventAt> tested = EventsTested(song, compiler.Recorder()->ScoreWarnings);
  // A recorder that still logs only made the map from its log, or no map: the cells are looked
  // up in the map, or those looked up below are built now.
  const bool inMap = map != nullptr && map->Present && compiler.Recorder()->LogsOnly();
  if (compiler.Recorder()->LogsOnly() && !inMap) compiler.Recorder()->Replay(CellsLookedUp(tested));
  const TMapRecorder& rec = *compiler.Recorder();
  const TCellSources cells(rec, inMap ? map : nullptr);
  std::vector<TWarning> out;
  TCollector w(rec, out);
  if (song.ChannelCount == 0) w.Add(NoChannels, {}, TMapRecorder::kNone);
  if (song.DefaultTempo > 31) w.Add(FastSpeed, {song.DefaultTempo}, rec.SpeedCommand);

  const int32_t patterns = static_cast<int32_t>(song.Patterns.size());
  for (int32_t p = 0; p < patterns; ++p) {
    const int32_t rows = song.Patterns[static_cast<std::size_t>(p)].RowCount;
    if (rows > 256) w.Add(LongPattern, {p, rows}, rec.LongPattern[static_cast<std::size_t>(p)], 0, p);
    if (rows == 0 && song.ChannelCount > 0) {
      uint32_t naming = TMapRecorder::kNone;
      for (int i = 0; i < song.SongLength && naming == TMapRecorder::kNone; ++i)
        if (song.OrderTable[static_cast<std::size_t>(i)] == p) naming = rec.OrderCommands[static_cast<std::size_t>(i)];
      w.Add(EmptyPattern, {p}, naming, 0, p);
    }
  }
  for (int i = 0; i < song.SongLength; ++i) {
    const int32_t p = song.OrderTable[static_cast<std::size_t>(i)];
    if (p >= patterns) w.Add(MissingPattern, {i, p}, rec.OrderCommands[static_cast<std::size_t>(i)], 0, p);
  }
  for (std::size_t i = 0; i < song.PlaceholderInsts.size(); ++i) {
    if (!song.PlaceholderInsts[i]) continue;
    const uint32_t command = i < rec.InstrumentCommands.size() ? rec.InstrumentCommands[i] : TMapRecorder::kNone;
    w.Add(Placeholder, {static_cast<int64_t>(i) + 1}, command);
  }

  std::array<uint8_t, 256> instWarning = InstrumentWarnings(song);
  // Cell by cell, in the song's own order, the cells that may warn; a cell's sources are looked up
  // only for a warning.
  for (const TEventAt& at : tested) {
    const std::size_t p = at.Pattern;
    const TXMPattern& pattern = song.Patterns[p];
    const int32_t pi = static_cast<int32_t>(p);
    const int32_t ci = static_cast<int32_t>(at.Channel);
    const TXMEvent& e = at.Event;
    if (e.Time >= pattern.RowCount) {
      // Not in the module. A key-off alone is the normal end of a last note; anything else
      // a command wrote there is lost. (A pattern of no rows has its own warning.)
      if (!rec.ScoreWarnings || pattern.RowCount == 0) continue;
      cells.ForEach(pi, ci, e.Time, [&](const TScoreMap::TSource& src) {
        unsigned parts = src.Parts;
        if (e.Note == 97) parts &= ~unsigned{kPartNote};
        const bool lost = parts != 0 || (src.Parts == 0 && e.Event != 0);
        if (lost && w.First(CellPastEnd, src.Command))
          w.Add(CellPastEnd, {static_cast<int64_t>(p), int64_t{pattern.RowCount} - 1, e.Time}, src.Command, src.Chain,
                pi);
        return true;
      });
      continue;
    }
    const auto source = [&](uint8_t part) { return SourceOf(cells, pi, ci, e.Time, part); };
    // Once for all cells alike (an instrument): the sources are looked up for the first only.
    const auto addOnce = [&](TWarningKind kind, int64_t number, uint8_t part) {
      if (!w.First(kind, TMapRecorder::kNone, number)) return;
      const std::optional<TScoreMap::TSource> s = source(part);
      w.Add(kind, {number}, s ? s->Command : TMapRecorder::kNone, s ? s->Chain : 0, pi);
    };
    // Once per command.
    const auto addPer = [&](TWarningKind kind, std::vector<int64_t> numbers, uint8_t part, int64_t detail) {
      const std::optional<TScoreMap::TSource> s = source(part);
      const uint32_t command = s ? s->Command : TMapRecorder::kNone;
      if (w.First(kind, command, detail)) w.Add(kind, std::move(numbers), command, s ? s->Chain : 0, pi);
    };
    if (instWarning[e.Inst] != 0 && e.Note >= 1 && e.Note <= 96) {
      addOnce(instWarning[e.Inst] == 1 ? NoteOnMissing : NoteOnPlaceholder, e.Inst, kPartInst);
      instWarning[e.Inst] = 0;
    }
    if (e.Event == 35 && e.Data != 0) addPer(MidiEffect, {}, kPartEffect, 0);
    if (e.VCol >= 0xF0 && e.Data != 0 && (e.Event == 3 || e.Event == 5 || e.Event == 9))
      addPer(PortaBeside, {e.Event}, kPartEffect, e.Event);
  }
  if (rec.ScoreWarnings) FindScoreWarnings(compiler, rec, w);
  w.Finish(compiler.Scanner(), score);
  return out;
}

}  // namespace orvate
