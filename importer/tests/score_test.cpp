// Hand-built files through the importer and the compile call: the score's form, and each rule of
// the conversion checked in the module's cells.
#include <gtest/gtest.h>

#include <string>

#include "ImportHelper.h"
#include "MidiBytes.h"

namespace orvate::midi::test {
namespace {

const std::string kTempo120 = Bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});

// Cells of one module channel as "row:note" for every cell with a note (97 is a key-off).
std::string Notes(const Imported& im, int channel) {
  std::string s;
  for (std::size_t r = 0; r < im.Rows.size(); ++r) {
    const XmCell& c = im.Rows[r][static_cast<std::size_t>(channel)];
    if (c.Note) s += (s.empty() ? "" : " ") + std::to_string(r) + ":" + std::to_string(c.Note);
  }
  return s;
}

TEST(Score, ReadableFormWithLengthsTiesOverBoundariesAndTempo) {
  // At 96 ticks a quarter: c d e8 f8 g2, then a long e held for 20 quarters across the boundary
  // at row 64, with a tempo change to 150 where it starts.
  std::string t = kTempo120 + Bytes({0x00, 0xFF, 0x03, 0x04, 'T', 'u', 'n', 'e'});
  // At 4 rows a quarter and 96 ticks a quarter, c and d start on rows 0 and 4, the eighths e and f
  // on 8 and 10, and g2 lasts 8 rows to row 20. Pitches are the key minus 23, so 60 gives 37.
  t += NoteBytes(0, 60, 96) + NoteBytes(0, 62, 96) + NoteBytes(0, 64, 48) + NoteBytes(0, 65, 48) + NoteBytes(0, 67, 192);
  t += Bytes({0x00, 0xFF, 0x51, 0x03, 0x06, 0x1A, 0x80});  // 400000: 150
  // Held 20 quarters, the e runs 80 rows from row 20 to its key-off (97) on row 100, so rows
  // 64-100 need a second pattern.
  t += NoteBytes(0, 64, 96 * 20, 64);
  const Imported im = Import(Song(t));
  ASSERT_TRUE(im.Compiled) << im.Error << im.CompileMessage;
  EXPECT_EQ(im.Warnings, "");
  EXPECT_EQ(im.Score,
            "// Imported from \"test.mid\" by orvatek-midi: 4 rows a quarter note (#speed 6), 2 patterns of 64 rows.\n"
            "// The import report went to standard error (--report FILE keeps it as JSON).\n"
            "// Channels:\n"
            "//   1: track 1 \"Tune\", MIDI channel 1\n"
            "#songname \"Tune\"\n"
            "#instrument \"piano.xi\"   // @1: piano\n"
            "#speed 6\n"
            "#tempo 120\n"
            "#setorder 0, 1\n"
            "\n"
            "#pt 0   // rows 0-63\n"
            "#ch 1 | l8 v50 c4 d4 e f g2 v32 e1..^1\n"
            "  | r*20 @t 150 ||\n"
            "\n"
            "#pt 1   // rows 64-100\n"
            "#ch 1 r1.^2. /* o4 e held */ w16\n");
  EXPECT_EQ(Notes(im, 0), "0:37 4:39 8:41 10:42 12:44 20:41 100:97");
  EXPECT_EQ(im.Module.Bpm, 120);
  // Effect 15 carries the tempo change, on the row where the long e starts.
  EXPECT_EQ(im.Rows[20][0].Effect, 15);
  EXPECT_EQ(im.Rows[20][0].Param, 150);
}

TEST(Score, ChordsSpreadOverChannelsAndVoicesKeepTheirChannel) {
  // A held C under a melody E F G, then a C major triad.
  std::string t = kTempo120 + Bytes({0x00, 0x90, 48, 90});
  t += NoteBytes(0, 64, 96) + NoteBytes(0, 65, 96) + NoteBytes(0, 67, 96);
  // Velocity 0 ends the held C after the three quarter notes, at row 12, where the triad starts.
  t += Bytes({0x00, 0x90, 48, 0});
  t += Bytes({0x00, 0x90, 60, 80, 0x00, 0x90, 64, 80, 0x00, 0x90, 67, 80});
  // 0x60 is a delta of 96 ticks, so the triad ends a quarter later, on row 16, with a key-off on
  // each channel.
  t += Bytes({0x60, 0x90, 60, 0, 0x00, 0x90, 64, 0, 0x00, 0x90, 67, 0});
  const Imported im = Import(Song(t));
  ASSERT_TRUE(im.Compiled) << im.Error << im.CompileMessage;
  EXPECT_EQ(im.Warnings, "");
  ASSERT_EQ(im.Plan.Report.ChannelsUsed, 3);
  EXPECT_EQ(Notes(im, 0), "0:41 4:42 8:44 12:44 16:97");  // the melody, then the triad's top
  EXPECT_EQ(Notes(im, 1), "0:25 12:41 16:97");            // the held C, then E
  EXPECT_EQ(Notes(im, 2), "12:37 16:97");
}

