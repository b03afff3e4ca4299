// The compile call: spans of the commands that wrote each cell (worked out by hand), the
// diagnostics of a refused score, and the in-memory files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <tuple>

#include "compiler/CompileCall.h"
#include "compiler/MapRecorder.h"
#include "compiler/OutlineRecorder.h"
#include "compiler/Warnings.h"
#include "xm/xmfU.h"
#include "support/CompileHelper.h"
#include "support/TempDir.h"
#include "support/XiWriter.h"

namespace orvate {
namespace {

using testsupport::ReadFile;

struct Where {
  int line, column;
  uint32_t offset, length;
  bool operator==(const Where&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Where& w) {
  return os << "{" << w.line << "," << w.column << "," << w.offset << "," << w.length << "}";
}
Where Of(const TSpan& s) { return {s.Line, s.Column, s.Offset, s.Length}; }

// A command's whole span, from a map made with positions (a failure otherwise).
TSpan Whole(const TScoreMap& map, std::size_t i) {
  const std::optional<TSpan> s = map.CommandSpan(i);
  if (!s) {
    ADD_FAILURE() << "no line and column for command " << i;
    return TSpan{-1, -1, 0, 0};
  }
  return *s;
}
std::vector<TSpan> WholeSpans(const TScoreMap& map) {
  EXPECT_TRUE(map.HasPositions());
  std::vector<TSpan> out;
  for (std::size_t i = 0; i < map.Commands.size(); ++i) out.push_back(Whole(map, i));
  return out;
}
// The JSON of a map that must have written one.
std::string JsonOf(const TScoreMap& map) {
  std::string json = map.ToJson();
  EXPECT_FALSE(json.empty()) << "a map without lines and columns";
  return json;
}

// Where a plain count of lines and characters puts a span starting at offset, counting from byte
// first: CR, LF and CR LF end a line, and a byte from 0x81 leads a character of two bytes (every
// wide character the tests below use is of two bytes, in cp932 and in UTF-8).
Where CountedByHand(const std::string& score, std::size_t first, const TSpan& span) {
  int line = 1, column = 0;
  for (std::size_t i = first; i < span.Offset; ++i) {
    if (score[i] == '\r' || score[i] == '\n') {
      if (score[i] == '\r' && i + 1 < score.size() && score[i + 1] == '\n') ++i;
      ++line;
      column = 0;
    } else {
      if (static_cast<unsigned char>(score[i]) >= 0x81) ++i;
      ++column;
    }
  }
  return {line, column, span.Offset, span.Length};
}

// Each source of a cell as its command's span followed by the chain that led to it.
using Source = std::vector<Where>;

std::vector<Source> SourcesAt(const TScoreMap& map, int pattern, int channel, int row) {
  for (std::size_t c = 0; c < map.Cells.size(); ++c) {
    const TScoreMap::TCell& cell = map.Cells[c];
    if (cell.Pattern != pattern || cell.Channel != channel || cell.Row != row) continue;
    std::vector<Source> out;
    for (std::size_t i = map.SourceBegin(c); i != map.SourceEnd(c); ++i) {
      const TScoreMap::TSource s = map.Source(i);
      Source src{Of(Whole(map, s.Command))};
      for (const TScoreMap::TChainNode& step : map.Steps(s.Chain)) src.push_back(Of(Whole(map, step.Command)));
      out.push_back(src);
    }
    return out;
  }
  return {};
}

TCompileOutcome Compile(std::string_view score, bool map = true, bool warnings = false, bool positions = true) {
  TCompileRequest request;
  request.Score = score;
  request.WantMap = map;
  request.WantPositions = map && positions;
  request.WantWarnings = warnings;
  request.WantLog = true;
  static const TMemoryFiles none;
  request.Files = &none;
  return CompileScore(request);
}

struct SpanCase {
  const char* what;
  std::string score;
  int pattern, channel, row;
  std::vector<Source> sources;
};

// A cell's sources end where the next cell's begin; read through the accessors they stay within
// the sources and in order whatever a map handed in holds.
TEST(ScoreMap, ACellsSourcesRunToTheNextCells) {
  struct Case {
    std::vector<uint32_t> firsts;
    std::size_t sources;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // each cell's [begin, end)
  };
  const Case cases[] = {
      {{0, 2, 3}, 5, {{0, 2}, {2, 3}, {3, 5}}},
      {{0}, 1, {{0, 1}}},
      {{0, 7}, 3, {{0, 3}, {3, 3}}},   // a first past the sources
      {{2, 1}, 4, {{1, 1}, {1, 4}}},   // firsts out of order
      {{0, 0}, 0, {{0, 0}, {0, 0}}},   // no sources at all
      {{5}, 2, {{2, 2}}},
  };
  for (const Case& c : cases) {
    TScoreMap map;
    map.Present = true;
    map.Commands.push_back(TByteSpan{0, 1});
    map.Positions.push_back(TLineColumn{1, 0});
    map.Chains.push_back(TScoreMap::TChainNode());
    for (const uint32_t first : c.firsts) map.Cells.push_back({0, 0, 0, first});
    map.Sources.resize(c.sources, TScoreMap::TSourceRef{0, 0});
    map.SourceParts.resize(c.sources, kPartNote);
    for (std::size_t i = 0; i < c.firsts.size(); ++i) {
      EXPECT_EQ(std::make_pair(map.SourceBegin(i), map.SourceEnd(i)), c.ranges[i]) << i;
      EXPECT_EQ(map.SourceCount(i), c.ranges[i].second - c.ranges[i].first) << i;
    }
    // The JSON lists each cell's sources as the accessors give them.
    std::size_t listed = 0;
    const std::string json = map.ToJson();
    for (std::size_t at = json.find("\"parts\""); at != std::string::npos; at = json.find("\"parts\"", at + 1)) ++listed;
    std::size_t expected = 0;
    for (const auto& [b, e] : c.ranges) expected += e - b;
    EXPECT_EQ(listed, expected);
  }
}

// A map never built (a failed compile's, or one not asked for) still writes as an empty map.
TEST(ScoreMap, AMapNeverBuiltWritesAsEmpty) {
  const TScoreMap none;
  EXPECT_EQ(none.ToJson(),
            "{\"format\":\"orvate-score-map\",\"version\":1,\n\"channels\":0,\"speed\":0,\"tempo\":0,"
            "\"restart\":0,\n\"orders\":[],\n\"pattern_rows\":[],\n\"cells\":[\n]}\n");
}

TEST(ScoreMap, SpansOfTheCommandsThatWroteACell) {
  const SpanCase kCases[] = {
      {"a loop body points at the same text on every pass", "#setorder 0\n[c8]3\n", 0, 0, 4, {{{2, 1, 13, 2}}}},
      {"the key-off after the last pass", "#setorder 0\n[c8]3\n", 0, 0, 12, {{{2, 1, 13, 2}}}},
      {"nested macros, outermost call first", "$a{c8}\n$b{$a}\n#setorder 0 $b\n", 0, 0, 0,
       {{{1, 3, 3, 2}, {3, 12, 26, 2}, {2, 3, 10, 2}}}},
      {"parallel lanes write one cell twice", "#setorder 0\n|c8|e8||\n", 0, 0, 0,
       {{{2, 1, 13, 2}}, {{2, 4, 16, 2}}}},
      {"a copied cell carries the copy as a step", "#setorder 0\nc8\n#ch 2 #copy 0,1\n", 0, 1, 0,
       {{{2, 0, 12, 2}, {3, 6, 21, 9}}}},
      {"an effect and a note merged into one cell", "#setorder 0\n@vib 3,4 c8 &\n", 0, 0, 0,
       {{{2, 0, 12, 8}}, {{2, 9, 21, 4}}}},
      {"double-byte text counts one column per character", "/*\x82\xa0\x82\xa2*/c8 #setorder 0\n", 0, 0, 0,
       {{{1, 6, 8, 2}}}},
      {"a double-byte character in the middle of a long line", "#setorder 0 /* abcdefgh\x82\xa0 */ c8\n", 0, 0, 0,
       {{{1, 28, 29, 2}}}},
      {"and among the last bytes of a line", "#setorder 0 /* x\x82\xa0*/c8\n", 0, 0, 0, {{{1, 19, 20, 2}}}},
      {"CR LF line endings keep their bytes", "// \x82\xa0\r\n#setorder 0 c8\r\n", 0, 0, 0, {{{2, 12, 19, 2}}}},
      {"CR line endings", "#setorder 0\rr8 c8\r", 0, 0, 4, {{{2, 3, 15, 2}}}},
      {"a UTF-8 byte-order mark takes bytes but no column", "\xef\xbb\xbf/*\xe3\x81\x82*/c8 #setorder 0\n", 0, 0, 0,
       {{{1, 5, 10, 2}}}},
      {"a lane that writes behind the other: a new row before the last", "#setorder 0\n|c4|c8 c8||\n", 0, 0, 4,
       {{{2, 4, 16, 2}}, {{2, 7, 19, 2}}}},
      {"and a row both lanes wrote, found again after that", "#setorder 0\n|c4|c8 c8||\n", 0, 0, 8,
       {{{2, 1, 13, 2}}, {{2, 7, 19, 2}}}},
      {"a copy of a channel written out of order", "#setorder 0\n|c4|c8 c8||\n#ch 2 #copy 0,1\n", 0, 1, 4,
       {{{2, 4, 16, 2}, {3, 6, 30, 9}}, {{2, 7, 19, 2}, {3, 6, 30, 9}}}},
      {"a macro body run after commands later in the text: the spans sorted after all",
       "$a{c8}\n#setorder 0\nd8 e8\n$a\nf8\n", 0, 0, 8,
       {{{3, 3, 22, 2}}, {{1, 3, 3, 2}, {4, 0, 25, 2}}}},
      {"and the command after the call (on the key-off of the body's note)", "$a{c8}\n#setorder 0\nd8 e8\n$a\nf8\n", 0,
       0, 12, {{{1, 3, 3, 2}, {4, 0, 25, 2}}, {{5, 0, 28, 2}}}},
      {"and those before it", "$a{c8}\n#setorder 0\nd8 e8\n$a\nf8\n", 0, 0, 4, {{{3, 0, 19, 2}}, {{3, 3, 22, 2}}}},
      {"a macro body run after later text, on a line with a double-byte character",
       "$a{/*\x82\xa0*/c8}\n#setorder 0\nd8 e8\n$a\nf8\n", 0, 0, 8, {{{3, 3, 28, 2}}, {{1, 8, 9, 2}, {4, 0, 31, 2}}}},
      {"a comment after a command is not part of it", "#setorder 0\nc8 // x\n%v 9 /* y */\n", 0, 0, 4,
       {{{2, 0, 12, 2}}, {{3, 0, 20, 4}}}},
      {"a long channel written behind its last cell: a new row", "#extendrow\n#setorder 0\n|l*2 (c)150|l*1 r c||\n", 0, 0,
       1, {{{3, 18, 41, 1}}}},
      {"and a row of both lanes found again there", "#extendrow\n#setorder 0\n|l*2 (c)150|l*1 r c||\n", 0, 0, 2,
       {{{3, 6, 29, 1}}, {{3, 18, 41, 1}}}},
  };
  for (const SpanCase& k : kCases) {
    SCOPED_TRACE(k.what);
    const TCompileOutcome out = Compile(k.score);
    ASSERT_TRUE(out.Result.Success) << out.Diagnostic.MessageUtf8;
    ASSERT_TRUE(out.Map.Present);
    EXPECT_EQ(SourcesAt(out.Map, k.pattern, k.channel, k.row), k.sources);
  }
}

// Many macro bodies on one line of double-byte text, each run after later text: every span is
// where a plain count of lines and characters puts it (taking each body from its line's start
// again would walk that line once per body: past the text's length the spans are sorted).
// The places the map's JSON writes, in order (each source, then its chain's steps).
std::vector<Where> JsonPlaces(const std::string& json) {
  std::vector<Where> out;
  const std::string key = "{\"line\":";
  for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
    Where w{};
    unsigned long long offset = 0, length = 0;
    if (std::sscanf(json.c_str() + at, "{\"line\":%d,\"column\":%d,\"offset\":%llu,\"length\":%llu", &w.line,
                    &w.column, &offset, &length) != 4) {
      ADD_FAILURE() << json.substr(at, 60);
      break;
    }
    w.offset = static_cast<uint32_t>(offset);
    w.length = static_cast<uint32_t>(length);
    out.push_back(w);
  }
  return out;
}

// Lines and columns are made only when asked: the JSON writes them where a count of characters
// puts them, whatever the line endings, a byte-order mark or a command that runs over a line's
// end; the editor's call, without them, has the same byte spans and a map that refuses to
// write JSON rather than write wrong places.
TEST(ScoreMap, LinesAndColumnsOnlyWhenAsked) {
  struct Case {
    const char* what;
    std::string score;
    std::vector<Where> places;  // in the JSON's order; a key-off repeats its note
  };
  const Case kCases[] = {
      {"LF, CR LF and lone CR in one score, two-byte characters, commands over a line's end",
       "#setorder 0\n/*\x82\xa0*/@vib 3,\n4 c8 &\n%v\r\n9 /*\x82\xa0*/c8\rc8\n",
       {{2, 5, 18, 9}, {3, 2, 28, 4}, {4, 0, 33, 5}, {5, 7, 45, 2}, {6, 0, 48, 2}, {6, 0, 48, 2}}},
      {"a UTF-8 byte-order mark, CR LF, a command over a line's end", "\xef\xbb\xbf#setorder 0\r\n/*\xc3\xa9*/%v\r\n9 c8\r\n",
       {{2, 5, 22, 5}, {3, 2, 28, 2}, {3, 2, 28, 2}}},
      {"CR LF throughout (the score read in place), several commands a line",
       "#setorder 0\r\nc8 d8 @vib 3,\r\n4 e8\r\n// \x82\xa0\r\n/*\x82\xa0*/f8 g8\r\n",
       {{2, 0, 13, 2}, {2, 0, 13, 2}, {2, 3, 16, 2}, {2, 3, 16, 2}, {2, 6, 19, 10}, {3, 2, 30, 2}, {3, 2, 30, 2},
        {5, 5, 47, 2}, {5, 5, 47, 2}, {5, 8, 50, 2}, {5, 8, 50, 2}}},
      {"lone CR, a macro body with a two-byte character", "$m{/*\x82\xa0*/c8}\r#setorder 0 $m\r",
       {{1, 8, 9, 2}, {2, 12, 25, 2}, {1, 8, 9, 2}, {2, 12, 25, 2}}},
  };
  TScoreMap kept;
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    TCompileRequest lines;
    lines.Score = k.score;
    lines.WantMap = lines.WantWarnings = lines.WantPositions = true;
    lines.ReuseMap = &kept;
    TCompileRequest editor = lines;
    editor.WantPositions = false;
    TCompileOutcome a = CompileScore(lines);
    ASSERT_TRUE(a.Result.Success) << a.Diagnostic.MessageUtf8;
    EXPECT_EQ(JsonPlaces(JsonOf(a.Map)), k.places);
    ASSERT_TRUE(a.Map.HasPositions());
    // The editor's call takes over a map that held positions: none are left to be read.
    const TScoreMap withLines = a.Map;
    kept = std::move(a.Map);
    const TCompileOutcome b = CompileScore(editor);
    ASSERT_TRUE(b.Map.Present);
    EXPECT_TRUE(b.Map.Positions.empty());
    EXPECT_FALSE(b.Map.HasPositions());
    EXPECT_FALSE(b.Map.CommandSpan(0).has_value());
    ASSERT_EQ(b.Map.Commands.size(), withLines.Commands.size());
    ASSERT_GT(b.Map.Commands.size(), 0u);
    for (std::size_t i = 0; i < b.Map.Commands.size(); ++i) {
      EXPECT_EQ(b.Map.Commands[i].Offset, withLines.Commands[i].Offset) << i;
      EXPECT_EQ(b.Map.Commands[i].Length, withLines.Commands[i].Length) << i;
    }
    bool wrote = false;
    EXPECT_FALSE(b.Map.WriteJson([&wrote](std::string_view) { return wrote = true; }));
    EXPECT_FALSE(wrote);
    EXPECT_EQ(b.Map.ToJson(), "");
  }
}

TEST(ScoreMap, SpansOfMacroBodiesRunAfterLaterText) {
  std::string score = "/*\x82\xa0*/";
  std::string calls = "#extendrow\n#setorder 0 l32 d\n";
  for (int k = 0; k < 200; ++k) {
    const std::string name = "m" + std::to_string(1000 + k);
    score += "$" + name + "{c}";
    calls += "$" + name + " ";
  }
  score += "\n" + calls + "\n";
  const TCompileOutcome out = Compile(score);
  ASSERT_TRUE(out.Result.Success) << out.Diagnostic.MessageUtf8;
  std::size_t checked = 0;
  for (const TSpan& span : WholeSpans(out.Map)) {
    ASSERT_LE(uint64_t{span.Offset} + span.Length, score.size());
    const Where expected = CountedByHand(score, 0, span);
    EXPECT_EQ(Of(span), expected);
    checked += expected.line == 1 ? 1 : 0;
  }
  EXPECT_EQ(checked, 200u);  // every body's note
}

// Several commands on each line, on lines of single-byte characters and others, with each kind
// of line ending and with a byte-order mark: every span where a plain count puts it (the commands
// after the first on a line of single-byte characters take their columns from their distance
// into the line, and step on to the next such line, or over blank and comment lines).
TEST(ScoreMap, SpansOfCommandsSharingALine) {
  for (const std::string ending : {"\n", "\r\n", "\r"}) {
    for (const bool bom : {false, true}) {
      SCOPED_TRACE(testing::Message() << "ending " << (ending == "\n" ? "LF" : ending == "\r" ? "CR" : "CR LF")
                                      << ", bom " << bom);
      // A character of two bytes: in UTF-8 after a byte-order mark, in cp932 without.
      const std::string wide = bom ? "\xc3\xa9" : "\x82\xa0";
      std::string score = bom ? "\xef\xbb\xbf" : "";
      score += "#setorder 0" + ending + "c8 d8  e8\tf8" + ending + "g8 a8" + ending + ending + "// b8" + ending +
               " b8 c8" + ending + "/*" + wide + "*/ g8 a8 b8" + ending + "%v 9 c8 d8 /*" + wide + "*/ e8" + ending +
               "  f8 g8" + ending;
      const TCompileOutcome out = Compile(score);
      ASSERT_TRUE(out.Result.Success) << out.Diagnostic.MessageUtf8;
      std::size_t checked = 0;
      for (const TSpan& span : WholeSpans(out.Map)) {
        ASSERT_LE(uint64_t{span.Offset} + span.Length, score.size());
        EXPECT_EQ(Of(span), CountedByHand(score, bom ? 3 : 0, span));
        // Each command here stands on one line.
        const std::string text = score.substr(span.Offset, span.Length);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        ++checked;
      }
      EXPECT_GE(checked, 17u);  // the notes and the volume
    }
  }
}

// More command records than a block of them holds, placed in the order they ran: notes sixteen
// to a line, macro bodies run after later text among them; with a line with a character of two
// bytes, with single-byte characters only, and with lines ending in CR LF (the scanner then reads
// the score itself). Every span where a plain count of lines and characters puts it (counted in
// one pass).
TEST(ScoreMap, SpansOfThousandsOfCommands) {
  struct Case {
    const char* Name;
    bool TwoBytes;
    const char* Eol;
  };
  for (const Case& c : {Case{"a character of two bytes", true, "\n"}, Case{"single-byte characters", false, "\n"},
                        Case{"CR LF", false, "\r\n"}, Case{"CR LF and two bytes", true, "\r\n"}}) {
    SCOPED_TRACE(c.Name);
    const std::string eol = c.Eol;
    std::string score = "$m{c d}" + eol + "#extendrow" + eol + "#setorder 0" + eol;
    for (int ch = 1; ch <= 8; ++ch) {
      score += "#ch " + std::to_string(ch) + " l*1" + eol;
      for (int n = 0; n < 640; ++n) {
        if (n == 300 && c.TwoBytes) score += "/*\x82\xa0*/ ";
        score += n % 100 == 50 ? std::string("$m") : std::string(1, "cdefgab"[n % 7]);
        score += n % 16 == 15 ? eol : " ";
      }
    }
    const TCompileOutcome out = Compile(score);
    ASSERT_TRUE(out.Result.Success) << out.Diagnostic.MessageUtf8;
    const std::vector<TSpan> spans = WholeSpans(out.Map);
    ASSERT_GT(spans.size(), 5000u);
    std::vector<std::size_t> byOffset(spans.size());
    for (std::size_t i = 0; i < byOffset.size(); ++i) byOffset[i] = i;
    std::sort(byOffset.begin(), byOffset.end(), [&](std::size_t a, std::size_t b) { return spans[a].Offset < spans[b].Offset; });
    int line = 1, column = 0;
    std::size_t at = 0, walkedBack = 0;
    for (const std::size_t i : byOffset) {
      ASSERT_LE(uint64_t{spans[i].Offset} + spans[i].Length, score.size());
      for (; at < spans[i].Offset; ++at) {
        if (score[at] == '\n') {
          ++line;
          column = 0;
        } else {
          if (static_cast<unsigned char>(score[at]) >= 0x81) ++at;
          ++column;
        }
      }
      EXPECT_EQ(Of(spans[i]), (Where{line, column, spans[i].Offset, spans[i].Length})) << i;
      EXPECT_NE(score.substr(spans[i].Offset, spans[i].Length).find_first_not_of(" \r\n"), std::string::npos) << i;
      walkedBack += i > 0 && spans[i].Offset < spans[i - 1].Offset ? 1 : 0;
    }
    EXPECT_GT(walkedBack, 0u);  // the macro bodies
    // Without lines and columns, the same bytes (no walk over characters, no sorting).
    const TCompileOutcome bytes = Compile(score, true, false, false);
    ASSERT_EQ(bytes.Map.Commands.size(), spans.size());
    EXPECT_TRUE(bytes.Map.Positions.empty());
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(bytes.Map.Commands[i].Offset, spans[i].Offset) << i;
      EXPECT_EQ(bytes.Map.Commands[i].Length, spans[i].Length) << i;
    }
  }
}

