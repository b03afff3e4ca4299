// The one table of message texts: every text the console prints has its UTF-8 twin and an
// English rendering, the twins agree byte for byte, and the compile call hands the English out.
#include <gtest/gtest.h>
#include <iconv.h>

#include <regex>
#include <set>
#include <string>

#include "compiler/CompileCall.h"
#include "source/MessageTable.h"
#include "source/Messages.h"
#include "support/TempDir.h"

namespace orvate {
namespace {

// cp932 to UTF-8 through the C library, independent of the program's own conversion.
std::string Cp932ToUtf8(std::string_view in) {
  iconv_t cd = ::iconv_open("UTF-8", "CP932");
  // When iconv cannot be opened or rejects the bytes, a marker string is returned that no table
  // text equals, so the comparing test fails with a readable value instead of stopping.
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
  // Four output bytes per input byte, plus four, is enough room because one cp932 character of one
  // or two bytes becomes at most three UTF-8 bytes, so the single iconv call never runs out of
  // space.
  std::string src(in), out(in.size() * 4 + 4, '\0');
  char* inp = src.data();
  char* outp = out.data();
  std::size_t inLeft = src.size(), outLeft = out.size();
  const std::size_t rc = ::iconv(cd, &inp, &inLeft, &outp, &outLeft);
  ::iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) return "<bad cp932>";
  // iconv counts outLeft down as it writes, so size minus outLeft is the converted length: two
  // input bytes give a 12-byte buffer, and if 3 bytes are written outLeft is 9 and the string
  // shrinks to 3.
  out.resize(out.size() - outLeft);
  return out;
}

int CountNumbers(std::string_view s) {
  int n = 0;
  // Searching again from i + 2 skips the pair just found, so "%d%d" counts 2 and "%%d" counts 1.
  for (std::size_t i = s.find("%d"); i != std::string_view::npos; i = s.find("%d", i + 2)) ++n;
  return n;
}

TEST(MessageTable, EveryConsoleTextHasItsTwinAndAnEnglishRendering) {
  std::set<std::string> codes;
  for (const TMessageText& m : MessageTable()) {
    SCOPED_TRACE(m.Utf8);
    EXPECT_NE(std::string(m.English), "");
    EXPECT_EQ(Cp932ToUtf8(m.Cp932), m.Utf8);
    // An empty code marks a text with no code of its own, so only non-empty codes must be unique.
    if (*m.Code != '\0') {
      EXPECT_TRUE(codes.insert(m.Code).second) << "code used twice: " << m.Code;
    }
  }
}

TEST(MessageTable, HoldsEveryConstantOfTheConsole) {
  // Every constant declared among the console texts is in the table, once.
  const std::string header = testsupport::ReadFile(std::string(ORVATE_SOURCE_DIR) + "/src/source/Messages.h");
  // Constants are counted by the shape of their declaration in the header's source, so a constant
  // added there without a table row makes the two counts differ.
  const std::regex declaration("inline constexpr char k\\w+\\[\\]");
  const auto count = std::distance(std::sregex_iterator(header.begin(), header.end(), declaration), {});
  EXPECT_EQ(static_cast<std::size_t>(count), MessageTable().size());
  std::set<std::string> seen;
  // Keying on the cp932 bytes catches one constant listed twice in the table even when the total
  // count matches.
  for (const TMessageText& m : MessageTable()) EXPECT_TRUE(seen.insert(m.Cp932).second) << m.Utf8;
}

TEST(MessageTable, EveryWarningHasItsTwinAndAnEnglishRenderingWithTheSameNumbers) {
  std::set<std::string> codes;
  for (const TWarningText& w : WarningTable()) {
    SCOPED_TRACE(w.Code);
    EXPECT_TRUE(codes.insert(w.Code).second);
    EXPECT_NE(std::string(w.English), "");
    EXPECT_EQ(Cp932ToUtf8(w.Cp932), w.Utf8);
    // Every rendering must carry as many %d as the UTF-8 text, so no form of a warning loses or
    // gains a number.
    EXPECT_EQ(CountNumbers(w.English), CountNumbers(w.Utf8));
    EXPECT_EQ(CountNumbers(w.Cp932), CountNumbers(w.Utf8));
  }
}

TEST(MessageTable, EnglishOfAComposedReason) {
  // The third case shows that a reason built from a head, a number and a tail is still recognised,
  // with its number carried into the English; the last case shows that text not in the table
  // passes through unchanged with an empty code.
  const struct { std::string cp932, english, code; } cases[] = {
      {msg::kBadValue, "the given value is wrong.", "bad-value"},
      {msg::kNoOrder, "nothing has been entered in the order table.", "no-order"},
      {std::string(msg::kPatternTooLargeHead) + "12" + msg::kPatternTooLargeTail,
       "pattern (12) is too large to be written to the XM file.", "pattern-too-large"},
      {"plain", "plain", ""},
  };
  for (const auto& c : cases) {
    const TEnglishReason r = EnglishReason(c.cp932);
    EXPECT_EQ(r.Text, c.english);
    EXPECT_EQ(r.Code, c.code);
  }
}

TEST(MessageTable, CompileCallHandsOutTheEnglishOfItsDiagnostic) {
  // When an error has no place in the score, as with the missing order table in the third case,
  // the message is the bare reason with no "stopped at" prefix.
  const struct { std::string score, reason, message, code; } cases[] = {
      {"#setorder 0\n  o4 p16 c", "the given value is wrong.",
       "stopped at [line 2, column 8] 'p': the given value is wrong.", "bad-value"},
      {"// \xE3\x81\x82\xE3\x81\x84\n#setorder 0 x", "undefined command or syntax error.",
       "stopped at [line 2, column 13] 'x': undefined command or syntax error.", "undefined-command"},
      {"c4", "nothing has been entered in the order table.", "nothing has been entered in the order table.",
       "no-order"},
  };
  for (const auto& c : cases) {
    TCompileRequest request;
    request.Score = c.score;
    const TCompileOutcome out = CompileScore(request);
    ASSERT_TRUE(out.Diagnostic.Present) << c.score;
    EXPECT_EQ(out.Diagnostic.ReasonEnglish, c.reason);
    EXPECT_EQ(out.Diagnostic.MessageEnglish, c.message);
    EXPECT_EQ(out.Diagnostic.Code, c.code);
  }
}

TEST(MessageTable, WarningsCarryTheirEnglish) {
  TCompileRequest request;
  const std::string score = "#setorder 0 #speed 32\nc1\n";
  request.Score = score;
  request.WantWarnings = true;
  const TCompileOutcome out = CompileScore(request);
  // Two warnings are expected: the speed itself, then the note in c1, which uses an instrument
  // that the score never loads.
  ASSERT_EQ(out.Warnings.size(), 2u);
  EXPECT_EQ(out.Warnings[0].Code, "speed-above-31");
  EXPECT_EQ(out.Warnings[0].ReasonEnglish, "speed 32 is above 31: libxmp does not load this module.");
  EXPECT_EQ(out.Warnings[0].TextEnglish,
            "warning at [line 1, column 12]: speed 32 is above 31: libxmp does not load this module.");
  EXPECT_EQ(out.Warnings[0].ReasonUtf8, "スピード32は31を超えています: libxmpはこのモジュールを読み込みません.");
  EXPECT_EQ(out.Warnings[1].TextEnglish,
            "warning at [line 2, column 0]: instrument (1) is not in the module: this note makes no sound.");
}

}  // namespace
}  // namespace orvate

