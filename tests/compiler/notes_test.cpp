#include <gtest/gtest.h>

#include "source/Messages.h"
#include "support/CompileHelper.h"
#include "support/SongDump.h"

using namespace orvate;
using namespace orvate::testsupport;

namespace {

struct CellCase {
  const char* score;   // compiled after "#setorder 0 "
  const char* cells;   // pattern 0, channel 0
  int writeRow;
};

void ExpectCells(const CellCase& c) {
  Compiled r = CompileScore(std::string("#setorder 0 ") + c.score);
  ASSERT_TRUE(r.result.Success) << c.score;
  EXPECT_EQ(DumpChannel(r.song(), 0, 0), c.cells) << c.score;
  EXPECT_EQ(r.compiler->RowPos(0, 0), c.writeRow) << c.score;
}

}  // namespace

TEST(Notes, CellsAndWriteRows) {
  const CellCase cases[] = {
      {"c", "0:n37i1v50 24:n97", 24},
      {"o0 c", "0:n1i1v50 24:n97", 24},
      {"o9 c", "0:n96i1v50 24:n97", 24},
      {"o1 c o8 b", "0:n1i1v50 24:n96i1v50 48:n97", 48},
      {"l*1 c+ c- c+- c++-+", "0:n38i1v50 1:n36i1v50 2:n37i1v50 3:n39i1v50 4:n97", 4},
      {"c4 c8. c4^8 c*5", "0:n37i1v50 8:n37i1v50 14:n37i1v50 26:n37i1v50 31:n97", 31},
      {"#speed 1 c4^8", "0:n37i1v50 36:n97", 36},
      {"q-2 c4", "0:n37i1v50 6:n97", 8},
      {"q-20 c4", "0:n37i1v50 1:n97", 8},
      {"q4 c4", "0:n37i1v50 1:n97", 8},  // gate base still 0
      {"#gatebase 8 q16 v48 c4", "0:n37i1v40 4:n97", 8},
      {"c4,3", "0:n37i1v50 3:n97", 8},
      {"c4,0", "0:n37i1v50 8:n97", 8},
      {"c4,-1", "0:n37i1v50 7:n97", 8},
      {"c4,20", "0:n37i1v50 8:n97", 8},
      {"c4, d4", "0:n37i1v50 8:n39i1v50 16:n97", 16},
      {"c4&c4", "0:n37i1v50 16:n97", 16},
      {"c4&d4", "0:n37i1v50 8:n39i1v50 16:n97", 16},
      {"c4& r4 c4", "0:n37i1v50 24:n97", 24},
      {"c4& w4 c4", "0:n37i1v50 8:n97 24:n97", 24},
      {"#gatebase 8 v48 q16 c4,2& c4", "0:n37i1v40 12:n97", 16},
      {"v40 p3 c4", "0:n37i1v38 1:vC3 8:n97", 8},
      {"p3 c4", "0:n37i1vC3 8:n97", 8},
      {"v60 v-10", "0:v42", 0},
      {"v 50 c4", "0:n37i1v42 8:n97", 8},
      {"p-8", "0:vC0", 0},
      {"@200 c4", "0:n37i200v50 8:n97", 8},
      {"#octrev < c4 > > c4", "0:n49i1v50 8:n25i1v50 16:n97", 16},
      {"o+1 c4 k-2 o4 c4", "0:n1i1v50 8:n35i1v50 16:n97", 16},
      {"o c4", "0:n1i1v50 8:n97", 8},
      {"l8 c r c*", "0:n37i1v50 4:n97 8:n37i1v50 12:n97", 12},
      {"r4 w8 _ _", "8:n97", 14},
      {"r128 r*0", "-", 0},  // no cell, so no channel either
      {"#transpose -12 k1 c4", "0:n26i1v50 8:n97", 8},
      {"r*63 c4", "63:n37i1v50", 71},
      {"#extendrow r*1023 c4", "1023:n37i1v50", 1031},
      {"C4 D4", "0:n37i1v50 8:n39i1v50 16:n97", 16},
  };
  for (const CellCase& c : cases) ExpectCells(c);
}

TEST(Notes, LastPitchIsUnclamped) {
  Compiled low = CompileScore("#setorder 0 o0 c");
  EXPECT_EQ(low.compiler->Channel(0).LastPitch, -11);
  Compiled high = CompileScore("#setorder 0 o9 c");
  EXPECT_EQ(high.compiler->Channel(0).LastPitch, 97);
}

