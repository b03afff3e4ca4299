#include <gtest/gtest.h>

#include "source/LoopListU.h"
#include "source/MacroListU.h"
#include "source/Messages.h"

using namespace orvate;

TEST(LoopList, PassCountsAndEarlyExit) {
  TLoopList loops;
  // "(" at 1, body, ")3" leaves the cursor at 10: the body runs three times.
  loops.OpenLoop(1, 1);
  int jumps = 0;
  for (;;) {
    TSourcePos pos = 10;
    ASSERT_TRUE(loops.CloseLoop(pos, 1, 3));
    if (pos == 10) break;
    EXPECT_EQ(pos, 1u);
    ++jumps;
  }
  EXPECT_EQ(jumps, 2);
  EXPECT_EQ(loops.Count(), 0);

  // "[" A ":" B "]3": the ":" leaves only in the last pass.
  loops.OpenLoop(1, 2);
  std::string passes;
  for (int guard = 0; guard < 10; ++guard) {
    passes += 'A';
    TSourcePos at = 5;
    ASSERT_TRUE(loops.BreakLoop(at, 2));
    if (at != 5) { EXPECT_EQ(at, 10u); break; }
    passes += 'B';
    TSourcePos end = 10;
    ASSERT_TRUE(loops.CloseLoop(end, 2, 3));
  }
  EXPECT_EQ(passes, "ABABA");
  EXPECT_EQ(loops.Count(), 0);
}

TEST(LoopList, LaterCountsAreIgnoredAndMismatchesRefused) {
  TLoopList loops;
  TSourcePos pos = 9;
  EXPECT_FALSE(loops.CloseLoop(pos, 1, 2));
  EXPECT_EQ(loops.FErrorMsg, msg::kNoLoop);
  EXPECT_FALSE(loops.BreakLoop(pos, 2));
  EXPECT_EQ(loops.FErrorMsg, msg::kNoLoop);
  loops.OpenLoop(1, 2);
  EXPECT_FALSE(loops.CloseLoop(pos, 1, 2));
  EXPECT_EQ(loops.FErrorMsg, msg::kLoopLevel);
  EXPECT_EQ(pos, 9u);
  loops.OpenLoop(3, 1);
  EXPECT_FALSE(loops.BreakLoop(pos, 2));
  EXPECT_EQ(loops.FErrorMsg, msg::kLoopLevel);
  ASSERT_TRUE(loops.CloseLoop(pos, 1, 2));  // first arrival: two passes
  EXPECT_EQ(pos, 3u);
  pos = 9;
  ASSERT_TRUE(loops.CloseLoop(pos, 1, 50));  // the later count does not matter
  EXPECT_EQ(pos, 9u);
  EXPECT_EQ(loops.Count(), 1);
}

TEST(MacroList, ChainsReturnInReverseOrder) {
  TMacroList macros;
  ASSERT_TRUE(macros.Define(10, "a"));
  ASSERT_TRUE(macros.Define(20, "B"));
  ASSERT_TRUE(macros.Define(30, "c"));
  TSourcePos pos = 100;
  ASSERT_TRUE(macros.Jump(pos, "A"));
  EXPECT_EQ(pos, 10u);
  pos = 12;
  ASSERT_TRUE(macros.Jump(pos, "b"));
  pos = 22;
  ASSERT_TRUE(macros.Jump(pos, "c"));
  EXPECT_EQ(pos, 30u);
  EXPECT_FALSE(macros.Jump(pos, "a"));
  EXPECT_EQ(macros.FErrorMsg, msg::kMacroRecursive);
  EXPECT_FALSE(macros.Define(40, "d"));
  EXPECT_EQ(macros.FErrorMsg, msg::kMacroDefineInJump);
  ASSERT_TRUE(macros.Return(pos));
  EXPECT_EQ(pos, 22u);
  ASSERT_TRUE(macros.Return(pos));
  EXPECT_EQ(pos, 12u);
  ASSERT_TRUE(macros.Return(pos));
  EXPECT_EQ(pos, 100u);
  EXPECT_FALSE(macros.Return(pos));
  EXPECT_EQ(macros.FErrorMsg, msg::kMacroNotRunning);
  EXPECT_FALSE(macros.Jump(pos, "zz"));
  EXPECT_EQ(macros.FErrorMsg, msg::kMacroUndefined);
  ASSERT_TRUE(macros.Jump(pos, "a"));  // runs again once returned
}

