// The plain compile loop runs notes, macro calls and returns and the volume by their tags, not
// through their handlers: it must give what the loop through the handlers gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/CompileCall.h"
#include "compiler/CompilerU.h"
#include "compiler/FuncListU.h"
#include "source/ScannerU.h"

using namespace orvate;

namespace {

struct LoopCase {
  const char* score;
  bool success;
};

}  // namespace

// A step budget too large to stop anything sends the same score through Build's general loop,
// which calls every command through its handler.
TEST(PlainLoop, SameOutcomeAsThroughTheHandlers) {
  const LoopCase cases[] = {
      {"#setorder 0\n#ch 1 l32 o4 c d e f g a b c+ d- e+8 f.\n", true},
      {"#setorder 0\n#ch 1 l32 o4 C D E F+ G-4 A B\n", true},  // upper case, folded
      {"#setorder 0\n#ch 1 l32 o4c\td  e/* between */f\r\ng\rabc\n", true},  // after blanks and comments
      {"$m{ v40 c d }\n#setorder 0\n#ch 1 l32 o4 $m e $M f V20 g $m\n", true},
      {"$a{ c $b d }\n$b{ v10 e }\n#setorder 0\n#ch 1 l32 o4 $a $b $A f\n", true},  // nested
      {"$m{v33c}\n#setorder 0\n#ch 1 l32 o4 $m$m v12c $m\n", true},  // no blanks around
      // The last name found is remembered: a prefix of it, a longer one and another case are others.
      {"$ab{ c }\n$abc{ d }\n#setorder 0\n#ch 1 l32 o4 $abc $ab $abc $AB $ab $aBc\n", true},
      {"$ab{ c }\n#setorder 0\n#ch 1 l32 o4 $ab $ab $abc\n", false},
      {"$abc{ c }\n#setorder 0\n#ch 1 l32 o4 $abc $abd\n", false},
      {"#setorder 0\n#ch 1 l32 o4 c v64 d v0 e\n", true},
      {"#setorder 0\n#ch 1 l32 o4 c v65 d\n", false},                 // volume past its top
      {"#setorder 0\n#ch 1 l32 o4 c V-1 d\n", true},                  // a step down
      {"#setorder 0\n#ch 1 l32 o4 c $none d\n", false},               // undefined macro
      {"#setorder 0\n#ch 1 l32 o4 c } d\n", false},                   // return outside a macro
      {"$m{ c $m }\n#setorder 0\n#ch 1 l32 o4 $m\n", false},          // recursive
      {"$m{ c d\n#setorder 0\n#ch 1 l32 o4 e\n", false},              // never closed
      {"#setorder 0\n#ch 1 l32 o4 c 99999999999\n", false},
      {"#setorder 0\n#ch 1 l32 o4 c2147483647 d2147483647 e\n", false},  // rows past the range
      {"#setorder 0\n#ch 1 l32 o4 c d\n$\n", false},                  // a macro without a name
      {"#ch 1 l32 o4 c d\n", false},                                  // no order
  };
  // Notes that follow one another at the cursor run in one call: a failure within such a run is
  // the failing note's, not the run's first.
  std::string pastRowLimit = "#setorder 0\n#ch 1 l32 o4";
  for (int i = 0; i < 70; ++i) pastRowLimit += i % 2 == 0 ? " c" : " D+";
  const std::string runs[] = {
      "#setorder 0\n#ch 1 l32 o4 c d e f2147483647 g\n",                  // rows past the range
      "#setorder 0\n#ch 1 l32 o178956970 c d b+++++++++++++++++++++ e\n",  // pitch past the range
      pastRowLimit + "\n",                                                 // the row limit
      "#setorder 0\n#ch 1 l32 o4 c d e\r\nf g\r\na b >c <d",                 // line ends, the text's end
      "#setorder 0\n#ch 1 l32 o4 c D e+ F- g,1 a&a b8 c v10 d e f\n",
  };
  const LoopCase runCases[] = {{runs[0].c_str(), false}, {runs[1].c_str(), false}, {runs[2].c_str(), false},
                               {runs[3].c_str(), true}, {runs[4].c_str(), true}};
  std::vector<LoopCase> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(runCases), std::end(runCases));
  for (const LoopCase& c : all) {
    SCOPED_TRACE(c.score);
    TCompileRequest plain;
    plain.Score = c.score;
    TCompileRequest handlers = plain;
    handlers.StepBudget = int64_t{1} << 40;
    const TCompileOutcome a = CompileScore(plain);
    const TCompileOutcome b = CompileScore(handlers);
    EXPECT_EQ(a.Result.Success, c.success) << a.Result.Msg;
    EXPECT_EQ(b.Result.Success, c.success) << b.Result.Msg;
    EXPECT_EQ(a.Result.Msg, b.Result.Msg);
    EXPECT_EQ(a.Result.Token, b.Result.Token);
    EXPECT_EQ(a.Result.X, b.Result.X);
    EXPECT_EQ(a.Result.Y, b.Result.Y);
    EXPECT_EQ(a.Module, b.Module);
    EXPECT_EQ(a.Diagnostic.HasSpan, b.Diagnostic.HasSpan);
    EXPECT_EQ(a.Diagnostic.Span.Offset, b.Diagnostic.Span.Offset);
    EXPECT_EQ(a.Diagnostic.Span.Length, b.Diagnostic.Span.Length);
    if (c.success) {
      EXPECT_GT(a.Module.size(), 60u);
    }
  }
}