// Stretches of a text placed all at once (the straight loop over lines of single-byte
// characters, the table of a CR LF text read in place) against each placed alone (the walk from
// the line's start), and, where the scanner reads the score itself, against a plain count over
// the score: every word of the text, some ending in the line ending or on the next line, in text
// order, with a few words moved after later ones, and backwards.
// The stretches of text from first on between blanks and "/".
std::vector<std::pair<TSourcePos, TSourcePos>> WordsOf(std::string_view text, std::size_t first) {
  const auto isWord = [&](std::size_t k) {
    const unsigned char b = static_cast<unsigned char>(text[k]);
    return b > ' ' && b != '/';
  };
  std::vector<std::pair<TSourcePos, TSourcePos>> words;
  for (std::size_t i = first; i < text.size();) {
    if (!isWord(i)) {
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < text.size() && isWord(e)) ++e;
    words.push_back({i, e});
    i = e;
  }
  return words;
}

TEST(ScoreMap, SpansAllAtOnceAreTheSpansOneAtATime) {
  struct Case {
    const char* What;
    std::string Text;
    bool Own;      // the scanner takes the text as it is (SetSource) and the spans read its text
    bool InPlace;  // the scanner reads the score itself
  };
  using namespace std::string_literals;
  std::string longLines, shortLines, manyWords;
  for (int k = 0; k < 40; ++k) longLines += "c d e f g a b c+ d+ f+ g+ a- c d e f g a b c+ d+ f+ g+ a- c d e\r\n";
  for (int k = 0; k < 1000; ++k) shortLines += k % 5 == 4 ? "\r\n" : "c\r\n";
  for (int k = 0; k < 120; ++k) manyWords += k % 7 == 3 ? "// x y\r\n" : "a b c d e f g\r\n";
  const Case kCases[] = {
      {"CR LF, read in place", "#setorder 0\r\nc8 d8  e8\tf8\r\ng8 a8\r\n\r\n// b8\r\n b8 c8\r\n", false, true},
      {"LF", "#setorder 0\nc8 d8  e8\tf8\ng8 a8\n\n// b8\n b8 c8\n", false, false},
      {"CR", "#setorder 0\rc8 d8  e8\tf8\rg8 a8\r\r// b8\r b8 c8\r", false, false},
      {"mixed endings", "ab cd\r\nef gh\nij kl\rmn op\r\n\nqr\r\rst", false, false},
      {"a byte-order mark and UTF-8", "\xef\xbb\xbf" "ab \xc3\xa9 cd\r\n\xe3\x81\x82" "ef gh\r\nij\r\n", false, true},
      {"a byte-order mark, all single-byte after it", "\xef\xbb\xbf" "ab cd\r\nef gh\r\n", false, true},
      {"cp932 characters of two bytes", "ab \x82\xa0 cd\r\n\x82\xa2" "ef gh\r\nij kl mn\r\n", false, true},
      {"a line of single-byte characters, then cp932", "ab cd ef\r\ngh \x82\xa0 ij kl\r\nmn op\r\n", false, true},
      {"and UTF-8 in LF lines", "\xef\xbb\xbf" "//\nab cd ef\ngh \xe3\x81\x82 ij kl\nmn op\n", false, false},
      {"a zero byte ends the text", "ab cd\r\nef gh\r\n\0ij kl\r\n"s, false, true},
      {"commands on a last line with no ending", "ab cd\r\nef gh", false, false},
      {"the same read in place", "ab cd\r\nef gh\r\nij kl", true, true},
      {"read in place, a zero byte", "ab cd\r\nef\0gh\r\n"s, true, true},
      {"read in place, UTF-8", "\xef\xbb\xbf" "ab cd\r\n\xc3\xa9" "ef gh\r\nij", true, true},
      {"read in place, two-byte characters after the first lines", "ab cd\r\nef gh\r\n\x82\xa0" "ij kl\r\nmn", true,
       true},
      {"long lines across the blocks of bytes read at once", longLines, false, true},
      {"many short and blank lines", shortLines, false, true},
      {"comment lines between", manyWords, false, true},
      {"empty", "", false, true},
      {"one line ending", "\r\n", false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.What);
    TScanner scanner;
    if (c.Own) {
      scanner.SetSource(c.Text, c.Text.rfind("\xef\xbb\xbf", 0) == 0 ? TextEncoding::Utf8 : TextEncoding::Cp932);
    } else {
      scanner.LoadInPlace(c.Text);
    }
    const std::string_view original = c.Own ? scanner.Source() : std::string_view(c.Text);
    const std::string_view text = scanner.Source();
    const bool inPlace = text.data() == original.data();
    ASSERT_EQ(inPlace, c.InPlace);
    // Every word, and some also as a stretch one or two bytes longer.
    std::vector<std::pair<TSourcePos, TSourcePos>> words;
    for (const auto& [i, e] : WordsOf(text, scanner.TextStart())) {
      words.push_back({i, e});
      if (words.size() % 3 == 0) words.push_back({i, e + 1});
      if (words.size() % 4 == 0) words.push_back({i, e + 2});
    }
    std::vector<std::pair<TSourcePos, TSourcePos>> moved = words;
    for (std::size_t k = 0; k + 5 < moved.size(); k += 11)
      std::rotate(moved.begin() + k, moved.begin() + k + 1, moved.begin() + k + 5);
    std::vector<std::pair<TSourcePos, TSourcePos>> backwards(words.rbegin(), words.rend());
    for (const auto* ranges : {&words, &moved, &backwards}) {
      std::vector<TSpan> spans;
      TMapRecorder::SpansOf(scanner, c.Text, *ranges, spans);
      ASSERT_EQ(spans.size(), ranges->size());
      for (std::size_t k = 0; k < spans.size(); ++k) {
        const auto [start, end] = (*ranges)[k];
        SCOPED_TRACE(testing::Message() << "stretch " << start << "-" << end);
        EXPECT_EQ(Of(spans[k]), Of(TMapRecorder::SpanOf(scanner, c.Text, start, end)));
        if (!inPlace) continue;
        // A count over the score: a place in a line ending, or past the end of a text whose last
        // line ends, counts as the line's end.
        const auto offsetOf = [&](std::size_t pos) {
          const std::size_t n = original.size();
          if (pos >= n) return n >= 2 && original.substr(n - 2) == "\r\n" ? n - 2 : n;
          return pos > 0 && original[pos] == '\n' && original[pos - 1] == '\r' ? pos - 1 : pos;
        };
        int line = 1, column = 0;
        for (std::size_t i = scanner.TextStart(); i < start;) {
          const unsigned char b = static_cast<unsigned char>(original[i]);
          if (b == '\r' || b == '\n') {
            i += b == '\r' && i + 1 < original.size() && original[i + 1] == '\n' ? 2 : 1;
            ++line;
            column = 0;
            continue;
          }
          i += b < 0x80 ? 1 : scanner.Encoding() == TextEncoding::Cp932 ? 2 : b < 0xe0 ? 2 : 3;
          ++column;
        }
        const uint32_t offset = static_cast<uint32_t>(offsetOf(start));
        EXPECT_EQ(Of(spans[k]), (Where{line, column, offset, static_cast<uint32_t>(offsetOf(end) - offset)}));
      }
    }
    // A few places at a time through a recorder whose finish did not run (the warnings' way):
    // the lines past the last place asked are left unread, the spans the same.
    TMapRecorder recorder(text.size());
    for (std::size_t k = 0; k < words.size(); k += 1 + words.size() / 64) {
      SCOPED_TRACE(testing::Message() << "few places, word " << k);
      const std::vector<std::pair<TSourcePos, TSourcePos>> few = {words[k], words[k / 2]};
      std::vector<TSpan> spans;
      recorder.PlaceSpans(scanner, c.Text, few, spans);
      ASSERT_EQ(spans.size(), 2u);
      for (std::size_t j = 0; j < 2; ++j)
        EXPECT_EQ(Of(spans[j]), Of(TMapRecorder::SpanOf(scanner, c.Text, few[j].first, few[j].second)));
    }
  }
}

