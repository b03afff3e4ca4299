#include "compiler/MapRecorder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_set>

#include "xm/xmfU.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvate {

namespace {
// Asks for the cache line bytes ahead of p, to be read (kWrite false) or written: the finish's
// loops stream arrays larger than the cache once each, and wait on memory, not on work. A hint
// never faults, so it may point past an array's end; the address is formed as a number.
template <bool kWrite = false>
inline void FetchAhead(const void* p, std::size_t bytes) {
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + bytes), kWrite ? 1 : 0, 3);
}

// Where placed spans go, each written once through Put at its index from a base (At): whole
// spans, or the bytes apart from the lines and columns, which only some callers ask for (an
// editor marks bytes; the JSON writes lines and columns).
struct TWholeSink {
  static constexpr bool kPositions = true;
  TSpan* Spans;
  TWholeSink At(std::ptrdiff_t k) const { return {Spans + k}; }
  void Put(std::ptrdiff_t k, int32_t line, int32_t column, uint32_t offset, uint32_t length) const {
    Spans[k] = {line, column, offset, length};
  }
  void Ahead(std::ptrdiff_t k) const { FetchAhead<true>(Spans + k, 2048); }
};

template <bool kWithPositions>
struct TApartSink {
  static constexpr bool kPositions = kWithPositions;
  TByteSpan* Bytes;
  TLineColumn* Places;  // null without positions
  TApartSink At(std::ptrdiff_t k) const {
    if constexpr (kPositions) return {Bytes + k, Places + k};
    else return {Bytes + k, nullptr};
  }
  void Put(std::ptrdiff_t k, int32_t line, int32_t column, uint32_t offset, uint32_t length) const {
    Bytes[k] = {offset, length};
    if constexpr (kPositions) Places[k] = {line, column};
  }
  void Ahead(std::ptrdiff_t k) const {
    FetchAhead<true>(Bytes + k, 2048);
    if constexpr (kPositions) FetchAhead<true>(Places + k, 2048);
  }
};

#if defined(__SSE2__)
// The byte spans of command records, four at a time from at (counted up to zero from the ends)
// while each lies within [low, limit]: offset start + toOrig, length end - start. Returns the
// first record that does not fit (off set), or the three or fewer left at the end, for the
// caller's loop.
inline std::ptrdiff_t PairsOnLine(const TMapRecorder::TCommand* recEnd, TByteSpan* spanEnd, std::ptrdiff_t at,
                                  uint32_t low, uint32_t limit, uint32_t toOrig, bool& off) {
  static_assert(sizeof(TByteSpan) == 8 && offsetof(TByteSpan, Length) == 4);
  static_assert(sizeof(TMapRecorder::TCommand) == 8 && offsetof(TMapRecorder::TCommand, End) == 4);
  // Unsigned compares as signed ones on values with the top bit flipped. Lanes: start, end, start,
  // end; a start is checked against low alone, an end against limit alone.
  const __m128i flip = _mm_set1_epi32(INT32_MIN);
  const int32_t lowF = static_cast<int32_t>(low ^ 0x80000000u), limitF = static_cast<int32_t>(limit ^ 0x80000000u);
  const __m128i lows = _mm_set_epi32(INT32_MIN, lowF, INT32_MIN, lowF);
  const __m128i limits = _mm_set_epi32(limitF, INT32_MAX, limitF, INT32_MAX);
  // Subtracted: the start from the end, minus toOrig from the start.
  const __m128i ends = _mm_set_epi32(-1, 0, -1, 0);
  const __m128i shifts = _mm_set_epi32(0, static_cast<int32_t>(0u - toOrig), 0, static_cast<int32_t>(0u - toOrig));
  for (; at <= -4; at += 4) {
    // The records asked for too: four at a time, the loop waits on their loads, not on its work.
    FetchAhead<true>(spanEnd + at, 2048);
    FetchAhead(recEnd + at, 2048);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(recEnd + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(recEnd + at + 2));
    const __m128i af = _mm_xor_si128(a, flip), bf = _mm_xor_si128(b, flip);
    const __m128i aSub = _mm_or_si128(_mm_and_si128(_mm_shuffle_epi32(a, _MM_SHUFFLE(2, 2, 0, 0)), ends), shifts);
    const __m128i bSub = _mm_or_si128(_mm_and_si128(_mm_shuffle_epi32(b, _MM_SHUFFLE(2, 2, 0, 0)), ends), shifts);
    // All four stored: those from the first that does not fit on are placed again after it.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(spanEnd + at), _mm_sub_epi32(a, aSub));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(spanEnd + at + 2), _mm_sub_epi32(b, bSub));
    const uint32_t out =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi32(lows, af), _mm_cmpgt_epi32(af, limits)))) |
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi32(lows, bf), _mm_cmpgt_epi32(bf, limits))))
            << 16;
    if (out != 0) {
      off = true;
      return at + __builtin_ctz(out) / 8;
    }
  }
  return at;
}
#endif

// The arrays behind a sink, made a stretch at a time as spans are placed.
template <typename Vec>
struct TWholeOut {
  using TSink = TWholeSink;
  Vec& V;
  std::size_t size() const { return V.size(); }
  void clear() { V.clear(); }
  void reserve(std::size_t n) { V.reserve(n); }
  void resize(std::size_t n) { V.resize(n); }
  TSink Sink() { return {V.data()}; }
};

template <bool kWithPositions>
struct TApartOut {
  using TSink = TApartSink<kWithPositions>;
  TMapArray<TByteSpan>& Bytes;
  TMapArray<TLineColumn>& Places;
  std::size_t size() const { return Bytes.size(); }
  void clear() {
    Bytes.clear();
    Places.clear();
  }
  void reserve(std::size_t n) {
    Bytes.reserve(n);
    if constexpr (kWithPositions) Places.reserve(n);
  }
  void resize(std::size_t n) {
    Bytes.resize(n);
    if constexpr (kWithPositions) Places.resize(n);
  }
  TSink Sink() { return {Bytes.data(), kWithPositions ? Places.data() : nullptr}; }
};
}  // namespace

// The scanner reads the score with its line endings made CR LF and cut at a zero byte; this
// finds, for a place in that text, the line and the byte offset in the score as given.
class TPositionMap {
 public:
  // upTo: no place asked lies past it, so that the lines after its own may be left out (a few
  // spans asked for near the text's start).
  TPositionMap(const TScanner& scanner, std::string_view original, TSourcePos upTo = SIZE_MAX)
      : FScanner(scanner) {
    const std::string_view text = scanner.Source();
    // Up to upTo's line's LF: the lines read are those of the whole text, the last one of them
    // ending where it would (a place on it past its own bytes is clamped to them alike).
    std::size_t read = text.size();
    if (upTo < text.size()) {
      const void* lf = std::memchr(text.data() + upTo, '\n', text.size() - upTo);
      if (lf != nullptr) read = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1;
    }
    if (text.data() == original.data() && text.size() <= original.size() &&
        (text.size() == original.size() || original[text.size()] == '\0')) {
      // The scanner reads the score itself, which it found to end every line in CR LF, cut
      // where a zero byte stands (its text holds none): a line ends before each LF, at the same
      // place in both.
      FHuge = text.size() >= INT32_MAX;
      if (CrLfLines(text.data(), read)) {
        EndTable();
        return;
      }
      // Not so after all: read as any other text.
      FLines.clear();
    } else if (read < text.size() ? OneByteEndsUpTo(text, original, read) : OneByteEnds(text, original)) {
      EndTable();
      return;
    } else {
      FLines.clear();
    }
    const std::size_t zero = original.find('\0');
    if (zero != std::string_view::npos) original = original.substr(0, zero);
    std::size_t i = 0, norm = 0;
    const std::size_t n = original.size();
    FHuge = n >= INT32_MAX;
    const char* const data = original.data();
    // Room for lines of 32 bytes on average, so that the table is mostly not copied as it grows;
    // pages of it never written stay untouched.
    FLines.reserve(n / 32 + 1);
    // The next CR and LF at or after i, each found again only once passed: linear however
    // the lines end.
    std::size_t nextCr = 0, nextLf = 0;
    const auto next = [&](char c, std::size_t from) {
      const void* hit = from < n ? std::memchr(data + from, c, n - from) : nullptr;
      return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : n;
    };
    nextCr = next('\r', 0);
    nextLf = next('\n', 0);
    while (i < n) {
      if (nextCr < i) nextCr = next('\r', i);
      if (nextLf < i) nextLf = next('\n', i);
      const std::size_t e = std::min(nextCr, nextLf);
      FLines.push_back({norm, i, e - i});
      norm += e - i + 2;
      if (e < n && data[e] == '\r' && e + 1 < n && data[e + 1] == '\n') i = e + 2;
      else i = e + 1;
    }
    EndTable();
  }

  // The scanner's copy of a score that ends every line in one byte, LF or a lone CR, and holds
  // no zero byte: the copy's lines are the score's, each starting a byte further on for every
  // line before it, so the copy is read as a text of CR LF lines. Told from the sizes alone: the
  // copy, which ends in CR LF, is one byte longer than the score for each line, and two for a
  // last line the score left without an ending; a CR LF or a zero byte in the score makes it
  // shorter. False with the table left to be cleared.
  bool OneByteEnds(std::string_view text, std::string_view original) {
    const std::size_t n = text.size();
    if (n < 2 || original.empty() || text[n - 2] != '\r' || text[n - 1] != '\n') return false;
    const char last = original.back();
    const std::size_t open = last != '\r' && last != '\n' ? 1 : 0;
    if (original.size() > n || n - original.size() < open) return false;
    // The lines such a score has, each ending before an LF of the copy: the table's room made
    // for them at once (a copy holds at most a line every two bytes).
    const std::size_t lines = n - original.size() - open;
    if (lines == 0 || lines > n / 2 || !CrLfLines<true>(text.data(), n, lines) || FLines.size() != lines) return false;
    FHuge = original.size() >= INT32_MAX;
    return true;
  }

  // The same for the copy's lines up to read (the end of a line), as a score with no CR up to
  // that line's end has them: no line before ends in CR LF, and none in a zero byte, which would
  // have ended the copy there.
  bool OneByteEndsUpTo(std::string_view text, std::string_view original, std::size_t read) {
    if (read < 2 || text[read - 1] != '\n' || !CrLfLines<true>(text.data(), read)) return false;
    const TLine& last = FLines.back();
    const std::size_t lf = last.Orig + last.Length;  // where the last line read ends in the score
    if (lf >= original.size() || original[lf] != '\n' || std::memchr(original.data(), '\r', lf) != nullptr)
      return false;
    FHuge = original.size() >= INT32_MAX;
    return true;
  }

  // The lines of a text whose every line ending is CR LF, as they end before each LF: false
  // when an LF follows no CR, or a last line with no ending holds a CR (the table left to be
  // cleared). Reads the text 32 bytes at a time where SSE2 is at hand, and then notes whether
  // every byte is below 0x80. The lines are written through a pointer into room made without a
  // fill, a stretch of the text at a time that the room left holds whatever its lines (32 bytes
  // hold at most 16 LFs that follow a CR), so that nothing in the loop makes more room.
  // kShifted: each line's start in the score as given lies a byte before it in the text for
  // every line before it (OneByteEnds). lines: how many the text is expected to hold, if known.
  template <bool kShifted = false>
  [[gnu::noinline]] bool CrLfLines(const char* const data, const std::size_t n, const std::size_t lines = 0) {
    if (n > 0 && data[0] == '\n') return false;  // so that every LF has a byte before it
    // Room for the lines expected and a stretch's more, so that it need not grow.
    FLines.resize(std::max(n / 32, lines) + 16);
    TLine* out = FLines.data();
    std::size_t i = 0;  // where the running line starts
    // The lines written so far (kShifted): where a line starts in the score as given.
    std::size_t made = 0;
    const auto orig = [&made](std::size_t at) {
      if constexpr (kShifted) {
        return at - made++;
      } else {
        (void)made;
        return at;
      }
    };
    const char* p = data;
    const char* const end = data + n;
    // A line ending at e (its LF, or the text's end), with room made first: outside the stretches.
    const auto put = [this, &out, &i, &orig](std::size_t e) {
      if (out == FLines.data() + FLines.size()) out = GrowLines(out);
      *out++ = {i, orig(i), e - i};
    };
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    __m128i high = _mm_setzero_si128();
    for (;;) {
      const std::size_t room = static_cast<std::size_t>(FLines.data() + FLines.size() - out);
      const std::size_t chunks = std::min(static_cast<std::size_t>(end - p) / 32, room / 16);
      const char* const stop = p + chunks * 32;
      for (; p != stop; p += 32) {
        FetchAhead(p, 1024);
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        high = _mm_or_si128(high, _mm_or_si128(first, second));
        const uint32_t low16 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(first, lf)));
        const uint32_t high16 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(second, lf)));
        uint64_t mask = low16 | static_cast<uint64_t>(high16) << 16;
        for (; mask != 0; mask &= mask - 1) {
          const std::size_t e = static_cast<std::size_t>(p - data) + static_cast<std::size_t>(__builtin_ctzll(mask));
          if (data[e - 1] != '\r') return false;
          *out++ = {i, orig(i), e - 1 - i};
          i = e + 1;
        }
      }
      if (end - p < 32) break;
      if (chunks == 0) out = GrowLines(out);
    }
    // The last bytes one at a time.
    unsigned char rest = static_cast<unsigned char>(_mm_movemask_epi8(high) != 0 ? 0x80 : 0);
    for (; p != end; ++p) {
      rest = static_cast<unsigned char>(rest | static_cast<unsigned char>(*p));
      if (*p != '\n') continue;
      const std::size_t e = static_cast<std::size_t>(p - data);
      if (data[e - 1] != '\r') return false;
      put(e - 1);
      i = e + 1;
    }
    FAllAscii = rest < 0x80 ? 1 : 0;
