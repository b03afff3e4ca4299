// The server through a real client: every test runs orvatek-lsp and speaks JSON-RPC to it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "LspClient.h"
#include "compiler/CommandHelp.h"

namespace orvate::lsp::test {
namespace {

namespace fs = std::filesystem;

// Reads the file whole, as bytes.
std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
// Writes the bytes as the whole file, replacing any earlier content.
void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

// Gives each test a temporary directory, plus helpers that build positions, ranges and file URIs
// in it.
class Server : public ::testing::Test {
 protected:
  // mkdtemp makes a fresh directory for each test, so files one test writes (instruments beside a
  // score) are never seen by another; TearDown removes it and ignores any error.
  void SetUp() override {
    char tmpl[] = "/tmp/orvate-lsp-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  std::string Uri(const std::string& name) const { return "file://" + (Dir / name).string(); }
  static json Pos(int line, int character) { return {{"line", line}, {"character", character}}; }
  static json At(const std::string& uri, int line, int character) {
    return {{"textDocument", {{"uri", uri}}}, {"position", Pos(line, character)}};
  }
  static json RangeJson(int l0, int c0, int l1, int c1) { return {{"start", Pos(l0, c0)}, {"end", Pos(l1, c1)}}; }

  fs::path Dir;
};

// --- Diagnostics ---

struct TDiagCase {
  const char* Name;
  bool Utf8;  // the client offers UTF-8 positions
  std::string Text;
  json Expected;  // the diagnostics, exactly
};

// Each case starts its own server, so the position units chosen at initialize hold for that case
// alone.
TEST_F(Server, DiagnosticsAtTheCompilersSpan) {
  const std::vector<TDiagCase> cases = {
      {"clean score", false, "#setorder 0\n#ch 1 @vib 1 r4 r4\n", json::array()},
      {"error after Japanese and emoji, UTF-16", false, "#setorder 0\n// x\nr4 /*日本😀*/ r4 zz\n",
       {{{"range", RangeJson(2, 15, 2, 16)}, {"severity", 1}, {"source", "orvatek"}, {"code", "undefined-command"},
         {"message", "停止:[Y3,X15]: ｢z｣ : 未定義のコマンド又は文法エラーです.\n"
                     "stopped at [line 3, column 15] 'z': undefined command or syntax error."}}}},
      {"the same in UTF-8 units", true, "#setorder 0\n// x\nr4 /*日本😀*/ r4 zz\n",
       {{{"range", RangeJson(2, 21, 2, 22)}, {"severity", 1}, {"source", "orvatek"}, {"code", "undefined-command"},
         {"message", "停止:[Y3,X15]: ｢z｣ : 未定義のコマンド又は文法エラーです.\n"
                     "stopped at [line 3, column 15] 'z': undefined command or syntax error."}}}},
      {"span with arguments", false, "#setorder 0 #ch 33\n",
       {{{"range", RangeJson(0, 12, 0, 18)}, {"severity", 1}, {"source", "orvatek"}, {"code", "bad-value"},
         {"message", "停止:[Y1,X18]: ｢#ch｣ : 指定された値に問題があります.\n"
                     "stopped at [line 1, column 18] '#ch': the given value is wrong."}}}},
      {"warning through a macro, with its chain", false, "#setorder 0\n$A{c} $A\n",
       {{{"range", RangeJson(1, 3, 1, 4)}, {"severity", 2}, {"source", "orvatek"}, {"code", "note-on-missing-instrument"},
         {"message", "警告:[Y2,X3]: 音色(1)はモジュールにありません: この音は鳴りません.\n"
                     "warning at [line 2, column 3]: instrument (1) is not in the module: this note makes no sound."},
         {"relatedInformation",
          {{{"location", {{"uri", ""}, {"range", RangeJson(1, 6, 1, 8)}}}, {"message", "through this macro call or #copy"}}}}}}},
  };
  for (const TDiagCase& c : cases) {
    TLspClient client(ORVATEK_LSP_PATH);
    json caps = json::object();
    // Offering "utf-8" in general.positionEncodings makes the initialize answer name utf-8; with
    // no offer it names utf-16.
    if (c.Utf8) caps["general"]["positionEncodings"] = {"utf-8", "utf-16"};
    const json init = client.Initialize(caps);
    EXPECT_EQ(init["result"]["capabilities"]["positionEncoding"], c.Utf8 ? "utf-8" : "utf-16") << c.Name;
    const std::string uri = Uri("a.mml");
    client.Open(uri, c.Text, 7);
    const json d = client.Diagnostics(uri);
    ASSERT_TRUE(d.is_object()) << c.Name;
    json expected = c.Expected;
    // The related locations' uri depends on the temporary directory, so it is filled in here
    // before the exact comparison.
    for (json& e : expected) {
      if (e.contains("relatedInformation")) {
        for (json& r : e["relatedInformation"]) r["location"]["uri"] = uri;
      }
    }
    // The published version is the one given at didOpen, not a count of the server's own.
    EXPECT_EQ(d["params"]["version"], 7) << c.Name;
    EXPECT_EQ(d["params"]["diagnostics"], expected) << c.Name << "\n" << d.dump(1);
  }
}

// Clients that count bytes without offering "utf-8" (Vim's ALE) ask for it in initializationOptions;
// an offer the options contradict gives way to them.
TEST_F(Server, PositionUnitsChosenByInitializationOptions) {
  struct TCase {
    const char* Name;
    json Offered, Options;
    const char* Units;
    int Character;
  };
  // initializationOptions.positionEncoding wins over the offer in general.positionEncodings, and a
  // name the server does not know leaves the default utf-16. 21 and 15 are the z's character in
  // UTF-8 and UTF-16, as in the test above.
  const std::vector<TCase> cases = {
      {"utf-8 asked", json::object(), {{"positionEncoding", "utf-8"}}, "utf-8", 21},
      {"utf-16 asked over an offer of utf-8", {{"general", {{"positionEncodings", {"utf-8"}}}}},
       {{"positionEncoding", "utf-16"}}, "utf-16", 15},
      {"an unknown name changes nothing", json::object(), {{"positionEncoding", "utf-32"}}, "utf-16", 15},
  };
  for (const TCase& c : cases) {
    TLspClient client(ORVATEK_LSP_PATH);
    const json init = client.Initialize(c.Offered, c.Options);
    EXPECT_EQ(init["result"]["capabilities"]["positionEncoding"], c.Units) << c.Name;
    const std::string uri = Uri("u.mml");
    client.Open(uri, "#setorder 0\n// x\nr4 /*日本😀*/ r4 zz\n");
    const json d = client.Diagnostics(uri);
    EXPECT_EQ(d["params"]["diagnostics"][0]["range"], RangeJson(2, c.Character, 2, c.Character + 1)) << c.Name;
  }
}

TEST_F(Server, ScoreWarningsWithTheirCodesAndPlaces) {
  TLspClient client(ORVATEK_LSP_PATH);
  client.Initialize();
  const std::string uri = Uri("w.mml");
  client.Open(uri, "#setorder 0\n#ch 1 c4 d4 ( e4\n#ch 2 c4 @vib 3,4\n$unused{ c4 }\n");
  const json d = client.Diagnostics(uri);
  std::vector<std::string> seen;
  for (const json& w : d["params"]["diagnostics"]) {
    seen.push_back(w["code"].get<std::string>() + " " + std::to_string(w["severity"].get<int>()) + " " +
                   std::to_string(w["range"]["start"]["line"].get<int>()) + ":" +
                   std::to_string(w["range"]["start"]["character"].get<int>()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"note-on-missing-instrument 2 1:6", "loop-open-at-end 2 1:12",
                                            "macro-never-run 2 3:0", "channels-end-apart 2 2:6"}))
      << d.dump(1);
  // As in the messages above, the line in the text counts from 1 while the range's line counts
  // from 0.
  EXPECT_EQ(d["params"]["diagnostics"][2]["message"],
            "警告:[Y4,X0]: このマクロは定義されていますが, 一度も実行されていません.\nwarning at [line 4, column 0]: this macro is "
            "defined but never run.");
}

// A request that comes before a text's diagnostics compiles only what it needs, yet the text is
// published with its warnings; a hover after it still gets the cells.
TEST_F(Server, RequestsBeforeTheDiagnosticsKeepTheWarnings) {
  TLspClient client(ORVATEK_LSP_PATH);
  client.Initialize();
  const std::string uri = Uri("r.mml");
  const std::vector<std::string> requests = {"textDocument/semanticTokens/full", "textDocument/documentSymbol",
                                             "textDocument/hover"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const int version = static_cast<int>(i) + 1;
    // Each step changes the text only by trailing blanks, so its one warning stays. Finding it for
    // every version shows the publish still carries the warnings after a request of another kind
    // came first.
    const std::string text = "#setorder 0\n$A{c} $A\n" + std::string(i, ' ');
    if (i == 0) client.Open(uri, text, version);
    else client.Notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", version}}},
                                                  {"contentChanges", {{{"text", text}}}}});
    // Position 1:3 is the c in the macro body, which the hover needs; the same params go with all
    // three requests.
    json params = At(uri, 1, 3);
    const json r = client.Request(requests[i], params);
    EXPECT_TRUE(r.contains("result") && !r["result"].is_null()) << requests[i] << r.dump();
    // The diagnostics are matched by version, so a publish for an earlier text cannot stand in.
    const json d = client.WaitFor([&](const json& m) {
      return m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["version"] == version;
    });
    ASSERT_TRUE(d.is_object()) << requests[i];
    ASSERT_EQ(d["params"]["diagnostics"].size(), 1u) << requests[i] << d.dump();
    EXPECT_EQ(d["params"]["diagnostics"][0]["code"], "note-on-missing-instrument") << requests[i];
  }
  // Tokens first (no map), then a hover on the same text: the cells.
  client.Request("textDocument/semanticTokens/full", {{"textDocument", {{"uri", uri}}}});
  const std::string hover = client.Request("textDocument/hover", At(uri, 1, 3))["result"]["contents"]["value"];
  // rfind at 0 is a starts-with check: the hover must open with the cell of row 0.
  EXPECT_EQ(hover.rfind("```\npattern 0, channel 1, row 0: C-3 01 40 ...\n", 0), 0u) << hover;
}

// A request whose document has a change waiting behind it is answered ContentModified without a
// compile; the same request after the last change gets its result.
TEST_F(Server, RequestsForAReplacedTextAreNotCompiled) {
  TLspClient client(ORVATEK_LSP_PATH);
  // A step budget of two million bounds how long the runaway score's compile can take.
  client.Initialize(json::object(), {{"stepBudget", 2000000}});
  // A hover on a runaway score keeps the server busy while the rest arrives.
  const std::string runUri = Uri("run.mml");
  client.Open(runUri, "#setorder 0\n[[[o4]60000]60000]60000\n");
  const std::string uri = Uri("t.mml");
  client.Open(uri, "#setorder 0\nc\n");
  // Id 900 is never awaited. Ids 902 and 903 are the token requests after versions 2 and 3, and
  // only 902 has a change queued behind it.
  client.Send({{"jsonrpc", "2.0"}, {"id", 900}, {"method", "textDocument/hover"}, {"params", At(runUri, 1, 3)}});
  const json tokens = {{"textDocument", {{"uri", uri}}}};
  for (int v = 2; v <= 3; ++v) {
    client.Notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", v}}},
                                             {"contentChanges", {{{"text", "#setorder 0\nc d\n" + std::string(v, 'e') + "\n"}}}}});
    client.Send({{"jsonrpc", "2.0"}, {"id", 900 + v}, {"method", "textDocument/semanticTokens/full"}, {"params", tokens}});
  }
  const json first = client.WaitFor([](const json& m) { return m.contains("id") && m["id"] == 902; }, 60);
  // -32801 is ContentModified's code in the protocol.
  EXPECT_EQ(first["error"]["code"], -32801) << first.dump();
  const json last = client.WaitFor([](const json& m) { return m.contains("id") && m["id"] == 903; }, 60);
  ASSERT_TRUE(last.contains("result")) << last.dump();
  // c, d, e, e, e: five notes on lines 1 and 2.
  EXPECT_EQ(last["result"]["data"].size(), 5u * 5u) << last.dump();
}