// A score whose lines end in LF or a lone CR is read through the scanner's copy with CR LF
// endings, its lines taken from the copy: every stretch against a count over the score as given,
// and against the same score with a zero byte and more after it, whose lines are found in the
// score itself. Scores with a CR LF among other endings, or a zero byte, are counted too.
TEST(ScoreMap, SpansOfScoresWithLinesEndingInOneByte) {
  struct Case {
    const char* What;
    std::string Text;
  };
  using namespace std::string_literals;
  std::string shortLines, longLines;
  for (int k = 0; k < 1500; ++k) shortLines += k % 7 == 3 ? "\n" : "c\n";
  for (int k = 0; k < 60; ++k) longLines += "c d e f g a b c+ d+ f+ g+ a- c d e f g a b c+ d+ f+ g+ a- c d e\n";
  const Case kCases[] = {
      {"LF", "#setorder 0\nc8 d8  e8\tf8\ng8 a8\n\n// b8\n b8 c8\n"},
      {"lone CR", "#setorder 0\rc8 d8  e8\tf8\rg8 a8\r\r// b8\r b8 c8\r"},
      {"LF and lone CR", "ab cd\nef gh\rij\n\rkl mn\r\nop"},
      {"a last line with no ending", "ab cd\nef gh"},
      {"a last line of one byte", "ab\nc"},
      {"blank lines first", "\n\r\nab cd\n"},
      {"one CR LF among LFs", "ab cd\nef gh\r\nij kl\nmn\n"},
      {"one CR LF among lone CRs, the last line open", "ab\rcd\r\nef\rgh"},
      {"a CR LF, then a blank line after an LF", "ab\r\ncd\n\nef\n"},
      {"a zero byte after the last LF", "ab cd\nef gh\n\0"s},
      {"a zero byte, then lines", "ab cd\nef\0gh\nij\n"s},
      {"a byte-order mark and UTF-8", "\xef\xbb\xbf" "ab \xc3\xa9 cd\n\xe3\x81\x82" "ef gh\nij\n"},
      {"cp932 characters of two bytes", "ab \x82\xa0 cd\r\x82\xa2" "ef gh\rij kl mn\r"},
      {"many short and blank lines", shortLines},
      {"long lines across the blocks of bytes read at once", longLines},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.What);
    TScanner scanner;
    scanner.LoadInPlace(c.Text);
    const std::string_view text = scanner.Source();
    ASSERT_NE(text.data(), c.Text.data());
    // The count: for each place of the scanner's text, its line, column and offset in the score.
    // A place in a line ending counts as its line's end, as does one past the text.
    const std::string_view score = std::string_view(c.Text).substr(0, c.Text.find('\0'));
    struct Place {
      int Line, Column;
      uint32_t Offset;
    };
    std::vector<Place> at;
    int line = 1, column = 0;
    const std::size_t first = scanner.TextStart();
    for (std::size_t o = 0; o < score.size();) {
      const unsigned char b = static_cast<unsigned char>(score[o]);
      if (b == '\r' || b == '\n') {
        at.push_back({line, column, static_cast<uint32_t>(o)});
        at.push_back({line, column, static_cast<uint32_t>(o)});
        o += b == '\r' && o + 1 < score.size() && score[o + 1] == '\n' ? 2 : 1;
        ++line;
        column = 0;
        continue;
      }
      const std::size_t width =
          o < first ? 1 : b < 0x80 ? 1 : scanner.Encoding() == TextEncoding::Cp932 ? 2 : b < 0xe0 ? 2 : 3;
      for (std::size_t k = 0; k < width; ++k) at.push_back({line, column, static_cast<uint32_t>(o + k)});
      column += o < first ? 0 : 1;
      o += width;
    }
    if (!score.empty() && score.back() != '\r' && score.back() != '\n') {
      at.push_back({line, column, static_cast<uint32_t>(score.size())});
      at.push_back({line, column, static_cast<uint32_t>(score.size())});
    }
    ASSERT_EQ(at.size(), text.size());  // the count walks the scanner's text byte for byte
    // Past the text: the last line's end.
    at.push_back(at.empty() ? Place{1, 0, 0} : at.back());
    // Every word, also as a stretch one and two bytes longer (into or past a line ending).
    std::vector<std::pair<TSourcePos, TSourcePos>> words;
    for (const auto& [i, e] : WordsOf(text, first)) {
      words.push_back({i, e});
      words.push_back({i, std::min(e + 1, text.size())});
      words.push_back({i, std::min(e + 2, text.size())});
    }
    ASSERT_FALSE(words.empty());
    std::vector<TSpan> spans;
    TMapRecorder::SpansOf(scanner, c.Text, words, spans);
    ASSERT_EQ(spans.size(), words.size());
    // The same text with a zero byte and more after it: the scanner's text is the same.
    const std::string cut = c.Text + "\0ab\r\ncd"s;
    TScanner cutScanner;
    cutScanner.LoadInPlace(cut);
    ASSERT_EQ(cutScanner.Source(), text);
    std::vector<TSpan> cutSpans;
    TMapRecorder::SpansOf(cutScanner, cut, words, cutSpans);
    ASSERT_EQ(cutSpans.size(), words.size());
    for (std::size_t k = 0; k < words.size(); ++k) {
      const auto [start, end] = words[k];
      SCOPED_TRACE(testing::Message() << "stretch " << start << "-" << end);
      const Place& s = at[start];
      EXPECT_EQ(Of(spans[k]), (Where{s.Line, s.Column, s.Offset, at[end].Offset - s.Offset}));
      EXPECT_EQ(Of(cutSpans[k]), Of(spans[k]));
    }
    // One at a time through a recorder whose finish did not run (the warnings' way), the lines
    // after the one asked left unread.
    TMapRecorder recorder(text.size());
    for (std::size_t k = 0; k < words.size(); k += 1 + words.size() / 96) {
      std::vector<TSpan> few;
      recorder.PlaceSpans(scanner, c.Text, {words[k]}, few);
      ASSERT_EQ(few.size(), 1u);
      EXPECT_EQ(Of(few[0]), Of(spans[k])) << k;
    }
  }
}

// The editor's byte spans (no lines and columns) of records made straight through a recorder,
// closed or still open at the finish (an open one reads as its start, of no length), open ones
// in each place of a run of four records and at a line's first and last word, some ending on a
// later line, on scores in LF, lone CR and CR LF (read in place): against a count over the score
// as given, and against the spans with lines and columns.
TEST(ScoreMap, ByteSpansOfRecordsOpenAndClosed) {
  // Lines long enough for runs of four records after the first word; the records before the
  // first line's count two ("#setorder 0").
  constexpr int kPerLine = 20;
  std::string line;
  for (int k = 0; k < kPerLine; ++k) line += std::string(k % 3 == 1 ? "c+8" : "e") + (k == 5 ? "  " : " ");
  line.pop_back();
  struct Case {
    const char* What;
    std::string Eol;
    int OpenEvery;    // records left open: every this many (0: none)
    int OpenPhase;    // from this one
    int LaterEvery;   // records ending on the next line's first word: every this many (0: none)
  };
  const Case kCases[] = {
      {"LF, all closed", "\n", 0, 0, 0},
      {"LF, one open in four, first place", "\n", 4, 0, 0},
      {"LF, one open in four, second place", "\n", 4, 1, 0},
      {"LF, one open in four, third place", "\n", 4, 2, 0},
      {"LF, one open in four, fourth place", "\n", 4, 3, 0},
      {"LF, a line's first open", "\n", kPerLine, 2, 0},
      {"LF, a line's last open", "\n", kPerLine, 1, 0},
      {"LF, all open", "\n", 1, 0, 0},
      {"LF, ending on the next line", "\n", 0, 0, 7},
      {"LF, open and ending on the next line", "\n", 5, 2, 3},
      {"lone CR, one open in four", "\r", 4, 2, 5},
      {"CR LF, one open in four", "\r\n", 4, 1, 0},
      {"CR LF, open and ending on the next line", "\r\n", 3, 0, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.What);
    std::string score = "#setorder 0" + c.Eol;
    for (int l = 0; l < 40; ++l) score += line + c.Eol;
    TScanner scanner;
    scanner.LoadInPlace(score);
    const std::string_view text = scanner.Source();
    ASSERT_EQ(text.data() == score.data(), c.Eol == "\r\n");
    // For each place of the scanner's text, its offset in the score; a place in a line ending
    // counts as where the ending starts.
    std::vector<uint32_t> orig(text.size() + 1);
    std::size_t i = 0;
    for (std::size_t j = 0; j < text.size();) {
      if (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') {
        orig[j] = orig[j + 1] = static_cast<uint32_t>(i);
        i += score.compare(i, 2, "\r\n") == 0 ? 2 : 1;
        j += 2;
      } else {
        ASSERT_EQ(text[j], score[i]) << j;
        orig[j++] = static_cast<uint32_t>(i++);
      }
    }
    ASSERT_EQ(i, score.size());
    orig[text.size()] = static_cast<uint32_t>(i);
    // The words of the scanner's text, each a record.
    std::vector<std::pair<TSourcePos, TSourcePos>> words;
    for (std::size_t j = 0; j < text.size();) {
      if (text[j] == ' ' || text[j] == '\r' || text[j] == '\n') {
        ++j;
        continue;
      }
      const std::size_t from = j;
      while (j < text.size() && text[j] != ' ' && text[j] != '\r' && text[j] != '\n') ++j;
      words.emplace_back(from, j);
    }
    ASSERT_EQ(words.size(), 2u + 40u * kPerLine);
    TMapRecorder recorder(text.size());
    recorder.CoverStarts(text.size());
    std::vector<Where> expected;
    for (std::size_t k = 0; k < words.size(); ++k) {
      const auto [start, wordEnd] = words[k];
      recorder.BeginCommand(start);
      recorder.Current();
      const bool open = c.OpenEvery > 0 && k % static_cast<std::size_t>(c.OpenEvery) ==
                                               static_cast<std::size_t>(c.OpenPhase);
      // On to the end of the first word of the next line.
      std::size_t end = wordEnd;
      if (c.LaterEvery > 0 && k % static_cast<std::size_t>(c.LaterEvery) == 0) {
        const std::size_t eol = text.find('\r', start);
        const auto next = std::find_if(words.begin(), words.end(), [eol](const auto& w) { return w.first > eol; });
        if (next != words.end()) end = next->second;
      }
      if (!open) recorder.EndCommand(end);
      expected.push_back({0, 0, orig[start], open ? 0u : orig[end] - orig[start]});
    }
    const TXMSong song;
    for (const bool positions : {false, true}) {
      SCOPED_TRACE(positions ? "with lines and columns" : "bytes only");
      TScoreMap map;
      recorder.Finish(scanner, score, song, map, positions);
      ASSERT_EQ(map.Commands.size(), expected.size());
      EXPECT_EQ(map.HasPositions(), positions);
      for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ((Where{0, 0, map.Commands[k].Offset, map.Commands[k].Length}), expected[k]) << k;
        if (positions) {
          // The line and column of a plain count.
          const uint32_t offset = expected[k].offset;
          const int line = 1 + static_cast<int>(std::count(score.begin(), score.begin() + offset, c.Eol.back()));
          const std::size_t lineStart = score.find_last_of(c.Eol, offset == 0 ? 0 : offset - 1);
          const int column = offset == 0 || lineStart == std::string::npos ? static_cast<int>(offset)
                                                                            : static_cast<int>(offset - lineStart - 1);
          EXPECT_EQ(Of(Whole(map, k)), (Where{line, column, offset, expected[k].length})) << k;
        }
      }
    }
  }
}

