// Warnings about faults of the score itself that the compiler passes over in silence: each
// fault is warned where it is written, a sound score gets none, and asking for warnings changes
// nothing else the compilation gives.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "compiler/CompileCall.h"

namespace orvate {
namespace {

const std::set<std::string> kScoreCodes = {"loop-open-at-end", "macro-brace-missing", "cell-past-pattern-end",
                                           "channels-end-apart", "macro-never-run"};

struct Expected {
  std::string code;
  int line, column;  // the span's start, column from 0
  std::string english;
};

struct Case {
  const char* score;
  std::vector<Expected> warnings;
};

const Case kCases[] = {
    // Loops.
    {"#setorder 0\nc4 ( d4 e4\n",
     {{"loop-open-at-end", 2, 3, "the loop is still open at the end of the score: what it holds is written once."}}},
    {"#setorder 0\n( c4 [ d4 : e4 ]2\n",
     {{"loop-open-at-end", 2, 0, "the loop is still open at the end of the score: what it holds is written once."}}},
    {"#setorder 0\n( c4 )2 [ d4 : e4 ]3\n", {}},
    // Macros.
    {"#setorder 0\nc4\n$a{ d4 e4\n",
     {{"macro-brace-missing", 3, 0, "the macro body has no closing }: the whole rest of the score becomes its body."}}},
    {"#setorder 0\n$a{ d4 } $a\n", {}},
    {"#setorder 0\n$a{ d4 } $b{ e4 } $b\n", {{"macro-never-run", 2, 0, "this macro is defined but never run."}}},
    {"#setorder 0\n$a{ d4 } $A{ e4 } $a\n", {{"macro-never-run", 2, 0, "this macro is defined but never run."}}},
    {"#setorder 0\n( $a{ d4 } )2 $a\n", {}},  // one text, defined twice, run once
    {"#setorder 0\nc4 $b{ $a } $a{ c4 }\n",
     {{"macro-never-run", 2, 3, "this macro is defined but never run."},
      {"macro-never-run", 2, 12, "this macro is defined but never run."}}},
    // Cells past the pattern's last row.
    {"#setorder 0\nc4 @vib 3,4\n",
     {{"cell-past-pattern-end", 2, 3, "the last row of pattern (0) is 7, so this cell on row 8 is dropped."}}},
    {"#setorder 0\nc4 v-4\n",
     {{"cell-past-pattern-end", 2, 3, "the last row of pattern (0) is 7, so this cell on row 8 is dropped."}}},
    {"#setorder 0\nc4 %v 20\n",
     {{"cell-past-pattern-end", 2, 3, "the last row of pattern (0) is 7, so this cell on row 8 is dropped."}}},
    {"#setorder 0\n$a{ @vib 3,4 }\nc4 $a\n",
     {{"cell-past-pattern-end", 2, 4, "the last row of pattern (0) is 7, so this cell on row 8 is dropped."}}},
    {"#setorder 0\np3 v40 c*1\n",  // the pan of a one-row note goes to the row after it
     {{"cell-past-pattern-end", 2, 7, "the last row of pattern (0) is 0, so this cell on row 1 is dropped."}}},
    {"#setorder 0\nc4 r4 d4\n", {}},          // the last key-off falls off: normal
    {"#setorder 0\nc4 @vib 0,0\n", {}},       // nothing of it is in the cell
    // Channels ending apart.
    {"#setorder 0\n#ch 1 c4 d4\n#ch 2 e4 r8\n",
     {{"channels-end-apart", 3, 9,
       "the channels of pattern (0) end on different rows: channel 2 ends on row 12, channel 1 on row 16."}}},
    {"#setorder 0,1\n#pt 0 #ch 1 c4 #ch 2 d4\n#pt 1 #ch 1 c2 #ch 2 d4\n",
     {{"channels-end-apart", 3, 21,
       "the channels of pattern (1) end on different rows: channel 2 ends on row 8, channel 1 on row 16."}}},
    {"#setorder 0\n#ch 1 c4 d4\n#ch 2 e4 r4\n", {}},
    {"#setorder 0\n#ch 1 c4 d4\n#ch 3 @vib 3,4\n", {}},  // a channel that never moved
    {"#setorder 0\n#ch 1 c4 d4 | e4 | f8 ||\n#ch 2 c2 r4\n", {}},
};

TCompileOutcome Compile(const std::string& score, bool warnings) {
  TCompileRequest request;
  request.Score = score;
  request.WantWarnings = warnings;
  request.WantLog = true;
  request.WantMap = request.WantPositions = true;
  return CompileScore(request);
}

TEST(ScoreWarnings, EachFaultIsWarnedWhereItIsWritten) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.score);
    const TCompileOutcome out = Compile(c.score, true);
    ASSERT_TRUE(out.Result.Success) << out.Diagnostic.MessageUtf8;
    std::vector<const TWarning*> got;
    for (const TWarning& w : out.Warnings)
      if (kScoreCodes.count(w.Code) != 0) got.push_back(&w);
    ASSERT_EQ(got.size(), c.warnings.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i]->Code, c.warnings[i].code);
      EXPECT_TRUE(got[i]->HasSpan);
      EXPECT_EQ(got[i]->Span.Line, c.warnings[i].line);
      EXPECT_EQ(got[i]->Span.Column, c.warnings[i].column);
      EXPECT_EQ(got[i]->ReasonEnglish, c.warnings[i].english);
    }
  }
}