TEST_F(Server, IncrementalAndFullChangesPublishOnlyTheNewestText) {
  TLspClient client(ORVATEK_LSP_PATH);
  client.Initialize();
  const std::string uri = Uri("a.mml");
  client.Open(uri, "#setorder 0\nr4 zz\n", 1);
  // The opened text's "zz" gives one error.
  ASSERT_EQ(client.Diagnostics(uri)["params"]["diagnostics"].size(), 1u);
  // Many edits at once: each deletes one "z" then puts it back; the last full text is clean.
  for (int v = 2; v < 60; ++v) {
    client.Notify("textDocument/didChange",
                  {{"textDocument", {{"uri", uri}, {"version", v}}},
                   {"contentChanges", {{{"range", RangeJson(1, 3, 1, 4)}, {"text", v % 2 ? "z" : "y"}}}}});
  }
  // Version 60 replaces the whole text. Version 61 inserts " r8" at 1:9, the end of "@vib 1 r4",
  // so the hover at 1:10 lands on the new r.
  client.Notify("textDocument/didChange",
                {{"textDocument", {{"uri", uri}, {"version", 60}}}, {"contentChanges", {{{"text", "#setorder 0\n@vib 1 r4\n"}}}}});
  client.Notify("textDocument/didChange",
                {{"textDocument", {{"uri", uri}, {"version", 61}}},
                 {"contentChanges", {{{"range", RangeJson(1, 9, 1, 9)}, {"text", " r8"}}}}});
  // A request after the edits sees the newest text.
  const json hover = client.Request("textDocument/hover", At(uri, 1, 10));
  EXPECT_EQ(hover["result"]["contents"]["value"].get<std::string>().substr(0, 16), "**`r [length]`**");
  // Messages keep coming for 300 ms after the hover. The publishes among everything kept must rise
  // in version, with none skipped back, and end at 61.
  client.Drain(300);
  int64_t last = 0;
  for (const json& m : client.Pending()) {
    if (m.value("method", "") != "textDocument/publishDiagnostics") continue;
    const int64_t v = m["params"]["version"].get<int64_t>();
    EXPECT_GT(v, last) << "published out of order";
    last = v;
  }
  EXPECT_EQ(last, 61);
  // The last message kept is expected to be the publish for version 61, which has no diagnostics.
  const json& final = client.Pending().back();
  EXPECT_EQ(final["params"]["diagnostics"], json::array());
}

