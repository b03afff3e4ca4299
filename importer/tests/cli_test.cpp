// The program on real files: where it writes, what it never replaces, its errors and its report.
#include <gtest/gtest.h>

#include <string>

#include "MidiBytes.h"
#include "support/TempDir.h"

// The support runner starts the program named by ORVATEK_PATH: here, the importer.
#define ORVATEK_PATH ORVATEK_MIDI_PATH
#include "support/RunProgram.h"

namespace orvate::midi::test {
namespace {

using namespace orvate::testsupport;

// A tempo event, a quarter note on key 60, then a shorter note on MIDI channel index 9; the tests
// below expect two instruments from it, piano.xi and kit.xi.
const std::string kSong = Song(Bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}) + NoteBytes(0, 60, 96) +
                               NoteBytes(0, 36, 24, 100, 9));

TEST(Cli, WritesBesideTheInputWithItsInstrumentsAndNeverReplacesWithoutForce) {
  TempDir dir;
  std::filesystem::create_directory(dir / "in");
  WriteFile(dir / "in/song.mid", kSong);
  // Paths in the arguments and in the expected messages are relative to the temp folder passed
  // first.
  RunResult r = RunOrvatek(dir.path(), {"in/song.mid"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // rfind at position 0 matches only at the start, so this checks the first line and the start of
  // the report and leaves the rest free.
  EXPECT_EQ(r.err.rfind("orvatek-midi: wrote in/song.mml\n  notes: 2 read, 2 written,", 0), 0u) << r.err;
  const std::string score = ReadFile(dir / "in/song.mml");
  EXPECT_NE(score.find("#instrument \"piano.xi\""), std::string::npos);
  EXPECT_NE(score.find("#instrument \"kit.xi\""), std::string::npos);
  EXPECT_TRUE(Exists(dir / "in/piano.xi"));
  EXPECT_TRUE(Exists(dir / "in/kit.xi"));

  // With a score already present the run fails with exit code 1 and leaves it untouched; only
  // --force overwrites it, with the same score as before.
  WriteFile(dir / "in/song.mml", "mine");
  r = RunOrvatek(dir.path(), {"in/song.mid"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "orvatek-midi: in/song.mml exists (--force replaces it)\n");
  EXPECT_EQ(ReadFile(dir / "in/song.mml"), "mine");
  r = RunOrvatek(dir.path(), {"in/song.mid", "--force"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "in/song.mml"), score);
  // Nothing else is left in the folder: no temporary files.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "in")) files += e.is_regular_file();
  // Four regular files: song.mid, song.mml, piano.xi and kit.xi.
  EXPECT_EQ(files, 4);
}

TEST(Cli, AnInstrumentOfTheSameNameIsNeverOverwritten) {
  TempDir dir;
  WriteFile(dir / "song.mid", kSong);
  // piano.xi already exists, so the piano goes to piano-2.xi and the score must name that file.
  WriteFile(dir / "piano.xi", "someone else's piano");
  std::filesystem::create_directory(dir / "mine");
  WriteFile(dir / "mine/kit.xi", "my kit");
  const RunResult r = RunOrvatek(dir.path(), {"song.mid", "out.mml", "--instruments", "mine"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "piano.xi"), "someone else's piano");
  // More than 300 bytes shows a full instrument was written under the new name.
  EXPECT_GT(ReadFile(dir / "piano-2.xi").size(), 300u);
  EXPECT_EQ(ReadFile(dir / "kit.xi"), "my kit");
  const std::string score = ReadFile(dir / "out.mml");
  EXPECT_NE(score.find("#instrument \"piano-2.xi\""), std::string::npos);
  EXPECT_NE(score.find("#instrument \"kit.xi\""), std::string::npos);
}

TEST(Cli, ReportAsJson) {
  TempDir dir;
  WriteFile(dir / "song.mid", kSong);
  // Speed is 24 / 8 = 3. At 96 ticks a quarter the piano note fills rows 0-7 and the 24-tick drum
  // note two more, so the report counts 10 rows in one pattern.
  const RunResult r = RunOrvatek(dir.path(), {"song.mid", "--report", "song.json", "--rows-per-beat", "8"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "song.json"),
            "{\"format\":\"orvate-midi-import\",\"version\":1,\n"
            "\"source\":\"song.mid\",\"score\":\"song.mml\",\n"
            "\"rows_per_beat\":8,\"speed\":3,\"tempo\":120,\"tempo_changes\":0,\"tempo_clamped\":[],\n"
            "\"notes_read\":2,\"notes_written\":2,\"notes_moved_by_rounding\":0,\"largest_move_ticks\":0,"
            "\"notes_moved_by_octaves\":0,\n"
            "\"notes_dropped\":0,\"dropped\":{},\"not_imported\":{},\n"
            "\"channels_used\":2,\"patterns\":1,\"order_length\":1,\"rows\":10,\n"
            "\"instruments\":[{\"family\":\"piano\",\"file\":\"piano.xi\"},{\"family\":\"kit\",\"file\":\"kit.xi\"}]}\n");
}

// Notes on one key, one tick apart, with running status.
std::string ManyNotes(int count) {
  std::string t = Bytes({0x00, 0x90, 60, 100});
  // Each further note is a running-status note-on at velocity 0 (ending the last one) plus a
  // note-on one tick later, so count notes take 2 * count - 1 events.
  for (int i = 1; i < count; ++i) t += Bytes({0x00, 60, 0, 0x01, 60, 100});
  return Song(t);
}

struct BadRun {
  const char* name;
  std::string bytes;  // the input file, song.mid
  std::vector<std::string> args;
  int exitCode;
  const char* err;
};

TEST(Cli, BadInputGivesOneLineAndNoFile) {
  // A million notes make 1,999,999 events and stop at the 200000-note limit; one more makes
  // 2,000,001 and trips the event limit instead. The truncated file keeps 24 of the 27 bytes its
  // track chunk claims.
  const BadRun runs[] = {
      {"not midi", "RIFF", {"song.mid"}, 1, "orvatek-midi: song.mid: not a MIDI file (no MThd header)\n"},
      {"zero ppq", Header(0, 1, 0) + Track(kEnd), {"song.mid"}, 1, "orvatek-midi: song.mid: zero ticks per quarter note\n"},
      {"truncated", kSong.substr(0, kSong.size() - 3), {"song.mid"}, 1,
       "orvatek-midi: song.mid: chunk 1 claims 27 bytes, only 24 follow\n"},
      {"a million notes", ManyNotes(1'000'000), {"song.mid"}, 1, "orvatek-midi: song.mid: more than 200000 notes\n"},
      {"over two million events", ManyNotes(1'000'001), {"song.mid"}, 1,
       "orvatek-midi: song.mid: more than 2000000 events\n"},
      {"missing", "", {"nothing.mid"}, 1, "orvatek-midi: nothing.mid: no such file\n"},
      {"bad grid", kSong, {"song.mid", "--rows-per-beat", "5"}, 1,
       "orvatek-midi: --rows-per-beat needs a number that divides 24 (1, 2, 3, 4, 6, 8, 12 or 24)\n"},
      {"unknown option", kSong, {"song.mid", "--loud"}, 1,
       "usage: orvatek-midi SONG.mid [SONG.mml] [--rows-per-beat N] [--force] [--instruments DIR] [--report FILE]\n"
       "orvatek-midi: unknown option --loud\n"},
      {"itself", kSong, {"song.mid", "song.mid", "--force"}, 1,
       "orvatek-midi: song.mid: the score would replace the MIDI file\n"},
  };
  for (const BadRun& b : runs) {
    TempDir dir;
    // An empty bytes field writes no input file, for the missing-file case.
    if (!b.bytes.empty()) WriteFile(dir / "song.mid", b.bytes);
    const RunResult r = RunOrvatek(dir.path(), b.args);
    EXPECT_EQ(r.exitCode, b.exitCode) << b.name;
    EXPECT_EQ(r.err, b.err) << b.name;
    // Each failure must come before any output: no score, no instrument, and the input unchanged.
    EXPECT_FALSE(Exists(dir / "song.mml")) << b.name;
    EXPECT_FALSE(Exists(dir / "piano.xi")) << b.name;
    if (!b.bytes.empty()) {
      EXPECT_EQ(ReadFile(dir / "song.mid"), b.bytes) << b.name;
    }
  }
}

}  // namespace
}  // namespace orvate::midi::test