namespace orvate {
namespace {

TEST(MessageTable, EveryHelpLineHasItsTwinAndAnEnglishRendering) {
  // Asserting that the table is non-empty keeps the loop from passing without checking anything.
  ASSERT_FALSE(HelpTable().empty());
  for (const TMessageText& line : HelpTable()) {
    SCOPED_TRACE(line.English);
    EXPECT_NE(std::string(line.English), "");
    EXPECT_EQ(Cp932ToUtf8(line.Cp932), line.Utf8);
  }
}

}  // namespace
}  // namespace orvate

namespace orvate {
namespace {

// The reference lists every message and warning with its code and its English.
TEST(MessageTable, TheReferenceListsEveryCodeAndEnglishText) {
  const std::string doc = testsupport::ReadFile(std::string(ORVATE_SOURCE_DIR) + "/docs/reference.md");
  for (const TMessageText& m : MessageTable()) {
    if (*m.Code == '\0' || std::string_view(m.Code) == "log-written" || std::string_view(m.Code) == "pattern-too-large")
      continue;  // pieces of a line, listed whole
    // Codes are searched for wrapped in backticks, so a code that only appears in running prose
    // does not count; message English is searched for bare.
    EXPECT_NE(doc.find("`" + std::string(m.Code) + "`"), std::string::npos) << m.Code;
    EXPECT_NE(doc.find(std::string(m.English)), std::string::npos) << m.English;
  }
  for (const TWarningText& w : WarningTable()) {
    EXPECT_NE(doc.find("`" + std::string(w.Code) + "`"), std::string::npos) << w.Code;
    // Warning texts, unlike message texts, must appear in backticks in both their English and
    // their UTF-8 form.
    EXPECT_NE(doc.find("`" + std::string(w.English) + "`"), std::string::npos) << w.English;
    EXPECT_NE(doc.find("`" + std::string(w.Utf8) + "`"), std::string::npos) << w.Code;
  }
}

}  // namespace
}  // namespace orvate
