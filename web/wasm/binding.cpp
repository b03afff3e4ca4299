// The compile call for the studio's page. The page hands a score and its instrument files in,
// and reads the outcome back as one table of 32-bit words that points at flat arrays in the
// module's memory; everything stays valid until the next compilation.
#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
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
  kCommandCount, kCommandPtr,
  kChainCount, kChainPtr,
  kCellCount, kCellPtr,
  kSourceCount, kSourcePtr,
  kOrderCount, kOrderPtr,
  kPatternCount, kPatternRowsPtr,
  kChannelCount, kSpeed, kTempo, kRestartPos,
  kDiagEnglishPtr, kDiagEnglishLen,
  kDiagCodePtr, kDiagCodeLen, kDiagHelp,
  kTokenCount, kTokenPtr,
  kSlotCount
};

// Each warning: hasSpan, line, column, offset, length, pattern, code start, code length,
// text start, text length, English start, English length (starts into the shared warning text).
constexpr int kWarnWords = 12;

struct TState {
  TMemoryFiles Files;
  TCompileOutcome Outcome;
  std::string Message;
  std::string Token;
  std::string Reason;
  std::string English;
  std::string WarnText;
  std::vector<int32_t> Warnings;
  std::vector<int32_t> Commands;  // offset, length, line, column
  std::vector<int32_t> Chains;    // parent, command, kind
  std::vector<int32_t> Cells;     // pattern, channel, row, first source, source count
  std::vector<int32_t> Sources;   // command, chain, parts
  std::vector<int32_t> Tokens;    // offset, length, help: command names that have help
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

// The whole help table as JSON, in table order: [{name, alias, code, args, range, english, japanese}].
std::string HelpJson() {
  std::string out = "[";
  const char* const keys[] = {"name", "alias", "code", "args", "range", "english", "japanese"};
  for (const orvate::TCommandHelp& h : orvate::CommandHelpTable()) {
    if (out.size() > 1) out += ',';
    const char* const values[] = {h.Name, h.Alias, h.Code, h.Args, h.Range, h.English, h.Japanese};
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

// score: the bytes just compiled (the command tokens' names are read from them).
void Pack(TState& s, std::string_view score) {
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

  const auto& m = o.Map;
  t[kMapPresent] = m.Present ? 1 : 0;
  s.Commands.clear();
  s.Chains.clear();
  s.Cells.clear();
  s.Sources.clear();
  if (m.Present) {
    s.Commands.reserve(m.Commands.size() * 4);
    for (const auto& c : m.Commands) {
      s.Commands.insert(s.Commands.end(),
                        {static_cast<int32_t>(c.Offset), static_cast<int32_t>(c.Length), c.Line, c.Column});
    }
    s.Chains.reserve(m.Chains.size() * 3);
    for (const auto& c : m.Chains) {
      s.Chains.insert(s.Chains.end(), {static_cast<int32_t>(c.Parent), static_cast<int32_t>(c.Command),
                                       static_cast<int32_t>(c.Kind)});
    }
    s.Cells.reserve(m.Cells.size() * 5);
    for (const auto& c : m.Cells) {
      s.Cells.insert(s.Cells.end(), {c.Pattern, c.Channel, c.Row, static_cast<int32_t>(c.FirstSource),
                                     static_cast<int32_t>(c.SourceCount)});
    }
    s.Sources.reserve(m.Sources.size() * 3);
    for (const auto& c : m.Sources) {
      s.Sources.insert(s.Sources.end(),
                       {static_cast<int32_t>(c.Command), static_cast<int32_t>(c.Chain), c.Parts});
    }
  }
  PutArray(t, kCommandCount, s.Commands, 4);
  PutArray(t, kChainCount, s.Chains, 3);
  PutArray(t, kCellCount, s.Cells, 5);
  PutArray(t, kSourceCount, s.Sources, 3);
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

// flags: 1 event log, 2 map, 4 warnings, 8 command tokens. budget: commands before the compile stops, 0 for none.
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
  s.Outcome = orvate::CompileScore(request);
  Pack(s, request.Score);
  return s.Table;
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