TEST(ScoreWarnings, AskingForThemChangesNothingElse) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.score);
    const TCompileOutcome plain = Compile(c.score, false);
    const TCompileOutcome warned = Compile(c.score, true);
    EXPECT_TRUE(plain.Warnings.empty());
    EXPECT_EQ(plain.Module, warned.Module);
    EXPECT_EQ(plain.EventLog, warned.EventLog);
    EXPECT_EQ(plain.Result.Msg, warned.Result.Msg);
    EXPECT_FALSE(plain.Map.ToJson().empty());
    EXPECT_EQ(plain.Map.ToJson(), warned.Map.ToJson());
    EXPECT_EQ(plain.Map.Commands.size(), warned.Map.Commands.size());  // the studio gets the same records
  }
}

TEST(ScoreWarnings, TextsInBothEncodingsAndEnglish) {
  const TCompileOutcome out = Compile("#setorder 0\n#ch 1 c4 d4\n#ch 2 e4 r8\n", true);
  const TWarning* w = nullptr;
  for (const TWarning& each : out.Warnings)
    if (each.Code == "channels-end-apart") w = &each;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->TextUtf8,
            "警告:[Y3,X9]: パターン(0)のチャンネルの終わりが揃っていません: チャンネル2は12行, チャンネル1は16行で終わります.");
  EXPECT_EQ(w->TextCp932,
            "\x8c\x78\x8d\x90:[Y3,X9]: \x83p\x83^\x81[\x83\x93(0)\x82\xcc\x83`\x83\x83\x83\x93\x83l\x83\x8b\x82\xcc"
            "\x8fI\x82\xed\x82\xe8\x82\xaa\x91\xb5\x82\xc1\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1: \x83`\x83\x83\x83"
            "\x93\x83l\x83\x8b" "2\x82\xcd" "12\x8ds, \x83`\x83\x83\x83\x93\x83l\x83\x8b" "1\x82\xcd" "16\x8ds\x82\xc5"
            "\x8fI\x82\xed\x82\xe8\x82\xdc\x82\xb7.");
  EXPECT_EQ(w->TextEnglish,
            "warning at [line 3, column 9]: the channels of pattern (0) end on different rows: channel 2 ends on row 12, "
            "channel 1 on row 16.");
  EXPECT_EQ(w->Pattern, 0);
}

// The warning of channels that end apart spans the whole command that last moved the channel
// that ends first, whether that command wrote a cell there for the first time, ran again (in a
// loop or a macro) or wrote nothing, with the map or without it.
TEST(ScoreWarnings, ChannelsEndApartSpanTheLastMover) {
  struct MoverCase {
    const char* score;
    std::vector<std::string> spans;  // the text of each such warning, in order
  };
  const MoverCase cases[] = {
      {"#setorder 0\n#ch 1 c1\n#ch 2 e4 g8.\n", {"g8."}},
      {"#setorder 0\n#ch 1 c1\n#ch 2 e4 g8\t \n", {"g8"}},
      {"#setorder 0\n#ch 1 c1\n#ch 2 e4 r8\n", {"r8"}},
      {"#setorder 0\n#ch 1 c1\n#ch 2 [e8 g16]2\n", {"g16"}},
      {"#setorder 0\n#ch 1 c1\n#ch 2 [e8 r16]2\n", {"r16"}},
      {"#setorder 0\n#ch 1 c1\n#ch 2 r8 e8\n", {"e8"}},
      {"#setorder 0\n#ch 1 c1\n#ch 2 [r8 e8]2 r16\n", {"r16"}},
      {"#setorder 0\n#ch 1 c1\n$a{ g8. }\n#ch 2 $a $a\n", {"g8."}},
      {"#setorder 0,1\n$a{ g8 }\n#pt 0 #ch 1 c1 #ch 2 r4 $a\n#pt 1 #ch 1 c1 #ch 2 $a\n", {"g8", "g8"}},
      {"#setorder 0,1\n#pt 0 #ch 2 r4 #ch 1 c1\n#pt 1 #ch 2 e8 #ch 1 c1\n#pt 0 #ch 2 g4\n", {"g4", "e8"}},
      {"#setorder 0\n#ch 1 c1\n#ch 2 [e16]2 e8 g8.\n", {"g8."}},
      {"#setorder 0\n#ch 1 c1\n#ch 2 [e16]2 e8 r8 d16\n#ch 3 c1\n", {"d16"}},
      {"#setorder 0\n#ch 1 c1\n#ch 2 [e16]2 e8 r8\n#ch 3 c1\n", {"r8"}},
      {"#setorder 0\n#ch 1 c1\n#ch 2 [e16]2 f8 g8 r8\n#ch 3 [c16]2 c1\n", {"r8"}},
      {"#setorder 0\n$a{ g8 }\n#ch 1 c1\n#ch 2 [e16]2 e16 f16 $a\n", {"g8"}},
      {"#setorder 0\n$a{ g8 }\n#ch 1 c1\n#ch 2 e16 f16 $a c16 r16\n#ch 3 e2 $a\n", {"r16"}},
  };
  for (const MoverCase& c : cases) {
    for (const bool map : {false, true}) {
      SCOPED_TRACE(std::string(c.score) + (map ? " (map)" : ""));
      TCompileRequest request;
      request.Score = c.score;
      request.WantWarnings = true;
      request.WantMap = map;
      const TCompileOutcome out = CompileScore(request);
      ASSERT_TRUE(out.Result.Success) << out.Diagnostic.MessageUtf8;
      std::vector<std::string> spans;
      for (const TWarning& w : out.Warnings) {
        if (w.Code != "channels-end-apart") continue;
        ASSERT_TRUE(w.HasSpan);
        spans.push_back(std::string(c.score).substr(w.Span.Offset, w.Span.Length));
      }
      EXPECT_EQ(spans, c.spans);
    }
  }
}

}  // namespace
}  // namespace orvate
