// The compile call for the studio's page. The page hands a score and its instrument files in,
// and reads the outcome back as one table of 32-bit words that points at flat arrays in the
// module's memory; everything stays valid until the next compilation. The score map of the
// latest successful compile stays here: the page asks for what a view shows (one pattern's
// cells, where playback starts for an offset) instead of taking the whole map with every result.
#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/Console.h"
#include "compiler/CommandHelp.h"
#include "compiler/CompileCall.h"
#include "source/MessageTable.h"
#include "xm/FileProvider.h"

namespace {

using orvate::TCompileOutcome;
using orvate::TCompileRequest;
using orvate::TMemoryFiles;

// Words of the result table; the page reads the same numbers (web/src/wasm-layout.js).
enum Slot : int {
  kSuccess,
  kMsgPtr, kMsgLen,
  kModPtr, kModLen,
  kLogPtr, kLogLen,
  kDiagPresent, kDiagPositioned, kDiagLine, kDiagColumn,
  kDiagHasSpan, kDiagSpanLine, kDiagSpanColumn, kDiagSpanOffset, kDiagSpanLength,
  kDiagTokenPtr, kDiagTokenLen, kDiagReasonPtr, kDiagReasonLen,
  kEncoding,
  kWarnCount, kWarnPtr, kWarnTextPtr, kWarnTextLen,
  kMapPresent,
  kCellCount,
  kOrderCount, kOrderPtr,
  kPatternCount, kPatternRowsPtr,
  kChannelCount, kSpeed, kTempo, kRestartPos,
  kDiagEnglishPtr, kDiagEnglishLen,
  kDiagCodePtr, kDiagCodeLen, kDiagHelp,
  kTokenCount, kTokenPtr,
  kCallMicros,
  kModuleSame,
  kSlotCount
};

// Each warning: hasSpan, line, column, offset, length, pattern, code start, code length,
// text start, text length, English start, English length (starts into the shared warning text).
constexpr int kWarnWords = 12;

// One pattern's part of the map, as orv_pattern hands it: per cell channel, row, first source
// and source count; per source the command's offset and length and the parts it wrote.
constexpr int kPatternCellWords = 4;
constexpr int kPatternSourceWords = 3;

struct TState {
  TMemoryFiles Files;
  TCompileOutcome Outcome;
  std::string Message;
  std::string Token;
  std::string Reason;
  std::string English;
  std::string WarnText;
  std::vector<int32_t> Warnings;
  std::vector<int32_t> Tokens;    // offset, length, help: command names that have help
  // The map of the latest successful compile that asked for one, and the size of its score.
  orvate::TScoreMap Map;
  // The compile recorder's memory, kept from one compile with a map or warnings to the next.
  orvate::TRecorderBlocks RecorderBlocks;
  std::size_t MapScoreSize = 0;
  bool SpotsBuilt = false;        // Spots worked out for Map (on the first question after a compile)
  std::vector<int32_t> Spots;     // from, order << 20 | row (-1: nowhere): where playback starts
  std::vector<int32_t> Answer;    // the latest answer to the page's question
  std::string ResultModule;       // the module of the latest successful compile the page was sent
  int32_t AnswerTable[4] = {};
  // Scratch of BuildSpots, kept to spare the allocations.
  std::vector<int64_t> CommandKey, ChainKey;
  std::vector<uint32_t> ByStart, Ends, Count;
  int32_t Table[kSlotCount] = {};
};

TState& State() {
  static TState state;
  return state;
}

// The help of a command as the score names it (any ASCII case; a "$" macro call shares one):
// its index in CommandHelpTable(), or -1.
int32_t HelpIndex(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  const orvate::TCommandHelp* help = orvate::FindCommandHelp(folded);
  if (help == nullptr && !folded.empty() && folded[0] == '$') help = orvate::FindCommandHelp("$");
  return help == nullptr ? -1 : static_cast<int32_t>(help - orvate::CommandHelpTable().data());
}

void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

// The whole help table as JSON, in table order:
// [{name, alias, code, args, range, rangeJa, english, japanese}].
std::string HelpJson() {
  std::string out = "[";
  const char* const keys[] = {"name", "alias", "code", "args", "range", "rangeJa", "english", "japanese"};
  for (const orvate::TCommandHelp& h : orvate::CommandHelpTable()) {
    if (out.size() > 1) out += ',';
    const char* const values[] = {h.Name, h.Alias, h.Code, h.Args, h.Range, orvate::CommandHelpRangeJapanese(h),
                                  h.English, h.Japanese};
    out += '{';
    for (std::size_t k = 0; k < std::size(keys); ++k) {
      if (k > 0) out += ',';
      AppendJsonString(out, keys[k]);
      out += ':';
      AppendJsonString(out, values[k]);
    }
    out += '}';
  }
  return out + "]";
}

// The console's verdicts, as it prints them and in English:
// {"success":{"japanese":..,"english":..},"failure":{..}}.
std::string VerdictJson() {
  std::string out = "{";
  for (const orvate::TMessageText& m : orvate::MessageTable()) {
    const std::string_view code = m.Code;
    if (code != "success" && code != "failure") continue;
    if (out.size() > 1) out += ',';
    AppendJsonString(out, m.Code);
    out += ":{";
    AppendJsonString(out, "japanese");
    out += ':';
    AppendJsonString(out, m.Utf8);
    out += ',';
    AppendJsonString(out, "english");
    out += ':';
    AppendJsonString(out, m.English);
    out += '}';
  }
  return out + "}";
}

inline int32_t Addr(const void* p) { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(p)); }

