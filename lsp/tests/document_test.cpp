/*
 * Unit tests that need no server process. They cover TDocument's mapping between byte offsets and
 * line and character positions in UTF-16 and UTF-8 units, TPositionCursor against PositionOf,
 * DiffTokens and AppendNumbers, the file URI conversions, and the text CellText gives for pattern
 * cells. Each test runs a table of cases and checks both directions of a mapping where there are
 * two.
 */
#include <gtest/gtest.h>

#include "Document.h"
#include "Tokens.h"
#include "xm/CellText.h"

namespace orvate::lsp {
namespace {

TEST(Document, PositionsInBothUnits) {
  TDocument doc;
  // "é" is 2 bytes and one UTF-16 unit; "😀" is 4 bytes and two UTF-16 units; CR LF, LF and CR end lines.
  doc.SetText("ab\r\né😀x\ny\rz");
  struct TCase {
    std::size_t Offset;
    TPositionUnits Units;
    int64_t Line, Character;
  };
  // Byte offsets: "ab" 0 to 1, CR LF 2 to 3, the é 4 to 5, the emoji 6 to 9, x 10, LF 11, y 12, CR
  // 13, z 14. So offset 10 is character 3 in UTF-16 (1 + 2 units) and 6 in UTF-8 (2 + 4 bytes).
  const std::vector<TCase> cases = {
      {0, TPositionUnits::Utf16, 0, 0}, {2, TPositionUnits::Utf16, 0, 2},  {4, TPositionUnits::Utf16, 1, 0},
      {6, TPositionUnits::Utf16, 1, 1}, {10, TPositionUnits::Utf16, 1, 3}, {11, TPositionUnits::Utf16, 1, 4},
      {10, TPositionUnits::Utf8, 1, 6}, {12, TPositionUnits::Utf8, 2, 0},  {14, TPositionUnits::Utf8, 3, 0},
  };
  for (const TCase& c : cases) {
    const TPosition p = doc.PositionOf(c.Offset, c.Units);
    EXPECT_EQ(p.Line, c.Line) << c.Offset;
    EXPECT_EQ(p.Character, c.Character) << c.Offset;
    std::size_t back = 0;
    // Each position is mapped back, so both directions must agree on every case.
    ASSERT_TRUE(doc.OffsetOf({c.Line, c.Character}, c.Units, back));
    EXPECT_EQ(back, c.Offset);
  }
  std::size_t offset = 0;
  // Past a line's end: its end; past the last line: the text's end; inside a surrogate pair: its start.
  ASSERT_TRUE(doc.OffsetOf({0, 99}, TPositionUnits::Utf16, offset));
  EXPECT_EQ(offset, 2u);
  ASSERT_TRUE(doc.OffsetOf({99, 0}, TPositionUnits::Utf16, offset));
  EXPECT_EQ(offset, doc.Text().size());
  ASSERT_TRUE(doc.OffsetOf({1, 2}, TPositionUnits::Utf16, offset));
  EXPECT_EQ(offset, 6u);
  // A negative line is rejected, and OffsetOf returns false.
  EXPECT_FALSE(doc.OffsetOf({-1, 0}, TPositionUnits::Utf16, offset));
}

// The cursor gives PositionOf's answer for every offset, in order, backwards, in jumps and inside a
// sequence (where CountUnits counts the whole sequence).
TEST(Document, CursorAgreesWithPositionOf) {
  TDocument doc;
  // Escaped bytes with multi-byte sequences, CR LF, a lone LF and a lone CR, an empty line, and a
  // last line with no line end; the text is 27 bytes.
  doc.SetText("ab\r\n\xC3\xA9\xF0\x9F\x98\x80x\ny\rz\r\n\n\xE6\x9B\xB2 c\xF0\x9F\x98\x80");
  const std::size_t n = doc.Text().size();
  std::vector<std::vector<std::size_t>> orders(4);
  // Order 0 runs two past the text's end, to reach offsets beyond it. Order 1 runs backwards from
  // one past the end. Order 2 repeats offsets, jumps back and lands inside sequences (30 is past
  // the end). Order 3 skips by 3.
  for (std::size_t i = 0; i <= n + 2; ++i) orders[0].push_back(i);
  for (std::size_t i = n + 1; i-- > 0;) orders[1].push_back(i);
  orders[2] = {0, 5, 5, 7, 3, 8, 9, 2, 11, 30, 6, 6, 17, 18, 16, 19, 25};
  for (std::size_t i = 0; i <= n; i += 3) orders[3].push_back(i);
  for (const TPositionUnits units : {TPositionUnits::Utf16, TPositionUnits::Utf8}) {
    for (const std::vector<std::size_t>& order : orders) {
      // Each order gets a new cursor, so no order starts from where another left off.
      TPositionCursor cursor(doc, units);
      for (const std::size_t offset : order) {
        const TPosition want = doc.PositionOf(offset, units);
        const TPosition got = cursor.At(offset);
        EXPECT_EQ(got.Line, want.Line) << offset << (units == TPositionUnits::Utf8 ? " utf-8" : " utf-16");
        EXPECT_EQ(got.Character, want.Character) << offset << (units == TPositionUnits::Utf8 ? " utf-8" : " utf-16");
      }
    }
  }
}

// The one edit from the list last sent to the new one, in whole tokens; applied to the old list it
// gives the new one.
TEST(Tokens, DiffIsOneEditOfWholeTokens) {
  using TList = std::vector<uint32_t>;
  struct TCase {
    const char* Name;
    TList Old, Now;
    std::size_t Start, DeleteCount, Insert;
  };
  // Each token is five numbers, so an edit starts and ends on a multiple of 5. Old a,b,c against
  // new a,d,c share token a before and c after, which gives Start 5, DeleteCount 5 and Insert 5.
  const TList a = {0, 0, 1, 5, 0}, b = {0, 2, 1, 5, 0}, c = {1, 0, 3, 0, 0}, d = {0, 4, 2, 8, 0};
  auto cat = [](std::initializer_list<TList> parts) {
    TList out;
    for (const TList& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // For equal lists, Start is the whole length (15) with nothing deleted or inserted. With
  // repeated tokens the edit falls at the end (Start 10), not the start.
  const std::vector<TCase> cases = {
      {"the same", cat({a, b, c}), cat({a, b, c}), 15, 0, 0},
      {"both empty", {}, {}, 0, 0, 0},
      {"from nothing", {}, cat({a, b}), 0, 0, 10},
      {"to nothing", cat({a, b}), {}, 0, 10, 0},
      {"one token changed in the middle", cat({a, b, c}), cat({a, d, c}), 5, 5, 5},
      // b and d differ in their second number only: the edit still covers the whole token.
      {"a number inside a token", cat({a, b}), cat({a, d}), 5, 5, 5},
      {"a token added at the start", cat({b, c}), cat({a, b, c}), 0, 0, 5},
      {"a token taken from the end", cat({a, b, c}), cat({a, b}), 10, 5, 0},
      {"repeated tokens", cat({a, a, a}), cat({a, a}), 10, 5, 0},
  };
  for (const TCase& t : cases) {
    const TTokenEdit e = DiffTokens(t.Old, t.Now);
    EXPECT_EQ(e.Start, t.Start) << t.Name;
    EXPECT_EQ(e.DeleteCount, t.DeleteCount) << t.Name;
    EXPECT_EQ(e.Insert, t.Insert) << t.Name;
    ASSERT_LE(e.Start + e.DeleteCount, t.Old.size()) << t.Name;
    ASSERT_LE(e.Start + e.Insert, t.Now.size()) << t.Name;
    // The edit is applied as the protocol does: the old list's prefix, the inserted slice of the
    // new list, then the old list after the deleted part.
    TList applied(t.Old.begin(), t.Old.begin() + static_cast<std::ptrdiff_t>(e.Start));
    applied.insert(applied.end(), t.Now.begin() + static_cast<std::ptrdiff_t>(e.Start),
                   t.Now.begin() + static_cast<std::ptrdiff_t>(e.Start + e.Insert));
    applied.insert(applied.end(), t.Old.begin() + static_cast<std::ptrdiff_t>(e.Start + e.DeleteCount), t.Old.end());
    EXPECT_EQ(applied, t.Now) << t.Name;
  }
  // AppendNumbers writes no brackets and no trailing comma, and writes the largest uint32_t in
  // full.
  std::string out = "[";
  const TList nums = {0, 7, 4294967295u, 12};
  AppendNumbers(out, nums.data(), nums.data() + nums.size());
  EXPECT_EQ(out, "[0,7,4294967295,12");
}

TEST(Document, Uris) {
  // Percent escapes are decoded to bytes. A host other than none or localhost, a scheme other than
  // file, or an escaped zero byte gives "".
  EXPECT_EQ(PathOfUri("file:///home/a%20b/%E6%9B%B2.mml"), "/home/a b/\xE6\x9B\xB2.mml");
  EXPECT_EQ(PathOfUri("file://localhost/x.mml"), "/x.mml");
  EXPECT_EQ(PathOfUri("file://server/x.mml"), "");
  EXPECT_EQ(PathOfUri("untitled:Untitled-1"), "");
  EXPECT_EQ(PathOfUri("file:///a%00b"), "");
  // The space and every byte of the non-ASCII name are percent-escaped, in upper-case hex.
  EXPECT_EQ(UriOfPath("/home/a b/\xE6\x9B\xB2.mml"), "file:///home/a%20b/%E6%9B%B2.mml");
}

TEST(CellText, AsThePatternViewWritesThem) {
  struct TCase {
    TCellBytes Cell;
    const char* Text;
  };
  // Each case pairs the five bytes of a cell with the text expected for it. Between them the cases
  // cover notes, a key-off, empty fields, and the volume-column and effect forms.
  const std::vector<TCase> cases = {
      {{0, 0, 0, 0, 0}, "--- .. .. ..."},
      {{37, 1, 0x50, 0, 0}, "C-3 01 40 ..."},
      {{1, 0x0A, 0x10, 0x0A, 0x0F}, "C-0 0A 00 A0F"},
      {{96, 0xC8, 0xC3, 14, 0x15}, "B-7 C8 P3 E15"},
      {{97, 0, 0x6F, 33, 0x91}, "=== .. -F X91"},
      {{50, 2, 0xF8, 15, 0x20}, "C#4 02 M8 F20"},
      {{0, 0, 0x05, 40, 0}, "--- .. ?5 ?00"},
      {{0, 0, 0, 0, 0x03}, "--- .. .. 003"},
  };
  for (const TCase& c : cases) EXPECT_EQ(CellText(c.Cell), c.Text);
}

}  // namespace
}  // namespace orvate::lsp
