/*
 * Turns score bytes into editable UTF-8 text, and turns an edited text back into bytes that change
 * as little of the file as possible. DecodeScore detects the encoding and strips a BOM. It then
 * decodes character by character, writing every line end as "\n" and recording each line's text
 * and byte ranges and the line end to write. EncodeEdit keeps the original bytes of unchanged
 * lines at both ends and matches the middle lines by longest common subsequence. Encoder rewrites
 * only the unmatched blocks, in the score's encoding and line end. The result is decoded again and
 * must give back the edited text.
 */
#include "ScoreText.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "TextCodec.h"

namespace orvate::studio {

namespace {

// Stripped from the front of a Utf8Bom score by DecodeScore and written back first by EncodeEdit.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Stands in for any byte sequence that does not decode. DecodeScore marks the score lossy when it
// appears in the text but not at that place in the bytes.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// Beyond this many cells the middle of an edit is treated as one block instead of diffed line by line.
constexpr std::size_t kMaxDiffCells = std::size_t(4) << 20;

// Calls unit(text, byteCount) for each character of bytes; a line end of any kind is "\n".
template <typename F>
void ForEachUnit(ScoreEncoding encoding, std::string_view bytes, F&& unit) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::string_view rest = bytes.substr(i);
    // A CR followed by LF is one unit of two bytes, and a lone CR is one unit of one byte, so
    // callers tell the kinds apart by the count and the byte.
    if (rest[0] == '\r') {
      const std::size_t n = rest.size() > 1 && rest[1] == '\n' ? 2 : 1;
      unit(std::string_view("\n"), n);
      i += n;
      continue;
    }
    if (encoding == ScoreEncoding::Cp932) {
      // Cp932CharLength decides how many bytes form the character. A sequence that cannot be
      // decoded still advances by that length, as one replacement.
      const std::size_t n = Cp932CharLength(rest);
      const auto text = DecodeCp932Char(rest.substr(0, n));
      if (text) {
        unit(std::string_view(*text), n);
      } else {
        unit(kReplacement, n);
      }
      i += n;
    } else {
      // In UTF-8, an invalid byte is replaced on its own and decoding resumes at the next byte.
      std::size_t n = 1;
      if (Utf8UnitAt(rest, 0, n)) {
        unit(rest.substr(0, n), n);
      } else {
        unit(kReplacement, 1);
        n = 1;
      }
      i += n;
    }
  }
}

}  // namespace

namespace {

// The lines of text, each with its "\n" (the last without).
std::vector<std::string_view> SplitLines(std::string_view text) {
  // Text ending in "\n" yields a final empty line: "a\nb\n" gives "a\n", "b\n" and "". This
  // matches the last line DecodeScore always appends.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl + 1 - start));
    start = nl + 1;
  }
}

// A CRLF becomes one "\n" and a lone CR another, as ForEachUnit reads them: "a\r\nb\rc" gives
// "a\nb\nc".
std::string NormaliseLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Pairs of equal lines (old index, new index), in order, by a longest common subsequence.
std::vector<std::pair<std::size_t, std::size_t>> MatchLines(const std::vector<std::string_view>& a,
                                                            const std::vector<std::string_view>& b) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  const std::size_t n = a.size(), m = b.size();
  // An empty side has nothing to match, and past kMaxDiffCells the table would be too large. In
  // both cases no pairs come back, so the whole middle becomes one block.
  if (n == 0 || m == 0 || n * m > kMaxDiffCells) return pairs;
  std::unordered_map<std::string_view, int> ids;
  std::vector<int> ia(n), ib(m);
  // Each distinct line gets a small id from one map shared by both sides, so the table compares
  // ints instead of strings.
  for (std::size_t i = 0; i < n; ++i) ia[i] = ids.emplace(a[i], static_cast<int>(ids.size())).first->second;
  for (std::size_t j = 0; j < m; ++j) ib[j] = ids.emplace(b[j], static_cast<int>(ids.size())).first->second;
  // len[i][j]: the longest common subsequence of a[i..] and b[j..].
  std::vector<std::uint32_t> len((n + 1) * (m + 1), 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return len[i * (m + 1) + j]; };
  // Filled from the bottom right; row n and column m stay 0.
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      at(i, j) = ia[i] == ib[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  // Walks forward, taking a match where the ids agree. Otherwise it skips on the side that keeps
  // the longer remaining subsequence, and a tie skips the old line.
  for (std::size_t i = 0, j = 0; i < n && j < m;) {
    if (ia[i] == ib[j]) {
      pairs.emplace_back(i, j);
      ++i, ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      ++i;
    } else {
      ++j;
    }
  }
  return pairs;
}