// --- Hover ---

struct THoverCase {
  const char* Name;
  std::string Text;
  int Line, Character;
  std::string Expected;  // the hover's text; "" for none
};

TEST_F(Server, HoverShowsCellsAndHelp) {
  // The hover on this c lists rows 0 to 30, two apart, as sixteen lines, then "5 more".
  std::string many = "#setorder 0\nl16 [c]20\n";
  // Each expected text is compared whole: cells in a code block, then a rule and the command's
  // help. An effect's arguments give cells with no help, a directive's name gives help with no
  // cells, and a comment gives a null result.
  const std::vector<THoverCase> cases = {
      {"a note: its cells, then its help", "#setorder 0\nl4 e8\n", 1, 3,
       "```\npattern 0, channel 1, row 0: E-3 01 40 ...\npattern 0, channel 1, row 4: (past the pattern's end)\n```\n\n---\n\n"
       "**`e [+|-...] [length] [,gate] [&]`**\n\nnote E (see c)\n\nミ（E）の音符（c を参照）\n\nArguments: pitch kept within 1 to 96"},
      {"an effect's arguments: its cells only", "#setorder 0\n#ch 2 @vib 3,4 r4\n", 1, 11,
       "```\npattern 0, channel 2, row 0: --- .. .. 434\n```"},
      {"inside a macro body: every run", "#setorder 0\n#ch 3 l16 $A{c d} $A e $A\n", 1, 13,
       "```\npattern 0, channel 3, row 0: C-3 01 40 ...\npattern 0, channel 3, row 2: D-3 01 40 ...\n"
       "pattern 0, channel 3, row 6: C-3 01 40 ...\npattern 0, channel 3, row 8: D-3 01 40 ...\n```\n\n---\n\n"
       "**`c [+|-...] [length] [,gate] [&]`**\n\nnote C: writes the note, instrument and volume column on the write row, "
       "a key-off after the gate, and moves on by the length\n\nド（C）の音符：書き込み行にノート・楽器・ボリューム列を書き、"
       "ゲート後にキーオフ、長さ分だけ進む\n\nArguments: pitch kept within 1 to 96"},
      {"at most 16 lines, then how many more", many, 1, 5,
       [] {
         std::string s = "```\n";
         for (int r = 0; r < 32; r += 2) s += "pattern 0, channel 1, row " + std::to_string(r) + ": C-3 01 40 ...\n";
         return s + "5 more\n```\n\n---\n\n**`c [+|-...] [length] [,gate] [&]`**\n\nnote C: writes the note, instrument and "
                    "volume column on the write row, a key-off after the gate, and moves on by the length\n\n"
                    "ド（C）の音符：書き込み行にノート・楽器・ボリューム列を書き、ゲート後にキーオフ、長さ分だけ進む\n\n"
                    "Arguments: pitch kept within 1 to 96";
       }()},
      {"a directive's name", "#setorder 0\n#pt 1\n", 1, 1,
       "**`#pt n`**\n\nselects the pattern the following commands write to\n\n以降のコマンドが書き込むパターンを選ぶ\n\nArguments: 0 to 255"},
      {"an effect alias", "#setorder 0 @@a 3 r4\n", 0, 13,
       "```\npattern 0, channel 1, row 0: --- .. .. A30\n```\n\n---\n\n**`@vs slide`** (`@@a`, XM effect A)\n\nvolume slide\n\n"
       "音量スライド\n\nArguments: signed slide: -15 to 15"},
      {"a comment", "#setorder 0 // c d e\n", 0, 16, ""},
  };
  for (const THoverCase& c : cases) {
    TLspClient client(ORVATEK_LSP_PATH);
    client.Initialize();
    const std::string uri = Uri("h.mml");
    client.Open(uri, c.Text);
    const json r = client.Request("textDocument/hover", At(uri, c.Line, c.Character));
    ASSERT_TRUE(r.contains("result")) << c.Name << r.dump();
    // An empty Expected needs a null result; otherwise a result that is not an object fails the
    // case.
    if (c.Expected.empty()) EXPECT_TRUE(r["result"].is_null()) << c.Name << r.dump();
    else if (r["result"].is_object()) EXPECT_EQ(r["result"]["contents"]["value"], c.Expected) << c.Name;
    else ADD_FAILURE() << c.Name << r.dump();
  }
}

// A hover after each edit of one document: the cells of the text as it now is, never those of the
// text before (whose map lends its memory to the new one), with a larger map and a smaller one.
TEST_F(Server, HoverAfterEditsShowsTheCellsOfTheNewText) {
  TLspClient client(ORVATEK_LSP_PATH);
  client.Initialize();
  const std::string uri = Uri("e.mml");
  const std::string small = "```\npattern 0, channel 1, row 0: E-3 01 40 ...\npattern 0, channel 1, row 4: (past the pattern's end)\n```";
  std::string many = "```\n";
  for (int r = 0; r < 32; r += 2) many += "pattern 0, channel 1, row " + std::to_string(r) + ": C-3 01 40 ...\n";
  many += "5 more\n```";
  const struct {
    std::string Text;
    int Character;
    std::string Cells;
  } steps[] = {{"#setorder 0\nl4 e8\n", 3, small},
               {"#setorder 0\nl16 [c]20\n", 5, many},
               {"#setorder 0\nl4 e8\n", 3, small},
               {"#setorder 0\n#ch 2 @vib 3,4 r4\n", 11, "```\npattern 0, channel 2, row 0: --- .. .. 434\n```"}};
  int version = 1;
  for (const auto& step : steps) {
    // Version 1 opens the document; each later step replaces the whole text under the next
    // version.
    if (version == 1) client.Open(uri, step.Text, version);
    else
      client.Notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", version}}},
                                               {"contentChanges", {{{"text", step.Text}}}}});
    ++version;
    const json r = client.Request("textDocument/hover", At(uri, 1, step.Character));
    ASSERT_TRUE(r.contains("result") && r["result"].is_object()) << r.dump();
    EXPECT_EQ(r["result"]["contents"]["value"].get<std::string>().substr(0, step.Cells.size()), step.Cells) << step.Text;
  }
}

// --- The client's language ---

