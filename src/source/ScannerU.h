#pragma once
// TScanner: the score text, a cursor into it, and every lexical rule.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "source/TextUnits.h"
#include "source/WasmInline.h"

namespace orvate {

using TSourcePos = std::size_t;  // index into the text; loops and macros save and restore it

inline bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The text a scanner reads: its own string, or a caller's bytes read where they lie.
class TScoreText {
 public:
  TScoreText() = default;
  // A copy of an owned text reads its own string, not the original's.
  TScoreText(const TScoreText& o) : FOwned(o.FOwned), FView(o.ViewIn(FOwned)), FBorrowed(o.FBorrowed) {}
  TScoreText& operator=(const TScoreText& o) {
    FOwned = o.FOwned;
    FView = o.ViewIn(FOwned);
    FBorrowed = o.FBorrowed;
    return *this;
  }
  void Own(std::string text) {
    FOwned = std::move(text);
    FView = FOwned;
    FBorrowed = false;
  }
  void Borrow(std::string_view text) {
    FOwned.clear();
    FView = text;
    FBorrowed = true;
  }
  void Truncate(std::size_t size) { FView = FView.substr(0, size); }
  std::string_view View() const { return FView; }

 private:
  std::string_view ViewIn(const std::string& owned) const {
    return FBorrowed ? FView : std::string_view(owned.data(), FView.size());
  }
  std::string FOwned;
  std::string_view FView;  // all or the start of FOwned, or the caller's bytes
  bool FBorrowed = false;
};

class TScanner {
 public:
  TScanner();

  void SetSource(std::string text, TextEncoding enc = TextEncoding::Cp932);
  // Cuts the text at its first zero byte, normalises line endings to CR LF and
  // picks the encoding. False (nothing changed) when the file cannot be read.
  bool LoadFromFile(const std::string& path);
  // The same normalisation for text already in memory.
  void LoadFromBytes(std::string_view bytes);
  // As LoadFromBytes, but a text that needs no change (every line ending in CR LF already) is
  // read where it lies instead of copied: the bytes must then outlive the scanner.
  void LoadInPlace(std::string_view bytes);

