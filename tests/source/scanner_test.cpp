#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "source/ScannerU.h"

using orvate::TextEncoding;
using orvate::TScanner;

namespace {

TScanner Over(const std::string& text) {
  TScanner s;
  s.SetSource(text);
  return s;
}

std::vector<std::string> Tokens(const std::string& text) {
  TScanner s = Over(text);
  std::vector<std::string> out;
  for (std::string_view t = s.NextToken(); !t.empty(); t = s.NextToken()) out.emplace_back(t);
  return out;
}

}  // namespace

TEST(ScannerLoad, LineEndingsBecomeCrLfAndZeroEndsText) {
  const struct { std::string file, text; } cases[] = {
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\rb\r", "a\r\nb\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\nb", "a\r\nb\r\n"},          // a last line without an ending gets one
      {"a\n\rb", "a\r\n\r\nb\r\n"},    // LF then CR ends two lines
      {"", ""},
      {std::string("c4\0 d4\n", 7), "c4\r\n"},  // a zero byte ends the text
      {std::string("c4\r\n\0d4", 7), "c4\r\n"},
      {"a\r\n\nb\r\n", "a\r\n\r\nb\r\n"},  // a lone LF after CR LF
      {"a\rb\r\n", "a\r\nb\r\n"},
      {"a\r\nb", "a\r\nb\r\n"},
      {"\r\n", "\r\n"},
      {"\n", "\r\n"},
  };
  for (const auto& c : cases) {
    TScanner s;
    s.LoadFromBytes(c.file);
    EXPECT_EQ(s.Source(), c.text) << c.file;
    // Read in place, the same text; one that needs no change is not copied.
    TScanner inPlace;
    inPlace.LoadInPlace(c.file);
    EXPECT_EQ(inPlace.Source(), c.text) << c.file;
    const bool unchanged = c.file.compare(0, c.text.size(), c.text) == 0;
    if (!c.text.empty()) {
      EXPECT_EQ(inPlace.Source().data() == c.file.data(), unchanged) << c.file;
    }
  }
}

// Line ends a byte at a time, as a reader of the rule would write it.
std::string CrLfByByte(const std::string& file) {
  std::string text;
  for (std::size_t i = 0; i < file.size() && file[i] != '\0'; ++i) {
    const char c = file[i];
    if (c != '\r' && c != '\n') {
      text += c;
      continue;
    }
    text += "\r\n";
    if (c == '\r' && i + 1 < file.size() && file[i + 1] == '\n') ++i;
  }
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  return text;
}

TEST(ScannerLoad, LineEndsAtEveryPlaceOfTheBlocksReadTogether) {
  // Every text of up to 9 bytes of "x", CR and LF; then texts of 10 to 40 bytes with one or two
  // line ends (CR, LF, CR LF, LF CR) at every place, and a zero byte at every place of some.
  std::vector<std::string> files;
  for (std::size_t len = 0; len <= 9; ++len) {
    std::size_t count = 1;
    for (std::size_t k = 0; k < len; ++k) count *= 3;
    for (std::size_t code = 0; code < count; ++code) {
      std::string f;
      for (std::size_t k = 0, c = code; k < len; ++k, c /= 3) f += "x\r\n"[c % 3];
      files.push_back(f);
    }
  }
  const char* const ends[] = {"\r", "\n", "\r\n", "\n\r"};
  for (std::size_t len = 10; len <= 40; ++len) {
    for (std::size_t p = 0; p < len; ++p) {
      for (const char* e : ends) {
        std::string f(len, 'x');
        f.replace(p, std::string_view(e).size(), e);
        f.resize(len);
        files.push_back(f);
        for (std::size_t q = p + 1; q < len; q += 3) {
          std::string g = f;
          g[q] = '\n';
          files.push_back(g);
        }
        std::string z = f;
        z[(p * 7 + 3) % len] = '\0';
        files.push_back(z);
      }
    }
  }
  files.push_back(std::string(1000, 'x') + "\n" + std::string(999, 'y'));
  files.push_back(std::string(2000, '\n'));
  files.push_back(std::string(2001, '\r'));
  std::size_t wrong = 0;
  for (const std::string& f : files) {
    const std::string want = CrLfByByte(f);
    TScanner s;
    s.LoadFromBytes(f);
    TScanner inPlace;
    inPlace.LoadInPlace(f);
    if (s.Source() != want || inPlace.Source() != want) {
      if (++wrong <= 5) ADD_FAILURE() << "text of " << f.size() << " bytes";
    }
  }
  EXPECT_EQ(wrong, 0u) << "of " << files.size();
  EXPECT_GT(files.size(), 40000u);
}

