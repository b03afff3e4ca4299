// The reader on hostile bytes: each refused with its one-line reason; and the odd but valid forms.
#include <gtest/gtest.h>

#include "ImportHelper.h"
#include "MidiBytes.h"

namespace orvate::midi::test {
namespace {

struct Hostile {
  const char* name;
  std::string bytes;
  const char* error;
};

std::string Ticks9() {  // nine deltas of 2^28 - 1 with a text event after each
  std::string t;
  // Each 0xFF 0xFF 0xFF 0x7F is the largest four-byte delta, 268435455. Nine of them sum to
  // 2415919095, past 2147483647, though each delta alone is legal; the empty text event gives
  // every delta an event to carry.
  for (int i = 0; i < 9; ++i) t += Bytes({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00});
  return t;
}

// Running status comes only from channel messages, so a data byte after only a meta event has
// nothing to reuse. A delta may have at most four bytes; 0x80 0x80 0x80 0x80 0x00 needs five.
TEST(SmfReader, RefusesHostileFilesWithTheirReason) {
  // SMPTE division puts minus the frame rate in the high byte: (256 - 23) << 8 means 23 frames,
  // and 0xE700 means 25 frames with 0 ticks a frame.
  const Hostile cases[] = {
      {"empty", "", "not a MIDI file (no MThd header)"},
      {"text", "hello, this is no MIDI file", "not a MIDI file (no MThd header)"},
      {"short header", "MThd" + Be(5, 4) + Bytes({0, 0, 0, 1, 0}), "the MThd header is 5 bytes long, 6 are needed"},
      {"cut header", "MThd" + Be(6, 4) + Bytes({0, 0}), "the file ends inside the MThd header"},
      {"format 2", Header(2, 1, 96) + Track(kEnd), "format 2 (independent sequences) is not supported"},
      {"format 7", Header(7, 1, 96) + Track(kEnd), "unknown MIDI file format 7"},
      {"no tracks", Header(1, 0, 96), "the file has no tracks"},
      {"format 0, two tracks", Header(0, 2, 96) + Track(kEnd) + Track(kEnd),
       "a format 0 file must have one track, this one declares 2"},
      {"zero ppq", Header(0, 1, 0) + Track(kEnd), "zero ticks per quarter note"},
      {"smpte 23", Header(0, 1, ((256 - 23) << 8) | 40) + Track(kEnd),
       "SMPTE timing with 23 frames a second (24, 25, 29 or 30 are valid)"},
      {"smpte 0 ticks", Header(0, 1, 0xE700) + Track(kEnd), "SMPTE timing with 0 ticks a frame"},
      {"missing track", Header(1, 2, 96) + Track(kEnd), "the file ends after 1 of 2 tracks"},
      {"oversized chunk", Header(0, 1, 96) + "MTrk" + Be(100, 4) + kEnd, "chunk 1 claims 100 bytes, only 4 follow"},
      {"running status first", Song(Bytes({0x00, 0x40, 0x40})), "track 1: running status without a status byte"},
      {"running status after a meta event only", Song(Bytes({0x00, 0xFF, 0x01, 0x00, 0x00, 0x40, 0x40})),
       "track 1: running status without a status byte"},
      {"long delta", Song(Bytes({0x80, 0x80, 0x80, 0x80, 0x00})), "track 1: a delta time longer than four bytes"},
      {"cut delta", Header(0, 1, 96) + Track(Bytes({0x00, 0x90, 0x40, 0x40, 0x81})),
       "track 1: the chunk ends inside a delta time"},
      {"cut message", Header(0, 1, 96) + Track(Bytes({0x00, 0x90, 0x40})),
       "track 1: the chunk ends inside a channel message"},
      {"data byte", Song(Bytes({0x00, 0x90, 0xC0, 0x40})), "track 1: data byte 0xC0 where a value (below 0x80) belongs"},
      {"long meta", Header(0, 1, 96) + Track(Bytes({0x00, 0xFF, 0x03, 0x10, 0x41})),
       "track 1: a meta event longer than its chunk"},
      {"long sysex", Header(0, 1, 96) + Track(Bytes({0x00, 0xF0, 0x05, 0x01})),
       "track 1: a system exclusive message longer than its chunk"},
      {"real-time byte", Song(Bytes({0x00, 0xF8})), "track 1: status byte 0xF8 is not allowed in a file"},
      {"second track", Header(1, 2, 96) + Track(kEnd) + Track(Bytes({0x00, 0x40})),
       "track 2: running status without a status byte"},
      {"absurd time", Song(Ticks9()), "track 1: an event at tick 2415919095, past the limit of 2147483647"},
  };
  for (const Hostile& c : cases) {
    // Each case is read with the default limits and must fail with exactly its one reason.
    const SmfReadResult r = ReadSmf(c.bytes);
    EXPECT_FALSE(r.Ok) << c.name;
    EXPECT_EQ(r.Error, c.error) << c.name;
  }
}

TEST(SmfReader, CapsOnSizeAndEvents) {
  SmfLimits limits;
  // Song's output for one note is over 20 bytes, so the size cap refuses it.
  limits.MaxFileBytes = 20;
  EXPECT_EQ(ReadSmf(Song(NoteBytes(0, 60, 96)), limits).Error, "the file is larger than 20 bytes");
  limits = {};
  // Two notes are four channel events, over a cap of 3. One note plus a text meta event passes, so
  // meta events do not count toward the cap.
  limits.MaxEvents = 3;
  EXPECT_EQ(ReadSmf(Song(NoteBytes(0, 60, 96) + NoteBytes(0, 62, 96)), limits).Error, "more than 3 events");
  EXPECT_TRUE(ReadSmf(Song(NoteBytes(0, 60, 96) + Bytes({0x00, 0xFF, 0x01, 0x00})), limits).Ok);
}

// Formats each event as track@tick:, then meta or sysex where it applies, the status byte in hex,
// and both data bytes for channel messages.
std::string Events(const SmfFile& f) {
  std::string s;
  for (const SmfEvent& e : f.Events) {
    s += std::to_string(e.Track) + "@" + std::to_string(e.Tick) + ":";
    s += e.Kind == SmfKind::Meta ? "meta" : e.Kind == SmfKind::Sysex ? "sysex" : "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X", e.Status);
    s += buf;
    if (e.Kind == SmfKind::Channel) s += "," + std::to_string(e.Data1) + "," + std::to_string(e.Data2);
    s += " ";
  }
  return s;
}

TEST(SmfReader, ReadsRunningStatusMetaSysexAndForeignChunks) {
  const std::string track1 = Bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,   // tempo
                                    0x00, 0x90, 0x3C, 0x64,                     // note on
                                    0x60, 0x3C, 0x00,                           // running status: off
                                    0x00, 0xC1, 0x05,                           // program, one data byte
                                    0x10, 0x40,                                 // running status: program 64
                                    0x00, 0xF0, 0x02, 0x7E, 0xF7,               // sysex
                                    0x81, 0x00, 0xB0, 0x40, 0x7F}) + kEnd;      // delta 128, pedal
  // The unknown XFIH chunk before the tracks is skipped. The two bytes after the second track's
  // end-of-track event produce no events.
  const std::string bytes = Header(1, 2, 480) + "XFIH" + Be(3, 4) + "abc" + Track(track1) +
                            Track(Bytes({0x05, 0x99, 0x24, 0x50, 0x00, 0xFF, 0x2F, 0x00, 0x12, 0x34}));
  const SmfReadResult r = ReadSmf(bytes);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.File.Format, 1);
  EXPECT_EQ(r.File.Ppq, 480);
  // Ticks accumulate per track: 0x60 gives 96, 0x10 gives 112, and 0x81 0x00 is 128, giving 240. A
  // program change takes one data byte, so the running 0x40 is program 64 with Data2 0.
  EXPECT_EQ(Events(r.File),
            "0@0:meta51 0@0:90,60,100 0@96:90,60,0 0@96:C1,5,0 0@112:C1,64,0 0@112:sysexF0 "
            "0@240:B0,64,127 1@5:99,36,80 ");
  // The tick at which each track ends.
  EXPECT_EQ(r.File.TrackEnds, (std::vector<int64_t>{240, 5}));
  // TextOf gives a meta event's payload, here the three tempo bytes.
  EXPECT_EQ(r.File.TextOf(r.File.Events[0]), Bytes({0x07, 0xA1, 0x20}));
}