// The cells of the event log, as (pattern, channel, row).
std::vector<std::tuple<int, int, int>> LogCells(const std::string& log) {
  std::vector<std::tuple<int, int, int>> cells;
  std::istringstream in(log);
  int pattern = -1, channel = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#PATTERN(", 0) == 0) pattern = std::stoi(line.substr(9));
    else if (line.rfind(" #CHANNEL(", 0) == 0) channel = std::stoi(line.substr(10));
    else if (line.rfind("   Event:Time(", 0) == 0) cells.emplace_back(pattern, channel, std::stoi(line.substr(14)));
  }
  return cells;
}

// Every score we ship or record: asking for a map or warnings changes nothing else, and the
// map has exactly the cells the event log lists, each with at least one source.
TEST(ScoreMap, CoversEveryCellAndChangesNothingElse) {
  std::vector<std::filesystem::path> scores;
  const std::filesystem::path root(ORVATE_SOURCE_DIR);
  for (const char* dir : {"examples", "fuzz/corpus"})
    for (const auto& e : std::filesystem::directory_iterator(root / dir))
      if (e.path().extension() == ".mml") scores.push_back(e.path());
  for (const auto& e : std::filesystem::directory_iterator(root / "tests/e2e/cases"))
    if (std::filesystem::exists(e.path() / "score.mml")) scores.push_back(e.path() / "score.mml");
  ASSERT_GT(scores.size(), 20u);
  for (const auto& path : scores) {
    SCOPED_TRACE(path.string());
    const std::string score = ReadFile(path.string());
    TCompileRequest plain;
    plain.Score = score;
    plain.BaseDir = path.parent_path().string() + "/";
    plain.WantLog = true;
    TCompileRequest full = plain;
    full.WantMap = full.WantWarnings = true;
    TCompileRequest lines = full;
    lines.WantPositions = true;
    const TCompileOutcome a = CompileScore(plain);
    const TCompileOutcome b = CompileScore(full);
    const TCompileOutcome c = CompileScore(lines);
    EXPECT_EQ(a.Result.Success, b.Result.Success);
    EXPECT_EQ(a.Result.Msg, b.Result.Msg);
    EXPECT_TRUE(a.Module == b.Module);
    EXPECT_EQ(a.EventLog, b.EventLog);
    if (!b.Result.Success) {
      EXPECT_FALSE(b.Map.Present);
      continue;
    }
    std::vector<std::tuple<int, int, int>> mapped;
    // Every source is one cell's: the cells' sources follow one another from the first source on,
    // each cell with at least one.
    EXPECT_EQ(b.Map.SourceParts.size(), b.Map.Sources.size());
    for (std::size_t i = 0; i < b.Map.Cells.size(); ++i) {
      const TScoreMap::TCell& cell = b.Map.Cells[i];
      mapped.emplace_back(cell.Pattern, cell.Channel, cell.Row);
      if (i == 0) EXPECT_EQ(cell.FirstSource, 0u);
      else EXPECT_GT(cell.FirstSource, b.Map.Cells[i - 1].FirstSource) << i;
      EXPECT_LT(cell.FirstSource, b.Map.Sources.size()) << i;
      EXPECT_GT(b.Map.SourceCount(i), 0u) << i;
    }
    EXPECT_EQ(mapped, LogCells(b.EventLog));
    for (const TByteSpan& s : b.Map.Commands) {
      ASSERT_LE(uint64_t{s.Offset} + s.Length, score.size());
      EXPECT_GT(s.Length, 0u);
    }
    // The same bytes as the call that also places lines and columns.
    EXPECT_TRUE(b.Map.Positions.empty());
    ASSERT_EQ(b.Map.Commands.size(), c.Map.Commands.size());
    ASSERT_TRUE(c.Map.HasPositions());
    for (std::size_t i = 0; i < b.Map.Commands.size(); ++i) {
      EXPECT_EQ(b.Map.Commands[i].Offset, c.Map.Commands[i].Offset) << i;
      EXPECT_EQ(b.Map.Commands[i].Length, c.Map.Commands[i].Length) << i;
    }
  }
}

// Warnings alone are read from the compile's record without a map: they are the same as those
// of a call that also makes the map, and the map is the same with or without them.
// Compiles a score with warnings alone, the map alone and both, and expects the warnings alone
// to equal those of both, and the map alone the map of both; returns how many warnings it gave.
std::size_t ExpectAloneMatchesBoth(const std::string& score, const std::string& baseDir) {
  TCompileRequest both;
  both.Score = score;
  both.BaseDir = baseDir;
  both.WantMap = both.WantWarnings = both.WantPositions = true;
  TCompileRequest warnings = both, map = both;
  warnings.WantMap = false;
  map.WantWarnings = false;
  const TCompileOutcome b = CompileScore(both);
  const TCompileOutcome w = CompileScore(warnings);
  const TCompileOutcome m = CompileScore(map);
  EXPECT_FALSE(w.Map.Present);
  EXPECT_TRUE(m.Warnings.empty());
  EXPECT_EQ(b.Map.Present, m.Map.Present);
  if (b.Map.Present) {
    EXPECT_EQ(JsonOf(b.Map), JsonOf(m.Map));
  }
  EXPECT_EQ(b.Warnings.size(), w.Warnings.size());
  if (b.Warnings.size() != w.Warnings.size()) return 0;
  for (std::size_t i = 0; i < w.Warnings.size(); ++i) {
    const TWarning& x = b.Warnings[i];
    const TWarning& y = w.Warnings[i];
    EXPECT_EQ(x.Code, y.Code);
    EXPECT_EQ(x.TextCp932, y.TextCp932);
    EXPECT_EQ(x.TextEnglish, y.TextEnglish);
    EXPECT_EQ(x.HasSpan, y.HasSpan);
    EXPECT_EQ(Of(x.Span), Of(y.Span));
    EXPECT_EQ(x.Pattern, y.Pattern);
    EXPECT_EQ(x.Chain.size(), y.Chain.size());
    for (std::size_t k = 0; k < std::min(x.Chain.size(), y.Chain.size()); ++k) EXPECT_EQ(Of(x.Chain[k]), Of(y.Chain[k]));
    // A warning about a command points where the map places that command.
    if (x.HasSpan && b.Map.Present) {
      bool found = false;
      for (const TSpan& c : WholeSpans(b.Map)) found = found || Of(c) == Of(x.Span);
      if (x.Code != "loop-open-at-end" && x.Code != "macro-brace-missing" && x.Code != "macro-never-run" &&
          x.Code != "channels-end-apart") {
        EXPECT_TRUE(found) << x.Code;
      }
    }
  }
  return w.Warnings.size();
}

TEST(ScoreMap, WarningsAloneAndTheMapAloneMatchBothTogether) {
  const std::filesystem::path root = ORVATE_SOURCE_DIR;
  std::vector<std::filesystem::path> scores;
  for (const char* dir : {"examples", "fuzz/corpus", "fuzz/regressions"})
    for (const auto& e : std::filesystem::directory_iterator(root / dir))
      if (e.is_regular_file()) scores.push_back(e.path());
  for (const auto& e : std::filesystem::directory_iterator(root / "tests/e2e/cases"))
    if (std::filesystem::exists(e.path() / "score.mml")) scores.push_back(e.path() / "score.mml");
  ASSERT_GT(scores.size(), 20u);
  std::size_t warned = 0;
  for (const auto& path : scores) {
    SCOPED_TRACE(path.string());
    warned += ExpectAloneMatchesBoth(ReadFile(path.string()), path.parent_path().string() + "/");
  }
  EXPECT_GT(warned, 10u);  // the scores give warnings to compare
}

// A map handed back for reuse gives the same map as a fresh one, whether the map it takes over
// was larger or smaller, and whatever it held.
TEST(ScoreMap, AMapHandedBackForReuseChangesNothing) {
  const std::filesystem::path root = ORVATE_SOURCE_DIR;
  std::vector<std::pair<std::string, std::string>> scores;  // score, base directory
  std::string big = "#extendrow\n#setorder 0 $m{l16 c d e f g a b}\n";
  for (int i = 0; i < 20; ++i) big += "$m |c4|e8 g8||\n";
  scores.emplace_back(big, "");
  for (const char* dir : {"examples", "fuzz/corpus"})
    for (const auto& e : std::filesystem::directory_iterator(root / dir))
      if (e.path().extension() == ".mml") scores.emplace_back(ReadFile(e.path().string()), e.path().parent_path().string() + "/");
  scores.emplace_back(big, "");
  ASSERT_GT(scores.size(), 20u);
  TScoreMap kept;
  std::size_t reused = 0;
  for (const auto& [score, baseDir] : scores) {
    TCompileRequest fresh;
    fresh.Score = score;
    fresh.BaseDir = baseDir;
    fresh.WantMap = true;
    fresh.WantPositions = true;
    fresh.WantWarnings = true;
    TCompileRequest again = fresh;
    again.ReuseMap = &kept;
    const TCompileOutcome a = CompileScore(fresh);
    const bool had = kept.Cells.capacity() > 0;
    TCompileOutcome b = CompileScore(again);
    if (&score == &scores.front().first) {
      ASSERT_TRUE(a.Map.Present) << a.Result.Msg;
    }
    EXPECT_EQ(a.Map.Present, b.Map.Present);
    if (!a.Map.Present) continue;
    EXPECT_EQ(JsonOf(a.Map), JsonOf(b.Map));
    ASSERT_EQ(a.Map.Commands.size(), b.Map.Commands.size());
    for (std::size_t i = 0; i < a.Map.Commands.size(); ++i) EXPECT_EQ(Of(Whole(a.Map, i)), Of(Whole(b.Map, i)));
    EXPECT_EQ(a.Map.Chains.size(), b.Map.Chains.size());
    EXPECT_EQ(a.Map.Cells.size(), b.Map.Cells.size());
    EXPECT_EQ(a.Map.Sources.size(), b.Map.Sources.size());
    EXPECT_EQ(a.Map.PatternRows, b.Map.PatternRows);
    EXPECT_EQ(a.Map.Orders, b.Map.Orders);
    EXPECT_EQ(a.Warnings.size(), b.Warnings.size());
    reused += had ? 1 : 0;
    kept = std::move(b.Map);
  }
  EXPECT_GT(reused, 10u);  // most calls had arrays to take over
}

