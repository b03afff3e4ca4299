/*
 * Tests the command-line driver end to end through an in-memory console. The path helpers are
 * checked directly. The driver tests run RunDriver on argument lists through Drive, then compare
 * the captured console bytes, the exit code and the files left in a TempDir. Lines builds the
 * expected output the way the console ends each line.
 */
#include <gtest/gtest.h>

#include "app/AppUtils.h"
#include "app/Driver.h"
#include "source/MessageTable.h"
#include "source/Messages.h"
#include "support/TempDir.h"

using namespace orvate;
using namespace orvate::testsupport;

namespace {

// Routes the driver's console output into a local string. The exit code is stored only when a
// pointer is passed, so text-only checks can omit it.
std::string Drive(const std::vector<std::string>& args, int* code = nullptr) {
  std::string out;
  TConsole console(&out);
  const int rc = RunDriver(args, console);
  if (code != nullptr) *code = rc;
  return out;
}

// Appends "\r\n" after every line, including the last. For example, Lines({"a","b"}) is
// "a\r\nb\r\n".
std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

}  // namespace

TEST(Paths, SplittingAndNaming) {
  // Each row gives an input, the output name it yields, the log name derived from that output, and
  // the directory part. The output name is cut at the first dot of the file name, so
  // "song.old.mml" gives "song.xm". Dots in a directory part, as in "a.b/song", are not cut.
  const struct { const char* in; const char* out; const char* log; const char* dir; } cases[] = {
      {"song.mml", "song.xm", "song.log", ""},
      {"song", "song.xm", "song.log", ""},
      {"song.", "song.xm", "song.log", ""},
      {"song.old.mml", "song.xm", "song.log", ""},
      {"dir\\song.old.mml", "dir\\song.xm", "dir\\song.log", "dir\\"},
      {"a.b/song", "a.b/song.xm", "a.b/song.log", "a.b/"},
      {"c:tune.mml", "c:tune.xm", "c:tune.log", "c:"},
      // 0x95 0x5C is one cp932 character: its trail byte is no separator.
      {"\x95\x5c.mml", "\x95\x5c.xm", "\x95\x5c.log", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeriveOutFile(c.in), c.out) << c.in;
    // The log name comes from the derived output name, so "dir\\song.old.mml" leads to
    // "dir\\song.xm" and then to "dir\\song.log".
    EXPECT_EQ(DeriveLogFile(DeriveOutFile(c.in)), c.log) << c.in;
    // The directory part keeps its trailing separator, a drive prefix such as "c:" counts as one,
    // and it is empty when there is none.
    EXPECT_EQ(ExtractFileDir(c.in), c.dir) << c.in;
  }
  // Unlike the output name, only the last extension is replaced here, so "out.old.xm" keeps
  // "out.old".
  EXPECT_EQ(DeriveLogFile("out.old.xm"), "out.old.log");
  EXPECT_EQ(DeriveLogFile("out"), "out.log");
  EXPECT_EQ(ToSystemPath("dir\\sub\\x.xi"), "dir/sub/x.xi");
  // The 0x5C trail byte of the double-byte character stays as it is; only the real separator
  // becomes "/".
  EXPECT_EQ(ToSystemPath("\x95\x5c\\x"), "\x95\x5c/x");
  EXPECT_EQ(GetAppDir().back(), '/');
}

TEST(Driver, ArgumentsAndOptions) {
  const std::string banner = msg::kBanner;
  EXPECT_EQ(Drive({}), Lines({banner, msg::kUsage}));
  EXPECT_EQ(Drive({"-log"}), Lines({banner, msg::kNoInput}));
  EXPECT_EQ(Drive({"  ", "\t"}), Lines({banner, msg::kNoInput}));  // given, but empty after trimming
  // Option names are reported trimmed, so " /LOG " shows as "/LOG". Matching is case-sensitive:
  // "/LOG" is refused here while "/log" is accepted in a later test.
  EXPECT_EQ(Drive({"x.mml", "-log2", "y"}), Lines({banner, std::string("-log2") + msg::kBadOption}));
  EXPECT_EQ(Drive({" /LOG "}), Lines({banner, std::string("/LOG") + msg::kBadOption}));
  EXPECT_EQ(Drive({"/x", "a.mml"}), Lines({banner, std::string("/x") + msg::kBadOption}));
  // A path with a further "/" is a file, not an option.
  EXPECT_EQ(Drive({"/nonexistent-dir/song.mml", "-log"}), Lines({banner, msg::kInputNotFound}));
  TempDir dir;
  // An existing directory as input gets the same message as a missing file.
  EXPECT_EQ(Drive({dir.path()}), Lines({banner, msg::kInputNotFound}));
}

