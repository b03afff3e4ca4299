#include <gtest/gtest.h>

#include <string>

#include "source/TextUnits.h"

using orvate::TextEncoding;

namespace {

// One table for the validator, the character step and the score's encoding: they must agree.
TEST(TextUnits, Utf8RulesAgree) {
  const struct {
    std::string bytes;
    bool valid;
    std::size_t firstLen;  // 0: the first character is not well-formed
    TextEncoding score;
  } cases[] = {
      {"", true, 0, TextEncoding::Cp932},
      {"c d e", true, 1, TextEncoding::Cp932},                    // ASCII counts as cp932
      {"\xE6\x9B\xB2 c", true, 3, TextEncoding::Utf8},
      {"\xF0\x9F\x8E\xB5", true, 4, TextEncoding::Utf8},
      {"\xC3\xA9", true, 2, TextEncoding::Utf8},
      {"\x8B\xC8", false, 0, TextEncoding::Cp932},                // cp932
      {"\xC0\xAF", false, 0, TextEncoding::Cp932},                // overlong
      {"\xE0\x80\xAF", false, 0, TextEncoding::Cp932},            // overlong
      {"\xED\xA0\x80", false, 0, TextEncoding::Cp932},            // surrogate
      {"\xF4\x90\x80\x80", false, 0, TextEncoding::Cp932},        // beyond U+10FFFF
      {"\xE6\x9B", false, 0, TextEncoding::Cp932},                // cut short
      {"\xFF", false, 0, TextEncoding::Cp932},
      {"a\xE6\x9B\xB2\xFF", false, 1, TextEncoding::Cp932},      // bad after good
      {"\xEF\xBB\xBF" "c", true, 3, TextEncoding::Utf8},         // byte-order mark
      {"\xEF\xBB\xBF\x8B\xC8", false, 3, TextEncoding::Utf8},   // the mark decides
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvate::IsValidUtf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(orvate::ScoreEncodingOf(c.bytes), c.score) << c.bytes;
    if (c.bytes.empty()) continue;
    std::size_t len = 0;
    EXPECT_EQ(orvate::Utf8UnitAt(c.bytes, 0, len), c.firstLen != 0) << c.bytes;
    if (c.firstLen != 0) {
      EXPECT_EQ(len, c.firstLen) << c.bytes;
    }
  }
  std::size_t len = 0;
  EXPECT_TRUE(orvate::Utf8UnitAt("a\xE6\x9B\xB2", 1, len));
  EXPECT_EQ(len, 3u);
  EXPECT_FALSE(orvate::Utf8UnitAt("a\xE6\x9B", 1, len));
}

}  // namespace