void PutText(int32_t* t, int ptrSlot, const std::string& s) {
  t[ptrSlot] = Addr(s.data());
  t[ptrSlot + 1] = static_cast<int32_t>(s.size());
}

template <class T>
void PutArray(int32_t* t, int countSlot, const std::vector<T>& v, std::size_t words) {
  t[countSlot] = static_cast<int32_t>(words == 0 ? v.size() : v.size() / words);
  t[countSlot + 1] = Addr(v.data());
}

constexpr int64_t kNoStart = INT64_MAX;

// For every byte offset of the score, where playback starts to hear the command there: the
// earliest order position whose pattern holds a cell the command wrote (directly, or through a
// macro call or a copy that led to it), at the first such row. The commands holding the offset
// count; when none does, those starting first after it. Built on the page's first question after
// a compile, off the typing path, as a list of ranges of offsets that share one answer, so that
// each offset asked is a binary search.
// Linear in the map and the score: two counting sorts by offset, and a heap as deep as the
// commands that overlap.
void BuildSpots(TState& s, const orvate::TScoreMap& m, std::size_t scoreSize) {
  s.Spots.clear();
  const std::size_t nCmd = m.Commands.size();
  // Per pattern, its first order position.
  std::vector<int32_t> firstOrder(m.PatternRows.size(), -1);
  for (std::size_t o = m.Orders.size(); o-- > 0;) {
    if (m.Orders[o] < firstOrder.size()) firstOrder[m.Orders[o]] = static_cast<int32_t>(o);
  }
  // The best start of each command and of each chain node, from the cells.
  s.CommandKey.assign(nCmd, kNoStart);
  s.ChainKey.assign(m.Chains.size(), kNoStart);
  for (std::size_t i = 0; i < m.Cells.size(); ++i) {
    const auto& c = m.Cells[i];
    if (c.Pattern >= firstOrder.size() || firstOrder[c.Pattern] < 0 || c.Row < 0 || c.Row >= m.PatternRows[c.Pattern] ||
        c.Row > 0xfffff || firstOrder[c.Pattern] > 0x7ff) {
      continue;
    }
    const int64_t key = (static_cast<int64_t>(firstOrder[c.Pattern]) << 32) | static_cast<uint32_t>(c.Row);
    for (std::size_t k = m.SourceBegin(i), end = m.SourceEnd(i); k != end; ++k) {
      const auto& src = m.Sources[k];
      if (src.Command < nCmd) s.CommandKey[src.Command] = std::min(s.CommandKey[src.Command], key);
      if (src.Chain < m.Chains.size()) s.ChainKey[src.Chain] = std::min(s.ChainKey[src.Chain], key);
    }
  }
  // A chain's steps lead to every cell of the chains built on it; parents come before children.
  for (std::size_t i = m.Chains.size(); i-- > 1;) {
    const uint32_t parent = m.Chains[i].Parent;
    if (parent < i) s.ChainKey[parent] = std::min(s.ChainKey[parent], s.ChainKey[i]);
  }
  for (std::size_t i = 1; i < m.Chains.size(); ++i) {
    const uint32_t cmd = m.Chains[i].Command;
    if (cmd < nCmd) s.CommandKey[cmd] = std::min(s.CommandKey[cmd], s.ChainKey[i]);
  }

  // Commands by start and their ends, each by a counting sort over the score's offsets. An empty
  // command holds the byte it stands on.
  const auto startOf = [&](std::size_t i) { return std::min<std::size_t>(m.Commands[i].Offset, scoreSize); };
  const auto endOf = [&](std::size_t i) {
    return std::min<std::size_t>(startOf(i) + std::max<std::size_t>(m.Commands[i].Length, 1), scoreSize + 1);
  };
  const auto countingSort = [&](std::vector<uint32_t>& out, auto&& place) {
    out.resize(nCmd);
    // Commands mostly come in the order of the text: then the order is already there.
    bool sorted = true;
    for (std::size_t i = 1; i < nCmd && sorted; ++i) sorted = place(i - 1) <= place(i);
    if (sorted) {
      for (std::size_t i = 0; i < nCmd; ++i) out[i] = static_cast<uint32_t>(i);
      return;
    }
    s.Count.assign(scoreSize + 3, 0);
    for (std::size_t i = 0; i < nCmd; ++i) ++s.Count[place(i) + 1];
    for (std::size_t k = 1; k < s.Count.size(); ++k) s.Count[k] += s.Count[k - 1];
    for (std::size_t i = 0; i < nCmd; ++i) out[s.Count[place(i)]++] = static_cast<uint32_t>(i);
  };

  // Orders are at most 256 and a module's rows fit 16 bits, so both share one word.
  const auto emit = [&](std::size_t from, int64_t key) {
    const int32_t at = key == kNoStart ? -1 : static_cast<int32_t>(((key >> 32) << 20) | (key & 0xfffff));
    const std::size_t n = s.Spots.size();
    if (n >= 2 && s.Spots[n - 1] == at) return;
    s.Spots.insert(s.Spots.end(), {static_cast<int32_t>(from), at});
  };
  // The best of the commands starting at the i-th start.
  const auto atStart = [&](std::size_t i) {
    if (i >= nCmd) return kNoStart;
    const std::size_t at = startOf(s.ByStart[i]);
    int64_t best = kNoStart;
    for (; i < nCmd && startOf(s.ByStart[i]) == at; ++i) best = std::min(best, s.CommandKey[s.ByStart[i]]);
    return best;
  };
  // Commands in the order of the text, none overlapping the next (the usual score): each holds
  // its own range, and a gap belongs to the command after it.
  bool disjoint = true;
  for (std::size_t i = 1; i < nCmd && disjoint; ++i) disjoint = endOf(i - 1) <= startOf(i);
  if (disjoint) {
    s.Spots.reserve(nCmd * 4);
    emit(0, nCmd > 0 ? s.CommandKey[0] : kNoStart);
    for (std::size_t i = 0; i < nCmd; ++i) {
      emit(startOf(i), s.CommandKey[i]);
      emit(endOf(i), i + 1 < nCmd ? s.CommandKey[i + 1] : kNoStart);
    }
    return;
  }

  countingSort(s.ByStart, startOf);
  countingSort(s.Ends, endOf);
  // Commands open at the current offset: (key, end), the least key on top.
  std::vector<std::pair<int64_t, std::size_t>> open;
  const auto later = [](const auto& a, const auto& b) { return a.first > b.first; };
  std::size_t i = 0, j = 0;
  emit(0, atStart(0));
  while (i < nCmd || j < nCmd) {
    const std::size_t pos = std::min(i < nCmd ? startOf(s.ByStart[i]) : SIZE_MAX, j < nCmd ? endOf(s.Ends[j]) : SIZE_MAX);
    while (j < nCmd && endOf(s.Ends[j]) == pos) ++j;
    while (i < nCmd && startOf(s.ByStart[i]) == pos) {
      open.emplace_back(s.CommandKey[s.ByStart[i]], endOf(s.ByStart[i]));
      std::push_heap(open.begin(), open.end(), later);
      ++i;
    }
    if (i > j) {
      while (open.front().second <= pos) {
        std::pop_heap(open.begin(), open.end(), later);
        open.pop_back();
      }
      emit(pos, open.front().first);
    } else {
      open.clear();
      emit(pos, atStart(i));
    }
  }
}