TEST(Score, PatternsThatRepeatAreWrittenOnce) {
  std::string t = kTempo120;
  // Each bar is two half notes of 192 ticks (8 rows each), so four bars fill a 64-row pattern and
  // 16 bars give four identical patterns.
  for (int bar = 0; bar < 16; ++bar) t += NoteBytes(0, 60, 192) + NoteBytes(0, 67, 192);
  t += NoteBytes(0, 72, 96);  // a last note: the last pattern differs
  const Imported im = Import(Song(t));
  ASSERT_TRUE(im.Compiled) << im.Error << im.CompileMessage;
  EXPECT_EQ(im.Warnings, "");
  // Identical patterns share one number: the four repeats are pattern 0 and the differing tail is
  // 1.
  EXPECT_EQ(im.Module.Order, (std::vector<int>{0, 0, 0, 0, 1}));
  EXPECT_EQ(im.Plan.Report.Patterns, 2);
  EXPECT_EQ(im.Plan.Report.OrderLength, 5);
  EXPECT_NE(im.Score.find("#setorder 0, 0, 0, 0, 1\n"), std::string::npos);
  EXPECT_EQ(im.Score.find("#pt 2"), std::string::npos);
}

struct Rule {
  const char* name;
  std::string events;
  const char* cells;      // channel 1, as "row:note"
  const char* dropped;    // "why=count;" for every reason
  int64_t octaves;        // notes moved by octaves
};

std::string Dropped(const ImportReport& r) {
  std::string s;
  for (const auto& [why, n] : r.Dropped) s += why + "=" + std::to_string(n) + ";";
  return s;
}

TEST(Score, RulesOfTheConversion) {
  // Key 10 gives 10 - 23 = -13 and rises two octaves to 11; key 127 gives 104 and falls one octave
  // to 92; so two notes move by octaves.
  const Rule rules[] = {
      {"out of range moved by octaves", NoteBytes(0, 10, 96) + NoteBytes(0, 127, 96), "0:11 4:92 8:97", "", 2},
      {"pedal holds to its release",
       Bytes({0x00, 0xB0, 64, 127}) + NoteBytes(0, 60, 24) + Bytes({0x81, 0x28, 0xB0, 64, 0}), "0:37 8:97", "", 0},
      {"struck again before its note-off", Bytes({0x00, 0x90, 60, 100, 0x60, 0x90, 60, 100, 0x60, 0x80, 60, 0}),
       "0:37 4:37 8:97", "", 0},
      {"a note-off with no note is ignored", Bytes({0x00, 0x80, 61, 0}) + NoteBytes(0, 60, 96), "0:37 4:97", "", 0},
      {"never released: ends with its track", Bytes({0x00, 0x90, 60, 100, 0x81, 0x40, 0xFF, 0x01, 0x00}), "0:37 8:97",
       "", 0},
      {"a note shorter than a row lasts one", NoteBytes(0, 60, 5), "0:37 1:97", "", 0},
      {"drums on the kit", NoteBytes(0, 36, 10, 100, 9) + NoteBytes(14, 38, 10, 100, 9) + NoteBytes(14, 42, 10, 100, 9) +
                               NoteBytes(14, 49, 10, 100, 9) + NoteBytes(14, 45, 10, 100, 9),
       "0:13 1:25 2:37 3:61 4:53 5:97", "", 0},
      {"a drum key the kit lacks", NoteBytes(0, 36, 24, 100, 9) + NoteBytes(0, 90, 24, 100, 9), "0:13 1:97",
       "drum key with no sound in the kit=1;", 0},
  };
  // For the pedal, the release comes at delta 0x81 0x28 = 168 ticks after the 24-tick note, so the
  // note sounds to tick 192, row 8. The never-released note ends with its track at delta 0x81 0x40
  // = 192, also row 8.
  for (const Rule& r : rules) {
    // A 5-tick note is shorter than a 24-tick row and lasts one row; each drum note starts 14
    // ticks after the last one's 10-tick end, one row apart.
    const Imported im = Import(Song(kTempo120 + r.events));
    ASSERT_TRUE(im.Compiled) << r.name << ": " << im.Error << im.CompileMessage;
    EXPECT_EQ(im.Warnings, "") << r.name;
    EXPECT_EQ(Notes(im, 0), r.cells) << r.name;
    EXPECT_EQ(Dropped(im.Plan.Report), r.dropped) << r.name;
    EXPECT_EQ(im.Plan.Report.NotesMovedByOctaves, r.octaves) << r.name;
  }
}