// Texts whose lines all end in CR LF, and the same with one byte changed at every place: the
// in-place load must take exactly those a byte-at-a-time rule leaves unchanged, as they are.
TEST(ScannerLoad, TextsAlreadyInCrLfAreReadInPlace) {
  // Fillers of ASCII, cp932 (a trail byte neither CR nor LF) and UTF-8 characters.
  const char* const fills[] = {"x", "\x82\xa0", "\xe3\x81\x82", "a\x81\x40"};
  const char changes[] = {'\r', '\n', '\0', 'x', '\x82'};
  std::vector<std::string> files;
  for (std::size_t len = 2; len <= 40; ++len) {
    const std::string_view fill = fills[len % 4];
    for (std::size_t a = 0; a + 2 <= len; ++a) {
      // A line end at a and at the end, the rest filled.
      std::string f;
      while (f.size() < len) f += fill;
      f.resize(len);
      f.replace(a, 2, "\r\n");
      f.replace(len - 2, 2, "\r\n");
      files.push_back(f);
      for (std::size_t q = 0; q < len; ++q) {
        std::string g = f;
        g[q] = changes[(a + q) % 5];
        files.push_back(g);
      }
      // A byte left out, and a CR or LF after the last line.
      files.push_back(f.substr(0, a) + f.substr(a + 1));
      files.push_back(f + "\r");
      files.push_back(f + "\n");
    }
  }
  // Lines of 0 to 69 bytes (2,555 in all), with one fault around each kilobyte and near the end.
  std::string lines;
  for (std::size_t k = 0; k < 70; ++k) lines += std::string(k, 'y') + "\r\n";
  for (const std::size_t from : {1000u, 2030u, 2515u}) {
    for (std::size_t q = from; q < from + 40; ++q) {
      for (const char c : {'\r', '\n', '\0', 'y'}) {
        std::string g = lines;
        g[q] = c;
        files.push_back(g);
      }
    }
  }
  files.push_back(lines);
  std::size_t wrong = 0, inPlaceCount = 0;
  for (const std::string& f : files) {
    const std::string want = CrLfByByte(f);
    TScanner inPlace;
    inPlace.LoadInPlace(f);
    // An empty text may be either.
    const bool unchanged = f.compare(0, want.size(), want) == 0;
    inPlaceCount += unchanged && !want.empty();
    const bool same = inPlace.Source() == want &&
                      (want.empty() || (inPlace.Source().data() == f.data()) == unchanged) &&
                      inPlace.Encoding() == orvate::ScoreEncodingOf(want);
    if (!same && ++wrong <= 5) ADD_FAILURE() << "text of " << f.size() << " bytes: " << f;
  }
  EXPECT_EQ(wrong, 0u) << "of " << files.size();
  // Both answers are asked for many times.
  EXPECT_GT(inPlaceCount, 2000u) << files.size();
  EXPECT_GT(files.size() - inPlaceCount, 15000u) << inPlaceCount;
}

TEST(ScannerLoad, ACopyReadsItsOwnText) {
  auto original = std::make_unique<TScanner>();
  original->SetSource(std::string(100, 'c'));  // longer than a string keeps in place
  const TScanner copy = *original;
  original.reset();
  EXPECT_EQ(copy.Source(), std::string(100, 'c'));
}