// Hover, completion and signature help speak the client's locale: Japanese for "ja", English for
// any other, both when the client names none (the cases above). Diagnostics keep both.
TEST_F(Server, HelpInTheClientsLanguage) {
  struct TCase {
    const char* Locale;
    THelpLanguage Language;
    std::string CellsHover, DirectiveHover, MoreTail, Related, MacroDetail, FileDetail;
  };
  // "ja-JP" and "ja" give Japanese, while "en-US" and "jav" give English, so "jav" does not count
  // as Japanese for starting with "ja". An empty field skips the check it feeds.
  const std::vector<TCase> cases = {
      {"ja-JP", THelpLanguage::Japanese,
       "```\nパターン 0、チャンネル 3、行 0: C-3 01 40 ...\nパターン 0、チャンネル 3、行 2: === .. .. ...\n```\n\n---\n\n"
       "**`c [+|-...] [length] [,gate] [&]`**\n\nド（C）の音符：書き込み行にノート・楽器・ボリューム列を書き、ゲート後にキーオフ、"
       "長さ分だけ進む\n\n引数：音高は 1〜96 に収まる",
       "**`#pt n`**\n\n以降のコマンドが書き込むパターンを選ぶ\n\n引数：0〜255", "ほか 5 行\n```",
       "このマクロ呼び出しまたは #copy を経て", "マクロ", "楽譜と同じフォルダ"},
      {"ja", THelpLanguage::Japanese, "", "**`#pt n`**\n\n以降のコマンドが書き込むパターンを選ぶ\n\n引数：0〜255", "", "", "マクロ",
       "楽譜と同じフォルダ"},
      {"en-US", THelpLanguage::English,
       "```\npattern 0, channel 3, row 0: C-3 01 40 ...\npattern 0, channel 3, row 2: === .. .. ...\n```\n\n---\n\n"
       "**`c [+|-...] [length] [,gate] [&]`**\n\nnote C: writes the note, instrument and volume column on the write row, "
       "a key-off after the gate, and moves on by the length\n\nArguments: pitch kept within 1 to 96",
       "**`#pt n`**\n\nselects the pattern the following commands write to\n\nArguments: 0 to 255", "5 more\n```",
       "through this macro call or #copy", "macro", "beside the score"},
      {"jav", THelpLanguage::English, "", "**`#pt n`**\n\nselects the pattern the following commands write to\n\nArguments: 0 to 255",
       "", "", "macro", "beside the score"},
  };
  // lead.xi is written beside the score, so completing an #instrument name has a file to offer
  // with FileDetail as its detail.
  WriteFile(Dir / "lead.xi", "x");
  for (const TCase& c : cases) {
    TLspClient client(ORVATEK_LSP_PATH);
    client.Initialize(json::object(), nullptr, c.Locale);
    const std::string uri = Uri("h.mml");
    client.Open(uri, "#setorder 0\n#ch 3 l16 $A{c} $A r4\n#pt 0 @vib 3,4\n");
    // The warning of a note without its instrument, reached through the macro call.
    const json d = client.Diagnostics(uri);
    ASSERT_FALSE(d["params"]["diagnostics"].empty()) << c.Locale;
    // The diagnostic's message keeps both languages whatever the locale; only relatedInformation
    // follows it.
    EXPECT_EQ(d["params"]["diagnostics"][0]["message"],
              "警告:[Y2,X13]: 音色(1)はモジュールにありません: この音は鳴りません.\n"
              "warning at [line 2, column 13]: instrument (1) is not in the module: this note makes no sound.")
        << c.Locale;
    if (!c.Related.empty()) {
      EXPECT_EQ(d["params"]["diagnostics"][0]["relatedInformation"][0]["message"], c.Related) << c.Locale;
    }
    if (!c.CellsHover.empty()) {
      EXPECT_EQ(client.Request("textDocument/hover", At(uri, 1, 13))["result"]["contents"]["value"], c.CellsHover) << c.Locale;
    }
    EXPECT_EQ(client.Request("textDocument/hover", At(uri, 2, 1))["result"]["contents"]["value"], c.DirectiveHover) << c.Locale;
    // 2:14 is the end of "#pt 0 @vib 3,4", inside @vib's arguments. The documentation must equal
    // CommandHelpMarkdown in the locale's language.
    const json sig = client.Request("textDocument/signatureHelp", At(uri, 2, 14));
    EXPECT_EQ(sig["result"]["signatures"][0]["documentation"]["value"],
              CommandHelpMarkdown(*FindCommandHelp("@vib"), c.Language))
        << c.Locale;
    if (!c.MoreTail.empty()) {
      const std::string many = Uri("many.mml");
      client.Open(many, "#setorder 0\nl16 [c]20\n");
      const std::string hover = client.Request("textDocument/hover", At(many, 1, 5))["result"]["contents"]["value"];
      // The tail compared is the last MoreTail.size() bytes before the rule that parts the cells
      // from the help.
      const std::size_t cut = hover.find("\n\n---");
      ASSERT_NE(cut, std::string::npos) << hover;
      EXPECT_EQ(hover.substr(cut - c.MoreTail.size(), c.MoreTail.size()), c.MoreTail) << c.Locale;
    }
    const std::string cu = Uri("c.mml");
    // Completion is asked after the "$" (2:1), after the quote of #instrument (3:13) and after the
    // "@" (4:1).
    client.Open(cu, "#setorder 0\n$Lead{c}\n$\n#instrument \"\n@v\n");
    struct TItem {
      int Line, Character;
      std::string Label, Detail, Documentation;
    };
    for (const TItem& item : std::vector<TItem>{
             {2, 1, "$Lead", c.MacroDetail, ""},
             {3, 13, "lead.xi", c.FileDetail, (Dir / "lead.xi").string()},
             {4, 1, "@vib", "XM 4 @@4: x, y", CommandHelpMarkdown(*FindCommandHelp("@vib"), c.Language)},
             {4, 1, "@t", "XM F @@f: value", CommandHelpMarkdown(*FindCommandHelp("@t"), c.Language)}}) {
      const json r = client.Request("textDocument/completion", At(cu, item.Line, item.Character));
      bool found = false;
      for (const json& i : r["result"]) {
        if (i["label"] != item.Label) continue;
        found = true;
        EXPECT_EQ(i["detail"], item.Detail) << c.Locale << " " << item.Label;
        EXPECT_EQ(i["documentation"]["value"], item.Documentation) << c.Locale << " " << item.Label;
      }
      EXPECT_TRUE(found) << c.Locale << " " << item.Label << r.dump(1).substr(0, 1500);
    }
  }
}

// --- Macros and symbols ---

TEST_F(Server, DefinitionReferencesAndRename) {
  TLspClient client(ORVATEK_LSP_PATH);
  client.Initialize();
  const std::string uri = Uri("m.mml");
  // The first $A runs the first body; after the redefinition the second; $b is $B.
  client.Open(uri, "#setorder 0\n$A{c} $A\n$A{d} $a $B{e}\n$b $A\n");
  struct TCase {
    const char* Name;
    int Line, Character;
    json Expected;  // ranges of the definitions
  };
  // Names match without regard to case, so $a finds the second $A and $b finds $B. A call goes to
  // the definition in force where it stands. Each range covers the name without its $.
  const std::vector<TCase> cases = {
      {"first call", 1, 7, {RangeJson(1, 1, 1, 2)}},
      {"call after the redefinition, other case", 2, 7, {RangeJson(2, 1, 2, 2)}},
      {"on the $ of a call", 3, 4, {RangeJson(2, 1, 2, 2)}},
      {"a definition's own name", 2, 10, {RangeJson(2, 10, 2, 11)}},
  };
  for (const TCase& c : cases) {
    const json r = client.Request("textDocument/definition", At(uri, c.Line, c.Character));
    json expected = json::array();
    for (const json& range : c.Expected) expected.push_back({{"uri", uri}, {"range", range}});
    EXPECT_EQ(r["result"], expected) << c.Name;
  }
  // 1:3 is the c inside the body, not a macro name, so the result is null.
  EXPECT_TRUE(client.Request("textDocument/definition", At(uri, 1, 3))["result"].is_null());

  json refs = At(uri, 2, 1);
  refs["context"] = {{"includeDeclaration", true}};
  // References to the second $A, with its declaration: the definition, $a at 2:7 and $A at 3:4.
  // The first body's call at 1:7 is not among them.
  EXPECT_EQ(client.Request("textDocument/references", refs)["result"],
            json({{{"uri", uri}, {"range", RangeJson(2, 1, 2, 2)}},
                  {{"uri", uri}, {"range", RangeJson(2, 7, 2, 8)}},
                  {{"uri", uri}, {"range", RangeJson(3, 4, 3, 5)}}}));

  json rename = At(uri, 1, 7);
  rename["newName"] = "Tune_1";
  json edits = json::array();
  // Renaming from the first call changes both definitions and all three calls: rename crosses the
  // redefinition, though references do not.
  for (const json& range : {RangeJson(1, 1, 1, 2), RangeJson(1, 7, 1, 8), RangeJson(2, 1, 2, 2), RangeJson(2, 7, 2, 8),
                            RangeJson(3, 4, 3, 5)})
    edits.push_back({{"range", range}, {"newText", "Tune_1"}});
  EXPECT_EQ(client.Request("textDocument/rename", rename)["result"], json({{"changes", {{uri, edits}}}}));
  rename["newName"] = "no good";
  // A name with a space is refused with -32602, invalid params.
  EXPECT_EQ(client.Request("textDocument/rename", rename)["error"]["code"], -32602);
}

