/*
 * Tests that the command help table matches the compiler's dictionary, that lookups by name or
 * alias resolve to the expected entry, and that the Markdown rendering shows one language or both.
 * The first test walks the dictionary and then the help table, so coverage is checked in both
 * directions.
 */
#include <gtest/gtest.h>

#include <set>

#include "compiler/CommandHelp.h"
#include "compiler/CompilerU.h"

namespace orvate {
namespace {

// Every command the compiler's dictionary knows has its help, and the help names no command the
// compiler does not know.
TEST(CommandHelp, CoversTheDictionaryExactly) {
  TCompiler compiler;
  std::set<std::string> dictionary;
  for (std::size_t i = 0; i < compiler.Count(); ++i) {
    dictionary.insert(compiler.Name(i));
    // Each dictionary name must resolve to a help entry; the loop at 415 checks the reverse.
    EXPECT_NE(FindCommandHelp(compiler.Name(i)), nullptr) << compiler.Name(i);
  }
  int effects = 0;
  for (const TCommandHelp& h : CommandHelpTable()) {
    EXPECT_EQ(dictionary.count(h.Name), 1u) << h.Name;
    // An alias whose first byte is '\0' means the entry has none, so only non-empty aliases are
    // checked.
    if (h.Alias[0] != '\0') {
      EXPECT_EQ(dictionary.count(h.Alias), 1u) << h.Alias;
    }
    EXPECT_NE(h.English[0], '\0') << h.Name;
    EXPECT_NE(h.Japanese[0], '\0') << h.Name;
    if (h.Kind == TCommandHelp::TKind::Effect) ++effects;
  }
  // Fixed count of effect-kind entries, so adding or removing an effect's help changes this
  // number.
  EXPECT_EQ(effects, 44);
}

TEST(CommandHelp, FoundByNameOrAliasInAnyCase) {
  struct TCase {
    const char* Query;
    const char* Name;  // nullptr: none
  };
  // A query in upper or lower case, or an alias, must find the entry whose Name is given; a null
  // Name means the lookup must fail.
  for (const TCase& c : std::vector<TCase>{{"@VIB", "@vib"}, {"@@E1", "@fporup"}, {"#PT", "#pt"}, {"%g", "%g"},
                                           {"C", "c"}, {"||", "||"}, {"@@e0", nullptr}, {"#nothing", nullptr}}) {
    const TCommandHelp* h = FindCommandHelp(c.Query);
    if (c.Name == nullptr) {
      EXPECT_EQ(h, nullptr) << c.Query;
      continue;
    }
    ASSERT_NE(h, nullptr) << c.Query;
    EXPECT_STREQ(h->Name, c.Name);
  }
  // Called without a language, the rendering shows English text first, then Japanese.
  EXPECT_EQ(CommandHelpMarkdown(*FindCommandHelp("@t")),
            "**`@t value`** (`@@f`, XM effect F)\n\nset tempo (BPM)\n\nテンポ（BPM）の設定\n\nArguments: byte: 32 to 255");
}

// Every range has its Japanese rendering, and one language's help carries no text of the other.
TEST(CommandHelp, EachLanguageOnItsOwn) {
  for (const TCommandHelp& h : CommandHelpTable()) {
    // A range given in English must also have a Japanese rendering, and none in either when it is
    // empty.
    EXPECT_EQ(h.Range[0] == '\0', CommandHelpRangeJapanese(h)[0] == '\0') << h.Name;
    const std::string en = CommandHelpMarkdown(h, THelpLanguage::English);
    const std::string ja = CommandHelpMarkdown(h, THelpLanguage::Japanese);
    EXPECT_EQ(en.find(h.Japanese), std::string::npos) << h.Name;
    EXPECT_EQ(ja.find(h.English), std::string::npos) << h.Name;
    // Both must render exactly as the default.
    EXPECT_EQ(CommandHelpMarkdown(h, THelpLanguage::Both), CommandHelpMarkdown(h)) << h.Name;
  }
  const TCommandHelp& t = *FindCommandHelp("@t");
  EXPECT_EQ(CommandHelpMarkdown(t, THelpLanguage::English),
            "**`@t value`** (`@@f`, XM effect F)\n\nset tempo (BPM)\n\nArguments: byte: 32 to 255");
  EXPECT_EQ(CommandHelpMarkdown(t, THelpLanguage::Japanese),
            "**`@t value`**（`@@f`、XM エフェクト F）\n\nテンポ（BPM）の設定\n\n引数：バイト値 32〜255");
  EXPECT_EQ(CommandHelpMarkdown(*FindCommandHelp("_"), THelpLanguage::Japanese), "**`_`**\n\nちょうど1行進める");
}

}  // namespace
}  // namespace orvate