// The recorder's blocks kept from call to call (as an editor keeps them) give the same outcome as
// a fresh call in every mode, after a larger call, a failed one and one stopped by its budget;
// after each call, what is kept is what that call used, no more.
TEST(ScoreMap, RecorderBlocksKeptChangeNothing) {
  const std::filesystem::path root = ORVATE_SOURCE_DIR;
  // 100 patterns of 16 channels of 25 notes: the log (mostly two notes an entry) and the command
  // records fill several blocks.
  std::string big = "#setorder 0";
  for (int p = 1; p < 100; ++p) big += "," + std::to_string(p);
  big += "\n";
  for (int p = 0; p < 100; ++p) {
    big += "#pt " + std::to_string(p) + "\n";
    for (int c = 1; c <= 16; ++c) big += "#ch " + std::to_string(c) + " l16 o4 [c d e f g a b > c <]3 c\n";
  }
  std::string overflow = big + "#ch 1";  // fails at its last line, the log full
  for (int i = 0; i < 70; ++i) overflow += " c1";
  overflow += "\n";
  const std::string small = ReadFile((root / "examples" / "basics.mml").string());
  const std::string smallDir = (root / "examples").string() + "/";
  const struct {
    const std::string* score;
    bool map, warn;
    int64_t budget;
    bool success;
  } kSteps[] = {
      {&big, true, true, 0, true},        {&small, true, true, 0, true},   {&big, false, true, 0, true},
      {&overflow, true, true, 0, false},  {&big, true, false, 0, true},    {&small, false, true, 0, true},
      {&big, true, true, 3000, false},    {&small, true, false, 0, true},  {&big, true, true, 0, true},
      {&overflow, false, true, 0, false}, {&small, true, true, 0, true},
  };
  TRecorderBlocks kept;
  TScoreMap keptMap;
  std::size_t step = 0;
  for (const auto& k : kSteps) {
    SCOPED_TRACE("step " + std::to_string(step++));
    TCompileRequest fresh;
    fresh.Score = *k.score;
    fresh.BaseDir = k.score == &small ? smallDir : "";
    fresh.WantLog = true;
    fresh.WantMap = fresh.WantPositions = k.map;
    fresh.WantWarnings = k.warn;
    fresh.StepBudget = k.budget;
    TCompileRequest again = fresh;
    TRecorderBlocks own;  // what a call alone keeps: the blocks it used
    fresh.ReuseBlocks = &own;
    again.ReuseBlocks = &kept;
    again.ReuseMap = &keptMap;
    const TCompileOutcome a = CompileScore(fresh);
    TCompileOutcome b = CompileScore(again);
    ASSERT_EQ(a.Result.Success, k.success) << a.Result.Msg;
    EXPECT_EQ(a.Result.Success, b.Result.Success);
    EXPECT_EQ(a.Result.Msg, b.Result.Msg);
    EXPECT_EQ(a.Module, b.Module);
    EXPECT_EQ(a.EventLog, b.EventLog);
    ASSERT_EQ(a.Map.Present, b.Map.Present);
    EXPECT_EQ(a.Map.Present, k.map && k.success);
    if (a.Map.Present) {
      EXPECT_EQ(JsonOf(a.Map), JsonOf(b.Map));
      ASSERT_EQ(a.Map.Commands.size(), b.Map.Commands.size());
      for (std::size_t i = 0; i < a.Map.Commands.size(); ++i) EXPECT_EQ(Of(Whole(a.Map, i)), Of(Whole(b.Map, i)));
    }
    ASSERT_EQ(a.Warnings.size(), b.Warnings.size());
    for (std::size_t i = 0; i < a.Warnings.size(); ++i) {
      EXPECT_EQ(a.Warnings[i].TextCp932, b.Warnings[i].TextCp932);
      EXPECT_EQ(Of(a.Warnings[i].Span), Of(b.Warnings[i].Span));
      ASSERT_EQ(a.Warnings[i].Chain.size(), b.Warnings[i].Chain.size());
      for (std::size_t c = 0; c < a.Warnings[i].Chain.size(); ++c)
        EXPECT_EQ(Of(a.Warnings[i].Chain[c]), Of(b.Warnings[i].Chain[c]));
    }
    if (k.score == &big && k.budget == 0) {
      EXPECT_GT(own.Log.Blocks.size(), 4u);
      EXPECT_GT(own.Commands.Blocks.size(), 1u);
    }
    EXPECT_GT(own.Log.Blocks.size(), 0u);
    EXPECT_EQ(kept.Log.Blocks.size(), own.Log.Blocks.size());
    EXPECT_EQ(kept.Commands.Blocks.size(), own.Commands.Blocks.size());
    EXPECT_EQ(kept.Log.Bytes, own.Log.Bytes);
    // The table of records by start is kept by a call that made one, within an eighth over its
    // own (a larger one kept before may be taken).
    ASSERT_EQ(kept.ByStart.Slots != nullptr, own.ByStart.Slots != nullptr);
    if (own.ByStart.Slots) {
      EXPECT_GE(kept.ByStart.Size, own.ByStart.Size);
      EXPECT_LE(kept.ByStart.Size - own.ByStart.Size, own.ByStart.Size / 8);
    }
    if (b.Map.Present) keptMap = std::move(b.Map);
  }
}

// The table of records by start kept from an earlier call is not cleared: whatever its slots
// hold up to its Next (another call's records, records of this score under other starts, values
// near the top of the range), a call that takes it gives the outcome of a fresh call, and leaves
// every slot at most the Next it leaves. Each table is the fresh call's own size, so that the
// call takes it (checked by its address).
TEST(ScoreMap, AKeptTableOfStartsIsReadOnlyWhereThisCallWroteIt) {
  const std::filesystem::path root = ORVATE_SOURCE_DIR;
  std::vector<std::pair<std::string, std::string>> scores;  // score, base directory
  // Loops run their commands again; a macro's body is recorded behind the call; a note with no
  // row left is the last mover the warnings point at.
  std::string loops = "#extendrow\n#setorder 0,1\n$m{l16 c d [e f]2 g}\n";
  for (int p = 0; p < 2; ++p) {
    loops += "#pt " + std::to_string(p) + "\n";
    for (int c = 1; c <= 8; ++c) loops += "#ch " + std::to_string(c) + " o4 [c d e $m r]3 [f $m [g a]2]2 b\n";
  }
  scores.emplace_back(loops, "");
  for (const char* name : {"basics.mml", "demo.mml", "effects.mml", "structure.mml"})
    scores.emplace_back(ReadFile((root / "examples" / name).string()), (root / "examples").string() + "/");
  using TSlotOf = uint32_t (*)(const uint32_t* own, std::size_t size, std::size_t start, uint32_t next);
  const struct {
    const char* name;
    bool atTop;  // Next: UINT32_MAX - below, else records * times + plus (records: the fresh call's)
    uint64_t times, plus, below;
    TSlotOf slot;
  } kPoisons[] = {
      {"the same records", false, 1, 0, 0, [](const uint32_t* own, std::size_t, std::size_t s, uint32_t) { return own[s]; }},
      {"the next record", false, 1, 1, 0, [](const uint32_t* own, std::size_t, std::size_t s, uint32_t) { return own[s] + 1; }},
      {"the next start's record", false, 1, 0, 0,
       [](const uint32_t* own, std::size_t size, std::size_t s, uint32_t) { return own[(s + 1) % size]; }},
      {"the first record", false, 0, 1, 0, [](const uint32_t*, std::size_t, std::size_t, uint32_t) { return uint32_t{1}; }},
      {"any value up to next", false, 2, 2, 0,
       [](const uint32_t*, std::size_t, std::size_t s, uint32_t next) {
         return static_cast<uint32_t>((s * 2654435761u) % (uint64_t{next} + 1));
       }},
      {"next at the top: cleared", true, 0, 0, 3,
       [](const uint32_t*, std::size_t, std::size_t s, uint32_t next) { return next - static_cast<uint32_t>(s % 7); }},
  };
  std::size_t tables = 0;
  for (const auto& [score, baseDir] : scores) {
    SCOPED_TRACE(score.substr(0, 40));
    TCompileRequest fresh;
    fresh.Score = score;
    fresh.BaseDir = baseDir;
    fresh.WantMap = true;
    fresh.WantPositions = true;
    fresh.WantWarnings = true;
    TRecorderBlocks own;
    fresh.ReuseBlocks = &own;
    const TCompileOutcome a = CompileScore(fresh);
    ASSERT_TRUE(a.Result.Success) << a.Result.Msg;
    if (!own.ByStart.Slots) continue;  // no look behind: no table made
    ++tables;
    const uint32_t records = own.ByStart.Next;  // a fresh table starts at 0
    ASSERT_GT(records, 0u);
    for (const auto& k : kPoisons) {
      SCOPED_TRACE(k.name);
      const std::size_t size = own.ByStart.Size;
      const uint32_t next =
          static_cast<uint32_t>(k.atTop ? UINT32_MAX - k.below : uint64_t{records} * k.times + k.plus);
      TRecorderBlocks kept;
      kept.ByStart.Slots.reset(static_cast<uint32_t*>(std::malloc(size * sizeof(uint32_t))));
      ASSERT_TRUE(kept.ByStart.Slots);
      kept.ByStart.Size = size;
      kept.ByStart.Next = next;
      for (std::size_t i = 0; i < size; ++i) {
        kept.ByStart.Slots[i] = k.slot(own.ByStart.Slots.get(), size, i, next);
        ASSERT_LE(kept.ByStart.Slots[i], next);
      }
      const uint32_t* const table = kept.ByStart.Slots.get();
      TCompileRequest again = fresh;
      again.ReuseBlocks = &kept;
      const TCompileOutcome b = CompileScore(again);
      ASSERT_EQ(kept.ByStart.Slots.get(), table);  // taken, and kept again
      EXPECT_EQ(kept.ByStart.Size, size);
      EXPECT_TRUE(std::all_of(table, table + size, [&](uint32_t v) { return v <= kept.ByStart.Next; }));
      if (k.atTop) EXPECT_EQ(kept.ByStart.Next, records);  // cleared, from 0 again
      else EXPECT_EQ(kept.ByStart.Next, uint64_t{next} + records);
      ASSERT_TRUE(b.Result.Success) << b.Result.Msg;
      EXPECT_EQ(a.Module, b.Module);
      ASSERT_TRUE(b.Map.Present);
      EXPECT_EQ(JsonOf(a.Map), JsonOf(b.Map));
      ASSERT_EQ(a.Warnings.size(), b.Warnings.size());
      for (std::size_t i = 0; i < a.Warnings.size(); ++i) {
        EXPECT_EQ(a.Warnings[i].TextCp932, b.Warnings[i].TextCp932);
        EXPECT_EQ(Of(a.Warnings[i].Span), Of(b.Warnings[i].Span));
      }
    }
  }
  EXPECT_GE(tables, 2u);  // the looping score and at least one example made a table
}

// The recorder either keeps the cells' lists on every write or only logs the writes and builds
// the map from the log at the end (going back to the lists for copies, a cell full of sources,
// or a log past its limits). Both give the same map to the last index of the chain table, and
// the same warnings.
struct Recorded {
  bool ok = false;
  TScoreMap map;
  std::vector<TWarning> warnings;
};

Recorded Record(const std::string& score, const std::string& baseDir, bool logged) {
  TCompiler compiler;
  compiler.LoadInPlace(score, baseDir);
  compiler.EnableRecording(true, logged);
  TFuncResult result;
  std::string module;
  compiler.Build(result, module);
  Recorded out;
  out.ok = result.Success;
  if (!out.ok) return out;
  compiler.Recorder()->Finish(compiler.Scanner(), score, compiler.Song(), out.map, true);
  // Warnings looked up in the map built from the log, or in the lists.
  out.warnings = FindWarnings(compiler, score, logged ? &out.map : nullptr);
  return out;
}

void ExpectSameRecord(const std::string& score, const std::string& baseDir) {
  const Recorded lists = Record(score, baseDir, false);
  const Recorded log = Record(score, baseDir, true);
  ASSERT_EQ(lists.ok, log.ok);
  if (!lists.ok) return;
  const TScoreMap& a = lists.map;
  const TScoreMap& b = log.map;
  ASSERT_EQ(a.Commands.size(), b.Commands.size());
  for (std::size_t i = 0; i < a.Commands.size(); ++i) EXPECT_EQ(Of(Whole(a, i)), Of(Whole(b, i))) << i;
  ASSERT_EQ(a.Chains.size(), b.Chains.size());
  for (std::size_t i = 0; i < a.Chains.size(); ++i) {
    EXPECT_EQ(a.Chains[i].Parent, b.Chains[i].Parent) << i;
    EXPECT_EQ(a.Chains[i].Command, b.Chains[i].Command) << i;
    EXPECT_EQ(a.Chains[i].Kind, b.Chains[i].Kind) << i;
  }
  ASSERT_EQ(a.Cells.size(), b.Cells.size());
  for (std::size_t i = 0; i < a.Cells.size(); ++i) {
    const TScoreMap::TCell& x = a.Cells[i];
    const TScoreMap::TCell& y = b.Cells[i];
    EXPECT_EQ(std::make_tuple(x.Pattern, x.Channel, x.Row, x.FirstSource, a.SourceCount(i)),
              std::make_tuple(y.Pattern, y.Channel, y.Row, y.FirstSource, b.SourceCount(i)))
        << i;
  }
  ASSERT_EQ(a.Sources.size(), b.Sources.size());
  ASSERT_EQ(a.SourceParts.size(), a.Sources.size());
  ASSERT_EQ(b.SourceParts.size(), b.Sources.size());
  for (std::size_t i = 0; i < a.Sources.size(); ++i)
    EXPECT_EQ(std::make_tuple(a.Source(i).Command, a.Source(i).Chain, a.Source(i).Parts),
              std::make_tuple(b.Source(i).Command, b.Source(i).Chain, b.Source(i).Parts))
        << i;
  EXPECT_EQ(JsonOf(a), JsonOf(b));
  ASSERT_EQ(lists.warnings.size(), log.warnings.size());
  for (std::size_t i = 0; i < lists.warnings.size(); ++i) {
    const TWarning& x = lists.warnings[i];
    const TWarning& y = log.warnings[i];
    EXPECT_EQ(x.TextCp932, y.TextCp932);
    EXPECT_EQ(Of(x.Span), Of(y.Span));
    ASSERT_EQ(x.Chain.size(), y.Chain.size());
    for (std::size_t k = 0; k < x.Chain.size(); ++k) EXPECT_EQ(Of(x.Chain[k]), Of(y.Chain[k]));
  }
}