#else
    // One search a line (the library's, which reads many bytes at a time); the bytes of 0x80
    // and above are left to be looked for if needed.
    for (const void* hit; p != end && (hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) != nullptr;) {
      const std::size_t e = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
      if (data[e - 1] != '\r') return false;
      put(e - 1);
      i = e + 1;
      p = data + i;
    }
#endif
    // A last line with no ending has no CR either.
    if (i < n) {
      if (std::memchr(data + i, '\r', n - i) != nullptr) return false;
      put(n);
    }
    FLines.resize(static_cast<std::size_t>(out - FLines.data()));
    return true;
  }

  std::size_t LineOf(TSourcePos pos) const {
    const auto it = std::upper_bound(FLines.begin(), FLines.begin() + static_cast<std::ptrdiff_t>(FCount), pos,
                                     [](TSourcePos p, const TLine& l) { return p < l.Norm; });
    return it == FLines.begin() ? 0 : static_cast<std::size_t>(it - FLines.begin()) - 1;
  }

  // The line of pos, which starts at or after the line after line: the next few lines looked at
  // first (blank and comment lines between commands), then a search.
  std::size_t LineAfter(std::size_t line, TSourcePos pos) const { return LineAfter(line, pos, FCount); }
  // The same with the count of lines given.
  std::size_t LineAfter(std::size_t line, TSourcePos pos, const std::size_t lines) const {
    for (std::size_t k = line + 1, stop = std::min(lines, line + 5); k < stop; ++k)
      if (k + 1 >= lines || pos < FLines[k + 1].Norm) return k;
    return LineOf(pos);
  }

  uint32_t Offset(TSourcePos pos, std::size_t line) const { return OffsetIn(FLines[line], pos); }

  // Spans of every [start, end) given, with columns counted in one pass over the text.
  void Spans(const std::vector<std::pair<TSourcePos, TSourcePos>>& ranges, std::vector<TSpan>& out) const {
    Spans(TPairRanges{ranges.data(), ranges.size()}, TWholeOut<std::vector<TSpan>>{out});
  }

  // Stretches [start, end) given as pairs.
  struct TPairRanges {
    using TRec = std::pair<TSourcePos, TSourcePos>;
    static constexpr bool kEndNotBefore = false;  // an end may lie before its start
    const TRec* Data;
    std::size_t Count;
    std::size_t Size() const { return Count; }
    static TRec Of(const TRec& r) { return r; }
    static TRec Raw(const TRec& r) { return r; }
    TRec operator()(std::size_t i) const { return Data[i]; }
    // The record of i, and in n how many follow it in memory (itself included).
    const TRec* Run(std::size_t i, std::size_t& n) const {
      n = Count - i;
      return Data + i;
    }
  };

  // The same for the stretches of ranges (as TPairRanges: Size, Of, operator() and Run), into
  // out's arrays (TWholeOut, TApartOut).
  template <typename Ranges, typename Out>
  void Spans(const Ranges& ranges, Out out) const {
    const std::size_t count = ranges.Size();
    // Commands are recorded as they first run, mostly in the order of the text: taken in their
    // own order, a start before the one before it found again from its line's start (a macro
    // body run after later text), and sorted only when those walks back over lines with
    // characters of more than one byte add up to more than the text. In their own order the
    // spans are made a stretch at a time as they are placed, so that each is written once while
    // in cache.
    out.clear();
    out.reserve(count);
    if (SpansInOrder(ranges, nullptr, out)) return;
    out.clear();
    out.resize(count);  // every item written below, in the order of their starts
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return ranges(a).first < ranges(b).first; });
    SpansInOrder(ranges, order.data(), out);
  }

 private:
  // Spans in the given order (nullptr: their own, a start before the one before it taken from
  // its line's start; given up, returning false, when those walks exceed the text's length).
  template <typename Ranges, typename Out>
  bool SpansInOrder(const Ranges& ranges, const uint32_t* order, Out& out) const {
    const std::size_t count = ranges.Size();
    const std::string_view text = FScanner.Source();
    const TextEncoding encoding = FScanner.Encoding();
    std::size_t line = 0;
    TSourcePos at = std::max<TSourcePos>(FLines[0].Norm, FScanner.TextStart());
    int64_t column = 0;
    // The running line's fields and where the next line starts, kept apart from the line table;
    // last: no line follows.
    TLine here = FLines[0];
    int32_t lineNo = 1;
    bool last = FCount < 2;
    TSourcePos nextLine = last ? 0 : FLines[1].Norm;
    TSourcePos previous = 0;
    std::size_t walkedBack = 0;
    // Per line: 1 bytes below 0x80 only, 0 not, -1 not read yet.
    // None when the whole text is of such bytes, read at once when the commands outnumber the
    // lines (a few commands read only their own lines).
    std::vector<int8_t> asciiLines;
    int8_t* known = nullptr;
    // Without columns every line is taken as such: offsets need no walk over characters.
    if (Out::TSink::kPositions && (count <= FCount || !(FAllAscii >= 0 ? FAllAscii != 0 : AllAscii(text)))) {
      asciiLines.assign(FCount, -1);
      known = asciiLines.data();
    }
    bool ascii = AsciiCached(text, 0, known);
    // The room reserved first: made in stretches, the arrays stay where they are.
    const typename Out::TSink spans = out.Sink();
    for (std::size_t i = 0; i < count; ++i) {
      const uint32_t k = order != nullptr ? order[i] : static_cast<uint32_t>(i);
      const auto [start, stretchEnd] = ranges(k);
      if (order == nullptr) {
        if (i > 0 && start < previous) [[unlikely]] {
          // Back to the start's line, its columns counted from that line's start again.
          line = LineOf(start);
          here = FLines[line];
          lineNo = static_cast<int32_t>(std::min<std::size_t>(line + 1, INT32_MAX));
          at = line == 0 ? std::max<TSourcePos>(here.Norm, FScanner.TextStart()) : here.Norm;
          column = 0;
          last = line + 1 >= FCount;
          nextLine = last ? 0 : FLines[line + 1].Norm;
          ascii = AsciiCached(text, line, known);
          if (!ascii) {
            walkedBack += start > at ? start - at : 0;
            if (walkedBack > text.size() + 65536) return false;
          }
        }
        previous = start;
      }
      if (!last && nextLine <= start) {
        // Starts come in order: the line is found by stepping on, or by a search when far.
        line = LineAfter(line, start);
        here = FLines[line];
        lineNo = static_cast<int32_t>(std::min<std::size_t>(line + 1, INT32_MAX));
        at = here.Norm;
        column = 0;
        last = line + 1 >= FCount;
        nextLine = last ? 0 : FLines[line + 1].Norm;
        ascii = AsciiCached(text, line, known);
      }
      const TSourcePos stop = std::min<TSourcePos>(start, text.size());
      if (ascii) {
        // Every byte of the line is a character: no walk.
        if (at < stop) {
          column += static_cast<int64_t>(stop - at);
          at = stop;
        }
      } else {
        while (at < stop) {
          // A byte below 0x80 is one character in either encoding.
          if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
          } else {
            at += UnitLength(text, at, encoding);
          }
          ++column;
        }
      }
      if (k >= out.size()) MakeSpans(out, k + 1, count);
      const uint32_t offset = OffsetIn(here, start);
      const TSourcePos end = std::max(start, stretchEnd);
      // Most commands end on the line they start on.
      const uint32_t length = (last || end < nextLine ? OffsetIn(here, end) : Offset(end, LineOf(end))) - offset;
      spans.Put(static_cast<std::ptrdiff_t>(k), lineNo, static_cast<int32_t>(std::min<int64_t>(column, INT32_MAX)),
                offset, length);
      if (order == nullptr && ascii && here.Length <= INT32_MAX) {
        // The commands after it in order, on lines of single-byte characters: each span straight
        // from its start's distance into its line, until one leaves the text of the lines.
        const TSourcePos columnBase = at - static_cast<TSourcePos>(column);
        TSourcePos from = std::max(previous, at);
        std::size_t runLine = line;
        const std::size_t next = SpansInLines(i + 1, ranges, from, runLine, columnBase, known, out);
        if (next > i + 1) {
          i = next - 1;
          previous = at = from;
          if (runLine != line) {
            line = runLine;
            here = FLines[line];
            lineNo = static_cast<int32_t>(std::min<std::size_t>(line + 1, INT32_MAX));
            last = line + 1 >= FCount;
            nextLine = last ? 0 : FLines[line + 1].Norm;
            column = static_cast<int64_t>(at - here.Norm);
          } else {
            column = static_cast<int64_t>(at - columnBase);
          }
        }
      }
    }
    if (order == nullptr && out.size() < count) MakeSpans(out, count, count);
    return true;
  }

  // Makes out's items up to need at least (count at most), a stretch at a time within the room
  // reserved: each is made while the spans about to be placed over it are in cache.
  template <typename Out>
  static void MakeSpans(Out& out, std::size_t need, std::size_t count) {
    constexpr std::size_t kStretch = 4096;
    out.resize(std::min(count, std::max(need, out.size() + kStretch)));
  }

  // Ascii, each line read once (a line may be come back to after a walk back).
  bool AsciiCached(std::string_view text, std::size_t line, int8_t* known) const {
    if (known == nullptr) return true;
    if (known[line] < 0) known[line] = Ascii(text, line) ? 1 : 0;
    return known[line] != 0;
  }

  // Whether text holds bytes below 0x80 only, read 64 bytes at a time up to the first that is not.
  static bool AllAscii(std::string_view text) {
    const char* p = text.data();
    std::size_t n = text.size();
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    for (; n >= 64; n -= 64, p += 64) {
      uint64_t w[8];
      std::memcpy(w, p, 64);
      if (((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) & kHigh) != 0) return false;
    }
    unsigned char high = 0;
    for (; n > 0; --n, ++p) high = static_cast<unsigned char>(high | static_cast<unsigned char>(*p));
    return high < 0x80;
  }

  // Whether a line of the scanner's text holds bytes below 0x80 only, read a word at a time.
  bool Ascii(std::string_view text, std::size_t line) const {
    const TLine& l = FLines[line];
    if (l.Norm >= text.size()) return true;
    const char* p = text.data() + l.Norm;
    std::size_t n = std::min(l.Length, text.size() - l.Norm);
    uint64_t high = 0;
    if (n >= 8) {
      uint64_t word;
      for (; n > 8; n -= 8, p += 8) {
        std::memcpy(&word, p, 8);
        high |= word;
      }
      // The last word ends with the line, over bytes already read.
      std::memcpy(&word, p + n - 8, 8);
      high |= word;
    } else {
      for (; n > 0; --n, ++p) high |= static_cast<unsigned char>(*p);
    }
    return (high & 0x8080808080808080ull) == 0;
  }

  struct TLine {
    std::size_t Norm;    // where the line starts in the scanner's text
    std::size_t Orig;    // and in the score as given
    std::size_t Length;  // its bytes before the line ending
  };
  static uint32_t OffsetIn(const TLine& l, TSourcePos pos) {
    const std::size_t into = pos - l.Norm;
    return static_cast<uint32_t>(l.Orig + (into < l.Length ? into : l.Length));
  }
  // Where OnLines stands: the running line as its loop reads it (both ends of a command within
  // the line's own bytes, so that offsets and columns are distances into it).
  struct TLineWalk {
    TSourcePos Low;        // where its columns count from: a start before it is not on the line
    TSourcePos Limit;      // where the line's own bytes end
    TSourcePos NextStart;  // where the next line starts, SIZE_MAX after the last
    uint32_t ToOrig;       // from the scanner's text to the score as given, on this line
    int32_t LineNo;
    std::size_t Line;      // the line of the last command placed
    TSourcePos TextSize;
    bool Checked;  // lines to check before entering: characters of more than one byte, or a huge text
    bool Done;     // a command left the lines of single-byte characters
  };

  // The walk's fields for line to, its columns counted from low.
  void Enter(TLineWalk& walk, std::size_t to, TSourcePos low) const {
    const TLine& here = FLines[to];
    walk.Low = low;
    walk.Limit = std::min<TSourcePos>(here.Norm + here.Length, walk.TextSize);
    walk.ToOrig = static_cast<uint32_t>(here.Orig - here.Norm);
    walk.LineNo = static_cast<int32_t>(std::min<std::size_t>(to + 1, INT32_MAX));
    walk.NextStart = FLines[to + 1].Norm;  // the table's end holds SIZE_MAX
    walk.Line = to;
  }

  // The spans of the n records from recs on while each lies within the own bytes of a line of
  // single-byte characters: each straight from its start's distance into the line (in any order
  // within it), a command on a later line stepping on to it over the lines between. Returns how
  // many were placed. The running line's fields stay in locals and go back to walk at the end.
  template <typename Ranges, typename Sink>
  [[gnu::noinline]] std::size_t OnLines(const typename Ranges::TRec* const recs, const std::size_t n,
                                        const Sink spans, TLineWalk& walk, int8_t* known) const {
    const TLine* const lines = FLines.data();
    const TLine* here = lines + walk.Line;
    TSourcePos low = walk.Low, limit = walk.Limit, nextStart = walk.NextStart;
    uint32_t toOrig = walk.ToOrig;
    int32_t lineNo = walk.LineNo;
    const bool checked = walk.Checked;
    // One index, counted up to zero from the ends, steps through the records and the spans.
    const typename Ranges::TRec* const recEnd = recs + n;
    const Sink spanEnd = spans.At(static_cast<std::ptrdiff_t>(n));
    const typename Ranges::TRec* rec = recs;
    // The records' own width for the tests of the loop (a line lies within the text, whose
    // offsets the records hold), so that no value is widened.
    using TRaw = decltype(Ranges::Raw(*recs).first);
    for (;;) {
      std::ptrdiff_t at = rec - recEnd;
      const TRaw lowRaw = static_cast<TRaw>(low), limitRaw = static_cast<TRaw>(limit);
      bool off = false;  // at is a record that does not fit
#if defined(__SSE2__)
      if constexpr (std::is_same_v<typename Ranges::TRec, TMapRecorder::TCommand> &&
                    std::is_same_v<Sink, TApartSink<false>>) {
        // The editor's byte spans: four records at a time, the rest below. One found off the
        // line goes straight on: tried again below, its test would mostly be mispredicted. Only
        // where 32 bytes or more of the line are left: on shorter stretches (a line of eight
        // notes) the group the loop stops in cost more time than the loop saved.
        if (at <= -4 && limitRaw - recEnd[at].Start >= 32)
          at = PairsOnLine(recEnd, spanEnd.Bytes, at, static_cast<uint32_t>(low), static_cast<uint32_t>(limit), toOrig,
                           off);
      }
#endif
      for (; !off && at != 0; ++at) {
        // The spans' lines owned ahead of their stores (the records, read in order, come
        // through the hardware's own fetching; asked for as well, they gained nothing more).
        spanEnd.Ahead(at);
        const auto [start, stop] = Ranges::Raw(recEnd[at]);
        const TRaw end = Ranges::kEndNotBefore ? stop : std::max(start, stop);
        if (start < lowRaw || end > limitRaw) [[unlikely]]
          break;
        spanEnd.Put(at, lineNo, static_cast<int32_t>(static_cast<uint32_t>(start) - static_cast<uint32_t>(low)),
                    static_cast<uint32_t>(start) + toOrig, static_cast<uint32_t>(end - start));
      }
      // Counted back from the index, so that the loop steps that alone.
      rec = recEnd + at;
      if (at == 0) break;
      // Behind the line, or ending past its own bytes: left to the walk.
      const auto [start, stop] = Ranges::Raw(*rec);
      if (start < nextStart) {
        walk.Done = true;
        break;
      }
      // On to the start's line: mostly the next, or one after a few blank or comment lines.
      const TLine* to = here + 1;
      int32_t steps = 1;
      for (; steps < 5 && to[1].Norm <= start; ++steps) ++to;
      if (to[1].Norm <= start) {
        to = lines + LineOf(start);
        steps = 0;  // numbered from its index below
      }
      const TSourcePos end = Ranges::kEndNotBefore ? stop : std::max(start, stop);
      TSourcePos toLimit = to->Norm + to->Length;
      int32_t toNo;
      if (checked || steps == 0) [[unlikely]] {
        const std::size_t index = static_cast<std::size_t>(to - lines);
        if (checked) {
          toLimit = std::min<TSourcePos>(toLimit, walk.TextSize);
          if ((known != nullptr && !AsciiCached(FScanner.Source(), index, known)) || to->Length > INT32_MAX ||
              index >= INT32_MAX) {
            walk.Done = true;
            break;
          }
        }
        toNo = static_cast<int32_t>(index + 1);
      } else {
        toNo = lineNo + steps;  // below the count of lines, itself below INT32_MAX
      }
      if (end > toLimit) {
        walk.Done = true;
        break;
      }
      here = to;
      low = to->Norm;
      limit = toLimit;
      toOrig = static_cast<uint32_t>(to->Orig - to->Norm);
      lineNo = toNo;
      nextStart = to[1].Norm;
      // The command that stepped on lies within the line: placed here, not tried again.
      spans.Put(rec - recs, lineNo, static_cast<int32_t>(static_cast<uint32_t>(start) - static_cast<uint32_t>(low)),
                static_cast<uint32_t>(start) + toOrig, static_cast<uint32_t>(end - start));
      ++rec;
    }
    walk.Low = low;
    walk.Limit = limit;
    walk.NextStart = nextStart;
    walk.ToOrig = toOrig;
    walk.LineNo = lineNo;
    walk.Line = static_cast<std::size_t>(here - lines);
    return static_cast<std::size_t>(rec - recs);
  }

  // The spans of the commands from first on while each lies within the own bytes of a line of
  // single-byte characters of no more than INT32_MAX bytes, the first on lineOut (columns counted
  // from columnBase): returns the first command not placed; from is the last start placed and
  // lineOut its line.
  template <typename Ranges, typename Out>
  std::size_t SpansInLines(std::size_t first, const Ranges& ranges, TSourcePos& fromOut, std::size_t& lineOut,
                           TSourcePos columnBase, int8_t* known, Out& out) const {
    const std::size_t count = ranges.Size();
    TLineWalk walk{};
    walk.TextSize = FScanner.Source().size();
    walk.Checked = known != nullptr || FHuge || !FWithin;
    Enter(walk, lineOut, columnBase);
    std::size_t k = first;
    while (k < count && !walk.Done) {
      // The records that follow in memory, read through a pointer, their spans made ahead.
      std::size_t n = 0;
      const auto* const recs = ranges.Run(k, n);
      n = std::min(n, count - k);
      if (out.size() < k + n) MakeSpans(out, k + n, count);
      k += OnLines<Ranges>(recs, n, out.Sink().At(static_cast<std::ptrdiff_t>(k)), walk, known);
    }
    if (k > first) {
      fromOut = ranges(k - 1).first;
      lineOut = walk.Line;
    }
    return k;
  }

  // More room for CrLfLines, every item before out written (and only those moved): where to
  // write next.
  [[gnu::noinline]] TLine* GrowLines(const TLine* out) {
    const std::size_t made = static_cast<std::size_t>(out - FLines.data());
    FLines.resize(made);
    FLines.resize(made * 2 + 64);
    return FLines.data() + made;
  }

  // Closes the table with a line that starts past every place, so that the walk finds a line's
  // next without a test of the count.
  void EndTable() {
    if (FLines.empty()) FLines.push_back({0, 0, 0});
    FCount = FLines.size();
    // Lines follow one another: the last within the scanner's text, every one is.
    FWithin = FLines.back().Norm + FLines.back().Length <= FScanner.Source().size();
    FLines.push_back({SIZE_MAX, SIZE_MAX, 0});
  }

  const TScanner& FScanner;
  // And one past the last, starting at SIZE_MAX. Made without a fill: items are written as they
  // are made.
  std::vector<TLine, TUnfilledAllocator<TLine>> FLines;
  std::size_t FCount = 0;     // the lines of the text
  // The score as given holds INT32_MAX bytes or more: below that no line is longer, and no line's
  // number larger.
  bool FHuge = false;
  bool FWithin = false;  // every line's own bytes lie within the scanner's text
  int8_t FAllAscii = -1;  // every byte of the text below 0x80: 1, not: 0, not read yet: -1
};