// One decoded character of the old bytes: its text as decoded and the exact bytes it came from.
struct Unit {
  std::string text;
  std::string_view bytes;
};

class Encoder {
 public:
  Encoder(const DecodedScore& old, std::string_view newText, EncodeResult& result)
      : old_(old), newText_(newText), result_(result) {}

  // The old lines [a, b) replaced by the new text [from, to): bytes kept for the characters
  // the two share at either end, the rest encoded.
  bool Block(std::size_t a, std::size_t b, std::size_t from, std::size_t to) {
    // The old lines a..b-1 are decoded again into units. A character the new text shares at either
    // end then keeps its original bytes, including a line end of a kind other than the score's
    // newline.
    std::vector<Unit> units;
    if (a < b) {
      const std::string_view bytes = std::string_view(old_.body).substr(
          old_.lines[a].byteBegin, old_.lines[b - 1].byteEnd - old_.lines[a].byteBegin);
      std::size_t offset = 0;
      ForEachUnit(old_.encoding, bytes, [&](std::string_view text, std::size_t n) {
        units.push_back({std::string(text), bytes.substr(offset, n)});
        offset += n;
      });
    }
    const std::string_view fresh = newText_.substr(from, to - from);
    std::size_t pre = 0, preBytes = 0;
    // Common prefix, in whole characters. Old "abc\n" against new "abX\n" keeps a and b from the
    // front and "\n" from the back, so only X is encoded.
    while (pre < units.size() && preBytes + units[pre].text.size() <= fresh.size() &&
           fresh.compare(preBytes, units[pre].text.size(), units[pre].text) == 0) {
      preBytes += units[pre].text.size();
      ++pre;
    }
    std::size_t post = 0, postBytes = 0;
    // The suffix may reuse neither units nor bytes of fresh that the prefix took, so the two never
    // overlap.
    while (post < units.size() - pre) {
      const std::string& t = units[units.size() - 1 - post].text;
      if (postBytes + t.size() > fresh.size() - preBytes) break;
      if (fresh.compare(fresh.size() - postBytes - t.size(), t.size(), t) != 0) break;
      postBytes += t.size();
      ++post;
    }
    for (std::size_t k = 0; k < pre; ++k) result_.bytes += units[k].bytes;
    if (!EncodeFresh(from + preBytes, to - postBytes)) return false;
    for (std::size_t k = units.size() - post; k < units.size(); ++k) result_.bytes += units[k].bytes;
    return true;
  }

  // Copies a line's original bytes unchanged, its line end included.
  void KeepLine(std::size_t i) {
    result_.bytes.append(old_.body, old_.lines[i].byteBegin, old_.lines[i].byteEnd - old_.lines[i].byteBegin);
  }

 private:
  // Each "\n" becomes the score's newline. A UTF-8 score takes each character as it is; a cp932
  // score encodes it and stops at the first one with no cp932 form.
  bool EncodeFresh(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to;) {
      const std::size_t n = Utf8CharLength(newText_.substr(i));
      const std::string_view c = newText_.substr(i, n);
      if (c == "\n") {
        result_.bytes += old_.newline;
      } else if (old_.encoding != ScoreEncoding::Cp932) {
        result_.bytes += c;
      } else if (const auto bytes = EncodeCp932Char(c)) {
        result_.bytes += *bytes;
      } else {
        Fail(i);
        return false;
      }
      i += n;
    }
    return true;
  }

 public:
  // Records the character at offset of the new text as the one that cannot be written.
  void Fail(std::size_t offset) {
    result_.ok = false;
    result_.bytes.clear();
    result_.line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      if (newText_[i] == '\n') ++result_.line, lineStart = i + 1;
    }
    result_.column = 1;
    for (std::size_t i = lineStart; i < offset; i += Utf8CharLength(newText_.substr(i))) ++result_.column;
    result_.character = std::string(newText_.substr(offset, Utf8CharLength(newText_.substr(offset))));
  }

 private:
  const DecodedScore& old_;
  std::string_view newText_;
  EncodeResult& result_;
};

}  // namespace