TEST_F(Server, DocumentSymbols) {
  TLspClient client(ORVATEK_LSP_PATH);
  client.Initialize();
  const std::string uri = Uri("s.mml");
  client.Open(uri, "#setorder 0,1\n$Riff{c d}\n#pt 0\n#ch 1 $Riff\n$Tail{g}\n#ch 2 e\n#pt 1 #ch 1 f $Tail\n");
  const json r = client.Request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri}}}});
  std::vector<std::string> lines;
  for (const json& s : r["result"]) {
    lines.push_back(s["name"].get<std::string>() + "/" + std::to_string(s["kind"].get<int>()));
    if (s.contains("children")) {
      for (const json& c : s["children"]) lines.push_back("  " + c["name"].get<std::string>());
    }
  }
  // Macros come out as SymbolKind 12 (Function) and patterns as 3 (Namespace), in text order. Each
  // #pt holds the #ch lines after it, and "#ch 2" stays under "#pt 0" even with $Tail's definition
  // between them.
  EXPECT_EQ(lines, (std::vector<std::string>{"$Riff/12", "#pt 0/3", "  #ch 1", "  #ch 2", "$Tail/12", "#pt 1/3", "  #ch 1"}));
  // The selection range is "Riff" without its $.
  EXPECT_EQ(r["result"][0]["selectionRange"], RangeJson(1, 1, 1, 5));
}

// --- Completion and signatures ---

TEST_F(Server, Completion) {
  TLspClient client(ORVATEK_LSP_PATH);
  client.Initialize();
  fs::create_directories(Dir / "lib");
  // bass.XI is listed despite its upper-case extension, while notes.txt is not.
  for (const char* f : {"lead.xi", "bass.XI", "notes.txt"}) WriteFile(Dir / f, "x");
  WriteFile(Dir / "lib" / "pad.xi", "x");
  const std::string uri = Uri("c.mml");
  client.Open(uri, "#setorder 0\n$Lead{c} $Bass{d}\n@v\n#pt\n$\n#instrument \"\n$Late{e}\n@@e\n");
  // The compile stops at the first name not found: "#instlib" is read only before it.
  const std::string libUri = Uri("l.mml");
  client.Open(libUri, "#setorder 0\n#instlib \"" + (Dir / "lib").string() + "\"\n#instrument \"p");
  struct TCase {
    const char* Name;
    int Line, Character;
    std::size_t Count;
    std::string Label, Detail;  // one item expected among them
    // Set for the cases asked in l.mml, the score with #instlib.
    bool Lib = false;
  };
  // Effects number 44 with or without "v" typed, so a prefix does not shorten the list. After "@@"
  // the items are the codes, with the @ name in the detail. At 4:1 only the two macros defined
  // above are offered, not $Late. In l.mml, pad.xi from #instlib comes with lead.xi and bass.XI
  // beside the score.
  const std::vector<TCase> cases = {
      {"effects", 2, 1, 44, "@vib", "XM 4 @@4: x, y"},
      {"effects, prefix typed", 2, 2, 44, "@xfpordw", "XM X2 @@x2: value"},
      {"effects by their code after @@", 7, 3, 44, "@@e1", "XM E1 @fporup: value"},
      {"directives", 3, 3, 14, "#instlib", "\"directory\""},
      {"macros defined so far", 4, 1, 2, "$Bass", "macro"},
      {"instruments beside the score", 5, 13, 2, "bass.XI", "beside the score"},
      {"and in #instlib", 2, 14, 3, "pad.xi", "in #instlib", true},
      {"beside it too", 2, 14, 3, "lead.xi", "beside the score", true},
  };
  for (const TCase& c : cases) {
    const json r = client.Request("textDocument/completion", At(c.Lib ? libUri : uri, c.Line, c.Character));
    ASSERT_TRUE(r["result"].is_array()) << c.Name << r.dump();
    EXPECT_EQ(r["result"].size(), c.Count) << c.Name;
    bool found = false;
    // An item counts only when its label and its detail both match.
    for (const json& item : r["result"]) found = found || (item["label"] == c.Label && item["detail"] == c.Detail);
    EXPECT_TRUE(found) << c.Name << r.dump(1).substr(0, 2000);
  }
}

TEST_F(Server, SignatureHelp) {
  TLspClient client(ORVATEK_LSP_PATH);
  client.Initialize();
  const std::string uri = Uri("g.mml");
  client.Open(uri, "#setorder 0 @vib 3, 4\n%g 1,\n");
  struct TCase {
    int Line, Character;
    std::string Label;
    int Active;
  };
  // In "@vib 3, 4" the active parameter is 0 on the 3 and 1 on the 4. In "%g 1," it is 1 right
  // after the trailing comma, with nothing typed.
  for (const TCase& c : std::vector<TCase>{{0, 17, "@vib x, y", 0}, {0, 20, "@vib x, y", 1}, {1, 5, "%g speed [, offset]", 1}}) {
    const json r = client.Request("textDocument/signatureHelp", At(uri, c.Line, c.Character));
    EXPECT_EQ(r["result"]["signatures"][0]["label"], c.Label);
    EXPECT_EQ(r["result"]["activeParameter"], c.Active) << c.Label;
  }
}