void TMapRecorder::GrowByStart(std::size_t size) {
  if (FByStart && size > FTableSlots) {
    std::unique_ptr<uint32_t[], TFreeTable> grown(static_cast<uint32_t*>(std::calloc(size, sizeof(uint32_t))));
    if (!grown) throw std::bad_alloc();
    // This call's slots only, from base 0: the grown table holds nothing of earlier calls.
    const uint32_t base = FBase;
    std::transform(FByStart.get(), FByStart.get() + FTableSlots, grown.get(),
                   [base](uint32_t v) { return v > base ? v - base : 0u; });
    FByStart = std::move(grown);
    FTableSlots = size;
    FBase = 0;
  }
  FByStartSize = size;
}

void TMapRecorder::CatchUp() {
  if (!FByStart) {
    // A kept table is taken as it is (RecordAt reads it), if it covers the text and is not much
    // larger: a caller holds no more than an eighth over what its last call needed.
    const std::size_t spare = FSpareTable.Size;
    if (FSpareTable.Slots && spare >= FByStartSize && spare - FByStartSize <= FByStartSize / 8) {
      FByStart.reset(FSpareTable.Slots.release());
      FTableSlots = spare;
      FBase = FSpareTable.Next;
      // Room above the base for a value per slot, and the wrap of RecordAt past them all;
      // cleared once in about 2^32 / Size records made.
      if (uint64_t{FBase} + FTableSlots > UINT32_MAX - 1u) {
        std::fill(FByStart.get(), FByStart.get() + FTableSlots, 0u);
        FBase = 0;
      }
    } else {
      // Zeroed memory, which the allocator hands over without a fill when its pages are fresh.
      FByStart.reset(static_cast<uint32_t*>(std::calloc(FByStartSize, sizeof(uint32_t))));
      if (!FByStart) throw std::bad_alloc();
      FTableSlots = FByStartSize;
      FBase = 0;
    }
    FSpareTable = TKeptTable();
  }
  // Every start recorded is below FByStartSize (CoverStarts).
  uint32_t* const table = FByStart.get();
  const uint32_t base = FBase + 1u;
  FCommands.ForEachFrom(FCovered, [table, base](std::size_t i, const TCommand& c) { table[c.Start] = base + static_cast<uint32_t>(i); });
  FCovered = FCommands.size();
  FTableUpTo = FFresh;
}

uint32_t TMapRecorder::RecordBehind() {
  // Records after FCovered are in the order of their starts, for LastMoverPlace: this one,
  // behind them, comes after they are in the table.
  if (FCovered != FCommands.size()) CatchUp();
  FOpenEnd = &FCommands.Append({static_cast<TPos>(FStart), TCommand::kOpen}).End;
  const uint32_t record = static_cast<uint32_t>(FCommands.size() - 1);
  FByStart[FStart] = FBase + 1u + record;
  FCovered = FCommands.size();
  FCurrent = record;
  return record;
}

TMapRecorder::~TMapRecorder() {
  // Kept only by a call that made a table; a kept one it did not take is freed with FSpareTable.
  if (FKeepTable != nullptr && FByStart) {
    FKeepTable->Slots.reset(FByStart.release());
    FKeepTable->Size = FTableSlots;
    FKeepTable->Next = FBase + static_cast<uint32_t>(FCovered);  // the most this call wrote
  }
}

TMapRecorder::TPlace TMapRecorder::LastMoverPlace(std::size_t i) const {
  const TMover& mover = LastMover[i];
  const TSourcePos start = mover.Start;
  if (start == kNoMover) return {};
  uint32_t record = kNone;
  if (start < FTableUpTo) {
    record = RecordAt(FByStart[start]);
  } else if (start < FFresh) {
    // Not in the table yet: among the records from FCovered on, in the order of their starts.
    std::size_t lo = FCovered, hi = FCommands.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (FCommands[mid].Start < start) lo = mid + 1;
      else hi = mid;
    }
    if (lo < FCommands.size() && FCommands[lo].Start == start) record = static_cast<uint32_t>(lo);
  }
  if (record == kNone) return {start, mover.End};
  return {start, FCommands[record].Stop()};
}

