#include "Tokens.h"

#include <charconv>

namespace orvate::lsp {

std::vector<uint32_t> EncodeTokens(const TDocument& doc, const TScoreOutline& outline, TPositionUnits units) {
  std::vector<uint32_t> data;
  data.reserve(outline.Tokens.size() * 5);
  TPositionCursor cursor(doc, units);
  int64_t lastLine = 0, lastChar = 0;
  for (std::size_t i = 0; i < outline.Tokens.size() && i < outline.TokenClasses.size(); ++i) {
    const TTokenClass cls = outline.TokenClasses[i];
    if (cls == TTokenClass::Other) continue;
    const TSpan& s = outline.Tokens[i];
    const TPosition p = cursor.At(s.Offset);
    const TPosition e = cursor.At(static_cast<std::size_t>(s.Offset) + s.Length);
    if (e.Line != p.Line || e.Character <= p.Character) continue;
    // Tokens come by offset, so no difference is negative; positions fit 32 bits as offsets do.
    data.push_back(static_cast<uint32_t>(p.Line - lastLine));
    data.push_back(static_cast<uint32_t>(p.Line == lastLine ? p.Character - lastChar : p.Character));
    data.push_back(static_cast<uint32_t>(e.Character - p.Character));
    data.push_back(static_cast<uint32_t>(cls));
    data.push_back(0);
    lastLine = p.Line;
    lastChar = p.Character;
  }
  return data;
}

TTokenEdit DiffTokens(const std::vector<uint32_t>& old, const std::vector<uint32_t>& now) {
  // What lies between the part both lists start with and the part both end with. Whole tokens
  // only: an edit inside a token's five numbers would be valid, but clients may apply it token-wise.
  std::size_t head = 0;
  while (head < old.size() && head < now.size() && old[head] == now[head]) ++head;
  head -= head % 5;
  std::size_t tail = 0;
  while (tail < old.size() - head && tail < now.size() - head && old[old.size() - 1 - tail] == now[now.size() - 1 - tail])
    ++tail;
  tail -= tail % 5;
  TTokenEdit e;
  e.Start = head;
  e.DeleteCount = old.size() - head - tail;
  e.Insert = now.size() - head - tail;
  return e;
}

void AppendNumbers(std::string& out, const uint32_t* from, const uint32_t* to) {
  char buf[16];
  for (const uint32_t* p = from; p != to; ++p) {
    if (p != from) out += ',';
    const auto r = std::to_chars(buf, buf + sizeof buf, *p);
    out.append(buf, r.ptr);
  }
}

}  // namespace orvate::lsp