// score: the bytes just compiled (the command tokens' names are read from them); map: this
// compile's map when it made one.
void Pack(TState& s, std::string_view score, const orvate::TScoreMap* map) {
  const TCompileOutcome& o = s.Outcome;
  int32_t* t = s.Table;
  for (int i = 0; i < kSlotCount; ++i) t[i] = 0;

  t[kSuccess] = o.Result.Success ? 1 : 0;
  const auto& d = o.Diagnostic;
  s.Message = !d.MessageUtf8.empty() ? d.MessageUtf8 : orvate::SystemTextToUtf8(o.Result.Msg);
  PutText(t, kMsgPtr, s.Message);
  PutText(t, kModPtr, o.Module);
  PutText(t, kLogPtr, o.EventLog);
  t[kEncoding] = o.ScoreEncoding == orvate::TextEncoding::Utf8 ? 1 : 0;

  t[kDiagPresent] = d.Present ? 1 : 0;
  t[kDiagPositioned] = d.Positioned ? 1 : 0;
  t[kDiagLine] = d.Line;
  t[kDiagColumn] = d.Column;
  t[kDiagHasSpan] = d.HasSpan ? 1 : 0;
  t[kDiagSpanLine] = d.Span.Line;
  t[kDiagSpanColumn] = d.Span.Column;
  t[kDiagSpanOffset] = static_cast<int32_t>(d.Span.Offset);
  t[kDiagSpanLength] = static_cast<int32_t>(d.Span.Length);
  s.Token = orvate::BytesToUtf8(d.Token, o.ScoreEncoding);
  s.Reason = d.ReasonUtf8;
  PutText(t, kDiagTokenPtr, s.Token);
  PutText(t, kDiagReasonPtr, s.Reason);
  s.English = d.MessageEnglish;
  PutText(t, kDiagEnglishPtr, s.English);
  PutText(t, kDiagCodePtr, d.Code);
  // The failed command's own help, for its allowed values.
  t[kDiagHelp] = d.Present ? HelpIndex(s.Token) : -1;

  s.Tokens.clear();
  const auto& ol = o.Outline;
  for (const auto& span : ol.Tokens) {
    if (static_cast<std::size_t>(span.Offset) + span.Length > score.size()) continue;
    const int32_t help = HelpIndex(score.substr(span.Offset, span.Length));
    if (help < 0) continue;
    s.Tokens.insert(s.Tokens.end(), {static_cast<int32_t>(span.Offset), static_cast<int32_t>(span.Length), help});
  }
  PutArray(t, kTokenCount, s.Tokens, 3);

  s.WarnText.clear();
  s.Warnings.clear();
  for (const auto& w : o.Warnings) {
    const std::size_t code = s.WarnText.size();
    s.WarnText += w.Code;
    const std::size_t text = s.WarnText.size();
    s.WarnText += w.TextUtf8;
    const std::size_t english = s.WarnText.size();
    s.WarnText += w.TextEnglish;
    const int32_t rec[kWarnWords] = {
        w.HasSpan ? 1 : 0, w.Span.Line, w.Span.Column, static_cast<int32_t>(w.Span.Offset),
        static_cast<int32_t>(w.Span.Length), w.Pattern, static_cast<int32_t>(code),
        static_cast<int32_t>(w.Code.size()), static_cast<int32_t>(text), static_cast<int32_t>(w.TextUtf8.size()),
        static_cast<int32_t>(english), static_cast<int32_t>(w.TextEnglish.size())};
    s.Warnings.insert(s.Warnings.end(), rec, rec + kWarnWords);
  }
  PutArray(t, kWarnCount, s.Warnings, kWarnWords);
  PutText(t, kWarnTextPtr, s.WarnText);

  // Of the map only its size and the song's layout go with every result; the rest is asked for.
  static const orvate::TScoreMap kNoMap;
  const orvate::TScoreMap& m = map != nullptr ? *map : kNoMap;
  t[kMapPresent] = m.Present ? 1 : 0;
  t[kCellCount] = static_cast<int32_t>(m.Cells.size());
  PutArray(t, kOrderCount, m.Orders, 0);
  PutArray(t, kPatternCount, m.PatternRows, 0);
  t[kChannelCount] = m.ChannelCount;
  t[kSpeed] = m.Speed;
  t[kTempo] = m.Tempo;
  t[kRestartPos] = m.RestartPos;
}

}  // namespace