const char* EncodingName(ScoreEncoding encoding) {
  switch (encoding) {
    case ScoreEncoding::Cp932: return "cp932";
    case ScoreEncoding::Utf8: return "utf-8";
    case ScoreEncoding::Utf8Bom: return "utf-8-bom";
  }
  // A value outside the enum reads as cp932.
  return "cp932";
}

const char* LineEndName(LineEnd eol) {
  switch (eol) {
    case LineEnd::Crlf: return "crlf";
    case LineEnd::Lf: return "lf";
    case LineEnd::Cr: return "cr";
    case LineEnd::Mixed: return "mixed";
  }
  return "lf";
}

ScoreEncoding DetectEncoding(std::string_view bytes) {
  if (HasUtf8Bom(bytes)) return ScoreEncoding::Utf8Bom;
  // Without a BOM, bytes that ScoreEncodingOf reads as UTF-8 are UTF-8; everything else is taken
  // as cp932.
  return ScoreEncodingOf(bytes) == TextEncoding::Utf8 ? ScoreEncoding::Utf8 : ScoreEncoding::Cp932;
}

// A 64-bit hash that xors in each byte and then multiplies, printed as 16 hex digits, then a dash
// and the byte count. Equal bytes always give equal versions.
std::string ScoreVersion(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx-%zu", static_cast<unsigned long long>(hash), bytes.size());
  return buf;
}

// An empty score that will be written as UTF-8 without a BOM and with LF line ends, whatever
// detection makes of empty input.
DecodedScore NewScore() {
  DecodedScore score = DecodeScore("");
  score.encoding = ScoreEncoding::Utf8;
  score.eol = LineEnd::Lf;
  score.newline = "\n";
  return score;
}

DecodedScore DecodeScore(std::string_view bytes) {
  DecodedScore score;
  score.encoding = DetectEncoding(bytes);
  if (score.encoding == ScoreEncoding::Utf8Bom) {
    score.bom = std::string(kBom);
    bytes.remove_prefix(kBom.size());
  }
  score.body = std::string(bytes);
  score.text.reserve(bytes.size());
  std::size_t crlf = 0, lf = 0, cr = 0, offset = 0;
  ScoreLine line;
  // offset follows the byte position in body, so each line's byte range can later be cut out of
  // body by KeepLine and Block.
  ForEachUnit(score.encoding, score.body, [&](std::string_view text, std::size_t n) {
    score.text += text;
    // A replacement counts as loss only when the bytes did not literally hold one, so a UTF-8
    // score that already contains that character is not lossy.
    if (text == kReplacement && score.body.compare(offset, n, kReplacement) != 0) score.lossy = true;
    offset += n;
    if (text == "\n") {
      if (n == 2) {
        ++crlf;
      } else if (score.body[offset - 1] == '\r') {
        ++cr;
      } else {
        ++lf;
      }
      line.textEnd = score.text.size();
      line.byteEnd = offset;
      score.lines.push_back(line);
      line.textBegin = line.textEnd;
      line.byteBegin = line.byteEnd;
    }
  });
  // The text after the last line end always forms one more line, empty when the file ends with a
  // line end, so lines is never empty.
  line.textEnd = score.text.size();
  line.byteEnd = offset;
  score.lines.push_back(line);

  const int kinds = (crlf > 0) + (lf > 0) + (cr > 0);
  // With no line end at all, a cp932 score will be written with CRLF and a UTF-8 one with LF.
  if (kinds == 0) {
    score.eol = score.encoding == ScoreEncoding::Cp932 ? LineEnd::Crlf : LineEnd::Lf;
  } else if (kinds > 1) {
    score.eol = LineEnd::Mixed;
  } else {
    score.eol = crlf ? LineEnd::Crlf : lf ? LineEnd::Lf : LineEnd::Cr;
  }
  // A new line end in a mixed file takes the most common kind.
  const LineEnd written = score.eol != LineEnd::Mixed ? score.eol
                          : crlf >= lf && crlf >= cr  ? LineEnd::Crlf
                          : lf >= cr                  ? LineEnd::Lf
                                                      : LineEnd::Cr;
  score.newline = written == LineEnd::Crlf ? "\r\n" : written == LineEnd::Cr ? "\r" : "\n";
  return score;
}