void TMapRecorder::MakePositions(const TScanner& scanner, std::string_view original) {
  if (FPositions != nullptr && &scanner == FPositionsScanner && original.data() == FPositionsText.data() &&
      original.size() == FPositionsText.size())
    return;
  FPositions = std::make_unique<TPositionMap>(scanner, original);
  FPositionsScanner = &scanner;
  FPositionsText = original;
}

void TMapRecorder::PlaceSpans(const TScanner& scanner, std::string_view original,
                              const std::vector<std::pair<TSourcePos, TSourcePos>>& ranges,
                              std::vector<TSpan>& out) const {
  if (FPositions != nullptr && &scanner == FPositionsScanner && original.data() == FPositionsText.data() &&
      original.size() == FPositionsText.size()) {
    FPositions->Spans(ranges, out);
    return;
  }
  // Mostly a few places (warnings): the lines after the last of them are not needed.
  TSourcePos last = 0;
  for (const auto& [start, end] : ranges) last = std::max({last, start, end});
  TPositionMap(scanner, original, last).Spans(ranges, out);
}

TMapRecorder::TMapRecorder(std::size_t sourceSize)
    : FByStartSize(sourceSize + 1), FChannelCells(static_cast<std::size_t>(kPatterns) * kChannels) {
  OrderCommands.fill(kNone);
  LongPattern.fill(kNone);
  FChains.push_back(TScoreMap::TChainNode());  // the empty chain
}

namespace {

uint64_t ChainKey(uint32_t parent, uint32_t command, TStepKind kind) {
  return (uint64_t{parent} << 33) | (uint64_t{command} << 1) | (kind == TStepKind::Copy ? 1u : 0u);
}

std::size_t Slot(uint64_t key, std::size_t mask) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

void TMapRecorder::GrowChainIndex() {
  const std::size_t size = FChainIds.empty() ? 1024 : 2 * FChainIds.size();
  std::vector<uint64_t> keys(size);
  std::vector<uint32_t> ids(size, kNone);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < FChainIds.size(); ++i) {
    if (FChainIds[i] == kNone) continue;
    std::size_t at = Slot(FChainKeys[i], mask);
    while (ids[at] != kNone) at = (at + 1) & mask;
    keys[at] = FChainKeys[i];
    ids[at] = FChainIds[i];
  }
  FChainKeys = std::move(keys);
  FChainIds = std::move(ids);
}

uint32_t TMapRecorder::Intern(uint32_t parent, uint32_t command, TStepKind kind) {
  // Every chain but the empty one is in the table: at most three slots in four taken.
  if (4 * FChains.size() > 3 * FChainIds.size()) GrowChainIndex();
  const uint64_t key = ChainKey(parent, command, kind);
  const std::size_t mask = FChainIds.size() - 1;
  std::size_t at = Slot(key, mask);
  for (; FChainIds[at] != kNone; at = (at + 1) & mask)
    if (FChainKeys[at] == key) return FChainIds[at];
  const uint32_t next = static_cast<uint32_t>(FChains.size());
  FChainKeys[at] = key;
  FChainIds[at] = next;
  FChains.push_back({parent, command, kind});
  // The log interns the chain of every write, the lists only of those a cell lists: macro
  // paths that each write once to cells already full grow the chains as fast as the log. The
  // next write goes back to the lists.
  if (FLogging && FChains.size() > kLoggedChains + FLog.size() / 4) {
    FLogLimit = 0;
    FLog.SetLimit(0);
  }
  return next;
}

uint32_t TMapRecorder::Find(uint32_t parent, uint32_t command, TStepKind kind) const {
  if (FChainIds.empty()) return kNone;
  const uint64_t key = ChainKey(parent, command, kind);
  const std::size_t mask = FChainIds.size() - 1;
  for (std::size_t at = Slot(key, mask); FChainIds[at] != kNone; at = (at + 1) & mask)
    if (FChainKeys[at] == key) return FChainIds[at];
  return kNone;
}

uint32_t TMapRecorder::ChainNow(bool create) {
  if (FFixedChain != kNone) return Relogged(FFixedChain, create);
  uint32_t chain = FKnown == 0 ? 0 : FFrames[FKnown - 1].Chain;
  while (FKnown < FFrames.size()) {
    TFrame& f = FFrames[FKnown];
    if (create) {
      chain = Intern(chain, f.Call, TStepKind::Macro);
    } else {
      // Nothing was interned since the last search: it would fail again.
      if (f.MissAt == FChains.size()) return kNone;
      chain = Find(chain, f.Call, TStepKind::Macro);
      if (chain == kNone) {
        f.MissAt = static_cast<uint32_t>(FChains.size());
        return kNone;
      }
    }
    f.Chain = chain;
    ++FKnown;
  }
  return chain;
}

void TMapRecorder::GrowTable() {
  const std::size_t size = FTableKeys.empty() ? 1024 : 2 * FTableKeys.size();
  std::vector<uint64_t> keys(size, 0);
  std::vector<uint32_t> cells(size, kNone);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < FTableKeys.size(); ++i) {
    if (FTableKeys[i] == 0) continue;
    std::size_t at = Slot(FTableKeys[i], mask);
    while (keys[at] != 0) at = (at + 1) & mask;
    keys[at] = FTableKeys[i];
    cells[at] = FTableCells[i];
  }
  FTableKeys = std::move(keys);
  FTableCells = std::move(cells);
}

void TMapRecorder::TableInsert(uint64_t key, uint32_t cell) {
  if (2 * (FTableUsed + 1) > FTableKeys.size()) GrowTable();
  const std::size_t mask = FTableKeys.size() - 1;
  std::size_t at = Slot(key, mask);
  while (FTableKeys[at] != 0) at = (at + 1) & mask;
  FTableKeys[at] = key;
  FTableCells[at] = cell;
  ++FTableUsed;
}

uint32_t TMapRecorder::NewCell(std::size_t list, int32_t row) {
  const uint32_t cell = static_cast<uint32_t>(FCells.size());
  FCells.push_back({row});
  TChannelCells& ch = FChannelCells[list];
  // A channel of a pattern mostly holds up to 64 cells: room for them at its first.
  if (ch.Cells.empty()) ch.Cells.reserve(64);
  ch.Cells.push_back(cell);
  ch.LastRow = row;
  return cell;
}

void TMapRecorder::GrowList(TChannelCells& ch) {
  // A channel of a pattern mostly holds up to 64 cells: room for them at its first.
  ch.Cells.reserve(ch.Cells.empty() ? 64 : 2 * ch.Cells.size());
}

uint32_t TMapRecorder::CellFor(int32_t pattern, int32_t channel, int32_t row) {
  const std::size_t list = static_cast<std::size_t>(pattern) * kChannels + static_cast<std::size_t>(channel);
  const uint64_t key = CellKey(list, row);
  if (key == FLastKey) return FLastCell;
  TChannelCells& ch = FChannelCells[list];
  uint32_t cell = kNone;
  if (!ch.Hashed) {
    const auto byRow = [this](uint32_t id, int32_t r) { return FCells[id].Row < r; };
    if (ch.Cells.empty() || ch.LastRow < row) {
      cell = NewCell(list, row);
    } else {
      const auto it = std::lower_bound(ch.Cells.begin(), ch.Cells.end(), row, byRow);
      if (FCells[*it].Row == row) {
        cell = *it;
      } else if (ch.Cells.size() < kSortedCells) {
        // A row before the last in a short list (a lane written behind another): kept in order
        // by inserting it, a move of at most kSortedCells ids.
        cell = static_cast<uint32_t>(FCells.size());
        FCells.push_back({row});
        ch.Cells.insert(it, cell);
      } else {
        // Out of order: from now on this channel's cells are looked up in the table.
        for (const uint32_t id : ch.Cells) TableInsert(CellKey(list, FCells[id].Row), id);
        ch.Hashed = true;
        cell = NewCell(list, row);
        TableInsert(key, cell);
      }
    }
  } else {
    if (FTableKeys.empty()) GrowTable();
    const std::size_t mask = FTableKeys.size() - 1;
    std::size_t at = Slot(key, mask);
    while (FTableKeys[at] != 0 && FTableKeys[at] != key) at = (at + 1) & mask;
    if (FTableKeys[at] == key) {
      cell = FTableCells[at];
    } else {
      cell = NewCell(list, row);
      TableInsert(key, cell);
    }
  }
  FLastKey = key;
  FLastCell = cell;
  return cell;
}

uint32_t TMapRecorder::FindCell(int32_t pattern, int32_t channel, int32_t row) const {
  if (pattern < 0 || pattern >= kPatterns || channel < 0 || channel >= kChannels) return kNone;
  const std::size_t list = static_cast<std::size_t>(pattern) * kChannels + static_cast<std::size_t>(channel);
  const TChannelCells& ch = FChannelCells[list];
  if (!ch.Hashed) {
    const auto it = std::lower_bound(ch.Cells.begin(), ch.Cells.end(), row,
                                     [this](uint32_t id, int32_t r) { return FCells[id].Row < r; });
    return it != ch.Cells.end() && FCells[*it].Row == row ? *it : kNone;
  }
  if (FTableKeys.empty()) return kNone;
  const uint64_t key = CellKey(list, row);
  const std::size_t mask = FTableKeys.size() - 1;
  std::size_t at = Slot(key, mask);
  while (FTableKeys[at] != 0 && FTableKeys[at] != key) at = (at + 1) & mask;
  return FTableKeys[at] == key ? FTableCells[at] : kNone;
}

std::vector<TScoreMap::TChainNode> TMapRecorder::Steps(uint32_t chain) const {
  std::vector<TScoreMap::TChainNode> steps;
  for (uint32_t c = chain; c != 0 && c < FChains.size(); c = FChains[c].Parent) steps.push_back(FChains[c]);
  return {steps.rbegin(), steps.rend()};
}

template <typename ChainOf>
void TMapRecorder::AddSource(uint32_t cell, uint32_t command, uint8_t parts, ChainOf chainOf) {
  const bool room = FCells[cell].Count < kMaxSourcesPerCell || (parts & ~FCells[cell].Parts) != 0;
  const uint32_t chain = chainOf(room);
  if (chain == kNone) return;  // never interned, so not listed: the cell is full
  TCellRec& c = FCells[cell];
  c.Parts = static_cast<uint8_t>(c.Parts | parts);
  for (uint32_t s = c.First; s != kNone; s = FSources[s].Next) {
    if (FSources[s].Command == command && FSources[s].Chain == chain) {
      FSources[s].Parts = static_cast<uint8_t>(FSources[s].Parts | parts);
      return;
    }
  }
  if (!room) return;
  const uint32_t added = static_cast<uint32_t>(FSources.size());
  FSources.push_back({command, chain, kNone, parts});
  if (c.Last == kNone) c.First = added;
  else FSources[c.Last].Next = added;
  c.Last = added;
  ++c.Count;
}

void TMapRecorder::WriteSlow(int32_t pattern, int32_t channel, int32_t row, uint8_t parts) {
  const uint32_t cell = CellFor(pattern, channel, row);
  AddSource(cell, Current(), parts, [this](bool create) { return ChainNow(create); });
}

void TMapRecorder::LogNoteSlow(int32_t pattern, int32_t channel, int32_t row, uint8_t parts, int32_t off) {
  const uint32_t command = Current();
  const uint32_t gap = static_cast<uint32_t>(off) - static_cast<uint32_t>(row);
  if (gap - 1u < kMaxNoteGap) {
    // At the end of the log's block, or at its limit: then both cells go to the lists.
    if (FLog.size() >= FLogLimit) {
      StopLogging();
      Write(pattern, channel, row, parts);
      Write(pattern, channel, off, kPartNote);
      return;
    }
    FLog.Append({command, LoggedChain(), row, static_cast<uint16_t>(pattern * kChannels + channel), parts,
                 static_cast<uint8_t>(gap + (kLogNote - 1))});
    return;
  }
  // Two writes; the log may end at either.
  LogWrite(pattern, channel, row, parts);
  if (LogsOnly()) LogWrite(pattern, channel, off, kPartNote);
  else Write(pattern, channel, off, kPartNote);
}

uint32_t TMapRecorder::Compose(uint32_t base, uint32_t chain, bool create,
                               std::unordered_map<uint32_t, uint32_t>& memo) {
  // The chain's steps from the innermost up to one composed already (or the root), then
  // composed outermost first: no recursion, however deep the macro calls went.
  std::vector<uint32_t> steps;
  uint32_t composed = base;
  for (uint32_t c = chain; c != 0; c = FChains[c].Parent) {
    const auto found = memo.find(c);
    if (found != memo.end()) {
      composed = found->second;
      break;
    }
    steps.push_back(c);
  }
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const TScoreMap::TChainNode node = FChains[*it];
    composed = create ? Intern(composed, node.Command, node.Kind) : Find(composed, node.Command, node.Kind);
    if (composed == kNone) return kNone;
    memo.emplace(*it, composed);
  }
  return composed;
}