extern "C" {

// Files the compiler writes through the C library would otherwise get mode 000 here.
EMSCRIPTEN_KEEPALIVE void orv_init() { umask(022); }

EMSCRIPTEN_KEEPALIVE void orv_files_clear() { State().Files.Clear(); }

EMSCRIPTEN_KEEPALIVE void orv_file_add(const char* name, const uint8_t* bytes, uint32_t length) {
  State().Files.Add(name, std::string(reinterpret_cast<const char*>(bytes), length));
}

// flags: 1 event log, 2 map, 4 warnings, 8 command tokens, 16 a result for the page (its module
// is compared with the latest such one's). budget: commands before the compile stops, 0 for none.
EMSCRIPTEN_KEEPALIVE const int32_t* orv_compile(const uint8_t* score, uint32_t length, int32_t flags,
                                                double budget) {
  TState& s = State();
  TCompileRequest request;
  request.Score = std::string_view(reinterpret_cast<const char*>(score), length);
  request.BaseDir = "";
  request.Files = &s.Files;
  request.WantLog = (flags & 1) != 0;
  request.WantMap = (flags & 2) != 0;
  request.WantWarnings = (flags & 4) != 0;
  request.WantOutline = request.WantTokens = (flags & 8) != 0;
  request.StepBudget = static_cast<int64_t>(budget);
  // The latest good map lends its memory to the new one; a failed compile leaves it as it is.
  if (request.WantMap) request.ReuseMap = &s.Map;
  request.ReuseBlocks = &s.RecorderBlocks;
  const double t0 = emscripten_get_now();
  s.Outcome = orvate::CompileScore(request);
  const double t1 = emscripten_get_now();
  // A failed compile leaves the map of the latest good one: that is the module the page shows.
  const bool keep = request.WantMap && s.Outcome.Result.Success && s.Outcome.Map.Present;
  if (keep) {
    s.Map = std::move(s.Outcome.Map);
    s.Outcome.Map = orvate::TScoreMap();
    s.MapScoreSize = length;
    s.SpotsBuilt = false;
    s.Spots.clear();
  }
  Pack(s, request.Score, keep ? &s.Map : nullptr);
  // The compile call alone, for the page's figures (the rest of the time is this packing).
  s.Table[kCallMicros] = static_cast<int32_t>(std::min((t1 - t0) * 1000.0, 2e9));
  // Whether the page has this module already: a comparison here instead of a digest or a loop
  // over the bytes there.
  if ((flags & 16) != 0 && s.Outcome.Result.Success) {
    s.Table[kModuleSame] = s.Outcome.Module == s.ResultModule ? 1 : 0;
    if (s.Table[kModuleSame] == 0) s.ResultModule = s.Outcome.Module;
  }
  return s.Table;
}

// Where playback starts for each of count byte offsets of the kept map's score: order << 20 |
// row, or -1 for nowhere. Worked out for every offset on the first question after a compile.
// Returns a pointer to count words, valid until the next call.
EMSCRIPTEN_KEEPALIVE const int32_t* orv_starts(const uint32_t* offsets, uint32_t count) {
  TState& s = State();
  if (!s.SpotsBuilt) {
    if (s.Map.Present) BuildSpots(s, s.Map, s.MapScoreSize);
    s.SpotsBuilt = true;
  }
  s.Answer.assign(count, -1);
  const std::size_t ranges = s.Spots.size() / 2;
  for (uint32_t i = 0; i < count; ++i) {
    // The last range starting at or before the offset.
    std::size_t lo = 0, hi = ranges;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (static_cast<uint32_t>(s.Spots[mid * 2]) <= offsets[i]) lo = mid + 1; else hi = mid;
    }
    if (lo > 0) s.Answer[i] = s.Spots[(lo - 1) * 2 + 1];
  }
  return s.Answer.data();
}