// The loop's table of tags by byte: it reads the list's tags only after they are made fresh, and
// makes it again whenever the list has changed since.
TEST(FuncList, SingleTagsFollowTheWorkingEntry) {
  TFuncList list;
  const auto ok = [](TFuncResult& r) { r.Success = true; };
  list.AddFunc("c", ok, 0x11);
  list.AddFunc("v", ok, 0x03);
  list.AddFunc("cv", ok, 0x05);  // longer names have no place in the table
  EXPECT_TRUE(list.IndexStale());
  const uint32_t made = list.Changes();
  const std::array<uint8_t, 256>& tags = list.SingleTags();
  EXPECT_FALSE(list.IndexStale());
  TFuncResult r;
  list.CallFunc("c", r);  // neither a call nor the index made fresh is a change
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(list.Changes(), made);
  EXPECT_EQ(tags['c'], 0x11);
  EXPECT_EQ(tags['v'], 0x03);
  EXPECT_EQ(tags['C'], 0);
  int tagged = 0;
  for (const uint8_t t : tags) tagged += t != 0;
  EXPECT_EQ(tagged, 2);
  list.AddFunc("c", ok);  // replaced without a tag
  EXPECT_TRUE(list.IndexStale());
  EXPECT_NE(list.Changes(), made);
  EXPECT_EQ(list.SingleTags()['c'], 0);
  list.AddFunc("v", THandler(), 0x03);  // no handler: never run by its tag
  EXPECT_EQ(list.SingleTags()['v'], 0);
  uint32_t before = list.Changes();
  list.FreeItems();
  EXPECT_TRUE(list.IndexStale());
  EXPECT_NE(list.Changes(), before);
  for (const uint8_t t : list.SingleTags()) EXPECT_EQ(t, 0);
  before = list.Changes();
  list.Clear();
  EXPECT_NE(list.Changes(), before);
}

// Every byte the loop takes as a whole token at the cursor is one NextToken returns alone there,
// and Peek reads it.
TEST(ScannerToken, OneByteTokensAreWhatNextTokenReturns) {
  int oneByte = 0;
  for (int b = 1; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    TScanner s;
    s.SetSource(std::string(1, static_cast<char>(c)) + "x\r\n");
    EXPECT_EQ(s.Peek(), c);
    const std::string_view token = s.NextToken();
    const bool alone = token.size() == 1 && token.data() == s.Source().data();
    if (TScanner::IsOneByteToken(c)) {
      ++oneByte;
      EXPECT_TRUE(alone) << b;
      EXPECT_EQ(s.Cur, 1u) << b;
    }
  }
  // Letters, digits and the marks of ASCII but "/" and the four that may start longer tokens.
  EXPECT_EQ(oneByte, 0x80 - '!' - 1 - 4);
  TScanner end;
  end.SetSource("");
  EXPECT_EQ(end.Peek(), 0);
}