TEST(ScannerTokens, ShapesOfCommandTokens) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Tokens("#setorder 0"), (V{"#setorder", "0"}));
  EXPECT_EQ(Tokens("#ch1"), (V{"#ch", "1"}));
  EXPECT_EQ(Tokens("# x"), (V{"#", "x"}));
  EXPECT_EQ(Tokens("%v5 %5"), (V{"%v", "5", "%", "5"}));
  EXPECT_EQ(Tokens("%vx"), (V{"%v", "x"}));  // exactly one letter after %
  EXPECT_EQ(Tokens("@vib3"), (V{"@vib", "3"}));
  EXPECT_EQ(Tokens("@vibc"), (V{"@vibc"}));
  EXPECT_EQ(Tokens("@@e15"), (V{"@@e15"}));
  EXPECT_EQ(Tokens("@1"), (V{"@", "1"}));
  EXPECT_EQ(Tokens("|| | |"), (V{"||", "|", "|"}));
  EXPECT_EQ(Tokens("/ c"), (V{"/", "c"}));  // a lone slash is a token
  EXPECT_EQ(Tokens("c// d\ne/* f\n */g"), (V{"c", "e", "g"}));
  EXPECT_EQ(Tokens("c /* never closed d e"), (V{"c"}));
  EXPECT_EQ(Tokens("\x82\xa0" "c"), (V{"c"}));  // double-byte characters are skipped like blanks
  EXPECT_EQ(Tokens("\x7f\x80" "c"), (V{"\x7f", "\x80", "c"}));  // other bytes are one-byte tokens
  // Blanks between commands: one space, several, and a space before a comment or a lone slash.
  EXPECT_EQ(Tokens("c d  e\tf \r\ng"), (V{"c", "d", "e", "f", "g"}));
  EXPECT_EQ(Tokens("c /*x*/d //y\ne /f"), (V{"c", "d", "e", "/", "f"}));
  EXPECT_EQ(Tokens("c "), (V{"c"}));
}

TEST(ScannerTokens, CommandTextEndsBeforeTheBlanksAfterIt) {
  const struct { const char* text; std::size_t end; } cases[] = {
      {"c d", 1}, {"c  d", 1}, {"c4 d", 2}, {"c /* x */ d", 1}, {"c", 1},
  };
  for (const auto& c : cases) {
    TScanner s = Over(c.text);
    s.NextToken();
    s.ReadLength(3, 24, 24);
    EXPECT_EQ(s.ReadEnd(0), c.end) << c.text;
  }
}

