#include "source/ScannerU.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "app/AppUtils.h"

namespace orvate {

namespace {

bool IsHexDigit(unsigned char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
int HexValue(unsigned char c) {
  if (IsDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

constexpr int64_t kMaxValue = 2147483647;

// a + b, or the largest size where that would pass it (a string then refuses the size).
std::size_t SizeSum(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// The high bit of every byte of w equal to b, and maybe of bytes above such a byte: only the
// lowest flagged byte is exact, and none is flagged when no byte equals b.
uint64_t LowestByteOf(uint64_t w, unsigned char b) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t t = w ^ (kOnes * b);
  return (t - kOnes) & ~t & (kOnes << 7);
}

// The text with every line ending in CR LF: a lone CR or LF becomes CR LF and a last line without
// an ending gets one. The text holds no zero byte. Eight bytes are looked at a time and stored
// whole, since lines are long beside their ends; a byte at a time on a big-endian machine.
std::string WithCrLfLines(std::string_view in) {
  const std::size_t n = in.size();
  std::string out;
  if (n == 0) return out;
  const char* const src = in.data();
  // Room for a line end in every 16 bytes and an 8-byte store past the end; grown for more.
  std::size_t cap = SizeSum(n, n / 16 + 16);
  out.resize(cap);
  std::size_t i = 0, o = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (n - i >= 8) {
      // Room for this store and a line end inside it.
      if (cap - o < 10) {
        cap = SizeSum(cap, cap / 2 + 16);
        out.resize(cap);
      }
      uint64_t w;
      std::memcpy(&w, src + i, 8);
      const uint64_t ends = LowestByteOf(w, '\n') | LowestByteOf(w, '\r');
      std::memcpy(out.data() + o, &w, 8);
      if (ends == 0) {
        i += 8;
        o += 8;
        continue;
      }
      const std::size_t k = static_cast<std::size_t>(std::countr_zero(ends)) / 8;
      i += k;
      o += k;
      out[o] = '\r';
      out[o + 1] = '\n';
      o += 2;
      i += src[i] == '\r' && i + 1 < n && src[i + 1] == '\n' ? 2 : 1;
    }
  }
  // The rest a byte at a time: at most two bytes out for each, and the last line's end.
  const std::size_t need = SizeSum(SizeSum(n - i, n - i), 2);
  if (cap - o < need) {
    cap = SizeSum(o, need);
    out.resize(cap);
  }
  for (; i < n; ++i) {
    const char c = src[i];
    if (c != '\r' && c != '\n') {
      out[o++] = c;
      continue;
    }
    out[o++] = '\r';
    out[o++] = '\n';
    if (c == '\r' && i + 1 < n && src[i + 1] == '\n') ++i;
  }
  if (src[n - 1] != '\r' && src[n - 1] != '\n') {
    out[o++] = '\r';
    out[o++] = '\n';
  }
  out.resize(o);
  return out;
}

}  // namespace

TScanner::TScanner() = default;

void TScanner::SetSource(std::string text, TextEncoding enc) {
  FText.Own(std::move(text));
  Start(enc);
}

// Cuts the text taken at its first zero byte and puts the cursor at its start.
void TScanner::Start(TextEncoding enc) {
  const std::size_t zero = FText.View().find('\0');
  if (zero != std::string_view::npos) FText.Truncate(zero);
  Begin(enc);
}

void TScanner::Begin(TextEncoding enc) {
  FEncoding = enc;
  FStart = 0;
  // A byte-order mark is neither a command nor a column.
  if (enc == TextEncoding::Utf8 && FText.View().compare(0, 3, "\xEF\xBB\xBF") == 0) FStart = 3;
  Cur = FBlankFrom = FBlankTo = FStart;
}

void TScanner::LoadFromBytes(std::string_view bytes) {
  const std::size_t zero = bytes.find('\0');
  if (zero != std::string_view::npos) bytes = bytes.substr(0, zero);
  Adopt(WithCrLfLines(bytes));
}

void TScanner::Adopt(std::string text) {
  const TextEncoding enc = ScoreEncodingOf(text);
  // Every caller has cut the text at its first zero byte already.
  FText.Own(std::move(text));
  Begin(enc);
}

namespace {
// True when every line, the last one included, already ends in CR LF and no other CR stands
// in the text: what the normalisation would produce, so it can be taken as it is. That is, each
// byte is LF exactly when the byte before it is CR. One pass without a branch a byte, which the
// compiler can do many bytes at a time, in blocks so that a text with another line end stops early.
// On true, ascii tells whether every byte is below 0x80 (the same pass; such a text is not UTF-8).
bool EndsLinesInCrLf(std::string_view text, bool& ascii) {
  ascii = true;
  const std::size_t n = text.size();
  if (n == 0) return true;
  if (n < 2 || text[0] == '\n' || text[n - 2] != '\r' || text[n - 1] != '\n') return false;
  const char* const p = text.data();
  unsigned char high = static_cast<unsigned char>(p[0]);
  constexpr std::size_t kBlock = 1024;
  for (std::size_t i = 1; i < n;) {
    const std::size_t end = n - i > kBlock ? i + kBlock : n;
    unsigned char wrong = 0;
    for (std::size_t k = i; k < end; ++k) {
      wrong |= (p[k] == '\n') ^ (p[k - 1] == '\r');
      high |= static_cast<unsigned char>(p[k]);
    }
    if (wrong != 0) return false;
    i = end;
  }
  ascii = high < 0x80;
  return true;
}
}  // namespace

void TScanner::LoadInPlace(std::string_view bytes) {
  const std::size_t zero = bytes.find('\0');
  if (zero != std::string_view::npos) bytes = bytes.substr(0, zero);
  bool ascii = false;
  if (!EndsLinesInCrLf(bytes, ascii)) {
    Adopt(WithCrLfLines(bytes));
    return;
  }
  // Text all of ASCII holds neither a byte-order mark nor a UTF-8 sequence.
  const TextEncoding enc = ascii ? TextEncoding::Cp932 : ScoreEncodingOf(bytes);
  FText.Borrow(bytes);
  Begin(enc);
}

bool TScanner::LoadFromFile(const std::string& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  // A score saved with CR LF needs no normalised copy: the text read is kept.
  const std::size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  bool ascii = false;
  if (EndsLinesInCrLf(bytes, ascii)) Adopt(std::move(bytes));
  else Adopt(WithCrLfLines(bytes));
  return true;
}

void TScanner::SkipLine() {
  for (;;) {
    const unsigned char c = At(Cur);
    if (c == 0 || c == '\r' || c == '\n') return;
    Cur += Unit(Cur);
  }
}

void TScanner::SkipBlankStretch() {
  const TSourcePos from = Cur;
  for (;;) {
    // The blanks (a line's CR LF, the commonest stretch) a lookup a byte.
    while (kBlank[At(Cur)]) ++Cur;
    const unsigned char c = At(Cur);
    if (IsPlain(c)) break;
    if (c == 0) break;
    if (c == '/' && At(Cur + 1) == '/') {
      SkipLine();
    } else if (c == '/' && At(Cur + 1) == '*') {
      Cur += 2;
      for (;;) {
        const unsigned char d = At(Cur);
        if (d == 0) break;
        if (d == '*' && At(Cur + 1) == '/') { Cur += 2; break; }
        Cur += Unit(Cur);
      }
    } else if (IsLeadByte(c, FEncoding)) {
      Cur += Unit(Cur);
    } else {
      break;
    }
  }
  FBlankFrom = from;
  FBlankTo = Cur;
}

TSourcePos TScanner::ReadEnd(TSourcePos start) const {
  TSourcePos end = Cur == FBlankTo ? FBlankFrom : Cur;
  while (end > start) {
    const unsigned char c = At(end - 1);
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
    --end;
  }
  return end < start ? start : end;
}

void TScanner::GetPos(int32_t& x, int32_t& y) const {
  int64_t cx = 0, cy = 1;
  std::size_t p = FStart;
  while (p < Cur && At(p) != 0) {
    ++cx;
    if (At(p) == '\n') { cx = 0; ++cy; }
    p += Unit(p);
  }
  x = static_cast<int32_t>(cx > INT32_MAX ? INT32_MAX : cx);
  y = static_cast<int32_t>(cy > INT32_MAX ? INT32_MAX : cy);
}

std::size_t TScanner::LongerToken() {
  const unsigned char c = At(Cur);
  if (c == 0) return 0;
  // A token is always one stretch of the text, so it is handed out in place.
  const TSourcePos start = Cur++;
  TSourcePos end = Cur;
  switch (c) {
    case '#':
      while (IsLetter(At(Cur))) ++Cur;
      end = Cur;
      break;
    case '%':
      if (IsLetter(At(Cur))) ++Cur;
      end = Cur;
      break;
    case '@':
      if (At(Cur) == '@') {
        ++Cur;
        for (unsigned char d = At(Cur); IsLetter(d) || IsDigit(d); d = At(Cur)) ++Cur;
        end = Cur;
        SkipBlank();
        SkipComma();
      } else {
        while (IsLetter(At(Cur))) ++Cur;
        end = Cur;
      }
      break;
    case '|':
      if (At(Cur) == '|') ++Cur;
      end = Cur;
      break;
    default:
      break;
  }
  return end - start;
}

// ReadUnsigned with a digit at the cursor.
int64_t TScanner::ReadNumber() {
  const TSourcePos start = Cur;
  int64_t value = 0;
  bool any = false;
  if (At(Cur) == '0' && (At(Cur + 1) == 'x' || At(Cur + 1) == 'X')) {
    Cur += 2;
    while (IsHexDigit(At(Cur))) {
      // Keep reading the run; once past the limit the value only has to stay past it.
      if (value <= kMaxValue) value = value * 16 + HexValue(At(Cur));
      any = true;
      ++Cur;
    }
  } else {
    while (IsDigit(At(Cur))) {
      if (value <= kMaxValue) value = value * 10 + (At(Cur) - '0');
      any = true;
      ++Cur;
    }
  }
  if (!any || value > kMaxValue) {
    Cur = start;
    return -1;
  }
  return value;
}

int32_t TScanner::ReadValue() {
  const TSourcePos start = Cur;
  SkipBlank();
  int32_t sign = 1;
  if (At(Cur) == '+') ++Cur;
  else if (At(Cur) == '-') { sign = -1; ++Cur; }
  const int64_t v = ReadUnsigned();
  if (v >= 0) return sign * static_cast<int32_t>(v);
  Cur = start;
  return 0;
}

int64_t TScanner::ReadLengthTerms(int64_t sum, int32_t speed, int32_t defLength, int32_t lastLength) {
  // Saturates far beyond the 32-bit range, which every caller refuses.
  constexpr int64_t kCap = int64_t{1} << 62;
  for (;;) {
    SkipBlank();
    int64_t term;
    if (At(Cur) == '*') {
      ++Cur;
      const int64_t n = ReadUnsigned();
      term = n >= 0 ? n : lastLength;
    } else {
      const int64_t n = ReadUnsigned();
      int64_t dot;
      if (n >= 1) {
        term = 96 / n / speed;
        dot = term;
      } else {
        term = defLength;
        dot = 0;
      }
      while (At(Cur) == '.') {
        ++Cur;
        dot /= 2;
        term += dot;
      }
    }
    SkipBlank();
    sum += term;
    if (sum > kCap) sum = kCap;
    if (At(Cur) != '^') return sum;
    ++Cur;
  }
}

std::string TScanner::ReadQuoted() {
  std::string result;
  SkipBlank();
  if (At(Cur) != '"') return result;
  ++Cur;
  for (;;) {
    const unsigned char c = At(Cur);
    if (c == 0) break;
    if (c == '"') { ++Cur; break; }
    if (IsLeadByte(c, FEncoding)) {
      Cur += Unit(Cur);
    } else {
      result += static_cast<char>(c);
      ++Cur;
    }
  }
  return result;
}

std::string_view TScanner::ReadNameView() {
  const TSourcePos start = Cur;
  for (unsigned char c = At(Cur); IsLetter(c) || IsDigit(c) || c == '_'; c = At(Cur)) ++Cur;
  return FText.View().substr(start, Cur - start);
}

std::string TScanner::ReadName() { return std::string(ReadNameView()); }

std::string TScanner::ReadAlpha() {
  const TSourcePos start = Cur;
  while (IsLetter(At(Cur))) ++Cur;
  return std::string(FText.View().substr(start, Cur - start));
}

std::string TScanner::ReadAlphaNum() {
  const TSourcePos start = Cur;
  for (unsigned char c = At(Cur); IsLetter(c) || IsDigit(c); c = At(Cur)) ++Cur;
  return std::string(FText.View().substr(start, Cur - start));
}

char TScanner::SkipPastBrace() {
  for (;;) {
    SkipBlank();
    const unsigned char c = At(Cur);
    if (c == 0) return 0;
    if (c == '}') { ++Cur; return '}'; }
    Cur += Unit(Cur);
  }
}

}  // namespace orvate