namespace {

// Compiles a score whose handler "j" replaces "c" and "v" midway; the calls the new handlers saw.
std::string CallsAfterReplacing(TCompiler& compiler) {
  std::string calls;
  compiler.AddFunc("j", [&](TFuncResult& r) {
    compiler.AddFunc("c", [&](TFuncResult& rc) {
      calls += "c";
      rc.Success = true;
    });
    compiler.AddFunc("v", [&](TFuncResult& rv) {
      calls += "v" + std::to_string(compiler.Scanner().ReadValue());
      rv.Success = true;
    });
    r.Success = true;
  });
  TFuncResult result;
  std::string image;
  compiler.Build(result, image);
  EXPECT_TRUE(result.Success) << result.Msg;
  return calls;
}

constexpr char kReplacingScore[] = "#setorder 0\n#ch 1 l32 o4 c v10 j c C v20 d\n";

}  // namespace

// A handler that registers commands while the score is compiled: the plain loop's own table
// follows, so a note letter replaced midway runs its new handler, and a volume replaced by one
// without a tag too.
TEST(PlainLoop, RegistrationWhileCompilingIsFollowed) {
  TCompiler compiler;
  compiler.LoadFromBytes(kReplacingScore, "");
  EXPECT_EQ(CallsAfterReplacing(compiler), "ccv20");
}

// The same under a recorder: the recorded loop's own table follows a registration made by a
// handler, whichever way the recorder keeps what it records.
TEST(RecordedLoop, RegistrationWhileCompilingIsFollowed) {
  const struct {
    bool warnings;
    bool logOnly;
  } ways[] = {{true, true}, {false, true}, {true, false}, {false, false}};
  for (const auto& way : ways) {
    SCOPED_TRACE(std::to_string(way.warnings) + std::to_string(way.logOnly));
    TCompiler compiler;
    compiler.LoadFromBytes(kReplacingScore, "");
    compiler.EnableRecording(way.warnings, way.logOnly);
    ASSERT_NE(compiler.Recorder(), nullptr);
    EXPECT_EQ(CallsAfterReplacing(compiler), "ccv20");
  }
}