TEST(Score, VolumeAndPanningFromVelocityAndControllers) {
  // Velocity 127 at CC7 64: volume 32 (0x30 in the volume column); the same again writes no "v".
  std::string t = kTempo120 + Bytes({0x00, 0xB0, 7, 64, 0x00, 0xB0, 10, 0});
  t += NoteBytes(0, 60, 96, 127) + NoteBytes(0, 62, 96, 127);
  t += Bytes({0x00, 0xB0, 7, 127, 0x00, 0xB0, 10, 127});
  t += NoteBytes(0, 64, 96, 127);
  const Imported im = Import(Song(t));
  ASSERT_TRUE(im.Compiled) << im.Error << im.CompileMessage;
  EXPECT_EQ(im.Warnings, "");
  EXPECT_EQ(im.Rows[0][0].Vol, 0x10 + 32);
  EXPECT_EQ(im.Rows[1][0].Vol, 0xC0 + 0);   // panning follows a volume below 64 on the next row
  EXPECT_EQ(im.Rows[8][0].Vol, 0xC0 + 15);  // full volume: the panning takes the volume column
  std::size_t vs = 0;
  // The first note sets the volume, the second repeats it and writes none, and the third writes a
  // new one after controller 7 changes.
  for (std::size_t at = im.Score.find(" v"); at != std::string::npos; at = im.Score.find(" v", at + 1)) ++vs;
  EXPECT_EQ(vs, 2u);
}

TEST(Score, ThirtyTwoChannelsAtMostTheRestReported) {
  std::string t = kTempo120;
  // Forty keys start on one tick and all end 96 ticks later, so forty voices compete for at most
  // 32 channels.
  for (int k = 0; k < 40; ++k) t += Bytes({0x00, 0x90, 40 + k, 100});
  for (int k = 0; k < 40; ++k) t += Vlq(k == 0 ? 96 : 0) + Bytes({0x90, 40 + k, 0});
  const Imported im = Import(Song(t));
  ASSERT_TRUE(im.Compiled) << im.Error << im.CompileMessage;
  EXPECT_EQ(im.Warnings, "");
  EXPECT_EQ(im.Plan.Report.ChannelsUsed, 32);
  EXPECT_EQ(im.Module.Channels, 32);
  EXPECT_EQ(im.Plan.Report.NotesWritten, 32);
  // The eight notes left over are dropped with their reason; the import itself still succeeds.
  EXPECT_EQ(Dropped(im.Plan.Report), "no module channel left (32 at most)=8;");
}

TEST(Score, RefusalsOfTheConverter) {
  ImportOptions options;
  const SmfReadResult one = ReadSmf(Song(NoteBytes(0, 60, 96)));
  ASSERT_TRUE(one.Ok);
  options.RowsPerBeat = 5;
  // Speed is 24 / rows per beat, so only divisors of 24 give a whole speed.
  EXPECT_EQ(PlanImport(one.File, options).Error, "rows per beat must divide 24 (1, 2, 3, 4, 6, 8, 12 or 24), not 5");
  options = {};
  options.MaxNotes = 3;
  const SmfReadResult four = ReadSmf(Song(NoteBytes(0, 60, 9) + NoteBytes(0, 61, 9) + NoteBytes(0, 62, 9) + NoteBytes(0, 63, 9)));
  EXPECT_EQ(PlanImport(four.File, options).Error, "more than 3 notes");
  options = {};
  // 0x0FFFFFFF ticks at 96 a quarter is about 11 million rows at 4 a quarter, far past 16384.
  const SmfReadResult longNote = ReadSmf(Song(NoteBytes(0, 60, 0x0FFFFFFF), 96));
  EXPECT_EQ(PlanImport(longNote.File, options).Error,
            "the song is longer than 16384 rows (256 patterns of 64) at 4 rows a quarter note");
  // A controller change alone makes a valid file with no note.
  const SmfReadResult none = ReadSmf(Song(Bytes({0x00, 0xB0, 7, 100})));
  EXPECT_EQ(PlanImport(none.File, options).Error, "the file holds no notes");
}

TEST(Score, PitchBendAndModulationAreReportedAsNotImported) {
  // Pitch bend data come low byte first, so 0x00 0x50 is off centre and 0x00 0x40 is the centre;
  // controller 1 is modulation.
  const std::string t = kTempo120 + Bytes({0x00, 0xE0, 0x00, 0x50, 0x00, 0xE0, 0x00, 0x40, 0x00, 0xB0, 1, 30}) +
                        NoteBytes(0, 60, 96);
  const Imported im = Import(Song(t));
  ASSERT_TRUE(im.Compiled);
  EXPECT_EQ(im.Warnings, "");
  EXPECT_EQ(im.Plan.Report.Ignored.at("pitch bend"), 1);  // the centred one changes nothing
  EXPECT_EQ(im.Plan.Report.Ignored.at("modulation"), 1);
}

}  // namespace
}  // namespace orvate::midi::test
