// What players will do with a module that the language allows: the layouts that
// libopenmpt and libxmp read otherwise than the score means (see docs/players.md).
#include "compiler/Warnings.h"

#include <set>

#include "source/MessageTable.h"
#include "xm/xmfU.h"

namespace orvate {

namespace {

enum TWarningKind { NoChannels, LongPattern, FastSpeed, EmptyPattern, MissingPattern, Placeholder, NoteOnPlaceholder, NoteOnMissing, MidiEffect, PortaBeside };

constexpr char kPrefixUtf8[] = "警告";
constexpr char kPrefixCp932[] = "\x8cx\x8d\x90";

class TCollector {
 public:
  TCollector(const TScoreMap& map, std::vector<TWarning>& out) : FMap(map), FOut(out) {}

  // A warning about the command with that record (kNone: no command to point at).
  void Add(TWarningKind kind, std::initializer_list<int64_t> numbers, uint32_t command, uint32_t chain = 0,
           int32_t pattern = -1) {
    TWarning w;
    const TWarningText& t = WarningTable()[kind];
    w.Code = t.Code;
    w.Pattern = pattern;
    std::string head = "";
    if (command != TMapRecorder::kNone && command < FMap.Commands.size()) {
      w.HasSpan = true;
      w.Span = FMap.Commands[command];
      for (const TScoreMap::TChainNode& step : FMap.Steps(chain)) w.Chain.push_back(FMap.Commands[step.Command]);
      head = ":[Y" + std::to_string(w.Span.Line) + ",X" + std::to_string(w.Span.Column) + "]: ";
    } else {
      head = ": ";
    }
    w.ReasonUtf8 = FillNumbers(t.Utf8, numbers);
    w.ReasonEnglish = FillNumbers(t.English, numbers);
    w.TextUtf8 = kPrefixUtf8 + head + w.ReasonUtf8;
    w.TextCp932 = kPrefixCp932 + head + FillNumbers(t.Cp932, numbers);
    w.TextEnglish = EnglishWarningPrefix(w.HasSpan, w.Span.Line, w.Span.Column) + w.ReasonEnglish;
    FOut.push_back(std::move(w));
  }

  // Once per kind and command: a loop over one command warns once.
  bool First(TWarningKind kind, uint32_t command, int64_t detail = 0) {
    return FSeen.insert({kind, command, detail}).second;
  }

 private:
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

}  // namespace

std::vector<TWarning> FindPlayerWarnings(const TXMSong& song, const TScoreMap& map, const TMapRecorder& rec) {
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
        if (e.Time >= pattern.RowCount) continue;  // not in the module
        const bool here = next < map.Cells.size() && map.Cells[next].Pattern == p && map.Cells[next].Channel == c &&
                          map.Cells[next].Row == e.Time;
        auto source = [&](uint8_t part) { return here ? SourceOf(map, map.Cells[next], part) : nullptr; };
        // once: warn once for all cells alike (an instrument), else once per command.
        auto add = [&](TWarningKind kind, std::initializer_list<int64_t> numbers, uint8_t part, bool once,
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
  return out;
}

}  // namespace orvate