TEST(Notes, TieCarriesAcrossPatterns) {
  Compiled r = CompileScore("#setorder 0,1 c4& #pt1 c4");
  ASSERT_TRUE(r.result.Success);
  EXPECT_EQ(DumpChannel(r.song(), 0, 0), "0:n37i1v50");
  EXPECT_EQ(DumpChannel(r.song(), 1, 0), "8:n97");
}

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, StopWithPositionTokenAndMessage) { ExpectRefused(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    NotesAndSettings, Refusals,
    ::testing::Values(
        Refusal{"x", 1, 1, "x", msg::kUndefinedCommand},
        Refusal{"#setorder 0\nc +", 2, 3, "+", msg::kUndefinedCommand},
        Refusal{"c64", 2, 0, "c", msg::kBadValue},
        Refusal{"C128", 2, 0, "C", msg::kBadValue},
        Refusal{"l128", 2, 0, "l", msg::kBadValue},
        Refusal{"v60 v+10", 1, 8, "v", msg::kBadValue},
        Refusal{"v 65", 1, 4, "v", msg::kBadValue},
        Refusal{"v -5", 1, 4, "v", msg::kBadValue},
        Refusal{"p+8", 1, 3, "p", msg::kBadValue},
        Refusal{"@0", 1, 2, "@", msg::kBadValue},
        Refusal{"@201", 1, 4, "@", msg::kBadValue},
        Refusal{"r*63 c4 c4", 1, 9, "c", msg::kRowLimit64},
        Refusal{"r*64 r", 1, 6, "r", msg::kRowLimit64},
        Refusal{"r*64 w", 1, 6, "w", msg::kRowLimit64},
        Refusal{"r*64 _", 1, 6, "_", msg::kRowLimit64},
        Refusal{"r*64 @1", 1, 6, "@", msg::kRowLimit64},
        Refusal{"#extendrow r*1024 c", 1, 19, "c", msg::kRowLimit1024},
        // A length read at the end of the text has consumed the final line ending.
        // Values far outside musical use are refused rather than wrapped.
        Refusal{"o2147483647 c", 1, 13, "c", msg::kBadValue},
        Refusal{"o2147483647 >", 1, 13, ">", msg::kBadValue},
        Refusal{"o-2147483647 < <", 1, 16, "<", msg::kBadValue},
        Refusal{"c*2147483647 c*1", 1, 14, "c", msg::kRowLimit64},
        Refusal{"_ r*2147483647", 2, 0, "r", msg::kBadValue},
        Refusal{"_ c*2147483647", 2, 0, "c", msg::kBadValue},  // its end one past the 32-bit range
        Refusal{"_ c*2147483646 c", 1, 16, "c", msg::kRowLimit64},  // its end on the last 32-bit row
        Refusal{"c*2147483647^*1", 2, 0, "c", msg::kBadValue},
        Refusal{"#gatebase 2147483647 q1 c*2", 2, 0, "c", msg::kBadValue},
        Refusal{"l*2147483647^*2147483647", 2, 0, "l", msg::kBadValue}));

TEST(Notes, RefusedCommandKeepsEarlierEvents) {
  Compiled r = CompileScore("#setorder 0 c4 x");
  EXPECT_FALSE(r.result.Success);
  EXPECT_EQ(DumpChannel(r.song(), 0, 0), "0:n37i1v50 8:n97");
}

namespace {

// Every cell of the song with the sources a recorder gives it ("pattern:channel:row command/chain/
// parts ..."), and whether it recorded a cell at a channel's first row past the song's rows (where
// the song stores nothing). logOnly: the writes are logged and built into cells at the end.
std::string RecordedSources(const std::string& score, bool logOnly, bool& gaveWay) {
  TCompiler compiler;
  compiler.LoadFromBytes(score, "");
  compiler.EnableRecording(true, logOnly);
  TFuncResult result;
  std::string image;
  compiler.Build(result, image);
  EXPECT_TRUE(result.Success) << result.Msg;
  TMapRecorder& rec = *compiler.Recorder();
  gaveWay = logOnly && !rec.LogsOnly();
  if (rec.LogsOnly()) rec.StopLogging();
  const TXMSong& song = compiler.Song();
  std::string out;
  for (std::size_t p = 0; p < song.Patterns.size(); ++p) {
    const TXMPattern& pattern = song.Patterns[p];
    for (std::size_t c = 0; c < pattern.Channels.size(); ++c) {
      const int32_t pi = static_cast<int32_t>(p), ci = static_cast<int32_t>(c);
      for (const TXMEvent e : pattern.Channels[c].Events) {
        out += std::to_string(p) + ":" + std::to_string(c) + ":" + std::to_string(e.Time);
        const uint32_t cell = rec.FindCell(pi, ci, e.Time);
        if (cell == TMapRecorder::kNone) out += " none";
        for (uint32_t s = cell == TMapRecorder::kNone ? cell : rec.FirstSource(cell); s != TMapRecorder::kNone;
             s = rec.NextSource(s)) {
          const TScoreMap::TSource src = rec.Source(s);
          out += " " + std::to_string(src.Command) + "/" + std::to_string(src.Chain) + "/" + std::to_string(src.Parts);
        }
        out += "\n";
      }
      if (rec.FindCell(pi, ci, song.MaxRows) != TMapRecorder::kNone)
        out += std::to_string(p) + ":" + std::to_string(c) + " past the rows\n";
    }
  }
  return out;
}

// Channels of 1,024 notes a row long, 8 in each of shortPatterns patterns, each note on the key-off
// of another command, logged with its key-off in one entry (a channel's last note alone: its
// key-off lies past the rows); the notes run through a macro call, so that no two share an entry,
// unless paired: then each c and the d after it are one entry. Then, if lone, a cell of a volume
// alone (one entry), then if far 8 channels of three notes 300 rows long (too far for one entry:
// two each). Padded with blanks to bytes: the log takes twice the bytes of the text read (the
// score and a line end) plus 65,536 entries.
std::string NotesPastTheLog(std::size_t bytes, int shortPatterns, bool lone = false, bool far = false,
                            bool paired = false) {
  std::string score = paired ? "#setorder 0 #extendrow" : "$n{c*1 d*1} #setorder 0 #extendrow";
  int p = 0;
  for (; p < shortPatterns; ++p) {
    score += " #pt " + std::to_string(p);
    for (int c = 1; c <= 8; ++c) score += " #ch " + std::to_string(c) + (paired ? " [c*1 d*1]512" : " [$n]512");
  }
  if (lone) score += " #pt " + std::to_string(p++) + " #ch 1 %v1";
  if (far) {
    score += " #pt " + std::to_string(p++);
    for (int c = 1; c <= 8; ++c) score += " #ch " + std::to_string(c) + " [c*300]3";
  }
  EXPECT_LE(score.size(), bytes);
  if (score.size() < bytes) score.append(bytes - score.size(), ' ');
  return score;
}

}  // namespace

// A note's cells are recorded the same when the writes are only logged as when they are recorded
// at once: the same sources in the same order, nothing where the song took no cell, and the same
// after the log gave way to the cells' lists, whether between two notes or between a note's cell
// and its key-off.
TEST(Notes, LoggedNoteCellsAreRecordedAsAtOnce) {
  const struct {
    const char* what;
    std::string score;
    bool givesWay;
  } kCases[] = {
      {"notes, a tie, a rest", "#setorder 0 l8 c d4& d e4,2 r f& g", false},
      {"a pan cell between", "#setorder 0 v40 p3 c4 p8 d4 v64 p2 e4", false},
      {"key-offs past the rows", "#setorder 0 r*62 c4 #ch 2 r*63 c*1 #ch 3 r*63 c*1&", false},
      {"notes through a macro", "#setorder 0 $m{l16 c d8 e} $m #ch 2 [$m]2", false},
      // Key-offs 253 rows on (one entry) and 254 on (two).
      {"key-offs near and far", "#setorder 0 #extendrow c*253 d*254 e*1 f*300 g*2", false},
      // Full after 70,540 entries, the last a note logged in one entry: at the next such note.
      {"the log gives way at a note", NotesPastTheLog(2500, 12), true},
      // Full after 73,738 entries, the last a long note's key-off: at the next long note.
      {"the log gives way at a note of two entries", NotesPastTheLog(4099, 9, false, true), true},
      // Full after 73,740 entries, the last a long note's cell: at its key-off.
      {"the log gives way within a note", NotesPastTheLog(4100, 9, true, true), true},
      // Two notes in one entry: a c and the d after it, each run again in a loop.
      {"notes in pairs", "#extendrow #setorder 0 l16 c d e [f g]3 a b > c d e\n#ch 2 l*1 c*253 d*1 e*1 f*253 g", false},
      // The next note of another list, a macro call's, behind the first's key-off (a lane back on
      // its row), after a copy, after a long note's two entries, after a tie: each its own entry.
      {"pairs broken",
       "$m{e f} #extendrow #setorder 0 l16 c #ch 2 d e $m g a |c4|e8 g8|| b c #copy 0,1 d e& f c*300 d e", false},
      // Half the entries of the same notes unpaired (those give way above).
      {"notes in pairs take half the log", NotesPastTheLog(2500, 12, false, false, true), false},
      // Full at a c logged alone: at the d that would have made it a pair.
      {"the log gives way between a pair's notes", NotesPastTheLog(3000, 18, false, false, true), true},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    bool logGaveWay = false, recordedGaveWay = false;
    const std::string logged = RecordedSources(k.score, true, logGaveWay);
    const std::string recorded = RecordedSources(k.score, false, recordedGaveWay);
    EXPECT_EQ(logGaveWay, k.givesWay);
    EXPECT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.find(" none"), std::string::npos);  // every cell has its sources
    EXPECT_EQ(recorded.find("past the rows"), std::string::npos);
    // The first line that differs (the texts run to 100,000 lines: no diff of them whole).
    std::size_t at = 0;
    while (at < logged.size() && at < recorded.size() && logged[at] == recorded[at]) ++at;
    const std::size_t line = at == 0 ? 0 : logged.rfind('\n', at - 1) + 1;
    EXPECT_TRUE(logged.size() == recorded.size() && at == logged.size())
        << "logged: " << logged.substr(line, logged.find('\n', line) - line)
        << "\nrecorded: " << recorded.substr(line, recorded.find('\n', line) - line);
  }
}