  void GetPos(int32_t& x, int32_t& y) const;
  // The next command token, in place in the text (valid as long as the scanner). Inline in every
  // compile loop: the WebAssembly build's inliner leaves it out of line once it has more than one.
  [[gnu::always_inline]] std::string_view NextToken() {
    // A one-byte command right at the cursor, the commonest of all, is tested once.
    if (kPlainShort[At(Cur)]) return std::string_view(FText.View().data() + Cur++, 1);
    SkipBlank();
    const unsigned char c = At(Cur);
    // Most tokens are one byte (notes, rests, octaves): only "#", "%", "@" and "|" start a longer one.
    if (kLongStart[c]) {
      const TSourcePos start = Cur;
      const std::size_t length = LongerToken();
      return length == 0 ? std::string_view() : std::string_view(FText.View().data() + start, length);
    }
    return std::string_view(FText.View().data() + Cur++, 1);
  }
  // The byte at the cursor (0 at the end).
  unsigned char Peek() const { return At(Cur); }
  // A byte that NextToken returns as a whole token when it stands at the cursor.
  static bool IsOneByteToken(unsigned char c) { return kPlainShort[c]; }
  int32_t ReadValue();
  // ReadValue of a number of one or two digits, not starting with 0, at the cursor with no digit
  // after it (a volume's value, the commonest): read inline, with no call; any other text through
  // ReadValue. In the WebAssembly build each call of the general path costs a spill and a reload.
  [[gnu::always_inline]] int32_t ReadSmallValue() {
    const unsigned high = static_cast<unsigned>(At(Cur)) - '1';
    if (high < 9) {
      const unsigned low = static_cast<unsigned>(At(Cur + 1)) - '0';
      if (low >= 10) {
        Cur += 1;
        return static_cast<int32_t>(high + 1);
      }
      if (!IsDigit(At(Cur + 2))) {
        Cur += 2;
        return static_cast<int32_t>((high + 1) * 10 + low);
      }
    }
    return ReadValue();
  }
  // Rows of a length expression; 64-bit so that callers can refuse sums past the 32-bit range.
  // Inline in the note, as the native build has it, in the WebAssembly build too.
  [[gnu::always_inline]] int64_t ReadLength(int32_t speed, int32_t defLength, int32_t lastLength) {
    SkipBlank();
    const unsigned char c = At(Cur);
    // No length given, the commonest case: the default.
    if (!kLengthStart[c]) return defLength;
    if (c != '^') return ReadLengthTerms(0, speed, defLength, lastLength);
    // A "^" adds more to the default.
    ++Cur;
    return ReadLengthTerms(defLength, speed, defLength, lastLength);
  }
  // ReadLength for a note, with whether the byte after the length is plain and neither a comma nor
  // a tie (as AtPlainNoMark): the note then ends there. A note with no length, before one space or
  // none, takes one lookup of the byte after.
  // speed and lastLength by reference: read only when a length is written.
  [[gnu::always_inline]] int64_t ReadNoteLength(const int32_t& speed, int32_t defLength, const int32_t& lastLength,
                                                bool& plainAfter) {
    unsigned char c = At(Cur);
    if (!IsPlain(c)) {
      // SkipBlank, keeping the byte it stops at. One space or a line's end (CR LF) before a
      // plain byte, the commonest blanks, are taken here; any other stretch by SkipBlankStretch.
      const TSourcePos width = c == ' ' ? 1 : (c == '\r' && At(Cur + 1) == '\n' ? 2 : 0);
      const unsigned char next = At(Cur + width);  // c again, not plain, when width is 0
      if (IsPlain(next)) {
        FBlankFrom = Cur;
        Cur += width;
        FBlankTo = Cur;
        c = next;
      } else {
        SkipBlankStretch();
        c = At(Cur);
      }
    }
    if (kNoteEnd[c]) {
      plainAfter = true;
      return defLength;
    }
    if (!kLengthStart[c]) {
      plainAfter = false;
      return defLength;
    }
    int64_t rows;
    if (c != '^') {
      rows = ReadLengthTerms(0, speed, defLength, lastLength);
    } else {
      ++Cur;
      rows = ReadLengthTerms(defLength, speed, defLength, lastLength);
    }
    plainAfter = AtPlainNoMark();
    return rows;
  }
  bool SkipComma() { return MatchChar(','); }
  // True when the next byte starts neither a blank, a comment, a comma nor a tie: what follows a
  // note's length is then neither its gate nor its tie, and SkipComma and MatchChar('&') could
  // find nothing (the commonest case, tested once).
  bool AtPlainNoMark() const { return kPlainNoMark[At(Cur)]; }
  bool MatchChar(char ch) {
    SkipBlank();
    if (At(Cur) == static_cast<unsigned char>(ch) && ch != 0) {
      ++Cur;
      return true;
    }
    return false;
  }
  std::string ReadQuoted();
  std::string ReadName();
  // ReadName's name where it lies in the text.
  std::string_view ReadNameView();
  int64_t ReadAccidentals() {
    int64_t total = 0;
    for (;;) {
      const unsigned char c = At(Cur);
      if (c == '+') ++total;
      else if (c == '-') --total;
      else return total;
      ++Cur;
    }
  }
  // A leading "+" (1) or "-" (-1), taken; 0 for neither. Inline: it comes before every volume.
  int32_t ReadSign() {
    const unsigned char c = At(Cur);
    if (c == '+') {
      ++Cur;
      return 1;
    }
    if (c == '-') {
      ++Cur;
      return -1;
    }
    return 0;
  }
  char SkipPastBrace();
  int64_t ReadUnsigned() {
    if (!IsDigit(At(Cur))) return -1;  // the commonest case: a note without a length
    return ReadNumber();
  }
  std::string ReadAlpha();
  std::string ReadAlphaNum();

  // Where the text a command read ends, the command having started at start: the cursor,
  // less the blanks and comments skipped last.
  TSourcePos ReadEnd(TSourcePos start) const;
  // ReadEnd, inline when the text before the cursor (or before the blanks skipped last) ends in
  // no blank: the commonest case, after every command.
  TSourcePos ReadEndQuick(TSourcePos start) const {
    const TSourcePos end = Cur == FBlankTo ? FBlankFrom : Cur;
    if (end <= start) return start;
    const unsigned char c = At(end - 1);
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return end;
    return ReadEnd(start);
  }
  // The start of the text after a byte-order mark.
  TSourcePos TextStart() const { return FStart; }