TEST(Driver, LanguageStrictAndHelpOptions) {
  const std::string banner = msg::kBanner;
  // In English the banner and messages end with "\n" rather than "\r\n", as the expected texts
  // below show.
  const std::string english = "ORVATE ver. 0.1\xCE\xB2 [console edition]\n";
  std::string jaHelp;
  for (const TMessageText& line : HelpTable()) jaHelp += std::string(line.Cp932) + "\r\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
    int code;
    bool start = false;  // out is how the output starts
  } cases[] = {
      {{"-lang"}, Lines({banner, std::string("-lang") + msg::kBadOption}), 0},
      {{"-lang", "de", "-strict"}, Lines({banner, std::string("-lang de") + msg::kBadOption}), 2},
      {{"-LANG", "en"}, Lines({banner, std::string("-LANG") + msg::kBadOption}), 0},
      {{"--HELP"}, Lines({banner, std::string("--HELP") + msg::kBadOption}), 0},
      {{"/strict", "-log"}, Lines({banner, msg::kNoInput}), 2},
      {{"-lang", "en", "-strict", "/nonexistent-dir/x.mml"}, english + "The specified input file cannot be found.\n", 2},
      {{"-lang", "en", "-q"}, english + "-q : unsupported option.\n", 0},
      {{"-lang", "ja", "-h", "-strict"}, Lines({banner}) + jaHelp, 0},
      {{"/lang", "en", "/h", "-x"}, english + HelpTable()[0].English + "\n", 0, true},
  };
  // "-strict" turns the error cases into exit code 2, while the same errors without it exit 0. An
  // unknown "-lang" value is reported together with its value, as "-lang de".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    int code = -1;
    const std::string out = Drive(c.args, &code);
    // With start set, only a prefix of the output as long as the expectation is compared. Anything
    // after the first English help line is not checked.
    EXPECT_EQ(c.start ? out.substr(0, c.out.size()) : out, c.out);
    EXPECT_EQ(code, c.code);
  }
}

TEST(Driver, CompilesTrimmedArgumentsAndWritesTheLog) {
  TempDir dir;
  WriteFile(dir / "a.b.mml", "#setorder 0 c4");
  int code = -1;
  // Surrounding tab and space are trimmed from the input. "a.b.mml" is then cut at its first dot,
  // giving "a.xm" and "a.log".
  const std::string out = Drive({"\t" + (dir / "a.b.mml") + " ", "/log"}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, Lines({msg::kBanner,
                        std::string(msg::kLogWrittenHead) + (dir / "a.log") + msg::kLogWrittenTail,
                        msg::kSuccess}));
  EXPECT_TRUE(Exists(dir / "a.xm"));
  // Thirteen bytes is the length of "#PATTERN(0)\r\n", the header the log opens with for pattern
  // 0.
  EXPECT_EQ(ReadFile(dir / "a.log").substr(0, 13), "#PATTERN(0)\r\n");
}

