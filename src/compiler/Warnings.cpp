// What players will do with a module that the language allows: the layouts that
// libopenmpt and libxmp read otherwise than the score means (see docs/players.md).
#include "compiler/Warnings.h"

#include <set>
#include <unordered_map>

#include "compiler/CompilerU.h"

#include "source/MessageTable.h"
#include "xm/xmfU.h"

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

class TCollector {
 public:
  TCollector(const TScoreMap& map, std::vector<TWarning>& out) : FMap(map), FOut(out) {}

  // A warning about the command with that record (kNone: no command to point at).
  void Add(TWarningKind kind, const std::vector<int64_t>& numbers, uint32_t command, uint32_t chain = 0,
           int32_t pattern = -1) {
    TWarning w;
    w.Pattern = pattern;
    if (command != TMapRecorder::kNone && command < FMap.Commands.size()) {
      w.HasSpan = true;
      w.Span = FMap.Commands[command];
      for (const TScoreMap::TChainNode& step : FMap.Steps(chain)) w.Chain.push_back(FMap.Commands[step.Command]);
    }
    Emit(kind, numbers, std::move(w));
  }

  // A warning about a stretch of the text that is no command record of the map.
  void AddAt(TWarningKind kind, const std::vector<int64_t>& numbers, bool hasSpan, const TSpan& span,
             int32_t pattern) {
    TWarning w;
    w.Pattern = pattern;
    w.HasSpan = hasSpan;
    if (hasSpan) w.Span = span;
    Emit(kind, numbers, std::move(w));
  }

  // Once per kind and command: a loop over one command warns once.
  bool First(TWarningKind kind, uint32_t command, int64_t detail = 0) {
    return FSeen.insert({kind, command, detail}).second;
  }

 private:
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

  const TScoreMap& FMap;
  std::vector<TWarning>& FOut;
  std::set<std::tuple<int, uint32_t, int64_t>> FSeen;
};

// The source among a cell's that wrote the given part, or the first one.
const TScoreMap::TSource* SourceOf(const TScoreMap& map, const TScoreMap::TCell& cell, uint8_t part) {
  for (uint32_t s = 0; s < cell.SourceCount; ++s) {
    const TScoreMap::TSource& src = map.Sources[cell.FirstSource + s];
    if (src.Parts & part) return &src;
  }
  return cell.SourceCount ? &map.Sources[cell.FirstSource] : nullptr;
}


void FindScoreWarnings(TCompiler& compiler, std::string_view score, const TMapRecorder& rec, TCollector& w) {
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
        rec.LastMover[static_cast<std::size_t>(p) * TMapRecorder::kChannels + static_cast<std::size_t>(shortest)];
    found.push_back({ChannelsEndApart, place,
                     {p, shortest + 1, compiler.RowPos(p, shortest), longest + 1, compiler.RowPos(p, longest)}, p});
  }
  if (found.empty()) return;

  std::vector<std::pair<TSourcePos, TSourcePos>> ranges;
  for (const TFound& f : found) ranges.emplace_back(f.Place.Start, f.Place.End);
  std::vector<TSpan> spans;
  TMapRecorder::SpansOf(compiler.Scanner(), score, ranges, spans);
  for (std::size_t i = 0; i < found.size(); ++i) {
    const TFound& f = found[i];
    w.AddAt(f.Kind, f.Numbers, f.Place.End > f.Place.Start, spans[i], f.Pattern);
  }
}

}  // namespace

std::vector<TWarning> FindWarnings(TCompiler& compiler, const TScoreMap& map, std::string_view score) {
  const TXMSong& song = compiler.Song();
  const TMapRecorder& rec = *compiler.Recorder();
  std::vector<TWarning> out;
  TCollector w(map, out);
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

  // Cell by cell: the map lists the cells in the song's own order.
  std::size_t next = 0;
  for (std::size_t p = 0; p < song.Patterns.size(); ++p) {
    const TXMPattern& pattern = song.Patterns[p];
    for (std::size_t c = 0; c < pattern.Channels.size(); ++c) {
      for (const TXMEvent& e : pattern.Channels[c].Events) {
        while (next < map.Cells.size() &&
               std::tuple(map.Cells[next].Pattern, map.Cells[next].Channel, map.Cells[next].Row) <
                   std::tuple(static_cast<uint16_t>(p), static_cast<uint16_t>(c), e.Time))
          ++next;
        const bool here = next < map.Cells.size() && map.Cells[next].Pattern == p && map.Cells[next].Channel == c &&
                          map.Cells[next].Row == e.Time;
        if (e.Time >= pattern.RowCount) {
          // Not in the module. A key-off alone is the normal end of a last note; anything else
          // a command wrote there is lost. (A pattern of no rows has its own warning.)
          if (!rec.ScoreWarnings || !here || pattern.RowCount == 0) continue;
          const TScoreMap::TCell& cell = map.Cells[next];
          for (uint32_t s = 0; s < cell.SourceCount; ++s) {
            const TScoreMap::TSource& src = map.Sources[cell.FirstSource + s];
            unsigned parts = src.Parts;
            if (e.Note == 97) parts &= ~unsigned{kPartNote};
            const bool lost = parts != 0 || (src.Parts == 0 && e.Event != 0);
            if (lost && w.First(CellPastEnd, src.Command))
              w.Add(CellPastEnd, {static_cast<int64_t>(p), int64_t{pattern.RowCount} - 1, e.Time}, src.Command, src.Chain,
                    static_cast<int32_t>(p));
          }
          continue;
        }
        auto source = [&](uint8_t part) { return here ? SourceOf(map, map.Cells[next], part) : nullptr; };
        // once: warn once for all cells alike (an instrument), else once per command.
        auto add = [&](TWarningKind kind, const std::vector<int64_t>& numbers, uint8_t part, bool once,
                       int64_t detail) {
          const TScoreMap::TSource* s = source(part);
          const uint32_t command = s ? s->Command : TMapRecorder::kNone;
          if (w.First(kind, once ? TMapRecorder::kNone : command, detail))
            w.Add(kind, numbers, command, s ? s->Chain : 0, static_cast<int32_t>(p));
        };
        if (e.Note >= 1 && e.Note <= 96 && e.Inst != 0) {
          if (e.Inst > song.InstrumentCount) add(NoteOnMissing, {e.Inst}, kPartInst, true, e.Inst);
          else if (e.Inst <= song.PlaceholderInsts.size() && song.PlaceholderInsts[e.Inst - 1u])
            add(NoteOnPlaceholder, {e.Inst}, kPartInst, true, e.Inst);
        }
        if (e.Event == 35 && e.Data != 0) add(MidiEffect, {}, kPartEffect, false, 0);
        if (e.VCol >= 0xF0 && e.Data != 0 && (e.Event == 3 || e.Event == 5 || e.Event == 9))
          add(PortaBeside, {e.Event}, kPartEffect, false, e.Event);
      }
    }
  }
  if (rec.ScoreWarnings) FindScoreWarnings(compiler, score, rec, w);
  return out;
}

}  // namespace orvate