TEST(MacroList, RedefinitionIgnoresCase) {
  TMacroList macros;
  ASSERT_TRUE(macros.Define(10, "tune"));
  ASSERT_TRUE(macros.Define(20, "TUNE"));
  EXPECT_EQ(macros.Count(), 1);
  TSourcePos pos = 0;
  ASSERT_TRUE(macros.Jump(pos, "Tune"));
  EXPECT_EQ(pos, 20u);
}

// The lookup keys a name by folding A-Z alone, byte by byte (a double-byte character's second
// byte included), so it finds a macro exactly when the case-blind compare calls the names equal.
TEST(MacroList, LookupFoldsExactlyAsTheCompare) {
  struct Case {
    const char* defined;
    const char* asked;
    bool found;
  };
  const Case cases[] = {
      {"acc", "ACC", true},        {"Acc_1", "aCC_1", true},    {"Z", "z", true},
      {"acc", "acc_", false},      {"acc", "ac", false},        {"a", "b", false},
      {"@", "`", false},           {"[", "{", false},           {"_", "_", true},
      {"\x82\x41", "\x82\x61", true}, {"\x82\xC1", "\x82\xE1", false}, {"a1", "A1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.defined) + " / " + c.asked);
    TMacroList macros;
    ASSERT_TRUE(macros.Define(7, c.defined));
    EXPECT_EQ(macros.FindItem(c.asked) != nullptr, c.found);
    EXPECT_EQ(CompareNoCase(c.defined, c.asked) == 0, c.found);
    TSourcePos pos = 1;
    EXPECT_EQ(macros.Jump(pos, c.asked), c.found);
    EXPECT_EQ(pos, c.found ? 7u : 1u);
  }
}

// The chain holds the items themselves: the running macro is the one last jumped to, and a
// redefinition keeps the item (and so every pointer to it) while replacing what it holds.
TEST(MacroList, CurrentFollowsTheChainAndRedefinitionKeepsTheItem) {
  TMacroList macros;
  ASSERT_TRUE(macros.Define(10, "Lead"));
  ASSERT_TRUE(macros.Define(20, "bass"));
  TMacroListItem* lead = macros.FindItem("LEAD");
  TMacroListItem* bass = macros.FindItem("Bass");
  ASSERT_NE(lead, nullptr);
  ASSERT_NE(bass, nullptr);
  EXPECT_EQ(macros.Current(), nullptr);
  TSourcePos pos = 5;
  ASSERT_TRUE(macros.Jump(pos, "lead"));
  EXPECT_EQ(macros.Current(), lead);
  pos = 15;
  ASSERT_TRUE(macros.Jump(pos, "BASS"));
  EXPECT_EQ(macros.Current(), bass);
  ASSERT_TRUE(macros.Return(pos));
  EXPECT_EQ(pos, 15u);
  EXPECT_EQ(macros.Current(), lead);
  ASSERT_TRUE(macros.Return(pos));
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(macros.Current(), nullptr);
  lead->Definition = 3;
  EXPECT_EQ(macros.AddItem(40, "lEAD"), lead);
  EXPECT_EQ(lead->BodyPos, 40u);
  EXPECT_EQ(lead->Definition, UINT32_MAX);
  EXPECT_EQ(macros.Count(), 2);
  ASSERT_TRUE(macros.Jump(pos, "Lead"));
  EXPECT_EQ(pos, 40u);
}

// The last name found is remembered with its item; a miss is not, and a later definition of the
// missing name or a redefinition of the remembered one is still seen.
TEST(MacroList, RepeatedLookupSeesLaterDefinitions) {
  TMacroList macros;
  ASSERT_TRUE(macros.Define(10, "acc"));
  TSourcePos pos = 0;
  ASSERT_TRUE(macros.Jump(pos, "Acc"));
  ASSERT_TRUE(macros.Return(pos));
  EXPECT_FALSE(macros.Jump(pos, "fill"));
  EXPECT_EQ(macros.FErrorMsg, msg::kMacroUndefined);
  ASSERT_TRUE(macros.Define(20, "FILL"));
  ASSERT_TRUE(macros.Jump(pos, "fill"));
  EXPECT_EQ(pos, 20u);
  ASSERT_TRUE(macros.Return(pos));
  ASSERT_TRUE(macros.Define(30, "ACC"));
  ASSERT_TRUE(macros.Jump(pos, "Acc"));
  EXPECT_EQ(pos, 30u);
  ASSERT_TRUE(macros.Return(pos));
  ASSERT_TRUE(macros.Jump(pos, "Acc"));
  EXPECT_FALSE(macros.Jump(pos, "Acc"));  // the remembered item is still the running one
  EXPECT_EQ(macros.FErrorMsg, msg::kMacroRecursive);
  EXPECT_EQ(macros.Count(), 2);
}