// The inline end of a command is ReadEnd's, after every token of texts with every kind of blank
// after a command (none, one space, several, tabs, line endings, comments, at the end of the text),
// from the token's end, from the text's start and from past the cursor; then with the cursor at
// every place in the text.
TEST(ScannerTokens, QuickCommandEndIsReadEnd) {
  const char* const texts[] = {"c d", "c  d", "c\td", "c \r\nd", "c4 d8  e", "c /* x */ d", "c// x\r\nd",
                               "c", "c ", "  c  ", "c \t", "c4,2 & d", "c /* never closed"};
  std::size_t compared = 0, blanksAfter = 0;
  for (const char* text : texts) {
    TScanner s = Over(text);
    for (std::string_view token = s.NextToken(); !token.empty(); token = s.NextToken()) {
      s.ReadLength(3, 24, 24);
      const std::size_t end = static_cast<std::size_t>(token.data() - s.Source().data()) + token.size();
      for (const std::size_t start : {end, std::size_t{0}, s.Cur + 1}) {
        EXPECT_EQ(s.ReadEndQuick(start), s.ReadEnd(start)) << text << " at " << start;
        ++compared;
      }
      blanksAfter += s.ReadEnd(0) < s.Cur ? 1 : 0;
    }
    // And with the cursor put at every place, past blanks it did not skip itself.
    for (std::size_t at = 0; at <= s.Source().size(); ++at) {
      s.Cur = at;
      for (const std::size_t start : {std::size_t{0}, std::size_t{1}, at}) {
        EXPECT_EQ(s.ReadEndQuick(start), s.ReadEnd(start)) << text << " at " << at << " from " << start;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 300u);
  EXPECT_GT(blanksAfter, 10u);  // most ends lie before blanks the cursor has passed
}

// Stretches of blanks between two commands: runs of every blank, line ends, comments and
// double-byte characters among them, a stretch up to the text's end, and a byte that ends one.
TEST(ScannerTokens, BlankStretchesOfEveryKind) {
  using V = std::vector<std::string>;
  const struct { const char* text; V tokens; } cases[] = {
      {"c\r\nd", {"c", "d"}},
      {"c\r\n\r\n \t d", {"c", "d"}},
      {"c \r\n// x\r\n  d", {"c", "d"}},
      {"c\r\n/* a */\r\n\td", {"c", "d"}},
      {"c\t \x82\xa0\r\nd", {"c", "d"}},
      {"c \r\n\x80 d", {"c", "\x80", "d"}},
      {"c \r\n/ d", {"c", "/", "d"}},
      {"c\r\n \r\n", {"c"}},
      {"\r\n\t c", {"c"}},
      {"c\rxd", {"c", "x", "d"}},  // a lone CR is a blank, not a line's end with what follows
  };
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
  // The stretch is taken whole, and the command before it ends where it starts.
  for (const char* text : {"c\r\n  d", "c \t\r\n\r\nd", "c\r\n// x\r\nd", "c\r\n\x82\xa0" "d"}) {
    TScanner s = Over(text);
    EXPECT_EQ(s.NextToken(), "c") << text;
    EXPECT_FALSE(s.MatchChar('x')) << text;
    EXPECT_EQ(s.Cur, std::string_view(text).find('d')) << text;
    EXPECT_EQ(s.ReadEnd(0), 1u) << text;
  }
}

// A note's length read with the blanks before it as ReadLength reads them (the same rows, cursor and
// command end), and the note told to end there exactly when neither a comma nor a tie follows.
TEST(ScannerTokens, NoteLengthTakesBlanksAsReadLength) {
  const struct { const char* text; bool plainAfter; } cases[] = {
      {"c d", true},          {"c\r\nd", true},       {"c\r\n d", true},    {"c  d", true},
      {"c\td", true},         {"c\r\n//x\r\nd", true}, {"c\r\n", false},     {"c\r d", true},
      {"c\rd", true},         {"c\r\n\r\nd", true},   {"c \r\nd", true},     {"c", false},
      {"c\r\n8 d", true},     {"c 8,2", false},       {"c\r\n,2", false},    {"c\r\n&d", false},
      {"c\r\n/d", false},     {"c\r\n\x82\xa0" "d", true}, {"c \r", false}, {"c\r\n^4 d", true},
      {"c\rxd", true},
  };
  for (const auto& c : cases) {
    TScanner note = Over(c.text);
    TScanner plain = Over(c.text);
    note.NextToken();
    plain.NextToken();
    const int32_t speed = 3, lastLength = 7;
    bool plainAfter = !c.plainAfter;
    const int64_t rows = note.ReadNoteLength(speed, 24, lastLength, plainAfter);
    EXPECT_EQ(rows, plain.ReadLength(speed, 24, lastLength)) << c.text;
    EXPECT_EQ(note.Cur, plain.Cur) << c.text;
    EXPECT_EQ(note.ReadEnd(0), plain.ReadEnd(0)) << c.text;
    EXPECT_EQ(plainAfter, c.plainAfter) << c.text;
  }
}

TEST(ScannerTokens, AliasSkipsBlanksCommentsAndOneComma) {
  TScanner s = Over("@@4 , 3");
  EXPECT_EQ(s.NextToken(), "@@4");
  EXPECT_EQ(s.Cur, 5u);  // just behind the comma
  TScanner t = Over("@@4,,3");
  EXPECT_EQ(t.NextToken(), "@@4");
  EXPECT_EQ(t.Cur, 4u);  // on the second comma
  TScanner u = Over("@@4 /* x */ , 3");
  EXPECT_EQ(u.NextToken(), "@@4");
  EXPECT_EQ(u.ReadValue(), 3);
}

TEST(ScannerNumbers, UnsignedDecimalAndHex) {
  const struct { const char* text; int64_t value; std::size_t cur; } cases[] = {
      {"0x1F", 31, 4},       {"0X1f", 31, 4},          {"007", 7, 3},
      {"0xg", -1, 0},        {"0x", -1, 0},            {"2147483647", 2147483647, 10},
      {"2147483648", -1, 0}, {"0xFFFFFFFF", -1, 0},    {"0x7FFFFFFF", 2147483647, 10},
      {"99999999999999999999", -1, 0},                 {"x", -1, 0},
  };
  for (const auto& c : cases) {
    TScanner s = Over(c.text);
    EXPECT_EQ(s.ReadUnsigned(), c.value) << c.text;
    EXPECT_EQ(s.Cur, c.cur) << c.text;
  }
}

TEST(ScannerNumbers, ReadValueSignsAndPutBack) {
  const struct { const char* text; int32_t value; std::size_t cur; } cases[] = {
      {"-12", -12, 3}, {" +0", 0, 3}, {"- 12", 0, 0}, {"  x", 0, 0},
      {" /*c*/ 5", 5, 8}, {"-2147483647", -2147483647, 11}, {"-", 0, 0},
  };
  for (const auto& c : cases) {
    TScanner s = Over(c.text);
    EXPECT_EQ(s.ReadValue(), c.value) << c.text;
    EXPECT_EQ(s.Cur, c.cur) << c.text;
  }
}

// The inline read of a small value gives what ReadValue gives, value and cursor, for the forms it
// takes itself (one or two digits, no leading zero) and for every other it hands on.
TEST(ScannerNumbers, ReadSmallValueAsReadValue) {
  const struct { const char* text; int32_t value; std::size_t cur; } cases[] = {
      {"7", 7, 1},     {"40", 40, 2},     {"64 c", 64, 2},  {"9c", 9, 1},      {"12.", 12, 2},
      {"100", 100, 3}, {"645", 645, 3},   {"0", 0, 1},      {"09", 9, 2},      {"0x20", 32, 4},
      {" 5", 5, 2},    {"+5", 5, 2},      {"-5", -5, 2},    {"", 0, 0},        {"c", 0, 0},
      {"99999999999", 0, 0},              {"2147483647", 2147483647, 10},     {"1ÿ", 1, 1},
  };
  for (const auto& c : cases) {
    TScanner quick = Over(c.text);
    TScanner general = Over(c.text);
    EXPECT_EQ(quick.ReadSmallValue(), c.value) << c.text;
    EXPECT_EQ(quick.Cur, c.cur) << c.text;
    EXPECT_EQ(general.ReadValue(), c.value) << c.text;
    EXPECT_EQ(general.Cur, c.cur) << c.text;
  }
}

TEST(ScannerLength, RowsFromLengthExpressions) {
  const struct { const char* text; int speed, def, last; int64_t rows; } cases[] = {
      {"4", 3, 24, 24, 8},     {"4.", 3, 24, 24, 12},  {"", 3, 24, 24, 24},
      {".", 3, 24, 24, 24},    {"*5", 3, 24, 24, 5},   {"*5", 1, 24, 24, 5},
      {"*", 3, 24, 10, 10},    {"4^8", 1, 24, 24, 36}, {"128", 3, 24, 24, 0},
      {"4.", 1, 24, 24, 36},   {"4..", 1, 24, 24, 42}, {"*0", 3, 24, 24, 0},
      {"0.", 3, 24, 24, 24},   {"4 ^ 8", 1, 24, 24, 36}, {"4^", 1, 24, 24, 48},
      {"*5.", 3, 24, 24, 5},
  };
  for (const auto& c : cases) {
    TScanner s = Over(c.text);
    EXPECT_EQ(s.ReadLength(c.speed, c.def, c.last), c.rows) << c.text;
  }
  TScanner dots = Over("*5.");
  dots.ReadLength(3, 24, 24);
  EXPECT_EQ(dots.Cur, 2u);  // no dots after the row form
}

TEST(ScannerLength, SumsPastTheIntegerRangeStayExact) {
  TScanner s = Over("*2147483647^*2147483647");
  EXPECT_EQ(s.ReadLength(3, 24, 24), int64_t{2} * 2147483647);
}

TEST(ScannerStrings, QuotedNamesAndRuns) {
  TScanner s = Over(" \"ab\x82\x5c" "c\" x");
  EXPECT_EQ(s.ReadQuoted(), "abc");  // the double-byte character goes, trail byte 0x5C included
  TScanner open = Over("\"ab\r\ncd");
  EXPECT_EQ(open.ReadQuoted(), "ab\r\ncd");
  TScanner none = Over("  x");
  EXPECT_EQ(none.ReadQuoted(), "");
  EXPECT_EQ(none.Cur, 2u);
  TScanner name = Over("ab_9 c");
  EXPECT_EQ(name.ReadName(), "ab_9");
  TScanner acc = Over("++-+x");
  EXPECT_EQ(acc.ReadAccidentals(), 2);
  EXPECT_EQ(acc.ReadSign(), 0);
}

TEST(ScannerBrace, SkipsCommentsAndDoubleByteTrailBytes) {
  TScanner s = Over("a // }\n \x81}" "b /* } */ } c");
  EXPECT_EQ(s.SkipPastBrace(), '}');
  EXPECT_EQ(s.NextToken(), "c");
  TScanner quoted = Over("\"}\" x");
  EXPECT_EQ(quoted.SkipPastBrace(), '}');
  EXPECT_EQ(quoted.NextToken(), "\"");
  TScanner none = Over("abc");
  EXPECT_EQ(none.SkipPastBrace(), 0);
  EXPECT_TRUE(none.AtEnd());
}

TEST(ScannerPosition, ColumnsCountCharacters) {
  TScanner s = Over("x");
  s.NextToken();
  int32_t x = -1, y = -1;
  s.GetPos(x, y);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 1);
  TScanner t;
  t.LoadFromBytes("a\nb\n\x82\xa0x");
  t.NextToken();
  t.NextToken();
  t.NextToken();
  t.GetPos(x, y);
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 3);
}