TEST(ScoreMap, TheMapFromTheLogIsTheMapFromTheLists) {
  // A full cell that macro paths never interned by the lists still reach (2^12 paths to row 0).
  std::string paths = "$a{%v1}\n";
  for (char name = 'b'; name <= 'm'; ++name) {
    const std::string inner(1, static_cast<char>(name - 1));
    paths += std::string("$") + name + "{$" + inner + "$" + inner + "}\n";
  }
  // Writes of the same cells over and over, past the log's limit, then copies and more paths.
  // 2^7 paths: a full cell, its chains fewer than make the log give way to the lists.
  std::string fewPaths = "$a{%v1}\n";
  for (char name = 'b'; name <= 'h'; ++name) {
    const std::string inner(1, static_cast<char>(name - 1));
    fewPaths += std::string("$") + name + "{$" + inner + "$" + inner + "}\n";
  }
  // A full cell of commands written where they run, then one through a macro call that the lists
  // leave out, chain and all.
  std::string full = "#setorder 0 ";
  for (int i = 0; i < 70; ++i) full += "%v1 ";
  std::string loops = "$v{%v1 @vib 1,2}\n#setorder 0 [$v]40000 c d e\n#ch 2 [c]3 #copy 0,1\n#ch 3 ";
  for (int i = 0; i < 70; ++i) loops += "$v ";
  // More notes logged in one entry each (through a macro call: no two in one entry) than the log
  // of a score this size takes, then notes in two entries; and more notes two to an entry.
  std::string longNotes = "$n{c*1 d*1}\n#setorder 0 #extendrow";
  std::string pairedNotes = "#setorder 0 #extendrow";
  for (int p = 0; p < 12; ++p) {
    longNotes += " #pt " + std::to_string(p);
    for (int c = 1; c <= 8; ++c) longNotes += " #ch " + std::to_string(c) + " [$n]512";
  }
  for (int p = 0; p < 20; ++p) {
    pairedNotes += " #pt " + std::to_string(p);
    for (int c = 1; c <= 8; ++c) pairedNotes += " #ch " + std::to_string(c) + " [c*1 d*1]512";
  }
  longNotes += " #pt 12 #ch 1 [c*300]3\n";
  pairedNotes += " #pt 20 #ch 1 [c*300]3 d e\n";
  // Lanes back on the first row of a note, each with a command of its own, up to as many sources
  // as a cell lists (the note and 63), then a lane past them: one that writes a part none of the
  // others wrote is listed all the same, one that does not is left out.
  const auto laneCell = [](int volumes, const std::string& last) {
    std::string score = "#setorder 0 l16 |c d e f";
    for (int i = 0; i < volumes; ++i) score += "|%v" + std::to_string(i % 9 + 1);
    return score + "|" + last + "|| g\n#ch 2 l16 |c d|%v1 e||\n";
  };
  const struct {
    const char* what;
    std::string score;
  } kCases[] = {
      {"notes and key-offs", "#setorder 0 l16 c d e f g a b > c\n#ch 2 l8 e f g a\n"},
      {"macros", "$m{l16 c d}\n$n{$m e $m}\n#setorder 0 $n $m $n\n#ch 2 $n\n"},
      {"rows out of order", "#setorder 0 l16 c d e f |c4|e8 g8|| |c8 d8|e4|| c\n"},
      {"a full cell", "$q{%v1}\n" + full + "%v2 $q c\n#ch 2 " + full},
      {"a full cell through macro paths", paths + "#setorder 0 $m\n"},
      {"a full cell, then parts none wrote", paths + "#setorder 0 $m c @vib 1,2 $m\n"},
      {"copies", "$k{#copy 0,1}\n#setorder 0 l16 c d e f\n#ch 2 r*1 $k\n#ch 3 #copy 0,2\n"},
      {"copies of macro paths", "$m{l16 c d}\n#setorder 0 #pt 1 l16 $m $m\n#pt 0 $m #copy 1,1 e\n#ch 2 $m #copy 0,1\n"},
      {"a full cell copied", paths + "#setorder 0 $m\n#ch 2 #copy 0,1 $m\n"},
      {"a full cell copied onto one filled by paths", fewPaths + "#setorder 0 $h\n#ch 2 $h #copy 0,1 $h c\n"},
      {"past the log's limit", loops},
      // The log gathered in one pass while the channels come in order; otherwise by runs.
      {"a channel come back to", "#setorder 0 l*1\n#ch 2 l*1 c d e\n#ch 1 l*1 f g\n#ch 2 a b\n"},
      {"patterns out of order", "#setorder 0,1 #pt 1 l16 c d\n#pt 0 e f\n#pt 1 g\n"},
      {"rows out of order, then an earlier channel", "#setorder 0 #ch 2 l16 c |c4|e8 g8|| d\n#ch 1 c\n"},
      {"rows out of order across the log's blocks",
       "#extendrow\n#setorder 0 l*1 [c]1000\n#ch 2 l*1 [d]1000\n#ch 3 l*1 |[e]500|[f]500|| g\n#ch 4 a\n"},
      // A list's writes put in row order again: counted by row when its rows span a short range
      // (lanes block after block; notes, key-offs and other commands of several lanes on one row
      // keep the order they ran in), merged when they spread wider than the writes are many.
      {"lanes over the same rows, block after block",
       "#setorder 0 l16 [ |c8 r8 c8 r8|r8 d8 r8 d8|(e16)8|| ]4\n"
       "#ch 2 l16 [ |c c c|r %v3 d @vib 1,2 e|(f32)6|c8 %v4 d8|| ]5\n#ch 3 l16 c d\n"},
      {"lanes filling a cell, then a part none wrote", laneCell(63, "@vib 1,2")},
      {"lanes filling a cell, then one more", laneCell(63, "%v5")},
      {"lanes spread wider than their writes",
       "#extendrow\n#setorder 0 l*1 |c d e f*600|g a*2 b|r*400 c d|| e\n#ch 2 |c*1|r*500 d*3|e*700 %v2|| f\n"},
      {"lanes spread wider than their writes, then an earlier channel",
       "#extendrow\n#setorder 0 #ch 2 l*1 |c d*700|e f|| g\n#ch 1 c d\n#ch 2 a\n"},
      {"lanes over the same rows, then an earlier channel",
       "#setorder 0 #ch 3 l16 [ |c8 c8|d d d d|%v2 r e8|| ]3\n#ch 1 c\n#ch 3 f\n"},
      // A cell's first write and the next one on its row: taken together, or apart when the next
      // is the same command, another row or list, or past the end of the log's block.
      {"notes on key-offs across the log's blocks", "#extendrow\n#setorder 0 l*1 [c d]500\n#ch 2 l*1 [e f]501 g\n"},
      {"a second command on a cell, then the first again", "#setorder 0 l16 c @vib 1,2 %v3 d e @vib 2,3 f\n#ch 2 c\n"},
      // A command run again on its cell after others: its own source found behind theirs.
      {"a command run again on its cell after others",
       "#setorder 0 l16 [%v3 @vib 1,2]2 c d\n#ch 2 [%v2 @vib 1,2 %v4]3 e [@vib 1,2 c8 %v5]2\n"},
      // A note and its key-off are one entry of the log when the key-off is 1 to 253 rows on,
      // two further on; each read back as its two writes.
      {"key-offs near and far", "#extendrow\n#setorder 0 l*1 c*253 d*254 e f*300 g @vib 1,2\n#ch 2 [c*2 d*300]3\n"},
      {"key-offs near and far, rows out of order",
       "#extendrow\n#setorder 0 |c*300|e*2 g*260|| d |[c d*254]2|e*400|| f\n#ch 2 |c*5|d*300|| e\n"},
      {"key-offs near and far, copied", "#extendrow\n#setorder 0 #pt 1 c*300 d*5 e\n#pt 0 #ch 2 r*1 #copy 1,1 f*2\n"},
      {"key-offs near and far, past the log's limit", longNotes},
      // Two notes in one entry (a note and the next command's note on or after its key-off, outside
      // every macro call), and the notes that cannot be: of another list, through a macro call, a
      // lane back behind the key-off, after a copy or a long note, in a loop.
      {"notes in pairs",
       "$m{e f}\n#extendrow\n#setorder 0 l16 c d e [f g]3 a b > c d e\n#ch 2 l*1 c*253 d*1 e*1 f*253 g c\n"
       "#ch 3 d e $m g\n"
       "#ch 4 l16 |c4|e8 g8|| b c #copy 0,1 d e& f c*300 d e\n"},
      {"notes in pairs, a channel come back to", "#setorder 0 l*1 c d e\n#ch 2 f g\n#ch 1 a b\n"},
      {"notes in pairs, rows out of order", "#setorder 0 l16 |c8 d8 e8|f4 g4|| a b |[c d]2|e2|| f\n"},
      {"notes in pairs, past the log's limit", pairedNotes},
      // Short notes one on another's key-off, and each way such a run ends: the same command
      // again, a longer note, another command or a rest on the key-off's row, the next channel's
      // note on that row, the same macro from another call and from a loop.
      {"runs of notes on key-offs and their ends",
       "$m{c}\n#setorder 0,1 l*1 c d [e]3 f g*3 a b %v3 c d r e f $m $m [$m]3 g a\n#ch 2 l*1 r*23 c d e\n"
       "#ch 3 l*1 c d\n#ch 4 l*1 r*2 e f [g a]4\n#pt 1 #ch 1 l*1 [c d @vib 1,2 e]3\n"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(Record(k.score, "", true).ok) << k.what;
    ExpectSameRecord(k.score, "");
  }
  const std::filesystem::path root = ORVATE_SOURCE_DIR;
  for (const char* dir : {"examples", "fuzz/corpus", "fuzz/regressions"})
    for (const auto& e : std::filesystem::directory_iterator(root / dir)) {
      if (!e.is_regular_file()) continue;
      SCOPED_TRACE(e.path().string());
      ExpectSameRecord(ReadFile(e.path().string()), e.path().parent_path().string() + "/");
    }
}

// A path of macro calls is one chain of the map however often it writes: thousands of call sites
// each their own chain, found again when a loop runs them again, by the log and by the lists.
TEST(ScoreMap, AMacroPathIsOneChain) {
  // sites call sites of $n, each calling $m twice, 15 a pattern (60 rows and a key-off in two
  // passes): 3 chains a site.
  const auto sitesOf = [](int sites, int passes) {
    std::string score = "$m{c}\n$n{$m $m}\n#setorder ";
    const int patterns = (sites + 14) / 15;
    for (int p = 0; p < patterns; ++p) score += (p == 0 ? "" : ",") + std::to_string(p);
    score += "\n";
    for (int p = 0; p < patterns; ++p) {
      score += "#pt " + std::to_string(p) + " l32" + (passes > 1 ? " [" : "");
      for (int i = 0; i < 15 && 15 * p + i < sites; ++i) score += " $n";
      score += passes > 1 ? " ]" + std::to_string(passes) + "\n" : "\n";
    }
    return score;
  };
  const struct {
    const char* what;
    std::string score;
    std::size_t chains;  // with the empty chain
  } kCases[] = {
      {"a few sites", sitesOf(5, 1), 1 + 3 * 5},
      {"thousands of sites", sitesOf(2000, 1), 1 + 3 * 2000},
      {"thousands of sites run again", sitesOf(2000, 2), 1 + 3 * 2000},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    for (const bool logged : {false, true}) {
      const Recorded out = Record(k.score, "", logged);
      ASSERT_TRUE(out.ok);
      const auto& chains = out.map.Chains;
      EXPECT_EQ(chains.size(), k.chains);
      std::vector<std::tuple<uint32_t, uint32_t, TStepKind>> steps;
      for (std::size_t i = 1; i < chains.size(); ++i) {
        EXPECT_LT(chains[i].Parent, i);
        steps.emplace_back(chains[i].Parent, chains[i].Command, chains[i].Kind);
      }
      std::sort(steps.begin(), steps.end());
      EXPECT_TRUE(std::adjacent_find(steps.begin(), steps.end()) == steps.end()) << "a path interned twice";
    }
  }
}

// A command run again (a loop's next pass, a macro called again, a macro body behind later text)
// is the record it made when it first ran: one record per command text, found again however many
// records were made after it.
TEST(ScoreMap, ACommandRunAgainIsOneRecord) {
  // More records than a block of them holds before the body runs again.
  std::string many = "$m{c8 d8}\n#setorder 0 #extendrow\n";
  for (int ch = 1; ch <= 5; ++ch) {
    many += "#ch " + std::to_string(ch) + " l*1 ";
    for (int i = 0; i < 900; ++i) many += "e ";
    many += "\n";
  }
  many += "$m [f $m]2 $m\n";
  // A pass run again over more records than a block holds, made after a first look behind (the
  // loop before it): each is found again, the first of them partway into a block.
  std::string calls = "$e{}\n#setorder 0\n[c8]2 [";
  for (int i = 0; i < 5000; ++i) calls += "$e ";
  calls += "c8]2\n";
  const struct {
    const char* what;
    std::string score;
    std::size_t records;  // the commands that wrote a cell, called a macro or set the order
  } kCases[] = {
      {"text read forward", "#setorder 0\nc8 d8 e8\n", 4},
      {"a loop's passes", "#setorder 0\n[c8 d8]3 e8\n", 4},
      {"nested loops", "#setorder 0\n[[c16]2 d16]3\n", 3},
      {"a macro called before and after later text", "$m{c8}\n#setorder 0\n$m d8 $m e8 $m\n", 7},
      {"a macro in a loop, its body behind the loop", "$m{c8 d8}\n#setorder 0\n[$m e8]2 $m\n", 6},
      {"a macro body behind thousands of records", many, 4507},
      {"a loop after a loop", "#setorder 0\n[c8]2 d8 [e8 f8]2 [g8]2\n", 6},
      {"a body first run behind while later records wait, then those run again",
       "$m{c8}\n#setorder 0\n[d8]2 [e8 $m]2\n", 5},
      {"thousands of records run again", calls, 5003},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    for (const bool warnings : {false, true}) {
      const TCompileOutcome out = Compile(k.score, true, warnings);
      ASSERT_TRUE(out.Result.Success) << out.Diagnostic.MessageUtf8;
      EXPECT_EQ(out.Map.Commands.size(), k.records);
      std::vector<uint32_t> starts;
      for (const TByteSpan& span : out.Map.Commands) starts.push_back(span.Offset);
      std::sort(starts.begin(), starts.end());
      EXPECT_EQ(std::adjacent_find(starts.begin(), starts.end()), starts.end()) << "a command recorded twice";
      // Found again as its own record: every cell's source is a note, every step of its chain a
      // macro call.
      for (const TScoreMap::TSourceRef& source : out.Map.Sources) {
        EXPECT_NE(std::string("abcdefg").find(k.score[out.Map.Commands[source.Command].Offset]), std::string::npos);
        for (const TScoreMap::TChainNode& step : out.Map.Steps(source.Chain))
          EXPECT_EQ(k.score[out.Map.Commands[step.Command].Offset], '$');
      }
    }
  }
}

// A macro call's record is the call's text: its name, with nothing after it (blanks, a comment, a
// line's end), whether the call is read for the first time, run again in a loop, read in a macro's
// body run after later text, or the last command of the score. Every call site has its record.
TEST(ScoreMap, AMacroCallsRecordIsItsName) {
  const struct {
    const char* what;
    const char* score;
    std::size_t calls;  // call sites
  } kCases[] = {
      {"read once, blanks after", "$m{c8}\n#setorder 0\n$m  d8 $m\t\te8 $m\n", 3},
      {"a comment and line ends after", "$m{c8}\n#setorder 0\n$m/* x */d8 $m\r\ne8 $M\r$m", 4},
      {"in a loop, run again", "$m{c8}\n#setorder 0\n[$m d8 $m ]3 [e8 $m]2\n", 3},
      {"from a macro's body", "$m{c8}\n$n{ $m d8 $m }\n#setorder 0\n$n e8 $n\n", 4},
      {"a chain that later writes", "$m{v10}\n$n{ $m c8 }\n#setorder 0\n[$n ]2 $m d8\n", 3},
      {"with a copy", "$m{l16 c d}\n#setorder 0 #pt 1 $m $m\n#pt 0 $m #copy 1,1 e\n", 3},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    for (const bool warnings : {false, true}) {
      const std::string score = k.score;
      const TCompileOutcome out = Compile(score, true, warnings);
      ASSERT_TRUE(out.Result.Success) << out.Diagnostic.MessageUtf8;
      std::size_t calls = 0;
      for (const TByteSpan& span : out.Map.Commands) {
        ASSERT_LE(uint64_t{span.Offset} + span.Length, score.size());
        if (score[span.Offset] != '$') continue;
        ++calls;
        std::size_t nameEnd = span.Offset + 1;
        while (nameEnd < score.size() && std::isalnum(static_cast<unsigned char>(score[nameEnd]))) ++nameEnd;
        EXPECT_EQ(score.substr(span.Offset, span.Length), score.substr(span.Offset, nameEnd - span.Offset))
            << "at " << span.Offset;
      }
      EXPECT_EQ(calls, k.calls);
    }
  }
}

// A text loaded again after the recorder was made, longer than the first: its commands past the
// first text's length are each a record of their own, run again or not, and the map is the one a
// compile of that text alone makes.
TEST(ScoreMap, ATextLoadedAgainAfterTheRecorderIsMade) {
  std::string longer = "$m{d e}\n#setorder 0 #extendrow l*1 ";
  for (int i = 0; i < 300; ++i) longer += "c ";
  longer += "[f g]2 $m $m\n";
  const TCompileOutcome alone = Compile(longer);
  ASSERT_TRUE(alone.Result.Success) << alone.Diagnostic.MessageUtf8;
  for (const bool logged : {false, true}) {
    SCOPED_TRACE(logged ? "logged" : "lists");
    TCompiler compiler;
    compiler.LoadInPlace("#setorder 0 c\n", "");
    compiler.EnableRecording(false, logged);
    compiler.LoadInPlace(longer, "");
    TFuncResult result;
    std::string module;
    compiler.Build(result, module);
    ASSERT_TRUE(result.Success);
    TScoreMap map;
    compiler.Recorder()->Finish(compiler.Scanner(), longer, compiler.Song(), map, true);
    EXPECT_EQ(map.Commands.size(), alone.Map.Commands.size());
    EXPECT_EQ(JsonOf(map), JsonOf(alone.Map));
  }
}

// Warnings alone build the sources only of the cells a warning looks up, following copies back
// to the cells they were copied from; these warn on copied cells.
TEST(ScoreMap, WarningsAloneFollowCopies) {
  std::string many = "#setorder 0 #pt 1 c*1\n#pt 0 #extendrow ";
  for (int i = 1; i <= 200; ++i) many += "@" + std::to_string(i) + " c*1 ";
  for (int i = 0; i < 40; ++i) many += "#copy 1,1 ";  // more copies than are worth following
  const struct {
    const char* what;
    std::string score;
  } kCases[] = {
      {"a copied note", "#setorder 0 #pt 1 c*1\n#pt 0 #ch 2 r*1 #copy 1,1\n"},
      {"a copy of a copy", "#setorder 0 #pt 2 c*1 d*1\n#pt 1 #ch 2 r*2 #copy 2,1\n#pt 0 #ch 3 r*1 #copy 1,2\n"},
      {"through a macro", "$k{#copy 1,1}\n#setorder 0 #pt 1 $m{c*1}$m\n#pt 0 #ch 2 r*1 $k\n"},
      {"a cell of two sources", "#setorder 0 #pt 1 c*1\n#pt 0 #ch 2 %v1 #copy 1,1\n"},
      // Key-offs past a pattern's end, logged with their notes (1 to 253 rows on) or apart.
      {"copied notes with key-offs near and far",
       "#setorder 0 #extendrow #pt 1 c*200 d*300\n#pt 0 #ch 2 r*1 #copy 1,1\n#ch 3 e*253 f*254\n"},
      {"many copies into warned cells", many},
      // Past 65,536 writes more than twice the score's bytes the log gives way to the cells' lists.
      {"the same cell written over and over", "#setorder 0 [[[%v1 %v2]50]50]50 c #ch 2 #copy 0,1\n"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    EXPECT_GT(ExpectAloneMatchesBoth(k.score, ""), 0u);
  }
}

// The outline with its command tokens is the same whatever else the call asks for, and the
// tokens come by offset however the commands ran (macros run a body before the text after it).
TEST(ScoreMap, OutlineAndTokensAreTheSameWithOtherRequests) {
  using namespace std::string_literals;
  const std::filesystem::path root = ORVATE_SOURCE_DIR;
  std::vector<std::pair<std::string, std::string>> scores = {
      {"macro bodies run out of order", "$b{d e}\n$a{c $b f}\n#setorder 0 $a g $b $a\n"},
      {"a loop", "#setorder 0 [c d]4 e\n"},
      // Each way the table of lines is made: the score read in place, the scanner's copy of a
      // score with one-byte line ends, and a score read line by line.
      {"CR LF, read in place", "$a{c d}\r\n#setorder 0 $a @vib 3,\r\n4 e\r\n"},
      {"lone CR", "$a{c d}\r#setorder 0 $a @vib 3,\r4 e\r"},
      {"LF, UTF-8 after a byte-order mark", "\xef\xbb\xbf$a{/*\xc3\xa9*/c d}\n#setorder 0 $a e"},
      {"mixed line ends and a zero byte", "$a{c d}\r\n#setorder 0 $a\ne\r\0f\n"s},
  };
  for (const char* dir : {"examples", "fuzz/corpus"})
    for (const auto& e : std::filesystem::directory_iterator(root / dir))
      if (e.is_regular_file()) scores.emplace_back(e.path().string(), ReadFile(e.path().string()));
  std::size_t tokens = 0, unordered = 0;
  for (const auto& [name, score] : scores) {
    SCOPED_TRACE(name);
    TCompileRequest alone;
    alone.Score = score;
    alone.WantOutline = alone.WantTokens = true;
    TCompileRequest all = alone;
    all.WantMap = all.WantWarnings = all.WantLog = true;
    TCompileRequest warnings = alone;
    warnings.WantWarnings = true;
    TCompileRequest map = alone;
    map.WantMap = true;
    const TCompileOutcome a = CompileScore(alone);
    ASSERT_TRUE(a.Outline.Present);
    ASSERT_EQ(a.Outline.Tokens.size(), a.Outline.TokenClasses.size());
    for (std::size_t i = 1; i < a.Outline.Tokens.size(); ++i)
      EXPECT_LT(a.Outline.Tokens[i - 1].Offset, a.Outline.Tokens[i].Offset);
    tokens += a.Outline.Tokens.size();
    for (const TCompileOutcome& o : {CompileScore(all), CompileScore(warnings), CompileScore(map)}) {
      ASSERT_EQ(a.Outline.Items.size(), o.Outline.Items.size());
      for (std::size_t i = 0; i < a.Outline.Items.size(); ++i) {
        const TOutlineItem& x = a.Outline.Items[i];
        const TOutlineItem& y = o.Outline.Items[i];
        EXPECT_EQ(x.Kind, y.Kind);
        EXPECT_EQ(Of(x.Span), Of(y.Span));
        EXPECT_EQ(Of(x.NameSpan), Of(y.NameSpan));
        EXPECT_EQ(x.Value, y.Value);
        EXPECT_EQ(x.Text, y.Text);
      }
      ASSERT_EQ(a.Outline.Tokens.size(), o.Outline.Tokens.size());
      for (std::size_t i = 0; i < a.Outline.Tokens.size(); ++i) {
        EXPECT_EQ(Of(a.Outline.Tokens[i]), Of(o.Outline.Tokens[i]));
        EXPECT_EQ(a.Outline.TokenClasses[i], o.Outline.TokenClasses[i]);
      }
    }
    if (name == "macro bodies run out of order") {
      // The bodies' d and e run after the c of the line below them: each token once, by offset.
      std::vector<int32_t> offsets;
      for (const TSpan& t : a.Outline.Tokens) offsets.push_back(t.Offset);
      EXPECT_EQ(offsets.size(), 10u);
      unordered += offsets.size();
    }
  }
  EXPECT_GT(tokens, 100u);
  EXPECT_GT(unordered, 0u);
}

// Tokens recorded out of the order of the text (macro bodies run after later text, loops run
// again) come by start: against a sort of the starts, with starts at the edges of the 64-bit
// words the order is counted in, every start of the text taken, and a start recorded twice (the
// first kept).
TEST(ScoreMap, TokensRecordedOutOfOrderComeByStart) {
  std::string text;
  for (int k = 0; k < 9; ++k) text += "c d e f g a b c d e f g a b c d e f g a b c d e f g a b c\r\n";
  const std::size_t n = text.size();
  std::vector<std::size_t> every(n);
  for (std::size_t i = 0; i < n; ++i) every[i] = i;
  std::vector<std::size_t> shuffled = every;
  uint64_t seed = 12345;
  for (std::size_t i = n - 1; i > 0; --i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    std::swap(shuffled[i], shuffled[(seed >> 33) % (i + 1)]);
  }
  struct Case {
    const char* What;
    std::vector<std::size_t> Starts;
  };
  const Case kCases[] = {
      {"one start behind", {0, 2, 4, 1, 6, 8}},
      {"word edges, backwards", {n - 1, 192, 191, 128, 127, 65, 64, 63, 1, 0}},
      {"every start, shuffled", shuffled},
      {"every start, backwards", std::vector<std::size_t>(every.rbegin(), every.rend())},
      {"a start again", {10, 70, 10, 3, 70, 200}},
  };
  const char* const kNames[] = {"c", "#setorder", "%v", "@", "@vib", "[", "$m"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.What);
    TScanner scanner;
    scanner.LoadInPlace(text);
    ASSERT_EQ(scanner.Source().data(), text.data());
    TOutlineRecorder outline(n, true);
    // The first token at each start, as the reference keeps it.
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> expected;
    for (std::size_t k = 0; k < c.Starts.size(); ++k) {
      const std::size_t start = c.Starts[k];
      const std::string name = kNames[(start + k) % std::size(kNames)];
      const std::size_t length = 1 + (start + k) % 3;
      outline.BeginCommand(start, std::string_view(text).substr(start, length), name);
      const bool seen = std::any_of(expected.begin(), expected.end(), [&](const auto& e) { return std::get<0>(e) == start; });
      if (!seen) expected.emplace_back(start, std::min(length, n - start), name);
    }
    std::sort(expected.begin(), expected.end());
    TScoreOutline out;
    outline.Finish(scanner, text, out);
    ASSERT_EQ(out.Tokens.size(), expected.size());
    ASSERT_EQ(out.TokenClasses.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      const auto& [start, length, name] = expected[k];
      SCOPED_TRACE(testing::Message() << "start " << start);
      if (k > 0) {
        EXPECT_LE(out.Tokens[k - 1].Offset, out.Tokens[k].Offset);
      }
      // The span and class of a recorder given only that token.
      TOutlineRecorder alone(n, true);
      alone.BeginCommand(start, std::string_view(text).substr(start, length), name);
      TScoreOutline one;
      alone.Finish(scanner, text, one);
      ASSERT_EQ(one.TokenClasses.size(), 1u);
      EXPECT_EQ(out.TokenClasses[k], one.TokenClasses[0]);
      EXPECT_EQ(Of(out.Tokens[k]), Of(one.Tokens[0]));
    }
  }
}

// Where a copy meets the row limit: the map holds exactly the log's cells, the last row the
// copy may fill included and the first row past it left out.
TEST(ScoreMap, CopiedCellsStopWhereTheSongsDo) {
  struct Case {
    const char* what;
    std::string score;
    int lastRow;  // the last row the copy fills in pattern 0, channel 1 (0-based channel 1)
  };
  const Case kCases[] = {
      {"64-row limit", "#setorder 0 r*61 c*1 c*1\n#ch 2 r*1 #copy 0,1\n", 63},
      {"1024-row limit", "#extendrow #setorder 0 r*1021 c*1 c*1\n#ch 2 r*1 #copy 0,1\n", 1023},
      {"from another pattern", "#setorder 0 #pt 1 r*62 c*1\n#pt 0 #ch 2 r*1 #copy 1,1\n", 63},
      {"through a macro", "$k{#copy 0,1}\n#setorder 0 r*61 c*1 c*1\n#ch 2 r*1 $k\n", 63},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    const TCompileOutcome out = Compile(k.score);
    ASSERT_TRUE(out.Result.Success) << out.Diagnostic.MessageUtf8;
    std::vector<std::tuple<int, int, int>> mapped;
    for (const TScoreMap::TCell& cell : out.Map.Cells) mapped.emplace_back(cell.Pattern, cell.Channel, cell.Row);
    EXPECT_EQ(mapped, LogCells(out.EventLog));
    const std::vector<Source> last = SourcesAt(out.Map, 0, 1, k.lastRow);
    ASSERT_FALSE(last.empty());
    for (const Source& src : last) EXPECT_GE(src.size(), 2u) << "the copy is a step of each copied source";
    EXPECT_TRUE(SourcesAt(out.Map, 0, 1, k.lastRow + 1).empty());
  }
}

// A cell lists the first 64 commands that wrote it, however many more did (and past them the
// first to write each part none of them wrote); the cost of the map follows the cells, not the
// commands or the macro paths that reach them.
TEST(ScoreMap, ACellListsAtMostSixtyFourSources) {
  struct Case {
    int writes;  // distinct "%v1" commands on row 0, each four bytes from offset 12 on
    std::size_t listed;
  };
  const Case kCases[] = {{1, 1}, {63, 63}, {64, 64}, {65, 64}, {300, 64}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.writes);
    std::string score = "#setorder 0 ";
    for (int i = 0; i < k.writes; ++i) score += "%v1 ";
    const TCompileOutcome out = Compile(score);
    ASSERT_TRUE(out.Result.Success) << out.Diagnostic.MessageUtf8;
    const std::vector<Source> sources = SourcesAt(out.Map, 0, 0, 0);
    ASSERT_EQ(sources.size(), k.listed);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const uint32_t offset = static_cast<uint32_t>(12 + 4 * i);
      EXPECT_EQ(sources[i], Source({{1, static_cast<int>(offset), offset, 3}})) << i;
    }
  }
  // Past the 64, a command that writes a part none of them wrote is still listed (a warning about
  // that part points at it); one more volume is not.
  for (const auto& [tail, listed] : {std::pair<std::string, std::size_t>{"c", 65}, {"%v2", 64}, {"@vib 1,2", 65}}) {
    SCOPED_TRACE(tail);
    std::string score = "#setorder 0 ";
    for (int i = 0; i < 70; ++i) score += "%v1 ";
    const uint32_t offset = static_cast<uint32_t>(score.size());
    score += tail;
    const TCompileOutcome out = Compile(score);
    ASSERT_TRUE(out.Result.Success) << out.Diagnostic.MessageUtf8;
    const std::vector<Source> sources = SourcesAt(out.Map, 0, 0, 0);
    ASSERT_EQ(sources.size(), listed);
    const uint32_t length = static_cast<uint32_t>(tail.size());
    if (listed == 65) {
      EXPECT_EQ(sources[64], Source({{1, static_cast<int>(offset), offset, length}}));
    }
  }
  // 2^12 macro paths to one cell: 64 sources, the first paths that ran, each through 13 calls
  // (line 14's $m, then the call in each body from $m's on line 13 down to $b's on line 2).
  std::string score = "$a{%v1}\n";
  for (char name = 'b'; name <= 'm'; ++name) {
    const std::string inner(1, static_cast<char>(name - 1));
    score += std::string("$") + name + "{$" + inner + "$" + inner + "}\n";
  }
  score += "#setorder 0 $m\n";
  const TCompileOutcome out = Compile(score);
  ASSERT_TRUE(out.Result.Success) << out.Diagnostic.MessageUtf8;
  const std::vector<Source> sources = SourcesAt(out.Map, 0, 0, 0);
  ASSERT_EQ(sources.size(), 64u);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    ASSERT_EQ(sources[i].size(), 14u);
    EXPECT_EQ(sources[i][1].line, 14);
    EXPECT_EQ(sources[i][1].column, 12);
    // Path i takes, at the six innermost calls, the first or second call by the bits of i.
    for (int depth = 0; depth < 6; ++depth) {
      const Where& call = sources[i][13 - depth];
      const int line = 2 + depth;
      const bool second = (i >> depth) & 1u;
      EXPECT_EQ(call.line, line) << i << " " << depth;
      EXPECT_EQ(call.column, second ? 5 : 3) << i << " " << depth;
    }
    for (int depth = 6; depth < 12; ++depth) EXPECT_EQ(sources[i][13 - depth].column, 3) << i << " " << depth;
  }
}