TEST_F(Server, SemanticTokensOfTheCommandsThatRan) {
  TLspClient client(ORVATEK_LSP_PATH);
  const json init = client.Initialize();
  const json legend = init["result"]["capabilities"]["semanticTokensProvider"]["legend"]["tokenTypes"];
  const std::string uri = Uri("t.mml");
  client.Open(uri, "#setorder 0 // x\n%v 3 @vib 1 @2 $A{c} $A [_]2 |w||\n");
  const json r = client.Request("textDocument/semanticTokens/full", {{"textDocument", {{"uri", uri}}}});
  const json data = r["result"]["data"];
  ASSERT_EQ(data.size() % 5, 0u);
  std::vector<std::string> seen;
  // Decoded as the protocol defines: when the delta line is 0, the delta character is added to the
  // previous start, and otherwise it is the character itself. The third number is the length and
  // the fourth indexes the legend.
  int line = 0, character = 0;
  for (std::size_t i = 0; i < data.size(); i += 5) {
    const int dl = data[i], dc = data[i + 1];
    character = dl == 0 ? character + dc : dc;
    line += dl;
    seen.push_back(std::to_string(line) + ":" + std::to_string(character) + "+" + std::to_string(data[i + 2].get<int>()) +
                   " " + legend[data[i + 3].get<std::size_t>()].get<std::string>());
  }
  // Only command characters get tokens. Numbers, macro names and the comment get none, "||" is one
  // token of length 2, and both "_" and "w" are rests.
  EXPECT_EQ(seen, (std::vector<std::string>{"0:0+9 directive", "1:0+2 volume", "1:5+4 effect", "1:12+1 instrument",
                                            "1:15+1 macro", "1:18+1 note", "1:19+1 macro", "1:21+1 macro", "1:24+1 loop",
                                            "1:25+1 rest", "1:26+1 loop", "1:29+1 lane", "1:30+1 rest", "1:31+2 lane"}));
}

// A macro body that never runs gets its tokens from the compiler running it once apart; a body that
// fails there keeps those before the failure. The text the editor has stays as it is.
TEST_F(Server, SemanticTokensOfMacroBodiesThatNeverRun) {
  struct TCase {
    const char* Name;
    std::string Text;
    std::vector<std::string> Expected;  // line:character text=class
  };
  const std::vector<TCase> cases = {
      {"bodies never run, one calling another", "#setorder 0\n$A{l16 c @vib 1,2 [d]2} $B{e}\n$B\n$C{ $A f }\n",
       {"0:0 #setorder=directive", "1:0 $=macro", "1:3 l=setting", "1:7 c=note", "1:9 @vib=effect", "1:18 [=loop",
        "1:19 d=note", "1:20 ]=loop", "1:22 }=macro", "1:24 $=macro", "1:27 e=note", "1:28 }=macro", "2:0 $=macro",
        "3:0 $=macro", "3:4 $=macro", "3:7 f=note", "3:9 }=macro"}},
      // Whole notes run past the pattern's rows: the compiler stops at the e, the rest stays plain.
      {"a body that fails when run", "#setorder 0\n$L{ l1 c d e f g }\n", {"0:0 #setorder=directive", "1:0 $=macro",
        "1:4 l=setting", "1:7 c=note", "1:9 d=note", "1:11 e=note"}},
      {"a score that fails: nothing more", "#setorder 0\n$A{ c }\nzz\n", {"0:0 #setorder=directive", "1:0 $=macro"}},
  };
  // Each case starts its own server and opens its text as n.mml.
  for (const TCase& c : cases) {
    TLspClient client(ORVATEK_LSP_PATH);
    const json init = client.Initialize();
    const json legend = init["result"]["capabilities"]["semanticTokensProvider"]["legend"]["tokenTypes"];
    const std::string uri = Uri("n.mml");
    client.Open(uri, c.Text);
    const json r = client.Request("textDocument/semanticTokens/full", {{"textDocument", {{"uri", uri}}}});
    const json data = r["result"]["data"];
    ASSERT_EQ(data.size() % 5, 0u) << c.Name;
    std::vector<std::string> lines;
    // The text is split at each LF, keeping the empty line after the last one, so a token's line
    // and character pick out its text.
    for (std::size_t at = 0, next; at <= c.Text.size(); at = next + 1) {
      next = c.Text.find('\n', at);
      if (next == std::string::npos) next = c.Text.size();
      lines.push_back(c.Text.substr(at, next - at));
    }
    std::vector<std::string> seen;
    int line = 0, character = 0;
    for (std::size_t i = 0; i < data.size(); i += 5) {
      const int dl = data[i], dc = data[i + 1];
      character = dl == 0 ? character + dc : dc;
      line += dl;
      // Characters index the line's bytes, which matches as every case is ASCII. Decoding is as in
      // the test above.
      seen.push_back(std::to_string(line) + ":" + std::to_string(character) + " " +
                     lines[static_cast<std::size_t>(line)].substr(static_cast<std::size_t>(character), data[i + 2].get<std::size_t>()) +
                     "=" + legend[data[i + 3].get<std::size_t>()].get<std::string>());
    }
    EXPECT_EQ(seen, c.Expected) << c.Name;
    // The diagnostics are the score's own: the bodies run apart leave no trace there.
    const json d = client.Diagnostics(uri);
    for (const json& diag : d["params"]["diagnostics"]) {
      // Every diagnostic starts on a line of the text, even in the case whose body fails when run
      // apart.
      EXPECT_LT(diag["range"]["start"]["line"].get<int>(), static_cast<int>(lines.size())) << c.Name;
    }
  }
}