TEST(Driver, UnwritableOutputs) {
  TempDir dir;
  WriteFile(dir / "s.mml", "#setorder 0 c4");
  // A regular file named "file" makes "file/out.xm" impossible to create.
  WriteFile(dir / "file", "not a directory");
  // The XM cannot be written: the verdict is a failure with no position.
  EXPECT_EQ(Drive({dir / "s.mml", dir / "file/out.xm"}),
            Lines({msg::kBanner, msg::kFailure, msg::kXmNotWritten}));
  // Nor the log: its own message, no verdict, exit code 1.
  int code = 0;
  EXPECT_EQ(Drive({dir / "s.mml", dir / "file/out.xm", "-log"}, &code),
            Lines({msg::kBanner, msg::kLogNotWritten}));
  EXPECT_EQ(code, 1);
  // A directory in the output's place is left alone.
  std::filesystem::create_directories(dir / "d.xm");
  EXPECT_EQ(Drive({dir / "s.mml", dir / "d.xm"}), Lines({msg::kBanner, msg::kFailure, msg::kXmNotWritten}));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "d.xm"));
}

TEST(Driver, ReplacesAFileThroughItsLinkAndKeepsItsMode) {
  TempDir dir;
  WriteFile(dir / "s.mml", "#setorder 0 c4");
  WriteFile(dir / "t.xm", "old");
  // A non-default mode is set first, so the check below can tell that the mode was carried over to
  // the replacement.
  std::filesystem::permissions(dir / "t.xm", std::filesystem::perms(0640));
  std::filesystem::create_symlink(dir / "t.xm", dir / "link.xm");
  EXPECT_EQ(Drive({dir / "s.mml", dir / "link.xm"}), Lines({msg::kBanner, msg::kSuccess}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.xm"));
  EXPECT_EQ(ReadFile(dir / "t.xm").substr(0, 17), "Extended Module: ");
  EXPECT_EQ(std::filesystem::status(dir / "t.xm").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0640));
  // Nothing else is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

// The module replaces the file of its name, not the file itself: another name of the old file
// keeps the old bytes, and a second run replaces the first one's output the same way.
TEST(Driver, ReplacesAnExistingModuleUnderItsNameOnly) {
  TempDir dir;
  WriteFile(dir / "s.mml", "#setorder 0 c4");
  WriteFile(dir / "t.xm", "old");
  // The hard link gives the old bytes a second name. A link count of 1 afterwards shows that t.xm
  // became a new file.
  std::filesystem::create_hard_link(dir / "t.xm", dir / "other.xm");
  // The second run replaces a file the program itself wrote.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(Drive({dir / "s.mml", dir / "t.xm"}), Lines({msg::kBanner, msg::kSuccess}));
    EXPECT_EQ(ReadFile(dir / "t.xm").substr(0, 17), "Extended Module: ");
    EXPECT_EQ(ReadFile(dir / "other.xm"), "old");
    EXPECT_EQ(std::filesystem::hard_link_count(dir / "t.xm"), 1u);
    // Three entries means s.mml, t.xm and other.xm, with no temporary file left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
  }
}

// The module goes to its file as it is made: a pattern found too large after many were written
// leaves the old module whole and nothing beside it.
TEST(Driver, APatternTooLargeAfterOthersWereWrittenLeavesTheOldModule) {
  TempDir dir;
  std::string score = "#setorder 0";
  // Forty patterns of 32 channels with 64 alternating notes each make a large module before the
  // failing pattern is reached.
  for (int p = 0; p < 40; ++p) {
    score += "\n#pt " + std::to_string(p);
    for (int c = 1; c <= 32; ++c) {
      score += "\n#ch " + std::to_string(c) + " l*1 o4";
      for (int r = 0; r < 64; ++r) score += r % 2 == 0 ? " c" : " e";
    }
  }
  // A 70000-row rest makes pattern 40 too large for the module's size field.
  score += "\n#pt 40 #ch 1 r*70000\n";
  WriteFile(dir / "s.mml", score);
  WriteFile(dir / "t.xm", "old");
  int code = -1;
  EXPECT_EQ(Drive({dir / "s.mml", dir / "t.xm", "-strict"}, &code),
            Lines({msg::kBanner, msg::kFailure,
                   std::string(msg::kPatternTooLargeHead) + "40" + msg::kPatternTooLargeTail}));
  EXPECT_EQ(code, 2);
  EXPECT_EQ(ReadFile(dir / "t.xm"), "old");
  // Only s.mml and the untouched t.xm remain.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  // Without the refused pattern the same run replaces it.
  WriteFile(dir / "s.mml", score.substr(0, score.find("\n#pt 40")));
  EXPECT_EQ(Drive({dir / "s.mml", dir / "t.xm"}), Lines({msg::kBanner, msg::kSuccess}));
  EXPECT_EQ(ReadFile(dir / "t.xm").substr(0, 17), "Extended Module: ");
  // The size bound shows that the forty full patterns really reached the file.
  EXPECT_GT(ReadFile(dir / "t.xm").size(), 40u * 8201u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(Driver, WarningsGoToStandardErrorAfterTheVerdictOnlyWhenAsked) {
  TempDir dir;
  // The speed above 31 and the score naming itself as an instrument are what trigger the warnings.
  WriteFile(dir / "s.mml", "#setorder 0 #speed 40\n#instrument \"s.mml\"\nc1\n");
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8);
    std::string out, err;
    TConsole console(&out, utf8 ? TConsoleMode::Utf8 : TConsoleMode::Cp932, &err);
    EXPECT_EQ(RunDriver({dir / "s.mml", "-warn"}, console), 0);
    std::string quiet, quietErr;
    TConsole plain(&quiet, utf8 ? TConsoleMode::Utf8 : TConsoleMode::Cp932, &quietErr);
    EXPECT_EQ(RunDriver({dir / "s.mml"}, plain), 0);
    // "-warn" leaves standard output unchanged, and without it standard error stays empty.
    EXPECT_EQ(out, quiet);
    EXPECT_EQ(quietErr, "");
    // The score names itself as an instrument: too short for an XI file, so a placeholder.
    const std::string expected = utf8 ? "警告:[Y1,X12]: スピード40は31を超えています: libxmpはこのモジュールを読み込みません.\n"
                                        "警告:[Y2,X0]: 音色(1)のxiファイルが無いか短すぎるため, 空の音色(Instrument ImportError)になります.\n"
                                        "警告:[Y3,X0]: 音色(1)は空の音色です: この音は鳴りません.\n"
                                      : std::string("\x8c\x78\x8d\x90:[Y1,X12]: \x83X\x83s\x81[\x83h" "40\x82\xcd" "31") +
                                            "\x82\xf0\x92\xb4\x82\xa6\x82\xc4\x82\xa2\x82\xdc\x82\xb7: libxmp\x82\xcd\x82\xb1\x82\xcc"
                                            "\x83\x82\x83W\x83\x85\x81[\x83\x8b\x82\xf0\x93\xc7\x82\xdd\x8d\x9e\x82\xdd\x82\xdc\x82\xb9"
                                            "\x82\xf1.\r\n";
    // In cp932 mode only the first warning is compared, and it ends with "\r\n". UTF-8 lines end
    // with "\n".
    if (utf8) EXPECT_EQ(err, expected);
    else EXPECT_EQ(err.substr(0, err.find('\n') + 1), expected);
  }
}

TEST(Driver, MapIsWrittenBesideTheModuleOnlyForACompiledScore) {
  TempDir dir;
  WriteFile(dir / "a.mml", "#setorder 0\nc4\n");
  WriteFile(dir / "b.mml", "c4\n");
  std::string out;
  TConsole console(&out);
  // The map name keeps the whole stem of the given output name, "song.v1", and adds ".map.json".
  EXPECT_EQ(RunDriver({dir / "a.mml", dir / "song.v1.xm", "/map"}, console), 0);
  EXPECT_NE(ReadFile(dir / "song.v1.map.json").find("\"cells\":["), std::string::npos);
  // b.mml has no order, so nothing is compiled. The run still exits 0, and neither a module nor a
  // map is written.
  EXPECT_EQ(RunDriver({dir / "b.mml", "-map"}, console), 0);
  EXPECT_FALSE(Exists(dir / "b.map.json"));
  EXPECT_FALSE(Exists(dir / "b.xm"));
  EXPECT_EQ(Drive({dir / "a.mml", "-MAP"}), Lines({msg::kBanner, std::string("-MAP") + msg::kBadOption}));
}