TEST(ScoreMap, JsonNamesTheFieldsToolsRelyOn) {
  const TCompileOutcome out = Compile("#setorder 0,0 #speed 4 #tempo 140\n$m{c8}\n$m\n");
  ASSERT_TRUE(out.Result.Success);
  const std::string json = JsonOf(out.Map);
  EXPECT_NE(json.find("\"channels\":2,\"speed\":4,\"tempo\":140,\"restart\":0"), std::string::npos) << json;
  EXPECT_NE(json.find("\"orders\":[0,0]"), std::string::npos) << json;
  EXPECT_NE(json.find("\"pattern_rows\":[3]"), std::string::npos) << json;
  EXPECT_NE(json.find("{\"pattern\":0,\"channel\":0,\"row\":0,\"sources\":[{\"line\":2,\"column\":3,\"offset\":37,"
                      "\"length\":2,\"parts\":[\"note\",\"instrument\",\"volume\"],\"macro_calls\":[{\"line\":3,"
                      "\"column\":0,\"offset\":41,\"length\":2,\"kind\":\"macro\"}]}]}"),
            std::string::npos)
      << json;
}

struct DiagnosticCase {
  const char* score;
  int line, column;
  Where span;
  const char* token;
  const char* messageUtf8;
};

TEST(Diagnostics, PlaceTheRefusedCommand) {
  const DiagnosticCase kCases[] = {
      {"#setorder 0\n$a{ c8 @vib 99 }\n$a\n", 2, 14, {2, 7, 19, 7}, "@vib",
       "停止:[Y2,X14]: ｢@vib｣ : 指定された値に問題があります."},
      {"#setorder 0\r\n  #pt 300\r\n", 2, 9, {2, 2, 15, 7}, "#pt", "停止:[Y2,X9]: ｢#pt｣ : 指定された値に問題があります."},
      // A UTF-8 score: the echoed token stays UTF-8 and a character is one column.
      {"// \xe3\x81\x82\n#setorder 0 \xe3\x81\x84 @vib 99", 2, 21, {2, 14, 23, 7}, "@vib",
       "停止:[Y2,X21]: ｢@vib｣ : 指定された値に問題があります."},
      {"#setorder 0 \xe3\x81\x84x", 1, 14, {1, 13, 15, 1}, "x", "停止:[Y1,X14]: ｢x｣ : 未定義のコマンド又は文法エラーです."},
      {"#setorder 0\nc8 )2\n", 2, 5, {2, 3, 15, 2}, ")", "停止:[Y2,X5]: ｢)｣ : 対応するループがありません."},
  };
  for (const DiagnosticCase& k : kCases) {
    SCOPED_TRACE(k.score);
    const TCompileOutcome out = Compile(k.score);
    ASSERT_FALSE(out.Result.Success);
    const TDiagnostic& d = out.Diagnostic;
    ASSERT_TRUE(d.Present && d.Positioned && d.HasSpan);
    EXPECT_EQ(d.Line, k.line);
    EXPECT_EQ(d.Column, k.column);
    EXPECT_EQ(d.Line, out.Result.Y);
    EXPECT_EQ(d.Column, out.Result.X);
    EXPECT_EQ(Of(d.Span), k.span);
    EXPECT_EQ(d.Token, k.token);
    EXPECT_EQ(d.MessageUtf8, k.messageUtf8);
    EXPECT_FALSE(out.Map.Present);
    EXPECT_TRUE(out.Module.empty());
  }
  const TCompileOutcome none = Compile("c4\n");
  EXPECT_TRUE(none.Diagnostic.Present);
  EXPECT_FALSE(none.Diagnostic.Positioned);
  EXPECT_FALSE(none.Diagnostic.HasSpan);
  EXPECT_EQ(none.Diagnostic.MessageUtf8, "オーダーテーブルに登録されていません.");
  EXPECT_EQ(none.Diagnostic.ReasonCp932, none.Result.Msg);
}