// Deltas: each answer names its list; a delta against one of the two lists last sent is the one
// edit that makes it the new text's list, a delta against any other list is the whole list.
TEST_F(Server, SemanticTokenDeltasRebuildTheWholeList) {
  TLspClient client(ORVATEK_LSP_PATH);
  const json init = client.Initialize();
  // The server announces full tokens with delta support.
  EXPECT_EQ(init["result"]["capabilities"]["semanticTokensProvider"]["full"], json({{"delta", true}}));
  const std::string uri = Uri("d.mml");
  const json doc = {{"uri", uri}};
  client.Open(uri, "#setorder 0\nc d e\nf\n");
  const json first = client.Request("textDocument/semanticTokens/full", {{"textDocument", doc}})["result"];
  ASSERT_TRUE(first.contains("resultId") && first.contains("data")) << first.dump();
  std::vector<uint32_t> kept = first["data"];
  std::string id = first["resultId"];
  struct TStep {
    const char* Name;
    json Change;
    json Edits;  // exactly
  };
  // Inserting a line before all changes only the first token, since every later position is
  // relative to the one before. A comment on the empty last line changes none, so the edit list is
  // empty.
  const std::vector<TStep> steps = {
      // "c d e" becomes "c e": the e's token is the d's as it was, the token before the f goes.
      {"a note taken away", {{"range", RangeJson(1, 2, 1, 4)}, {"text", ""}},
       json::parse(R"([{"start":15,"deleteCount":5,"data":[]}])")},
      {"a blank at a line's start", {{"range", RangeJson(2, 0, 2, 0)}, {"text", " "}},
       json::parse(R"([{"start":15,"deleteCount":5,"data":[1,1,1,5,0]}])")},
      {"nothing that moves a token", {{"range", RangeJson(3, 0, 3, 0)}, {"text", "// x"}}, json::array()},
      {"a line before all", {{"range", RangeJson(0, 0, 0, 0)}, {"text", "\n"}},
       json::parse(R"([{"start":0,"deleteCount":5,"data":[1,0,9,0,0]}])")},
  };
  int version = 1;
  for (const TStep& s : steps) {
    client.Notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", ++version}}},
                                             {"contentChanges", {s.Change}}});
    const json r = client.Request("textDocument/semanticTokens/full/delta", {{"textDocument", doc}, {"previousResultId", id}});
    ASSERT_TRUE(r.contains("result") && r["result"].contains("edits")) << s.Name << r.dump();
    EXPECT_EQ(r["result"]["edits"], s.Edits) << s.Name;
    EXPECT_NE(r["result"]["resultId"], id) << s.Name;
    // Each edit is applied to kept as a client does: erase the deleted numbers, then insert the
    // new ones at start.
    for (const json& e : r["result"]["edits"]) {
      const std::size_t start = e["start"], count = e["deleteCount"];
      ASSERT_LE(start + count, kept.size()) << s.Name;
      const std::vector<uint32_t> in = e["data"];
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(start), kept.begin() + static_cast<std::ptrdiff_t>(start + count));
      kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(start), in.begin(), in.end());
    }
    id = r["result"]["resultId"];
    // The list rebuilt is the whole list of the text as it now is.
    const json full = client.Request("textDocument/semanticTokens/full", {{"textDocument", doc}})["result"];
    // The list rebuilt from the edits must equal a full request on the same text.
    EXPECT_EQ(full["data"].get<std::vector<uint32_t>>(), kept) << s.Name;
    // The client dropped that answer: it asks against the list before, which is still known.
    const json again = client.Request("textDocument/semanticTokens/full/delta", {{"textDocument", doc}, {"previousResultId", id}});
    EXPECT_EQ(again["result"]["edits"], json::array()) << s.Name << again.dump();
    id = again["result"]["resultId"];
  }
  // An answer written apart from the JSON library still carries a string id as given.
  client.Send({{"jsonrpc", "2.0"}, {"id", "t\"1"}, {"method", "textDocument/semanticTokens/full"}, {"params", {{"textDocument", doc}}}});
  const json named = client.WaitFor([](const json& m) { return m.contains("id") && m["id"] == "t\"1"; });
  ASSERT_TRUE(named.contains("result")) << named.dump();
  EXPECT_EQ(named["result"]["data"].get<std::vector<uint32_t>>(), kept);
  // Against a list older than the two last sent (or none known): the whole list.
  for (const json& previous : {json(first["resultId"]), json("no such list"), json(7)}) {
    const json r = client.Request("textDocument/semanticTokens/full/delta", {{"textDocument", doc}, {"previousResultId", previous}});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_FALSE(r["result"].contains("edits")) << previous;
    EXPECT_EQ(r["result"]["data"].get<std::vector<uint32_t>>(), kept) << previous;
  }
}

// A change that comes while a token request's outline compiles makes the answer ContentModified:
// the tokens would be those of a replaced text. The request after the change gets the new text's.
TEST_F(Server, TokensOfATextReplacedDuringTheirCompileAreNotSent) {
  TLspClient client(ORVATEK_LSP_PATH);
  // Five million commands take several times the pause below (about 0.1 s in a release build
  // unloaded, seconds under the sanitizers): the change comes during the outline's compile (and
  // were that compile not begun yet, the answer would be the same).
  client.Initialize(json::object(), {{"stepBudget", 5000000}});
  const std::string uri = Uri("run.mml");
  client.Open(uri, "#setorder 0\nc d\n[[[o4]60000]60000]60000\n");
  // The first diagnostics are awaited, allowing 100 seconds for slow builds, before the token
  // request goes out.
  ASSERT_TRUE(client.Diagnostics(uri, 100).is_object());
  const json doc = {{"uri", uri}};
  client.Send({{"jsonrpc", "2.0"}, {"id", 50}, {"method", "textDocument/semanticTokens/full"}, {"params", {{"textDocument", doc}}}});
  usleep(20000);
  client.Notify("textDocument/didChange",
                {{"textDocument", {{"uri", uri}, {"version", 2}}}, {"contentChanges", {{{"text", "#setorder 0\nc d e\n"}}}}});
  const json r = client.WaitFor([](const json& m) { return m.contains("id") && m["id"] == 50; }, 100);
  EXPECT_EQ(r["error"]["code"], -32801) << r.dump();
  const json now = client.Request("textDocument/semanticTokens/full", {{"textDocument", doc}}, 100);
  // The new text's four tokens are #setorder and c, d, e, five numbers each.
  EXPECT_EQ(now["result"]["data"].size(), 4u * 5u) << now.dump();
}


// --- Compiling to a module ---

TEST_F(Server, CompileCommandWritesWhatTheCompilerWrites) {
  const std::string examples = std::string(ORVATE_SOURCE_DIR) + "/examples";
  fs::create_directories(Dir / "editor");
  fs::create_directories(Dir / "cli");
  fs::create_directories(Dir / "lib");
  // The lead beside each score, the bass in the "#instlib" directory.
  fs::copy_file(examples + "/lead.xi", Dir / "editor" / "lead.xi");
  fs::copy_file(examples + "/lead.xi", Dir / "cli" / "lead.xi");
  fs::copy_file(examples + "/bass.xi", Dir / "lib" / "bass.xi");
  const std::string text = "// 二つの楽器\n#setorder 0\n#instlib \"" + (Dir / "lib").string() +
                           "\"\n#instrument \"lead.xi\"\n#instrument \"bass.xi\"\n@1 l8 c d e @2 f g\n";
  WriteFile(Dir / "cli" / "tune.mml", text);
  // The command-line compiler writes the reference outputs for the same text in cli; -log and -map
  // ask it for the .log and .map.json files compared below.
  const std::string cmd = std::string(ORVATEK_PATH) + " " + (Dir / "cli" / "tune.mml").string() + " -log -map > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  TLspClient client(ORVATEK_LSP_PATH);
  client.Initialize();
  // The editor's copy is never written to disk. The server compiles the open text and writes its
  // outputs beside the URI's path, in editor.
  const std::string uri = "file://" + (Dir / "editor" / "tune.mml").string();
  client.Open(uri, text);
  // Both instruments found: no error and no warning.
  EXPECT_EQ(client.Diagnostics(uri)["params"]["diagnostics"], json::array());
  const json r = client.Request("workspace/executeCommand",
                                {{"command", "orvate.compile"}, {"arguments", {uri, {{"log", true}, {"map", true}}}}});
  EXPECT_EQ(r["result"]["path"], (Dir / "editor" / "tune.xm").string()) << r.dump();
  EXPECT_EQ(ReadFile(Dir / "editor" / "tune.xm"), ReadFile(Dir / "cli" / "tune.xm"));
  EXPECT_EQ(ReadFile(Dir / "editor" / "tune.log"), ReadFile(Dir / "cli" / "tune.log"));
  EXPECT_EQ(ReadFile(Dir / "editor" / "tune.map.json"), ReadFile(Dir / "cli" / "tune.map.json"));
  EXPECT_GT(ReadFile(Dir / "editor" / "tune.xm").size(), 336u);

  // A refused score writes nothing and says why.
  client.Notify("textDocument/didChange",
                {{"textDocument", {{"uri", uri}, {"version", 2}}}, {"contentChanges", {{{"text", "#setorder 0 zz"}}}}});
  fs::remove(Dir / "editor" / "tune.xm");
  const json bad = client.Request("workspace/executeCommand", {{"command", "orvate.compile"}, {"arguments", {uri}}});
  // -32803 is the protocol's RequestFailed code; tune.xm, removed above, must not be written
  // again.
  EXPECT_EQ(bad["error"]["code"], -32803);
  EXPECT_FALSE(fs::exists(Dir / "editor" / "tune.xm"));
}