// The recorded loop takes a logged note, a macro's call and return and the volume by their byte,
// at the cursor or as a one-byte token; a step budget too large to stop anything sends the score
// through the recorded loop with extras, which reads every token and looks its name up. Map,
// warnings and verdict must be the same either way.
TEST(RecordedLoop, SameOutcomeAsThroughTheNames) {
  std::string longPattern = "#extendrow\n#setorder 0\n#ch 1 l32 o4";
  for (int i = 0; i < 300; ++i) longPattern += i % 3 == 0 ? " c" : (i % 3 == 1 ? " D+" : "e-");
  longPattern += "\n#ch 2 l32 o5 c d\n";  // ends early
  // The same through a macro: the note that crosses row 256 is in its body.
  std::string longMacro = "$m{ c D+e- }\n#extendrow\n#setorder 0\n#ch 1 l32 o4";
  for (int i = 0; i < 100; ++i) longMacro += i % 2 == 0 ? " $m" : "$M";
  longMacro += "\n#ch 2 l32 o5 c d\n";
  const LoopCase cases[] = {
      {"#setorder 0\n#ch 1 l32 o4 c d e f g a b c+ d- e+8 f.\n", true},
      {"#setorder 0\n#ch 1 l32 o4 C D E F+ G-4 A B\n", true},  // upper case, folded
      {"#setorder 0\n#ch 1 l32 o4c\td  e/* between */f\r\ng\rabc\n", true},  // after blanks and comments
      {"$m{ v40 c d }\n#setorder 0\n#ch 1 l32 o4 $m e $M f V20 g $m\n", true},
      {"$a{ c $b d }\n$b{ v10 e }\n#setorder 0\n#ch 1 l32 o4 $a $b $A f\n", true},  // nested
      {"#setorder 0\n#ch 1 l32 o4 [c d [e f]2 g]3 a\n#ch 2 l32 o3 c&c d,2 e\n", true},  // loops, tie, gate
      {"#setorder 0,1\n#pt 0\n#ch 1 l32 o4 c d e\n#pt 1\n#ch 3 o2 f g\n", true},
      {longPattern.c_str(), true},
      {longMacro.c_str(), true},
      {"#setorder 0\n#ch 1 l32 o4 c d2147483647 e\n", false},  // rows past the range at a note
      {"#setorder 0\n#ch 1 l32 o4 c $none d\n", false},
      {"#setorder 0\n#ch 1 l32 o4 c d\n$\n", false},
      {"#ch 1 l32 o4 c d\n", false},  // no order
      // Macros and volumes: at the cursor, after blanks, upper case, with no blanks around.
      {"$m{v33c}\n#setorder 0\n#ch 1 l32 o4 $m$m v12c $M\n#ch 2 l32 o4 c\n", true},
      {"$m{ v+2 c }\n#setorder 0\n#ch 1 l32 o4 v40 c v+3 d V-2 e [v-1 f]3 $m $m g\r\nv20 a\n", true},
      {"$u{ c }\n$m{ c d\n#setorder 0\n#ch 1 l32 o4 e\n", false},  // never closed
      {"$u{ c }\n$m{ d }\n#setorder 0\n#ch 1 l32 o4 $m e\n#ch 2 l32 o4 $m $m\n", true},  // one unused
      {"#setorder 0\n#ch 1 l32 o4 c v65 d\n", false},       // volume past its top, at the cursor
      {"#setorder 0\n#ch 1 l32 o4 v0 c\nV-1 d\n", false},  // below zero, after a line's end
      {"#setorder 0\n#ch 1 l32 o4 c } d\n", false},         // return outside a macro
      {"$m{ c $m }\n#setorder 0\n#ch 1 l32 o4 $m\n", false},  // recursive
  };
  // Logged notes right at the cursor run in one call, each with the loop's bookkeeping: a failure
  // within a run is the failing note's, and a run ends at any other command or the text's end.
  std::string pastRowLimit = "#setorder 0\n#ch 1 l32 o4";
  for (int i = 0; i < 70; ++i) pastRowLimit += i % 2 == 0 ? " D+" : " c";  // the 65th a "D+"
  // A run without blanks crossing row 256 at an "f8" from row 254 (a 32nd is a row).
  std::string crossing = "#extendrow\n#setorder 0\n#ch 1 l32 o4 ";
  std::size_t crossingAt = 0;
  for (int i = 0; i < 50; ++i) {
    if (i == 42) crossingAt = crossing.size() + 2;
    crossing += i == 42 ? "cdf8ga" : "cdefga";
  }
  crossing += "\n";
  const std::string runs[] = {
      "#setorder 0\n#ch 1 l32 o4 c d e f2147483647 g\n",                  // rows past the range
      "#setorder 0\n#ch 1 l32 o178956970 c d b+++++++++++++++++++++ e\n",  // pitch past the range
      pastRowLimit + "\n",                                                 // the row limit
      "$m{ c d e }\n#setorder 0\n#ch 1 l32 o4 c d$m e f $m$m g\n",         // ended by macro calls
      "#setorder 0\n#ch 1 l32 o4 c d r e f r8 g w a b _ c\n",              // by a rest, a wait, a step
      "#setorder 0\n#ch 1 l32 o4 c d e\r\nf g\r\na b >c <d",                 // line ends, the text's end
      "#setorder 0\n#ch 1 l32 o4 c D e+ F- g,1 a&a b8 c v10 d e f\n",
      // Run again: the records are made the first time, in a loop and in a macro's calls.
      "$m{ c d e f }\n#setorder 0\n#ch 1 l32 o4 [c d e [f g]2 a]3 $m $m [$m]2\n#ch 2 l32 o4 c\n",
      crossing,
  };
  std::vector<LoopCase> all(std::begin(cases), std::end(cases));
  for (std::size_t i = 0; i < std::size(runs); ++i) all.push_back({runs[i].c_str(), i > 2});
  // The channel that ends first against its neighbour: its last mover is the last note of a run.
  const std::string endsEarly = "#setorder 0\n#ch 1 l32 o4 c d e f g a b c d e f g a b\n#ch 2 l32 o5 c d e4\n";
  all.push_back({endsEarly.c_str(), true});
  std::size_t warnings = 0;
  const struct {
    bool map;
    bool warnings;
    const char* name;
  } ways[] = {{false, true, " (warnings)"}, {true, true, " (map and warnings)"}, {true, false, " (map)"}};
  for (const LoopCase& c : all) {
    for (const auto& way : ways) {
      const bool map = way.map;
      SCOPED_TRACE(std::string(c.score) + way.name);
      TCompileRequest direct;
      direct.Score = c.score;
      direct.WantLog = true;
      direct.WantMap = direct.WantPositions = map;
      direct.WantWarnings = way.warnings;
      TCompileRequest names = direct;
      names.StepBudget = int64_t{1} << 40;
      const TCompileOutcome a = CompileScore(direct);
      const TCompileOutcome b = CompileScore(names);
      EXPECT_EQ(a.Result.Success, c.success) << a.Result.Msg;
      EXPECT_EQ(b.Result.Success, c.success) << b.Result.Msg;
      EXPECT_EQ(a.Result.Msg, b.Result.Msg);
      EXPECT_EQ(a.Result.Token, b.Result.Token);
      EXPECT_EQ(a.Result.X, b.Result.X);
      EXPECT_EQ(a.Result.Y, b.Result.Y);
      EXPECT_EQ(a.Module, b.Module);
      EXPECT_EQ(a.EventLog, b.EventLog);
      EXPECT_EQ(a.Diagnostic.HasSpan, b.Diagnostic.HasSpan);
      EXPECT_EQ(a.Diagnostic.Span.Offset, b.Diagnostic.Span.Offset);
      EXPECT_EQ(a.Diagnostic.Span.Length, b.Diagnostic.Span.Length);
      ASSERT_EQ(a.Map.Present, b.Map.Present);
      EXPECT_EQ(a.Map.Present, map && c.success);
      if (a.Map.Present) {
        EXPECT_FALSE(a.Map.ToJson().empty());
        EXPECT_EQ(a.Map.ToJson(), b.Map.ToJson());
        EXPECT_GT(a.Map.Commands.size(), 1u);
      }
      ASSERT_EQ(a.Warnings.size(), b.Warnings.size());
      for (std::size_t i = 0; i < a.Warnings.size(); ++i) {
        EXPECT_EQ(a.Warnings[i].TextCp932, b.Warnings[i].TextCp932);
        EXPECT_EQ(a.Warnings[i].HasSpan, b.Warnings[i].HasSpan);
        EXPECT_EQ(a.Warnings[i].Span.Offset, b.Warnings[i].Span.Offset);
        EXPECT_EQ(a.Warnings[i].Span.Length, b.Warnings[i].Span.Length);
        EXPECT_EQ(a.Warnings[i].Chain.size(), b.Warnings[i].Chain.size());
      }
      warnings += a.Warnings.size();
      if (!way.warnings) continue;
      if (c.score == endsEarly.c_str()) {
        const auto it = std::find_if(a.Warnings.begin(), a.Warnings.end(),
                                     [](const TWarning& w) { return w.Code == "channels-end-apart"; });
        ASSERT_NE(it, a.Warnings.end());
        ASSERT_TRUE(it->HasSpan);
        EXPECT_EQ(it->Span.Offset, endsEarly.find("e4"));
        EXPECT_EQ(it->Span.Length, 2u);
      }
      if (c.score == crossing.c_str()) {
        const auto it = std::find_if(a.Warnings.begin(), a.Warnings.end(),
                                     [](const TWarning& w) { return w.Code == "pattern-over-256-rows"; });
        ASSERT_NE(it, a.Warnings.end());
        ASSERT_TRUE(it->HasSpan);
        EXPECT_EQ(it->Span.Offset, crossingAt);
        EXPECT_EQ(it->Span.Length, 2u);
      }
      if (c.score == longPattern.c_str() || c.score == longMacro.c_str()) {
        // The note that took the pattern past 256 rows, a logged note taken by its byte: the
        // 257th of the score, or the macro's "D+" of its 86th call.
        const auto it = std::find_if(a.Warnings.begin(), a.Warnings.end(),
                                     [](const TWarning& w) { return w.Code == "pattern-over-256-rows"; });
        ASSERT_NE(it, a.Warnings.end());
        ASSERT_TRUE(it->HasSpan);
        EXPECT_EQ(it->Span.Length, 2u);
        if (c.score == longMacro.c_str()) {
          EXPECT_EQ(it->Span.Offset, 6u);
        }
      }
    }
  }
  EXPECT_GT(warnings, 2u);
}