TEST(CompileCall, InMemoryFilesGiveTheSameModuleAsTheDisk) {
  testsupport::XiInstrument xi;
  xi.name = "Lead";
  xi.samples.push_back(testsupport::XiSample::Of("Lead", testsupport::wave::Square(32, 16, 90), false,
                                                 testsupport::kForwardLoop, 0, 32));
  const std::string bytes = xi.Bytes();
  const testsupport::TempDir dir;
  testsupport::WriteFile(dir / "lead.xi", bytes);
  testsupport::WriteFile(dir / "bass.xi", bytes);
  // On disk "sub\bass.xi" is found beside the score; in memory under the name as written.
  const std::string score = "#instrument \"lead.xi\"\n#instrument \"sub\\bass.xi\"\n#setorder 0\n@1 c4 @2 d4\n";

  TCompileRequest request;
  request.Score = score;
  request.BaseDir = dir.path() + "/";
  const TCompileOutcome disk = CompileScore(request);
  ASSERT_TRUE(disk.Result.Success) << disk.Diagnostic.MessageUtf8;

  TMemoryFiles files;
  files.Add("lead.xi", bytes);
  files.Add("sub/bass.xi", bytes);
  request.BaseDir = "";
  request.Files = &files;
  const TCompileOutcome memory = CompileScore(request);
  ASSERT_TRUE(memory.Result.Success) << memory.Diagnostic.MessageUtf8;
  EXPECT_TRUE(memory.Module == disk.Module);
  EXPECT_NE(memory.Module.find("Lead"), std::string::npos);

  const TCompileOutcome missing = Compile("#instrument \"lead.xi\"\n#setorder 0\n");
  EXPECT_EQ(missing.Diagnostic.MessageUtf8, "停止:[Y1,X21]: ｢#instrument｣ : xiファイルが見つかりません.");
}

}  // namespace
}  // namespace orvate