// One pattern's part of the kept map: its cells in map order (channel, row, first source, source
// count, the sources counted from this pattern's first) and their sources (command offset,
// command length, parts). Returns {cell count, cells, source count, sources}, valid until the
// next call.
EMSCRIPTEN_KEEPALIVE const int32_t* orv_pattern(int32_t pattern) {
  TState& s = State();
  const orvate::TScoreMap& m = s.Map;
  s.Answer.clear();
  std::size_t cellCount = 0;
  if (m.Present && pattern >= 0 && pattern <= 0xffff) {
    const auto byPattern = [](const orvate::TScoreMap::TCell& c, uint32_t p) { return c.Pattern < p; };
    const auto first = std::lower_bound(m.Cells.begin(), m.Cells.end(), static_cast<uint32_t>(pattern), byPattern);
    auto end = first;
    while (end != m.Cells.end() && end->Pattern == pattern) ++end;
    cellCount = static_cast<std::size_t>(end - first);
    std::size_t sourceCount = 0;
    const std::size_t firstCell = static_cast<std::size_t>(first - m.Cells.begin());
    const std::size_t endCell = static_cast<std::size_t>(end - m.Cells.begin());
    for (std::size_t c = firstCell; c != endCell; ++c) sourceCount += m.SourceCount(c);
    s.Answer.resize(cellCount * kPatternCellWords + sourceCount * kPatternSourceWords);
    int32_t* cell = s.Answer.data();
    int32_t* source = cell + cellCount * kPatternCellWords;
    int32_t next = 0;
    for (std::size_t c = firstCell; c != endCell; ++c) {
      const std::size_t from = m.SourceBegin(c);
      const std::size_t n = m.SourceEnd(c) - from;
      *cell++ = m.Cells[c].Channel;
      *cell++ = m.Cells[c].Row;
      *cell++ = next;
      *cell++ = static_cast<int32_t>(n);
      for (std::size_t k = from; k < from + n; ++k) {
        const orvate::TScoreMap::TSource src = m.Source(k);
        const orvate::TByteSpan span = src.Command < m.Commands.size() ? m.Commands[src.Command] : orvate::TByteSpan();
        *source++ = static_cast<int32_t>(span.Offset);
        *source++ = static_cast<int32_t>(span.Length);
        *source++ = src.Parts;
      }
      next += static_cast<int32_t>(n);
    }
    s.AnswerTable[2] = static_cast<int32_t>(sourceCount);
  } else {
    s.AnswerTable[2] = 0;
  }
  s.AnswerTable[0] = static_cast<int32_t>(cellCount);
  s.AnswerTable[1] = Addr(s.Answer.data());
  s.AnswerTable[3] = Addr(s.Answer.data() + cellCount * kPatternCellWords);
  return s.AnswerTable;
}

// The command help table as JSON: pointer and length, valid for the module's life.
EMSCRIPTEN_KEEPALIVE const int32_t* orv_command_help() {
  static const std::string json = HelpJson();
  static const int32_t table[2] = {Addr(json.data()), static_cast<int32_t>(json.size())};
  return table;
}

// The verdicts as JSON: pointer and length, valid for the module's life.
EMSCRIPTEN_KEEPALIVE const int32_t* orv_verdicts() {
  static const std::string json = VerdictJson();
  static const int32_t table[2] = {Addr(json.data()), static_cast<int32_t>(json.size())};
  return table;
}

EMSCRIPTEN_KEEPALIVE int32_t orv_slot_count() { return kSlotCount; }

}  // extern "C"