  std::string_view Source() const { return FText.View(); }
  TextEncoding Encoding() const { return FEncoding; }
  bool AtEnd() const { return At(Cur) == 0; }

  TSourcePos Cur = 0;

 private:
  unsigned char At(std::size_t pos) const {
    const std::string_view text = FText.View();
    return pos < text.size() ? static_cast<unsigned char>(text[pos]) : 0;
  }
  std::size_t Unit(std::size_t pos) const { return UnitLength(FText.View(), pos, FEncoding); }
  // Called around every command and argument: the test for a byte that cannot start a blank
  // or a comment stays inline, the stretch itself is skipped out of line.
  ORVATE_WASM_INLINE void SkipBlank() {
    const unsigned char c = At(Cur);
    if (IsPlain(c)) return;
    // One space between two commands, or a line's end, is the commonest blank of all.
    const TSourcePos width = c == ' ' ? 1 : (c == '\r' && At(Cur + 1) == '\n' ? 2 : 0);
    if (IsPlain(At(Cur + width))) {
      FBlankFrom = Cur;
      Cur += width;
      FBlankTo = Cur;
      return;
    }
    SkipBlankStretch();
  }
  // A byte that starts neither a blank nor a comment: ASCII above the space, but "/".
  static bool IsPlain(unsigned char c) { return kPlain[c]; }
  // The end of the text, and the bytes that may start a token of more than one byte.
  static constexpr std::array<bool, 256> kLongStart = [] {
    std::array<bool, 256> start{};
    for (const unsigned char c : {'\0', '#', '%', '@', '|'}) start[c] = true;
    return start;
  }();
  // The blanks SkipBlankStretch takes a byte at a time.
  static constexpr std::array<bool, 256> kBlank = [] {
    std::array<bool, 256> blank{};
    for (const unsigned char c : {'\t', '\n', '\r', ' '}) blank[c] = true;
    return blank;
  }();
  static constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = '!'; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '/';
    return plain;
  }();
  // A plain byte that is a whole token.
  static constexpr std::array<bool, 256> kPlainShort = [] {
    std::array<bool, 256> plain = kPlain;
    for (std::size_t c = 0; c < plain.size(); ++c) plain[c] = plain[c] && !kLongStart[c];
    return plain;
  }();
  // What a length may start with: "*", ".", a digit, or "^" after the default.
  static constexpr std::array<bool, 256> kLengthStart = [] {
    std::array<bool, 256> start{};
    for (const unsigned char c : {'*', '.', '^'}) start[c] = true;
    for (int c = '0'; c <= '9'; ++c) start[static_cast<std::size_t>(c)] = true;
    return start;
  }();
  static constexpr std::array<bool, 256> kPlainNoMark = [] {
    std::array<bool, 256> plain = kPlain;
    plain[static_cast<unsigned char>(',')] = false;
    plain[static_cast<unsigned char>('&')] = false;
    return plain;
  }();
  // A plain byte that starts no length and is neither a comma nor a tie: what ends a note at once.
  static constexpr std::array<bool, 256> kNoteEnd = [] {
    std::array<bool, 256> end = kPlainNoMark;
    for (std::size_t c = 0; c < end.size(); ++c) end[c] = end[c] && !kLengthStart[c];
    return end;
  }();
  void SkipBlankStretch();
  // NextToken at the end of the text or at a byte that may start a token of more than one byte:
  // the length of the token at the cursor (0 at the end). A length rather than a view, so that
  // the WebAssembly build returns it in a register, not through memory read back at once.
  [[gnu::noinline]] std::size_t LongerToken();
  int64_t ReadNumber();
  // The rest of a length expression, sum being the rows of the terms before.
  int64_t ReadLengthTerms(int64_t sum, int32_t speed, int32_t defLength, int32_t lastLength);
  void SkipLine();
  // Takes a text already cut and normalised, and picks its encoding.
  void Adopt(std::string text);
  // Start cuts the text at its first zero byte, Begin takes it as it is; both put the cursor at
  // its start.
  void Start(TextEncoding enc);
  void Begin(TextEncoding enc);

  TScoreText FText;
  TSourcePos FStart = 0;
  // The last stretch of blanks skipped.
  TSourcePos FBlankFrom = 0;
  TSourcePos FBlankTo = 0;
  TextEncoding FEncoding = TextEncoding::Cp932;
};

}  // namespace orvate