void TMapRecorder::Copy(int32_t srcPattern, int32_t srcChannel, int32_t offset, int32_t maxRows, int32_t dstPattern,
                        int32_t dstChannel) {
  if (FLogging && FLog.size() >= FLogLimit) StopLogging();
  if (FLogging) {
    const uint32_t command = Current();
    const uint32_t chain = ChainNow(true);
    FLogCopies.push_back(FLog.size());
    FLog.Append({command, chain, offset, static_cast<uint16_t>(dstPattern * kChannels + dstChannel), 0, kLogCopy});
    FLog.Append({command, chain, maxRows, static_cast<uint16_t>(srcPattern * kChannels + srcChannel), 0,
                    kLogCopyFrom});
    return;
  }
  const uint32_t copy = Current();
  // The copy's own step, and each copied chain under it: interned for a cell with room, looked
  // up for a full one (apart: a look-up that fails must not be remembered as made).
  uint32_t step[2] = {kNone, kNone};
  std::unordered_map<uint32_t, uint32_t> memo[2];
  auto stepFor = [&](bool create) {
    uint32_t& s = step[create ? 1 : 0];
    if (s == kNone) {
      const uint32_t parent = ChainNow(create);
      if (parent == kNone) return kNone;
      s = create ? Intern(parent, copy, TStepKind::Copy) : Find(parent, copy, TStepKind::Copy);
    }
    return s;
  };
  const std::size_t srcList = static_cast<std::size_t>(srcPattern) * kChannels + static_cast<std::size_t>(srcChannel);
  // The source channel's cells as they stand; the destination is another channel, but its list
  // may grow while this one is read, so go by index.
  const std::size_t cellCount = FChannelCells[srcList].Cells.size();
  for (std::size_t i = 0; i < cellCount; ++i) {
    const uint32_t from = FChannelCells[srcList].Cells[i];
    const int64_t row = int64_t{FCells[from].Row} + offset;
    if (row >= maxRows) continue;
    const uint32_t to = CellFor(dstPattern, dstChannel, static_cast<int32_t>(row));
    for (uint32_t s = FCells[from].First; s != kNone; s = FSources[s].Next) {
      const TSourceRec src = FSources[s];
      AddSource(to, src.Command, src.Parts, [&](bool create) {
        const uint32_t base = stepFor(create);
        return base == kNone ? kNone : Compose(base, src.Chain, create, memo[create ? 1 : 0]);
      });
    }
  }
}

uint32_t TMapRecorder::Relogged(uint32_t chain, bool create) {
  if (FRelogged.empty() || chain == kNone) return chain;
  if (FRelogged[chain] != kNone) return FRelogged[chain];
  // Up to a node interned again already, or to one looked for in vain since the last intern.
  const uint32_t tableSize = static_cast<uint32_t>(FChains.size());
  FReloggedPath.clear();
  uint32_t c = chain;
  while (FRelogged[c] == kNone) {
    if (!create && FReloggedMiss[c] == tableSize) return kNone;
    FReloggedPath.push_back(c);
    c = FLoggedChains[c].Parent;
  }
  uint32_t now = FRelogged[c];
  for (auto it = FReloggedPath.rbegin(); it != FReloggedPath.rend(); ++it) {
    const TScoreMap::TChainNode node = FLoggedChains[*it];
    now = create ? Intern(now, node.Command, node.Kind) : Find(now, node.Command, node.Kind);
    if (now == kNone) {
      FReloggedMiss[*it] = tableSize;
      return kNone;
    }
    FRelogged[*it] = now;
  }
  return now;
}

void TMapRecorder::StopLogging() {
  if (!FLogging) return;
  // Replay every cell into a chain table of its own, then go on from the running command and
  // macro calls as they stand.
  const uint32_t current = FCurrent;
  FLoggedChains = std::move(FChains);
  FChains.assign(1, TScoreMap::TChainNode());
  FChainKeys.clear();
  FChainIds.clear();
  FRelogged.assign(FLoggedChains.size(), kNone);
  FRelogged[0] = 0;
  FReloggedMiss.assign(FLoggedChains.size(), kNone);
  Replay({}, true);
  std::size_t known = 0;
  for (; known < FKnown; ++known) {
    const uint32_t chain = Relogged(FFrames[known].Chain, false);
    if (chain == kNone) break;
    FFrames[known].Chain = chain;
  }
  FKnown = known;
  for (TFrame& f : FFrames) f.MissAt = kNone;
  FRelogged = std::vector<uint32_t>();
  FReloggedMiss = std::vector<uint32_t>();
  FReloggedPath = std::vector<uint32_t>();
  FLoggedChains = std::vector<TScoreMap::TChainNode>();
  FCurrent = current;
}

void TMapRecorder::Replay(const std::vector<uint64_t>& keys) { Replay(keys, false); }

void TMapRecorder::Replay(const std::vector<uint64_t>& keys, bool every) {
  if (!FLogging) return;
  FLogging = false;
  const auto listOf = [](uint64_t key) { return static_cast<uint32_t>((key - 1) >> 32); };
  const auto rowOf = [](uint64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key - 1)); };
  std::unordered_set<uint64_t> wanted(keys.begin(), keys.end());
  // Rows wanted per channel list, for following copies back from their destination.
  std::unordered_map<uint32_t, std::vector<int32_t>> rowsOf;
  for (const uint64_t key : wanted) rowsOf[listOf(key)].push_back(rowOf(key));
  bool all = every;
  // Copies from the last back: a wanted row of a copy's destination wants its source row.
  // Bounded by the log's length; past that, every cell is built.
  std::size_t work = 0;
  const std::size_t budget = 4 * FLog.size() + 4096;
  for (std::size_t c = FLogCopies.size(); c-- > 0 && !all;) {
    const std::size_t i = FLogCopies[c];
    const TLogRec& copy = FLog[i];
    const TLogRec& from = FLog[i + 1];
    const auto dst = rowsOf.find(copy.List);
    if (dst == rowsOf.end()) continue;
    std::vector<int32_t>& rows = dst->second;  // stays valid while rowsOf grows
    const std::size_t n = rows.size();
    work += n;
    if (work > budget) {
      all = true;
      break;
    }
    for (std::size_t k = 0; k < n; ++k) {
      const int32_t row = rows[k];
      if (row >= from.Row) continue;
      const int64_t srcRow = int64_t{row} - copy.Row;
      if (srcRow < INT32_MIN || srcRow > INT32_MAX) continue;
      if (wanted.insert(CellKey(from.List, static_cast<int32_t>(srcRow))).second)
        rowsOf[from.List].push_back(static_cast<int32_t>(srcRow));
    }
  }
  if (wanted.empty() && !all) return;
  // Most entries are of a channel with no wanted cell: a table by channel first.
  std::vector<uint8_t> listWanted(static_cast<std::size_t>(kPatterns) * kChannels, all ? 1 : 0);
  for (const auto& [list, rows] : rowsOf) listWanted[list] = 1;
  const auto replay = [&](const TLogRec& r, std::size_t i) {
    const int32_t pattern = static_cast<int32_t>(r.List / kChannels);
    const int32_t channel = static_cast<int32_t>(r.List % kChannels);
    const auto write = [&](const TLogRec& w, int32_t row, uint8_t parts) {
      if (!all && wanted.count(CellKey(w.List, row)) == 0) return;
      const uint32_t cell = CellFor(pattern, channel, row);
      AddSource(cell, w.Command, parts, [this, &w](bool create) { return Relogged(w.Chain, create); });
    };
    if (r.Kind == kLogWrite) {
      write(r, r.Row, r.Parts);
    } else if (IsNote(r)) {
      ForEachNote(r, [&write](const TLogRec& note) {
        write(note, note.Row, note.Parts);
        write(note, OffRow(note), kPartNote);
      });
    } else if (r.Kind == kLogCopy) {
      const TLogRec from = FLog[i + 1];
      FCurrent = r.Command;
      FFixedChain = r.Chain;
      Copy(static_cast<int32_t>(from.List / kChannels), static_cast<int32_t>(from.List % kChannels), r.Row, from.Row,
           pattern, channel);
      FFixedChain = kNone;
    }
  };
  // A block at a time through a pointer: the entries of lists not wanted (most) are passed over
  // in a loop of their own.
  const uint8_t* const wantedList = listWanted.data();
  std::size_t blockStart = 0;
  FLog.ForEachBlock([&](const TLogRec* const begin, const TLogRec* const end) {
    const TLogRec* p = begin;
    // Four entries with one test, when few lists are wanted.
    if (!all) {
      for (; end - p >= 4; p += 4) {
        FetchAhead(p, 4096);
        if ((wantedList[p[0].List] | wantedList[p[1].List] | wantedList[p[2].List] | wantedList[p[3].List]) == 0)
          continue;
        for (const TLogRec* q = p; q != p + 4; ++q)
          if (wantedList[q->List] != 0) replay(*q, blockStart + static_cast<std::size_t>(q - begin));
      }
    }
    for (; p != end; ++p) {
      if (wantedList[p->List] == 0) continue;
      replay(*p, blockStart + static_cast<std::size_t>(p - begin));
    }
    blockStart += static_cast<std::size_t>(end - begin);
  });
  FCurrent = kNone;
  FLog.Clear();
  FPairable = &FNoPair;
  FPairs = 0;
  FLogCopies = std::vector<std::size_t>();
}

void TMapRecorder::SpansOf(const TScanner& scanner, std::string_view original,
                           const std::vector<std::pair<TSourcePos, TSourcePos>>& ranges, std::vector<TSpan>& out) {
  TPositionMap(scanner, original).Spans(ranges, out);
}

TSpan TMapRecorder::SpanOf(const TScanner& scanner, std::string_view original, TSourcePos start, TSourcePos end) {
  std::vector<TSpan> spans;
  TPositionMap(scanner, original).Spans({{start, end}}, spans);
  return spans[0];
}

