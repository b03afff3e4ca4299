/*
 * Writes the score map as JSON and reads chains and command spans from it. WriteJson builds text
 * in one buffer, passes it to the sink whenever it grows past about a megabyte, and stops as soon
 * as the sink returns false. ToJson joins every piece into one string. Each cell lists its sources
 * with the command's line, column and byte span, its parts, and its chain of macro or copy steps;
 * each chain's text is built once and reused.
 */
#include "compiler/ScoreMap.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace orvate {

namespace {

void Num(std::string& out, int64_t v) {
  char buf[24];
  // A 64-bit value takes at most 20 characters (19 digits and a sign), so the 24-byte buffer
  // always holds it.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void SpanFields(std::string& out, const TLineColumn& p, const TByteSpan& s) {
  out += "\"line\":";
  Num(out, p.Line);
  out += ",\"column\":";
  Num(out, p.Column);
  out += ",\"offset\":";
  Num(out, s.Offset);
  out += ",\"length\":";
  Num(out, s.Length);
}

// The parts as a JSON array, for each of the 16 combinations.
const std::string& PartsJson(uint8_t parts) {
  // Built once, on the first call: bit b of index m adds names[b], so 5 (bits 0 and 2) gives
  // ["note","volume"].
  static const auto table = [] {
    std::array<std::string, 16> t;
    const char* names[] = {"note", "instrument", "volume", "effect"};
    for (unsigned m = 0; m < 16; ++m) {
      std::string s = "[";
      for (unsigned b = 0; b < 4; ++b) {
        if ((m & (1u << b)) == 0) continue;
        if (s.size() > 1) s += ',';
        s += '"';
        s += names[b];
        s += '"';
      }
      t[m] = s + "]";
    }
    return t;
  }();
  // Only the four part bits pick an entry; higher bits are ignored.
  return table[parts & 15u];
}

}  // namespace

std::optional<TSpan> TScoreMap::CommandSpan(std::size_t i) const {
  if (i >= Commands.size() || !HasPositions()) return std::nullopt;
  return TSpan{Positions[i].Line, Positions[i].Column, Commands[i].Offset, Commands[i].Length};
}

std::vector<TScoreMap::TChainNode> TScoreMap::Steps(uint32_t chain) const {
  std::vector<TChainNode> steps;
  // Follows parent links until node 0 or an index past Chains, collecting from the given node
  // upward; the reversed copy starts nearest node 0.
  for (uint32_t c = chain; c != 0 && c < Chains.size(); c = Chains[c].Parent) steps.push_back(Chains[c]);
  return {steps.rbegin(), steps.rend()};
}

std::string TScoreMap::ToJson() const {
  std::string all;
  if (!WriteJson([&all](std::string_view piece) {
        all.append(piece);
        return true;
      }))
    all.clear();
  return all;
}

bool TScoreMap::WriteJson(const std::function<bool(std::string_view)>& sink) const {
  // Lines and columns are written for every command: a map without them has nothing to write.
  if (!HasPositions()) return false;
  constexpr std::size_t kPiece = 1 << 20;
  std::string out;
  // The slack covers the cell that pushes the buffer past kPiece before it is flushed.
  out.reserve(kPiece + 4096);
  out += "{\"format\":\"orvate-score-map\",\"version\":1,\n\"channels\":";
  Num(out, ChannelCount);
  out += ",\"speed\":";
  Num(out, Speed);
  out += ",\"tempo\":";
  Num(out, Tempo);
  out += ",\"restart\":";
  Num(out, RestartPos);
  out += ",\n\"orders\":[";
  for (std::size_t i = 0; i < Orders.size(); ++i) {
    if (i) out += ',';
    Num(out, Orders[i]);
  }
  out += "],\n\"pattern_rows\":[";
  for (std::size_t i = 0; i < PatternRows.size(); ++i) {
    if (i) out += ',';
    Num(out, PatternRows[i]);
  }
  out += "],\n\"cells\":[";
  // Chains are shared by many sources: write each once, when first met.
  // Chain 0 (no macro call) stands even in a map that was never built.
  const std::size_t chains = std::max<std::size_t>(Chains.size(), 1);
  std::vector<std::string> chainJson(chains);
  std::vector<uint8_t> chainDone(chains, 0);
  chainJson[0] = "[]";
  chainDone[0] = 1;
  // chainJson is never resized, so the returned reference stays valid while the text is appended.
  auto chainText = [&](uint32_t chain) -> const std::string& {
    if (!chainDone[chain]) {
      std::string s = "[";
      for (const TChainNode& step : Steps(chain)) {
        if (s.size() > 1) s += ',';
        s += '{';
        SpanFields(s, Positions[step.Command], Commands[step.Command]);
        s += step.Kind == TStepKind::Copy ? ",\"kind\":\"copy\"}" : ",\"kind\":\"macro\"}";
      }
      chainJson[chain] = s + "]";
      chainDone[chain] = 1;
    }
    return chainJson[chain];
  };
  for (std::size_t i = 0; i < Cells.size(); ++i) {
    const TCell& cell = Cells[i];
    out += i ? ",\n{\"pattern\":" : "\n{\"pattern\":";
    Num(out, cell.Pattern);
    out += ",\"channel\":";
    Num(out, cell.Channel);
    out += ",\"row\":";
    Num(out, cell.Row);
    out += ",\"sources\":[";
    // Both bounds are clamped to SourceTotal, so a bad FirstSource gives an empty list rather than
    // a read past Sources.
    const std::size_t from = SourceBegin(i), to = SourceEnd(i);
    for (std::size_t s = from; s != to; ++s) {
      const TSourceRef& src = Sources[s];
      out += s != from ? ",{" : "{";
      SpanFields(out, Positions[src.Command], Commands[src.Command]);
      out += ",\"parts\":";
      out += PartsJson(SourceParts[s]);
      out += ",\"macro_calls\":";
      out += chainText(src.Chain);
      out += '}';
    }
    out += "]}";
    // Pieces break only between cells, so one piece can exceed kPiece by one cell's text.
    if (out.size() >= kPiece) {
      if (!sink(out)) return false;
      out.clear();
    }
  }
  out += "\n]}\n";
  // The last piece is always sent, even when it holds only the closing brackets.
  return sink(out);
}

}  // namespace orvate