TEST(SmfReader, RunningStatusGoesOnPastMetaAndSysex) {
  const SmfReadResult r = ReadSmf(Song(Bytes({0x00, 0x90, 0x40, 0x40, 0x00, 0xFF, 0x01, 0x00, 0x10, 0x40, 0x00,
                                              0x00, 0xF0, 0x01, 0xF7, 0x00, 0x41, 0x50})));
  ASSERT_TRUE(r.Ok) << r.Error;
  // The note-on status set first still applies after the text meta and after the sysex. 0x10 puts
  // the note-off at tick 16, and 0x41 0x50 is another note-on.
  EXPECT_EQ(Events(r.File), "0@0:90,64,64 0@0:meta01 0@16:90,64,0 0@16:sysexF0 0@16:90,65,80 ");
}

TEST(SmfReader, ReadsARiffWrappedFileAndSmpteTiming) {
  const std::string smf = Header(0, 1, ((256 - 25) << 8) | 40) + Track(NoteBytes(500, 60, 500) + kEnd);
  // A RIFF wrapper with zeroed size fields, an RMID type and a data chunk; the reader finds the
  // SMF inside it.
  const std::string riff = "RIFF" + std::string(4, '\0') + "RMIDdata" + std::string(4, '\0') + smf;
  const SmfReadResult r = ReadSmf(riff);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_TRUE(r.File.Smpte);
  EXPECT_EQ(r.File.FramesPerSecond, 25);
  EXPECT_EQ(r.File.TicksPerFrame, 40);
  // 1000 ticks a second, taken as 120 quarter notes a minute: the note is a quarter long, on beat 2.
  const Imported im = Import(smf);
  ASSERT_TRUE(im.Compiled) << im.Error << im.CompileMessage;
  EXPECT_EQ(im.Warnings, "");
  ASSERT_EQ(im.Plan.Voices.size(), 1u);
  // 500 ticks at 1000 a second is half a second, one beat at 120. At 4 rows a beat the note runs
  // from row 4 to row 8.
  EXPECT_EQ(im.Plan.Voices[0].Notes[0].Start, 4);
  EXPECT_EQ(im.Plan.Voices[0].Notes[0].End, 8);
  EXPECT_EQ(im.Module.Bpm, 120);
}

}  // namespace
}  // namespace orvate::midi::test