namespace {

// The cell being gathered from a list's writes, and where the next cell and source go.
struct TGather {
  TScoreMap::TCell* CellAt;
  TScoreMap::TSourceRef* SourceAt;
  TScoreMap::TSourceRef* SourceBase;
  uint8_t* PartsBase;  // a source's parts, at its index from SourceBase
  TScoreMap::TSourceRef* First = nullptr;  // the open cell's first source
  int64_t Row = kClosed;                // the open cell's row
  static constexpr int64_t kClosed = INT64_MIN;  // no cell open
  uint8_t Parts = 0;
  uint32_t Count = 0;
  uint16_t Pattern = 0;
  uint16_t Channel = 0;
  void Put(uint32_t command, uint32_t chain, uint8_t parts) {
    PartsBase[SourceAt - SourceBase] = parts;
    *SourceAt++ = {command, chain};
  }
  uint8_t& PartsAt(const TScoreMap::TSourceRef* s) const { return PartsBase[s - SourceBase]; }
};

// Adds the writes of one list to the cells: each stretch of one row is a cell, its sources
// listed by command and chain in the order they ran, with the rules of AddSource. Stops at a
// write behind the open cell's row (the list is then sorted and gathered again) or one a full
// cell leaves out. The state is held in locals over the stretch.
enum class TGathered { All, Behind, LeftOut };
// kNotes false: writes only (sorted ones), no note entry among them.
template <bool kNotes>
TGathered Gather(const TMapRecorder::TLogRec* w, const TMapRecorder::TLogRec* const end, TGather& state) {
  TGather g = state;
  // One write, or one note with its key-off (a pair's notes one after the other).
  const auto take = [&g](const TMapRecorder::TLogRec& e) {
    if (e.Row != g.Row) {
      if (e.Row < g.Row) return TGathered::Behind;
      if (g.Row != TGather::kClosed)
        *g.CellAt++ = {g.Pattern, g.Channel, static_cast<int32_t>(g.Row), static_cast<uint32_t>(g.First - g.SourceBase)};
      g.Row = e.Row;
      g.First = g.SourceAt;
      g.Put(e.Command, e.Chain, e.Parts);
      g.Parts = e.Parts;
      g.Count = 1;
    } else {
      // The last listed first: a command mostly writes its cell's parts in one go.
      TScoreMap::TSourceRef* s = g.SourceAt - 1;
      while (s->Command != e.Command || s->Chain != e.Chain) {
        if (s == g.First) {
          s = nullptr;
          break;
        }
        --s;
      }
      if (s != nullptr) {
        g.PartsAt(s) = static_cast<uint8_t>(g.PartsAt(s) | e.Parts);
      } else if (g.Count < TMapRecorder::kMaxSourcesPerCell || (e.Parts & ~g.Parts) != 0) {
        g.Put(e.Command, e.Chain, e.Parts);
        ++g.Count;
      } else {
        return TGathered::LeftOut;
      }
      g.Parts = static_cast<uint8_t>(g.Parts | e.Parts);
    }
    if (kNotes && TMapRecorder::IsNote(e)) {
      // Its key-off, on a later row: a cell of its own.
      *g.CellAt++ = {g.Pattern, g.Channel, static_cast<int32_t>(g.Row), static_cast<uint32_t>(g.First - g.SourceBase)};
      g.Row = TMapRecorder::OffRow(e);
      g.First = g.SourceAt;
      g.Put(e.Command, e.Chain, kPartNote);
      g.Parts = kPartNote;
      g.Count = 1;
    }
    return TGathered::All;
  };
  TGathered outcome = TGathered::All;
  for (; w != end && outcome == TGathered::All; ++w) {
    if (kNotes && TMapRecorder::IsPair(*w)) {
      outcome = take(TMapRecorder::PairFirst(*w));
      if (outcome == TGathered::All) outcome = take(TMapRecorder::PairSecond(*w));
    } else {
      outcome = take(*w);
    }
  }
  state = g;
  return outcome;
}

// The writes of log entries, a note entry as its two: what SortByRow sorts.
void AppendWrites(TMapArray<TMapRecorder::TLogRec>& out, const TMapRecorder::TLogRec* b,
                  const TMapRecorder::TLogRec* const e) {
  const std::size_t before = out.size();
  out.resize(before + 4 * static_cast<std::size_t>(e - b));
  TMapRecorder::TLogRec* at = out.data() + before;
  // Both writes put down for every note, the second kept only for a note: no branch.
  const auto put = [&at](const TMapRecorder::TLogRec& w) {
    at[0] = {w.Command, w.Chain, w.Row, w.List, w.Parts, TMapRecorder::kLogWrite};
    at[1] = {w.Command, w.Chain, TMapRecorder::OffRow(w), w.List, kPartNote, TMapRecorder::kLogWrite};
    at += TMapRecorder::IsNote(w) ? 2 : 1;
  };
  for (; b != e; ++b) TMapRecorder::ForEachNote(*b, put);
  out.resize(static_cast<std::size_t>(at - out.data()));
}

// A list's writes by row, stably. Written out of order they are mostly a few stretches in row
// order (lanes written one after another): those stretches merged two by two.
void SortByRow(TMapArray<TMapRecorder::TLogRec>& writes) {
  const auto byRow = [](const TMapRecorder::TLogRec& a, const TMapRecorder::TLogRec& b) { return a.Row < b.Row; };
  std::vector<std::size_t> ends;  // where each stretch in order ends
  for (std::size_t i = 1; i < writes.size(); ++i)
    if (writes[i].Row < writes[i - 1].Row) ends.push_back(i);
  ends.push_back(writes.size());
  while (ends.size() > 1) {
    std::size_t kept = 0, start = 0;
    for (std::size_t k = 0; k < ends.size(); k += 2) {
      if (k + 1 < ends.size()) {
        std::inplace_merge(writes.begin() + static_cast<std::ptrdiff_t>(start),
                           writes.begin() + static_cast<std::ptrdiff_t>(ends[k]),
                           writes.begin() + static_cast<std::ptrdiff_t>(ends[k + 1]), byRow);
        start = ends[k + 1];
      } else {
        start = ends[k];
      }
      ends[kept++] = start;
    }
    ends.resize(kept);
  }
}

// A list's writes by row, stably (a row's in the order they ran), a note entry as its two.
// Written out of order, a list's rows mostly span a short range (lanes written one after another
// over the same rows): its writes are then counted by row and each put in its place, the entries
// read three times and each write put down once. Rows spread wider than the writes are many are
// copied out and merged. each(f) calls f(begin, end) for the list's stretches of entries in the
// order they ran.
class TRowOrder {
 public:
  // Counts the writes by row: At()[r] is then where row Lo() + r starts among them, for r up to
  // Rows() (the last, the count of writes). False when the rows spread too wide to count.
  template <typename TEach>
  bool Count(const TEach& each) {
    using TLogRec = TMapRecorder::TLogRec;
    std::size_t n = 0;
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    each([&n, &lo, &hi](const TLogRec* b, const TLogRec* const e) {
      for (; b != e; ++b) {
        TMapRecorder::ForEachNote(*b, [&n, &lo, &hi](const TLogRec& w) {
          const bool note = TMapRecorder::IsNote(w);
          n += note ? 2 : 1;
          lo = std::min(lo, w.Row);
          hi = std::max(hi, note ? TMapRecorder::OffRow(w) : w.Row);
        });
      }
    });
    FWrites = n;
    FLo = lo;
    if (n == 0) return false;
    const uint64_t span = static_cast<uint64_t>(int64_t{hi} - lo);
    if (span >= 2 * uint64_t{n} + kSlack) return false;
    FAt.assign(static_cast<std::size_t>(span) + 2, 0);
    uint32_t* const at = FAt.data();
    each([at, lo](const TLogRec* b, const TLogRec* const e) {
      for (; b != e; ++b) {
        TMapRecorder::ForEachNote(*b, [at, lo](const TLogRec& w) {
          ++at[static_cast<std::size_t>(int64_t{w.Row} - lo) + 1];
          if (TMapRecorder::IsNote(w)) ++at[static_cast<std::size_t>(int64_t{TMapRecorder::OffRow(w)} - lo) + 1];
        });
      }
    });
    for (std::size_t r = 1; r < FAt.size(); ++r) at[r] += at[r - 1];
    return true;
  }
  std::size_t Writes() const { return FWrites; }
  int32_t Lo() const { return FLo; }
  std::size_t Rows() const { return FAt.size() - 1; }
  uint32_t* At() { return FAt.data(); }

  // The writes sorted by row into out.
  template <typename TEach>
  void Sort(const TEach& each, TMapArray<TMapRecorder::TLogRec>& out) {
    using TLogRec = TMapRecorder::TLogRec;
    out.clear();
    if (!Count(each)) {
      each([&out](const TLogRec* b, const TLogRec* e) { AppendWrites(out, b, e); });
      SortByRow(out);
      return;
    }
    out.resize(FWrites);
    TLogRec* const o = out.data();
    uint32_t* const at = FAt.data();
    const int32_t lo = FLo;
    each([at, o, lo](const TLogRec* b, const TLogRec* const e) {
      for (; b != e; ++b) {
        TMapRecorder::ForEachNote(*b, [at, o, lo](const TLogRec& w) {
          o[at[static_cast<std::size_t>(int64_t{w.Row} - lo)]++] = {w.Command, w.Chain, w.Row, w.List, w.Parts,
                                                                     TMapRecorder::kLogWrite};
          if (TMapRecorder::IsNote(w)) {
            const int32_t off = TMapRecorder::OffRow(w);
            o[at[static_cast<std::size_t>(int64_t{off} - lo)]++] = {w.Command, w.Chain, off, w.List, kPartNote,
                                                                   TMapRecorder::kLogWrite};
          }
        });
      }
    });
  }

