#include <gtest/gtest.h>

#include "Document.h"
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
  EXPECT_FALSE(doc.OffsetOf({-1, 0}, TPositionUnits::Utf16, offset));
}

TEST(Document, Uris) {
  EXPECT_EQ(PathOfUri("file:///home/a%20b/%E6%9B%B2.mml"), "/home/a b/\xE6\x9B\xB2.mml");
  EXPECT_EQ(PathOfUri("file://localhost/x.mml"), "/x.mml");
  EXPECT_EQ(PathOfUri("file://server/x.mml"), "");
  EXPECT_EQ(PathOfUri("untitled:Untitled-1"), "");
  EXPECT_EQ(PathOfUri("file:///a%00b"), "");
  EXPECT_EQ(UriOfPath("/home/a b/\xE6\x9B\xB2.mml"), "file:///home/a%20b/%E6%9B%B2.mml");
}

TEST(CellText, AsThePatternViewWritesThem) {
  struct TCase {
    TCellBytes Cell;
    const char* Text;
  };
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
