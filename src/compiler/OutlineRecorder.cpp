#include "compiler/OutlineRecorder.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "compiler/MapRecorder.h"

namespace orvate {

namespace {

// The class of a command by the dictionary name it ran under.
TTokenClass ClassOf(std::string_view name) {
  const char c = name.empty() ? '\0' : name[0];
  switch (c) {
    case '#': return TTokenClass::Directive;
    case '%': return TTokenClass::Volume;
    case '@': return name.size() == 1 ? TTokenClass::Instrument : TTokenClass::Effect;
    case '$': case '{': case '}': return TTokenClass::Macro;
    case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': case 'g': return TTokenClass::Note;
    case 'r': case 'w': case '_': return TTokenClass::Rest;
    case 'l': case 'o': case 'q': case 'k': case 'v': case 'p': case '<': case '>': return TTokenClass::Setting;
    case '(': case ')': case '[': case ']': case ':': return TTokenClass::Loop;
    case '|': return TTokenClass::Lane;
    default: return TTokenClass::Other;
  }
}

}  // namespace

TOutlineRecorder::TOutlineRecorder(std::size_t sourceSize, bool wantTokens)
    : FWantTokens(wantTokens), FSeenToken(wantTokens ? sourceSize + 1 : 0, false) {}

std::string TOutlineRecorder::Fold(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return folded;
}

void TOutlineRecorder::BeginCommand(TSourcePos start, std::string_view token, std::string_view name) {
  FStart = start;
  if (!FWantTokens || start >= FSeenToken.size() || FSeenToken[start]) return;
  FSeenToken[start] = true;
  FTokens.push_back({start, start + token.size(), ClassOf(name)});
}

void TOutlineRecorder::MacroDefinition(TSourcePos nameStart, TSourcePos nameEnd, TSourcePos end,
                                       const std::string& name) {
  auto at = FDefinitionAt.find(FStart);
  if (at == FDefinitionAt.end()) {
    at = FDefinitionAt.emplace(FStart, static_cast<int32_t>(FItems.size())).first;
    FItems.push_back({TOutlineItem::TKind::MacroDefinition, FStart, end, nameStart, nameEnd, -1, name});
  }
  FDefinitionOf[Fold(name)] = at->second;
}

void TOutlineRecorder::MacroCall(TSourcePos nameStart, TSourcePos nameEnd, const std::string& name) {
  const auto def = FDefinitionOf.find(Fold(name));
  const int32_t target = def == FDefinitionOf.end() ? -1 : def->second;
  // One item per call and the definition it ran: a call in a body may run another definition later.
  const uint64_t key = (static_cast<uint64_t>(FStart) << 20) ^ static_cast<uint64_t>(target + 1) ^ (uint64_t{1} << 63);
  if (!FSeen.emplace(key, static_cast<int32_t>(FItems.size())).second) return;
  FItems.push_back({TOutlineItem::TKind::MacroCall, FStart, nameEnd, nameStart, nameEnd, target, name});
}

void TOutlineRecorder::Select(bool channel, int32_t number, TSourcePos end) {
  if (!FSeen.emplace(static_cast<uint64_t>(FStart), static_cast<int32_t>(FItems.size())).second) return;
  FItems.push_back({channel ? TOutlineItem::TKind::Channel : TOutlineItem::TKind::Pattern, FStart, end, FStart,
                    FStart, number, std::string()});
}

void TOutlineRecorder::InstLib(TSourcePos end, const std::string& dir) {
  if (!FSeen.emplace(static_cast<uint64_t>(FStart), static_cast<int32_t>(FItems.size())).second) return;
  FItems.push_back({TOutlineItem::TKind::InstLib, FStart, end, FStart, FStart, -1, dir});
}

std::vector<TOutlineRecorder::TToken> TOutlineRecorder::TokensByStart() const {
  // Each token's place is the count of starts below its own, read from a bitmap of the starts: a
  // pass over the tokens and one over the text's words, where a sort compares n log n times.
  std::vector<uint64_t> bits(FSeenToken.size() / 64 + 1, 0);
  for (const TToken& t : FTokens) bits[t.Start / 64] |= uint64_t{1} << (t.Start % 64);
  std::vector<std::size_t> below(bits.size());  // the starts in the words before
  std::size_t count = 0;
  for (std::size_t w = 0; w < bits.size(); ++w) {
    below[w] = count;
    count += static_cast<std::size_t>(std::popcount(bits[w]));
  }
  std::vector<TToken> out(FTokens.size());
  if (count != FTokens.size()) {
    // A start held twice, which BeginCommand does not record: sorted, as the general way.
    out = FTokens;
    std::stable_sort(out.begin(), out.end(), [](const TToken& a, const TToken& b) { return a.Start < b.Start; });
    return out;
  }
  for (const TToken& t : FTokens) {
    const std::size_t w = t.Start / 64;
    const uint64_t lower = bits[w] & ((uint64_t{1} << (t.Start % 64)) - 1);
    out[below[w] + static_cast<std::size_t>(std::popcount(lower))] = t;
  }
  return out;
}

void TOutlineRecorder::Finish(const TScanner& scanner, std::string_view original, TScoreOutline& out,
                              const TMapRecorder* lines) const {
  out.Present = true;
  const auto place = [&](const std::vector<std::pair<TSourcePos, TSourcePos>>& ranges, std::vector<TSpan>& spans) {
    if (lines != nullptr) lines->PlaceSpans(scanner, original, ranges, spans);
    else TMapRecorder::SpansOf(scanner, original, ranges, spans);
  };
  std::vector<std::pair<TSourcePos, TSourcePos>> ranges;
  ranges.reserve(FItems.size() * 2);
  for (const TRaw& r : FItems) {
    ranges.emplace_back(r.Start, std::max(r.Start, r.End));
    ranges.emplace_back(r.NameStart, std::max(r.NameStart, r.NameEnd));
  }
  std::vector<TSpan> spans;
  place(ranges, spans);
  out.Items.clear();
  out.Items.reserve(FItems.size());
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    const TRaw& r = FItems[i];
    out.Items.push_back({r.Kind, spans[2 * i], spans[2 * i + 1], r.Value, r.Text});
  }
  if (!FWantTokens) return;
  // Tokens are recorded as they first run, mostly in the order of the text: put in order only
  // when they are not (each start is recorded once, so there is one order).
  const auto byStart = [](const TToken& a, const TToken& b) { return a.Start < b.Start; };
  std::vector<TToken> sorted;
  const std::vector<TToken>* tokens = &FTokens;
  if (!std::is_sorted(FTokens.begin(), FTokens.end(), byStart)) {
    sorted = TokensByStart();
    tokens = &sorted;
  }
  ranges.clear();
  ranges.reserve(tokens->size());
  out.TokenClasses.clear();
  out.TokenClasses.reserve(tokens->size());
  for (const TToken& t : *tokens) {
    ranges.emplace_back(t.Start, t.End);
    out.TokenClasses.push_back(t.Class);
  }
  place(ranges, out.Tokens);
}

}  // namespace orvate