 private:
  // Rows counted when they span fewer than twice the writes plus this: the count's table stays
  // within a small multiple of the writes.
  static constexpr uint64_t kSlack = 256;
  std::vector<uint32_t> FAt;
  std::size_t FWrites = 0;
  int32_t FLo = 0;
};

// A write's or a source's command and chain as one number, to compare and copy them at once.
template <typename T>
inline uint64_t CommandChain(const T& r) {
  return uint64_t{r.Command} | (uint64_t{r.Chain} << 32);
}

// Command and chain stored as one word, as CommandChain reads them back (the source just written
// is mostly the next one compared): the WebAssembly build keeps two members' stores apart, and a
// load over two narrower stores waits for both to reach the cache.
inline void PutRef(TScoreMap::TSourceRef& s, uint64_t commandChain) {
  using TSourceRef = TScoreMap::TSourceRef;
  static_assert(sizeof(TSourceRef) == 8 && offsetof(TSourceRef, Command) == 0 && offsetof(TSourceRef, Chain) == 4);
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  std::memcpy(static_cast<void*>(&s), &commandChain, sizeof commandChain);
}

enum class TInOrder { Done, OutOfOrder, LeftOut };

// The open list of GatherInOrder: its open cell, and where the next cell and source go. A cell's
// sources follow one another, and each cell's right after the cell before: the next cell's first
// source is the open one's first plus its count.
struct TOpenList {
  TScoreMap::TCell* CellAt;
  TScoreMap::TSourceRef* SourceAt;
  uint8_t* PartsAt;  // the parts of the source at SourceAt
  uint32_t First;  // the open cell's first source, an index
  int32_t Row;     // the open cell's row
  uint32_t Count;
  uint16_t List;
  // The list's pattern and channel, pattern in the low half: stored and read whole, as this
  // state goes between GatherList and its caller through memory (a read of two halves stored
  // apart waits for every store before it to reach the cache, those of the cells and sources).
  uint32_t Place;
};

// A cell of the open list.
inline TScoreMap::TCell CellOf(const TOpenList& o) {
  return {static_cast<uint16_t>(o.Place), static_cast<uint16_t>(o.Place >> 16), o.Row, o.First};
}

// The open cell stored at at. In the WebAssembly build as two stores in place of four member
// stores: the cells go to memory mostly out of the cache, which the engine has no instruction to
// fetch ahead, and fewer stores wait there in its place.
inline void StoreCell(TScoreMap::TCell* at, const TOpenList& o) {
#if defined(__wasm__)
  using TCell = TScoreMap::TCell;
  static_assert(sizeof(TCell) == 12 && offsetof(TCell, Pattern) == 0 && offsetof(TCell, Channel) == 2 &&
                offsetof(TCell, Row) == 4 && offsetof(TCell, FirstSource) == 8);
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  // Place holds the pattern in its low half, the channel in its high one, as the cell does.
  const uint64_t place = uint64_t{o.Place} | (uint64_t{static_cast<uint32_t>(o.Row)} << 32);
  unsigned char* const bytes = reinterpret_cast<unsigned char*>(at);
  std::memcpy(bytes, &place, sizeof place);
  std::memcpy(bytes + offsetof(TCell, FirstSource), &o.First, sizeof o.First);
#else
  *at = CellOf(o);
#endif
}

// The next source of the open list.
inline void PutSource(TOpenList& o, uint64_t commandChain, uint8_t parts) {
  PutRef(*o.SourceAt++, commandChain);
  *o.PartsAt++ = parts;
}

enum class TStop { End, Place, LeftOut };

// The parts the count sources before at wrote.
inline uint8_t PartsOf(const uint8_t* at, uint32_t count) {
  uint8_t parts = 0;
  for (const uint8_t* s = at - count; s != at; ++s) parts = static_cast<uint8_t>(parts | *s);
  return parts;
}

// Adds writes to the open list from w on while each is on its open cell's row or a later row of
// the list: returns where it stopped (stop Place: a write of another list or behind the open
// row; LeftOut: one a full cell leaves out). The state is held in locals over the stretch.
// Where it stopped and why, handed back in registers rather than through a pointer held over the
// loop.
struct TListStop {
  const TMapRecorder::TLogRec* At;
  TStop Stop;
};

// A write on the open cell's row: its source listed, or its parts added to the same source's.
// False when the cell is full and leaves it out.
[[gnu::always_inline]] inline bool OnOpenRow(TOpenList& g, uint64_t id, uint8_t parts) {
  // The last listed first: a command mostly writes its cell's parts in one go.
  const TScoreMap::TSourceRef* s = g.SourceAt - 1;
  if (CommandChain(*s) == id) {
    g.PartsAt[-1] = static_cast<uint8_t>(g.PartsAt[-1] | parts);
  } else if (g.Count == 1) {
    // Its one source is another command (a note on the key-off before it).
    PutSource(g, id, parts);
    g.Count = 2;
  } else {
    uint32_t left = g.Count - 1;  // the sources before s back to the cell's first
    do {
      --s;
    } while (CommandChain(*s) != id && --left != 0);
    if (left != 0) {
      uint8_t& p = g.PartsAt[-(g.SourceAt - s)];
      p = static_cast<uint8_t>(p | parts);
    } else if (g.Count < TMapRecorder::kMaxSourcesPerCell || (parts & ~PartsOf(g.PartsAt, g.Count)) != 0) {
      // A full cell still lists a command that writes a part none of its sources wrote: the
      // cell's parts are read from its sources then only.
      PutSource(g, id, parts);
      ++g.Count;
    } else {
      return false;
    }
  }
  return true;
}

// A note (of a pair) and its key-off on the open list: End, or where it stops as GatherList does.
[[gnu::always_inline]] inline TStop NoteOnList(TOpenList& g, const TMapRecorder::TLogRec& e) {
  const uint64_t id = CommandChain(e);
  if (e.Row != g.Row) {
    if (e.Row < g.Row) return TStop::Place;
    StoreCell(g.CellAt++, g);
    g.First += g.Count;
    g.Row = e.Row;
    PutSource(g, id, e.Parts);
    g.Count = 1;
  } else if (!OnOpenRow(g, id, e.Parts)) {
    return TStop::LeftOut;
  }
  StoreCell(g.CellAt++, g);
  g.First += g.Count;
  g.Row = TMapRecorder::OffRow(e);
  PutSource(g, id, kPartNote);
  g.Count = 1;
  return TStop::End;
}

[[gnu::noinline]] TListStop GatherList(const TMapRecorder::TLogRec* w, const TMapRecorder::TLogRec* const end,
                                       TOpenList& state) {
  TOpenList g = state;
  TStop stop = TStop::End;
  for (; w != end; ++w) {
    FetchAhead(w, 1024);
    // The cells and sources are written to lines mostly out of the cache: owned ahead, so that
    // the stores do not queue up waiting for them.
    FetchAhead<true>(g.CellAt, 1024);
    FetchAhead<true>(g.SourceAt, 1536);
    if (w->List != g.List) [[unlikely]] {
      stop = TStop::Place;
      break;
    }
    if (TMapRecorder::IsPair(*w)) {
      // The first note stops the list as an entry would, before it changes anything; the second,
      // on or after the first's key-off, never stops it.
      stop = NoteOnList(g, TMapRecorder::PairFirst(*w));
      if (stop != TStop::End) [[unlikely]]
        break;
      NoteOnList(g, TMapRecorder::PairSecond(*w));
      continue;
    }
    const int32_t row = w->Row;
    const uint64_t id = CommandChain(*w);
    const uint8_t parts = w->Parts;
    const uint8_t kind = w->Kind;
    if (row != g.Row) {
      if (row < g.Row) [[unlikely]] {
        stop = TStop::Place;
        break;
      }
      // The open cell is done; a new one with its first source.
      StoreCell(g.CellAt++, g);
      g.First += g.Count;
      g.Row = row;
      PutSource(g, id, parts);
      g.Count = 1;
      // After a plain write the next write is mostly another plain write on this row: taken here,
      // against this one's command and chain at hand (a note goes round, for its key-off).
      const TMapRecorder::TLogRec* const n = w + 1;
      if (kind < TMapRecorder::kLogNote && n != end && n->List == g.List && n->Row == row &&
          n->Kind < TMapRecorder::kLogNote && CommandChain(*n) != id) {
        PutSource(g, CommandChain(*n), n->Parts);
        g.Count = 2;
        w = n;
      }
    } else if (!OnOpenRow(g, id, parts)) {
      stop = TStop::LeftOut;
      break;
    }
    if (kind >= TMapRecorder::kLogNote) {
      // A note's key-off, on a later row of the list: the open cell is done, the key-off's opened.
      StoreCell(g.CellAt++, g);
      g.First += g.Count;
      g.Row = row + (kind - (TMapRecorder::kLogNote - 1));
      PutSource(g, id, kPartNote);
      g.Count = 1;
    }
  }
  state = g;
  return {w, stop};
}

// A list counted by row (order.Count) made into cells and sources from g's on, with no copy of
// its writes: each write is put down as a source in its row's place, then each row's sources are
// listed in place as Gather lists them (the list only shrinks, so what is read is never written
// over first). The last cell is left open, as GatherList leaves it; g.First is its first source's
// index on entry. False where a full cell leaves a write out.
template <typename TEach>
bool GatherCounted(const TEach& each, TRowOrder& order, TOpenList& state) {
  // Held in locals over the rows: the stores of cells and sources might otherwise be its own.
  TOpenList g = state;
  using TLogRec = TMapRecorder::TLogRec;
  using TSourceRef = TScoreMap::TSourceRef;
  uint32_t* const at = order.At();
  const int32_t lo = order.Lo();
  TSourceRef* const base = g.SourceAt;
  uint8_t* const partsBase = g.PartsAt;
  each([at, base, partsBase, lo](const TLogRec* b, const TLogRec* const e) {
    for (; b != e; ++b) {
      TMapRecorder::ForEachNote(*b, [at, base, partsBase, lo](const TLogRec& w) {
        const uint32_t k = at[static_cast<std::size_t>(int64_t{w.Row} - lo)]++;
        base[k] = {w.Command, w.Chain};
        partsBase[k] = w.Parts;
        if (TMapRecorder::IsNote(w)) {
          const uint32_t off = at[static_cast<std::size_t>(int64_t{TMapRecorder::OffRow(w)} - lo)]++;
          base[off] = {w.Command, w.Chain};
          partsBase[off] = kPartNote;
        }
      });
    }
  });
  // at[r] is now where row lo + r ends.
  std::size_t out = 0, read = 0;
  bool open = false;
  const std::size_t rows = order.Rows();
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t rowEnd = at[r];
    if (read == rowEnd) continue;
    if (open) {
      *g.CellAt++ = CellOf(g);
      g.First += g.Count;
    }
    open = true;
    g.Row = static_cast<int32_t>(lo + static_cast<int64_t>(r));
    const std::size_t first = out;
    base[out] = base[read];
    uint8_t parts = partsBase[out] = partsBase[read];
    ++out;
    ++read;
    uint32_t count = 1;
    for (; read != rowEnd; ++read) {
      const uint64_t id = CommandChain(base[read]);
      const uint8_t wrote = partsBase[read];
      // The last listed first, as in Gather.
      std::size_t k = out - 1;
      while (CommandChain(base[k]) != id && k != first) --k;
      if (CommandChain(base[k]) == id) {
        partsBase[k] = static_cast<uint8_t>(partsBase[k] | wrote);
      } else if (count < TMapRecorder::kMaxSourcesPerCell || (wrote & ~parts) != 0) {
        base[out] = base[read];
        partsBase[out] = wrote;
        ++out;
        ++count;
      } else {
        state = g;
        return false;
      }
      parts = static_cast<uint8_t>(parts | wrote);
    }
    g.Count = count;
  }
  g.SourceAt = base + out;
  g.PartsAt = partsBase + out;
  state = g;
  return true;
}

// The log's writes gathered in one pass over it, when each channel list's writes come together
// and the lists come in increasing order (a pattern's channels written one after another): no
// runs to find and sort, and the log read once. A list written behind its open row is sorted
// alone once its end is found. OutOfOrder when a list comes after a greater one: what was
// written is then left to be overwritten, the runs sorted instead. Cells and sources are written
// through pointers into arrays reserved for one of each per write, made a block of the log at a
// time.
TInOrder GatherInOrder(const TBlockArray<TMapRecorder::TLogRec, false>& log, TMapArray<TScoreMap::TCell>& cells,
                       TMapArray<TScoreMap::TSourceRef>& sources, TMapArray<uint8_t>& parts) {
  using TLogRec = TMapRecorder::TLogRec;
  std::vector<std::pair<const TLogRec*, const TLogRec*>> blocks;
  log.ForEachBlock([&blocks](const TLogRec* b, const TLogRec* e) {
    if (b != e) blocks.emplace_back(b, e);
  });
  TScoreMap::TCell* const cellBase = cells.data();
  TScoreMap::TSourceRef* const sourceBase = sources.data();
  uint8_t* const partsBase = parts.data();
  TOpenList g{cellBase, sourceBase, partsBase, 0, 0, 0, 0, 0};
  bool open = false;  // a cell is open
  // Where the open list starts: its block and first write, and the cells and sources made
  // before it.
  std::size_t listBlock = 0;
  const TLogRec* listFirst = nullptr;
  std::size_t cellsBefore = 0, sourcesBefore = 0;
  TMapArray<TLogRec> sorted;  // made unfilled: every item is written before it is read
  TRowOrder rowOrder;
  std::vector<std::pair<const TLogRec*, const TLogRec*>> stretches;  // the sorted list's, by block
  // Made items for the next writes (two for a note entry, four for a pair), within the room
  // reserved (never moved), which holds every write of the log: up to it at most. False past it.
  const auto room = [&cells, &sources, &parts, cellBase, sourceBase](const TOpenList& o, std::size_t items) {
    const std::size_t madeCells = static_cast<std::size_t>(o.CellAt - cellBase);
    const std::size_t madeSources = static_cast<std::size_t>(o.SourceAt - sourceBase);
    const std::size_t sourceRoom = std::min(sources.capacity(), parts.capacity());
    if (madeCells > cells.capacity() || madeSources > sourceRoom) return false;
    const std::size_t c = madeCells + std::min(items, cells.capacity() - madeCells);
    const std::size_t s = madeSources + std::min(items, sourceRoom - madeSources);
    if (cells.size() < c) cells.resize(c);
    if (sources.size() < s) sources.resize(s);
    if (parts.size() < s) parts.resize(s);
    return true;
  };
  const auto closeCell = [](TOpenList& o) {
    *o.CellAt++ = CellOf(o);
  };
  if (blocks.empty()) return TInOrder::Done;
  std::size_t b = 0;
  const TLogRec* w = blocks[0].first;
  const TLogRec* end = blocks[0].second;
  if (!room(g, 4 * static_cast<std::size_t>(end - w))) return TInOrder::OutOfOrder;
  for (;;) {
    if (w == end) {
      if (++b == blocks.size()) break;
      w = blocks[b].first;
      end = blocks[b].second;
      if (!room(g, 4 * static_cast<std::size_t>(end - w))) return TInOrder::OutOfOrder;
    }
    if (open) {
      const TListStop at = GatherList(w, end, g);
      w = at.At;
      const TStop stop = at.Stop;
      if (stop == TStop::LeftOut) return TInOrder::LeftOut;
      if (stop == TStop::End) continue;
      if (w->List == g.List) {
        // Behind the open row: the list's writes, from its first to its last, sorted by row and
        // gathered again in place of what it made.
        const uint16_t list = w->List;
        stretches.clear();
        std::size_t eb = listBlock;
        const TLogRec* e = listFirst;
        for (;;) {
          const TLogRec* const stopAt = blocks[eb].second;
          const TLogRec* const from = e;
          while (e != stopAt && e->List == list) ++e;
          stretches.emplace_back(from, e);
          if (e != stopAt || eb + 1 == blocks.size()) break;
          ++eb;
          e = blocks[eb].first;
        }
        const auto each = [&stretches](const auto& f) {
          for (const auto& [from, to] : stretches) f(from, to);
        };
        g.CellAt = cellBase + cellsBefore;
        g.SourceAt = sourceBase + sourcesBefore;
        g.PartsAt = partsBase + sourcesBefore;
        if (rowOrder.Count(each)) {
          if (!room(g, rowOrder.Writes())) return TInOrder::OutOfOrder;
          g.First = static_cast<uint32_t>(sourcesBefore);
          if (!GatherCounted(each, rowOrder, g)) return TInOrder::LeftOut;
        } else {
          // Rows spread wide: the writes copied out and merged.
          sorted.clear();
          each([&sorted](const TLogRec* from, const TLogRec* to) { AppendWrites(sorted, from, to); });
          SortByRow(sorted);
          if (!room(g, sorted.size())) return TInOrder::OutOfOrder;
          TGather again{g.CellAt, g.SourceAt, sourceBase, partsBase};
          again.Pattern = static_cast<uint16_t>(g.Place);
          again.Channel = static_cast<uint16_t>(g.Place >> 16);
          if (Gather<false>(sorted.data(), sorted.data() + sorted.size(), again) == TGathered::LeftOut)
            return TInOrder::LeftOut;
          g.CellAt = again.CellAt;
          g.SourceAt = again.SourceAt;
          g.PartsAt = partsBase + (again.SourceAt - sourceBase);
          g.First = static_cast<uint32_t>(again.First - sourceBase);
          g.Count = again.Count;
          g.Row = static_cast<int32_t>(again.Row);
        }
        // On after the list, in its last block.
        b = eb;
        w = e;
        end = blocks[b].second;
        if (!room(g, 4 * static_cast<std::size_t>(end - w))) return TInOrder::OutOfOrder;
        continue;
      }
      if (w->List < g.List) return TInOrder::OutOfOrder;
      closeCell(g);
    }
    // The next list, with its first cell.
    open = true;
    g.List = w->List;
    g.Place = static_cast<uint32_t>(w->List / TMapRecorder::kChannels) |
              static_cast<uint32_t>(w->List % TMapRecorder::kChannels) << 16;
    listBlock = b;
    listFirst = w;
    cellsBefore = static_cast<std::size_t>(g.CellAt - cellBase);
    sourcesBefore = static_cast<std::size_t>(g.SourceAt - sourceBase);
    const bool pair = TMapRecorder::IsPair(*w);
    const TLogRec first = pair ? TMapRecorder::PairFirst(*w) : *w;
    g.Row = first.Row;
    g.First = static_cast<uint32_t>(g.SourceAt - sourceBase);
    PutSource(g, CommandChain(first), first.Parts);
    g.Count = 1;
    if (TMapRecorder::IsNote(first)) {
      closeCell(g);
      g.First += g.Count;
      g.Row = TMapRecorder::OffRow(first);
      PutSource(g, CommandChain(first), kPartNote);
    }
    // The second note, on or after the first's key-off: never stops the list.
    if (pair) NoteOnList(g, TMapRecorder::PairSecond(*w));
    ++w;
  }
  if (open) closeCell(g);
  cells.resize(static_cast<std::size_t>(g.CellAt - cellBase));
  sources.resize(static_cast<std::size_t>(g.SourceAt - sourceBase));
  parts.resize(sources.size());
  return TInOrder::Done;
}

}  // namespace