// --- Bad input and the lifecycle ---

std::string Frame(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

TEST_F(Server, HostileInputGetsAnErrorOrNothing) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    int ErrorCode;  // 0: no answer expected
  };
  const std::string uri = Uri("x.mml");
  // Each case's bytes are sent raw, and a case with ErrorCode 0 must draw no answer. The codes are
  // JSON-RPC's: -32700 parse error, -32600 invalid request, -32601 method not found, -32602
  // invalid params.
  const std::vector<TCase> cases = {
      {"not JSON", Frame("{\"jsonrpc\":\"2.0\",\"id\":"), -32700},
      {"invalid UTF-8 in a string", Frame("{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"\xC3\x28\"}"), -32700},
      {"nested too deep", Frame(std::string(100000, '[') + std::string(100000, ']')), -32700},
      {"unknown method", Frame(R"({"jsonrpc":"2.0","id":"h","method":"textDocument/nothing"})"), -32601},
      {"not an object", Frame("[1,2]"), -32600},
      {"bad id", Frame(R"({"jsonrpc":"2.0","id":[1],"method":"shutdown"})"), -32600},
      {"unknown document", Frame(R"({"jsonrpc":"2.0","id":"h","method":"textDocument/hover","params":{"textDocument":{"uri":"file:///nowhere.mml"},"position":{"line":0,"character":0}}})"), -32602},
      {"position of the wrong type", Frame(R"({"jsonrpc":"2.0","id":"h","method":"textDocument/hover","params":{"textDocument":{"uri":")" + uri + R"("},"position":{"line":"0","character":0}}})"), -32602},
      {"negative position", Frame(R"({"jsonrpc":"2.0","id":"h","method":"textDocument/definition","params":{"textDocument":{"uri":")" + uri + R"("},"position":{"line":-1,"character":0}}})"), -32602},
      {"params not an object", Frame(R"({"jsonrpc":"2.0","id":"h","method":"textDocument/completion","params":7})"), -32602},
      {"no Content-Length", "Content-Type: x\r\n\r\n{}", 0},
      {"garbage header", "hello\r\n\r\n", 0},
      {"unknown notification", Frame(R"({"jsonrpc":"2.0","method":"$/nothing","params":{}})"), 0},
      {"change of an unknown document", Frame(R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///no.mml","version":2},"contentChanges":[{"text":"x"}]}})"), 0},
      {"change with a range far out", Frame(R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":")" + uri + R"(","version":2},"contentChanges":[{"range":{"start":{"line":900,"character":9},"end":{"line":99999,"character":99}},"text":" r4"}]}})"), 0},
  };
  TLspClient client(ORVATEK_LSP_PATH);
  client.Initialize();
  client.Open(uri, "#setorder 0\nr4\n");
  ASSERT_TRUE(client.Diagnostics(uri).is_object());
  int probe = 1000;
  for (const TCase& c : cases) {
    client.SendRaw(c.Bytes);
    // A request after each case is answered: the server goes on.
    const json r = client.Request("textDocument/hover", At(uri, 5, 5));
    ASSERT_TRUE(r.contains("result")) << c.Name << " " << r.dump();
    if (c.ErrorCode != 0) {
      json error;
      // The last error among the kept messages is taken as the case's answer.
      for (const json& m : client.Pending()) {
        if (m.contains("error")) error = m;
      }
      EXPECT_EQ(error["error"]["code"], c.ErrorCode) << c.Name;
    }
    // No kept message may be a result: bad input draws an error or nothing, never a success.
    for (const json& m : client.Pending()) EXPECT_FALSE(m.contains("result")) << c.Name << m.dump();
    client.Pending().clear();
    ++probe;
  }
  // The range far out appended at the end: the text is now "#setorder 0\nr4\n r4", compiled clean.
  const json symbols = client.Request("textDocument/semanticTokens/full", {{"textDocument", {{"uri", uri}}}});
  // Three tokens of five numbers each: #setorder and the two r.
  EXPECT_EQ(symbols["result"]["data"].size(), 15u);
}

TEST_F(Server, LargeAndRunawayScoresLeaveTheServerAnswering) {
  TLspClient client(ORVATEK_LSP_PATH);
  // A lower step budget than the default keeps the test short in a sanitizer build.
  client.Initialize(json::object(), {{"stepBudget", 2000000}});
  // 20 MB of comment and one unknown command at the end.
  std::string big = "#setorder 0\n";
  const std::string line = "// " + std::string(96, 'x') + "\n";
  while (big.size() < (20u << 20)) big += line;
  big += "zz\n";
  const std::string bigUri = Uri("big.mml");
  client.Open(bigUri, big);
  // Loops that never move a row: only the step budget ends them.
  const std::string runUri = Uri("run.mml");
  client.Open(runUri, "#setorder 0\n[[[o4]60000]60000]60000\n");
  const json d1 = client.Diagnostics(bigUri, 60);
  ASSERT_TRUE(d1.is_object());
  // The zz stands on the last line. The text ends in LF, so that line's 0-based number is the
  // count of LF less 1.
  EXPECT_EQ(d1["params"]["diagnostics"][0]["range"]["start"]["line"], std::count(big.begin(), big.end(), '\n') - 1);
  const json d2 = client.Diagnostics(runUri, 60);
  ASSERT_TRUE(d2.is_object());
  // The runaway score, stopped by the step budget, is reported as "bad-value".
  EXPECT_EQ(d2["params"]["diagnostics"][0]["code"], "bad-value");
  const json r = client.Request("shutdown", nullptr);
  EXPECT_TRUE(r.contains("result"));
  client.Notify("exit", nullptr);
  EXPECT_EQ(client.Wait(), 0);
}

TEST_F(Server, ExitCodes) {
  struct TCase {
    const char* Name;
    bool Shutdown, Exit;
    int Code;
  };
  // Only shutdown followed by exit gives 0. Exit without shutdown, or input ending before exit
  // whether or not shutdown came, gives 1.
  for (const TCase& c : std::vector<TCase>{{"shutdown then exit", true, true, 0},
                                           {"exit without shutdown", false, true, 1},
                                           {"input ends", false, false, 1},
                                           {"shutdown, then the input ends", true, false, 1}}) {
    TLspClient client(ORVATEK_LSP_PATH);
    client.Initialize();
    if (c.Shutdown) {
      EXPECT_TRUE(client.Request("shutdown", nullptr)["result"].is_null()) << c.Name;
      // After shutdown, every other request is refused with -32600.
      EXPECT_EQ(client.Request("textDocument/hover", At("file:///a", 0, 0))["error"]["code"], -32600) << c.Name;
    }
    if (c.Exit) client.Notify("exit", nullptr);
    else client.CloseInput();
    // Wait gives -1 if the server does not end in time, which also fails the case.
    EXPECT_EQ(client.Wait(), c.Code) << c.Name;
  }
  TLspClient early(ORVATEK_LSP_PATH);
  // A request before initialize gets -32002, the protocol's ServerNotInitialized.
  EXPECT_EQ(early.Request("textDocument/hover", At("file:///a", 0, 0))["error"]["code"], -32002);
}

}  // namespace
}  // namespace orvate::lsp::test