EncodeResult EncodeEdit(const DecodedScore& old, std::string_view newTextIn) {
  EncodeResult result;
  result.ok = true;
  // The editor's text may carry any kind of line end; from here on every line end is "\n", as in
  // old.text.
  const std::string newText = NormaliseLineEnds(newTextIn);
  Encoder encoder(old, newText, result);

  std::vector<std::string_view> oldLines;
  oldLines.reserve(old.lines.size());
  // The old lines as text, each with its "\n" and the last without, the same shape SplitLines
  // gives the new text.
  for (const ScoreLine& l : old.lines) oldLines.push_back(std::string_view(old.text).substr(l.textBegin, l.textEnd - l.textBegin));
  const std::vector<std::string_view> newLines = SplitLines(newText);
  // newStart[j] is where new line j begins in newText, and newStart[m] is its length.
  std::vector<std::size_t> newStart(newLines.size() + 1, 0);
  for (std::size_t j = 0; j < newLines.size(); ++j) newStart[j + 1] = newStart[j] + newLines[j].size();

  // Equal lines at both ends first; the middle is diffed line by line.
  const std::size_t n = oldLines.size(), m = newLines.size();
  // head counts the equal lines from the start and tail those from the end, and tail never reaches
  // into head. Old a,b,c against new a,c gives head 1 and tail 1, leaving only b in the middle to
  // be dropped.
  std::size_t head = 0;
  while (head < n && head < m && oldLines[head] == newLines[head]) ++head;
  std::size_t tail = 0;
  while (tail < n - head && tail < m - head && oldLines[n - 1 - tail] == newLines[m - 1 - tail]) ++tail;

  result.bytes.reserve(old.bom.size() + old.body.size() + newText.size() / 4);
  result.bytes += old.bom;
  for (std::size_t i = 0; i < head; ++i) encoder.KeepLine(i);
  const std::vector<std::string_view> midOld(oldLines.begin() + static_cast<std::ptrdiff_t>(head),
                                             oldLines.end() - static_cast<std::ptrdiff_t>(tail));
  const std::vector<std::string_view> midNew(newLines.begin() + static_cast<std::ptrdiff_t>(head),
                                             newLines.end() - static_cast<std::ptrdiff_t>(tail));
  auto pairs = MatchLines(midOld, midNew);
  pairs.emplace_back(midOld.size(), midNew.size());  // the end, as a last match
  std::size_t i = 0, j = 0;
  // Each gap before a match is one Block, old lines i..pi-1 replaced by new lines j..pj-1. The
  // matched old line is then copied as it was.
  for (const auto& [pi, pj] : pairs) {
    if (i < pi || j < pj) {
      // A failed block has already filled in result through Fail, so result is returned as it
      // stands.
      if (!encoder.Block(head + i, head + pi, newStart[head + j], newStart[head + pj])) return result;
    }
    if (pi < midOld.size()) encoder.KeepLine(head + pi);
    i = pi + 1, j = pj + 1;
  }
  for (std::size_t k = n - tail; k < n; ++k) encoder.KeepLine(k);

  // What was written must read back as the text: cp932 bytes can happen to form UTF-8
  // (the compiler would then read the file as UTF-8).
  const DecodedScore check = DecodeScore(result.bytes);
  if (check.text != newText && !newText.empty()) {
    const auto diff = std::mismatch(check.text.begin(), check.text.end(), newText.begin(), newText.end());
    std::size_t offset = static_cast<std::size_t>(diff.second - newText.begin());
    while (offset > 0 && (static_cast<unsigned char>(newText[offset]) & 0xC0) == 0x80) --offset;
    if (offset >= newText.size()) offset = newText.empty() ? 0 : newText.size() - 1;
    while (offset > 0 && (static_cast<unsigned char>(newText[offset]) & 0xC0) == 0x80) --offset;
    // Reports the character of the new text at the first difference, stepped back to the start of
    // its UTF-8 sequence.
    encoder.Fail(offset);
  }
  return result;
}

}  // namespace orvate::studio