bool TMapRecorder::CellsFromLog(TScoreMap& map) const {
  constexpr std::size_t kLists = static_cast<std::size_t>(kPatterns) * kChannels;
  // A note entry is two writes, a pair four.
  const std::size_t n = 2 * (FLog.size() + FPairs);
  if (n >= UINT32_MAX) return false;
  // Each stretch of one row in a list is a cell; its sources by command and chain in the order
  // they ran, with the rules of AddSource. At most one cell and one source per write: the arrays
  // are sized once and written through pointers.
  TMapArray<TScoreMap::TCell> cellsOut = std::move(map.Cells);
  TMapArray<TScoreMap::TSourceRef> sources = std::move(map.Sources);
  TMapArray<uint8_t> parts = std::move(map.SourceParts);
  // Room for all at once (no move of what is written), made items a list at a time: no
  // writing of items that are not used but to be overwritten.
  cellsOut.clear();
  sources.clear();
  parts.clear();
  cellsOut.reserve(n);
  sources.reserve(n);
  parts.reserve(n);
  switch (GatherInOrder(FLog, cellsOut, sources, parts)) {
    case TInOrder::Done:
      map.Cells = std::move(cellsOut);
      map.Sources = std::move(sources);
      map.SourceParts = std::move(parts);
      return true;
    case TInOrder::LeftOut:
      // Made again from the lists: nothing made here is kept (items made and not written are
      // never read, not even to be moved).
      cellsOut.clear();
      sources.clear();
      parts.clear();
      map.Cells = std::move(cellsOut);
      map.Sources = std::move(sources);
      map.SourceParts = std::move(parts);
      return false;
    case TInOrder::OutOfOrder:
      cellsOut.clear();
      sources.clear();
      parts.clear();
      break;
  }
  // The log in runs of one channel list (pattern * 32 + channel) within a block; a list's runs
  // in log order are its writes in the order they ran. A list mostly comes in row order already;
  // only those that do not are copied out and sorted.
  struct TRun {
    const TLogRec* Begin;
    const TLogRec* End;
    uint32_t List;
  };
  std::vector<TRun> runs;
  std::vector<uint32_t> at(kLists + 1, 0);  // runs per list, then where each list's start in order
  FLog.ForEachBlock([&](const TLogRec* p, const TLogRec* const end) {
    while (p != end) {
      const uint16_t list = p->List;
      const TLogRec* q = p + 1;
      while (q != end && q->List == list) ++q;
      runs.push_back({p, q, list});
      ++at[list + 1u];
      p = q;
    }
  });
  for (std::size_t l = 0; l < kLists; ++l) at[l + 1] += at[l];
  std::vector<uint32_t> order(runs.size());
  {
    std::vector<uint32_t> next(at.begin(), at.end() - 1);
    for (std::size_t i = 0; i < runs.size(); ++i) order[next[runs[i].List]++] = static_cast<uint32_t>(i);
  }

  TGather g{cellsOut.data(), sources.data(), sources.data(), parts.data()};
  bool leftOut = false;
  TMapArray<TLogRec> sorted;
  TRowOrder rowOrder;
  for (std::size_t l = 0; l < kLists && !leftOut; ++l) {
    if (at[l] == at[l + 1]) continue;
    // At most one cell and one source per write of the list.
    std::size_t writes = 0;
    for (uint32_t k = at[l]; k < at[l + 1]; ++k)
      for (const TLogRec* p = runs[order[k]].Begin; p != runs[order[k]].End; ++p) writes += WritesOf(*p);
    const std::size_t cellsMade = static_cast<std::size_t>(g.CellAt - cellsOut.data());
    const std::size_t sourcesMade = static_cast<std::size_t>(g.SourceAt - sources.data());
    cellsOut.resize(cellsMade + writes);
    sources.resize(sourcesMade + writes);
    parts.resize(sourcesMade + writes);
    g.CellAt = cellsOut.data() + cellsMade;
    g.SourceBase = sources.data();
    g.PartsBase = parts.data();
    g.SourceAt = g.SourceBase + sourcesMade;
    g.Row = TGather::kClosed;
    g.Pattern = static_cast<uint16_t>(l / kChannels);
    g.Channel = static_cast<uint16_t>(l % kChannels);
    TGathered gathered = TGathered::All;
    for (uint32_t k = at[l]; k < at[l + 1] && gathered == TGathered::All; ++k)
      gathered = Gather<true>(runs[order[k]].Begin, runs[order[k]].End, g);
    if (gathered == TGathered::Behind) {
      // Written out of order: what this list made is dropped, and made again from its writes
      // sorted by row.
      g.CellAt = cellsOut.data() + cellsMade;
      g.SourceAt = g.SourceBase + sourcesMade;
      g.Row = TGather::kClosed;
      rowOrder.Sort(
          [&](const auto& f) {
            for (uint32_t k = at[l]; k < at[l + 1]; ++k) f(runs[order[k]].Begin, runs[order[k]].End);
          },
          sorted);
      gathered = Gather<false>(sorted.data(), sorted.data() + sorted.size(), g);
    }
    leftOut = gathered == TGathered::LeftOut;
    if (g.Row != TGather::kClosed)
      *g.CellAt++ = {g.Pattern, g.Channel, static_cast<int32_t>(g.Row), static_cast<uint32_t>(g.First - g.SourceBase)};
  }
  if (!leftOut) {
    cellsOut.resize(static_cast<std::size_t>(g.CellAt - cellsOut.data()));
    sources.resize(static_cast<std::size_t>(g.SourceAt - sources.data()));
    parts.resize(sources.size());
  } else {
    cellsOut.clear();
    sources.clear();
    parts.clear();
  }
  map.Cells = std::move(cellsOut);
  map.Sources = std::move(sources);
  map.SourceParts = std::move(parts);
  return !leftOut;
}

// The commands' texts as stretches for TPositionMap::Spans, read a block of records at a time.
class TCommandRanges {
 public:
  using TRec = TMapRecorder::TCommand;
  // Raw's end is never before its start; an open record's (kOpen) lies past every line, so the
  // straight loop of the spans leaves it to the walk, which reads its end as its start.
  static constexpr bool kEndNotBefore = true;
  explicit TCommandRanges(const TBlockArray<TRec>& commands) : FView(commands.View()), FSize(commands.size()) {
    commands.ForEachBlock([this](const TRec* b, const TRec* e) { FBlocks.push_back({b, static_cast<std::size_t>(e - b)}); });
    // Every block but the last is full.
    FBlockItems = FBlocks.size() > 1 ? FBlocks[0].second : SIZE_MAX;
  }
  std::size_t Size() const { return FSize; }
  static std::pair<TSourcePos, TSourcePos> Of(const TRec& c) { return {c.Start, c.Stop()}; }
  static std::pair<TMapRecorder::TPos, TMapRecorder::TPos> Raw(const TRec& c) { return {c.Start, c.End}; }
  std::pair<TSourcePos, TSourcePos> operator()(std::size_t i) const { return Of(FView[i]); }
  const TRec* Run(std::size_t i, std::size_t& n) const {
    const std::size_t b = FBlockItems == SIZE_MAX ? 0 : i / FBlockItems;
    const std::size_t into = i - b * (FBlockItems == SIZE_MAX ? 0 : FBlockItems);
    n = FBlocks[b].second - into;
    return FBlocks[b].first + into;
  }

 private:
  TBlockArray<TRec>::TView FView;
  std::size_t FSize;
  std::vector<std::pair<const TRec*, std::size_t>> FBlocks;
  std::size_t FBlockItems = SIZE_MAX;
};

void TMapRecorder::Finish(const TScanner& scanner, std::string_view original, const TXMSong& song,
                          TScoreMap& map, bool positions) {
  map.Present = true;
  // A log of writes only gives the cells straight; copies read the cells as they stood, and a
  // cell that leaves a write out would leave a chain out of the lists' table: those are replayed
  // into the lists.
  const bool fromLog = FLogging && FLogCopies.empty() && CellsFromLog(map);
  if (FLogging && !fromLog) StopLogging();
  // Kept for the warnings' spans of the same text (or made already for the outline's).
  MakePositions(scanner, original);
  if (positions) FPositions->Spans(TCommandRanges(FCommands), TApartOut<true>{map.Commands, map.Positions});
  else FPositions->Spans(TCommandRanges(FCommands), TApartOut<false>{map.Commands, map.Positions});
  map.Chains = FChains;
  if (!fromLog) CellsFromLists(map);

  map.Orders.assign(song.OrderTable.begin(), song.OrderTable.begin() + song.SongLength);
  map.PatternRows.clear();
  for (const TXMPattern& pattern : song.Patterns) map.PatternRows.push_back(pattern.RowCount);
  map.ChannelCount = song.ChannelCount;
  map.Speed = song.DefaultTempo;
  map.Tempo = song.DefaultBPM;
  map.RestartPos = song.RestartPos;
}

void TMapRecorder::CellsFromLists(TScoreMap& map) const {
  // Built in vectors of this function's own, which nothing else can reach, so that their ends
  // stay in registers; moved into the map at the end. They take over the map's own arrays (a map
  // handed back for reuse keeps its memory).
  TMapArray<TScoreMap::TCell> cellsOut = std::move(map.Cells);
  TMapArray<TScoreMap::TSourceRef> sources = std::move(map.Sources);
  TMapArray<uint8_t> parts = std::move(map.SourceParts);
  // Every cell record is in one channel's list and every source record in one cell's chain: the
  // arrays are sized once and written through pointers (no check of room per item); the counts
  // written are checked against them all the same.
  cellsOut.resize(FCells.size());
  sources.resize(FSources.size());
  parts.resize(FSources.size());
  TScoreMap::TCell* cellAt = cellsOut.data();
  TScoreMap::TCell* const cellEnd = cellAt + cellsOut.size();
  TScoreMap::TSourceRef* sourceAt = sources.data();
  TScoreMap::TSourceRef* const sourceBase = sourceAt;
  TScoreMap::TSourceRef* const sourceEnd = sourceAt + sources.size();
  uint8_t* partsAt = parts.data();
  std::vector<uint32_t> cells;
  const auto cellRecs = FCells.View();
  const auto sourceRecs = FSources.View();
  for (int p = 0; p < kPatterns; ++p) {
    for (int c = 0; c < kChannels; ++c) {
      const TChannelCells& ch = FChannelCells[static_cast<std::size_t>(p) * kChannels + static_cast<std::size_t>(c)];
      if (ch.Cells.empty()) continue;
      const std::vector<uint32_t>* order = &ch.Cells;  // in row order unless written out of order
      if (ch.Hashed) {
        cells = ch.Cells;
        std::sort(cells.begin(), cells.end(), [this](uint32_t a, uint32_t b) { return FCells[a].Row < FCells[b].Row; });
        order = &cells;
      }
      for (const uint32_t id : *order) {
        if (cellAt == cellEnd) [[unlikely]]
          break;
        const TCellRec& rec = cellRecs[id];
        const uint32_t first = static_cast<uint32_t>(sourceAt - sourceBase);
        for (uint32_t s = rec.First; s != kNone && sourceAt != sourceEnd;) {
          const TSourceRec& src = sourceRecs[s];
          *sourceAt++ = {src.Command, src.Chain};
          *partsAt++ = src.Parts;
          s = src.Next;
        }
        *cellAt++ = {static_cast<uint16_t>(p), static_cast<uint16_t>(c), rec.Row, first};
      }
    }
  }
  cellsOut.resize(static_cast<std::size_t>(cellAt - cellsOut.data()));
  sources.resize(static_cast<std::size_t>(sourceAt - sourceBase));
  parts.resize(sources.size());

  map.Cells = std::move(cellsOut);
  map.Sources = std::move(sources);
  map.SourceParts = std::move(parts);
}

}  // namespace orvate