TEST(ScannerEncoding, Utf8ScoresStepWholeSequences) {
  // "あ" is E3 81 82 in UTF-8; its last byte must not be taken for a command.
  TScanner s;
  s.LoadFromBytes("\xe3\x81\x82" "c /* \xe3\x81\x82 */ d");
  EXPECT_EQ(s.Encoding(), TextEncoding::Utf8);
  EXPECT_EQ(s.NextToken(), "c");
  EXPECT_EQ(s.NextToken(), "d");
  int32_t x = 0, y = 0;
  s.GetPos(x, y);
  EXPECT_EQ(x, 12);

  TScanner bom;
  bom.LoadFromBytes("\xef\xbb\xbfx");
  EXPECT_EQ(bom.Encoding(), TextEncoding::Utf8);
  EXPECT_EQ(bom.NextToken(), "x");
  bom.GetPos(x, y);
  EXPECT_EQ(x, 1);  // the mark takes no column

  TScanner cp;
  cp.LoadFromBytes("\x82\xa0" "c");  // not valid UTF-8: cp932
  EXPECT_EQ(cp.Encoding(), TextEncoding::Cp932);
  EXPECT_EQ(cp.NextToken(), "c");
}

TEST(ScannerEncoding, TruncatedSequenceNeverRunsPastTheEnd) {
  TScanner bom;
  bom.LoadFromBytes("\xef\xbb\xbf" "c \xf0");
  EXPECT_EQ(bom.NextToken(), "c");
  EXPECT_EQ(bom.NextToken(), "");
  TScanner lead;
  lead.SetSource("c\x82");  // a cp932 lead byte as the very last byte
  EXPECT_EQ(lead.NextToken(), "c");
  EXPECT_EQ(lead.NextToken(), "");
}
