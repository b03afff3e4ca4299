#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "compiler/CompileCall.h"
#include "source/Messages.h"
#include "support/CompileHelper.h"
#include "support/SongDump.h"
#include "support/XiWriter.h"
#include "xm/xmfU.h"

using namespace orvate;
using namespace orvate::testsupport;

namespace {

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The bytes of one pattern as the writer emits it (header + packed data).
std::string PatternBytes(TXMSong& song, int n) {
  std::string image;
  EXPECT_TRUE(song.WriteSong(image));
  std::size_t at = 336;
  for (int i = 0; i < n; ++i) {
    const std::size_t size = static_cast<unsigned char>(image[at + 7]) | (static_cast<unsigned char>(image[at + 8]) << 8);
    at += 9 + size;
  }
  const std::size_t size = static_cast<unsigned char>(image[at + 7]) | (static_cast<unsigned char>(image[at + 8]) << 8);
  return image.substr(at, 9 + size);
}

}  // namespace

TEST(SongModel, AddEventMergesPartsAndKeepsRowsSorted) {
  TXMSong song;
  song.AddEvent(0, 0, 63, 1, 0, 0, 0, 0);
  song.AddEvent(0, 1, 64, 1, 0, 0, 0, 0);  // at the limit: nothing, not even the channel
  EXPECT_EQ(song.Patterns[0].Channels.size(), 1u);
  song.AddEvent(3, 5, 10, 40, 0, 0, 0, 0);
  EXPECT_EQ(song.Patterns.size(), 4u);
  EXPECT_EQ(song.Patterns[3].Channels.size(), 6u);
  EXPECT_EQ(song.Patterns[1].Channels.size(), 0u);
  song.AddEvent(3, 5, 10, 0, 2, 0, 1, 2);
  song.AddEvent(3, 5, 10, 0, 0, 0, 0x0C, 0);  // no parameter: the effect stays
  song.AddEvent(3, 5, 2, 0, 0, 0x30, 0, 0);
  song.AddEvent(3, 5, 7, 0, 0, 0, 0, 0x37);    // arpeggio, effect 0
  song.AddEvent(3, 5, 2, 0, 0, 0, 3, 5);
  EXPECT_EQ(DumpChannel(song, 3, 5), "2:v30e3d05 7:e0d37 10:n40i2e1d02");
  song.ClearVCol(3, 5, 2);
  song.ClearVCol(3, 5, 4);
  EXPECT_EQ(DumpChannel(song, 3, 5), "2:e3d05 4: 7:e0d37 10:n40i2e1d02");
  song.MaxRows = 1024;
  song.AddEvent(3, 5, 100, 1, 0, 0, 0, 0);
  EXPECT_EQ(song.Patterns[3].Channels[5].Events.back().Time, 100);
}

TEST(SongModel, EveryPartLandsInItsOwnField) {
  // A new cell written whole: each part in its own field, the row's both bytes kept up to the last
  // near row, an effect without its parameter dropped; a far row and a merge into an older cell
  // take the same parts.
  const struct {
    int32_t row;
    uint8_t note, inst, vcol, event, data;
    const char* cell;
    const char* merged;  // row 1's cell (note 5, effect 1 with 2) after the same parts
  } cases[] = {
      {0xFF, 0xFE, 0, 0, 0, 0, "255:n254", "1:n254e1d02"},
      {0x100, 0, 0xFD, 0, 0, 0, "256:i253", "1:n5i253e1d02"},
      {0x1234, 0, 0, 0xFC, 0, 0, "4660:vFC", "1:n5vFCe1d02"},
      {0xFFFF, 0, 0, 0, 0xFB, 0xFA, "65535:e251dFA", "1:n5e251dFA"},
      {0xFF00, 0, 0, 0, 0x0C, 0, "65280:", "1:n5e1d02"},  // the effect needs its parameter
      {0x10000, 0x61, 0x02, 0x30, 0x0F, 0x81, "65536:n97i2v30e15d81", "1:n97i2v30e15d81"},
      {0x8001, 0x01, 0x80, 0xC7, 0x00, 0x37, "32769:n1i128vC7e0d37", "1:n1i128vC7e0d37"},
  };
  for (const auto& c : cases) {
    TXMSong song;
    song.MaxRows = 0x20000;
    song.AddEvent(0, 0, 1, 5, 0, 0, 1, 2);
    ASSERT_TRUE(song.AddEvent(0, 0, c.row, c.note, c.inst, c.vcol, c.event, c.data));
    EXPECT_EQ(DumpChannel(song, 0, 0), std::string("1:n5e1d02 ") + c.cell) << c.row;
    song.AddEvent(0, 0, c.row, c.note, c.inst, c.vcol, c.event, c.data);
    song.AddEvent(0, 0, 1, c.note, c.inst, c.vcol, c.event, c.data);
    EXPECT_EQ(DumpChannel(song, 0, 0), std::string(c.merged) + " " + c.cell) << c.row;
  }
}

TEST(SongModel, WritesBackOverEarlierRowsInAnyOrder) {
  // Notes on rows 0, 2, 4, 6, 8, then parts merged into and cells made between them going back:
  // forwards, backwards and by leaps, after each other and after a write at the end.
  const struct {
    const char* name;
    std::vector<int> rows;
    const char* dump;
  } cases[] = {
      {"forwards", {2, 3, 4, 5, 6}, "0:n1 2:n3v10 3:v10 4:n5v10 5:v10 6:n7v10 8:n9"},
      {"backwards", {6, 5, 4, 3, 2}, "0:n1 2:n3v10 3:v10 4:n5v10 5:v10 6:n7v10 8:n9"},
      {"leaps", {1, 7, 0, 6, 3, 3, 8, 2}, "0:n1v10 1:v10 2:n3v10 3:v10 4:n5 6:n7v10 7:v10 8:n9v10"},
      {"the end between", {4, 9, 4, 5}, "0:n1 2:n3 4:n5v10 5:v10 6:n7 8:n9 9:v10"},
  };
  for (const auto& c : cases) {
    TXMSong song;
    for (int row = 0; row <= 8; row += 2) song.AddEvent(0, 0, row, static_cast<uint8_t>(row + 1), 0, 0, 0, 0);
    for (const int row : c.rows) song.AddEvent(0, 0, row, 0, 0, 0x10, 0, 0);
    EXPECT_EQ(DumpChannel(song, 0, 0), c.dump) << c.name;
  }
}

TEST(SongModel, NoteCellsAsTwoAddEvents) {
  // A note's cells stored together leave the song as the same cells stored one by one.
  struct Case {
    int32_t pattern, channel, row;
    bool struck;
    int32_t off;
    const char* cells;  // the channel afterwards
    std::size_t channels;  // of the pattern afterwards
  };
  const Case cases[] = {
      {0, 2, 5, true, 6, "4:n97 5:n10i3v50 6:n97", 3},  // the next note merges into the key-off
      {0, 2, 8, true, -1, "4:n97 5:n97 8:n10i3v50", 3},  // tied: no key-off
      {0, 2, 63, true, 64, "4:n97 5:n97 63:n10i3v50", 3},  // key-off past the last row: dropped
      {0, 2, 2, false, 3, "3:n97 4:n97 5:n97", 3},  // tied on: only the key-off, sorted in
      {0, 2, 64, true, 70, "4:n97 5:n97", 3},  // both outside
      {0, 5, 64, false, 65, "", 3},  // nothing stored: no channel made
      {-1, -1, 1, true, 2, "", 3},  // no such pattern or channel
      {300, 0, 1, true, 2, "", 3},
      {0, 2, -1, true, 0, "0:n97 4:n97 5:n97", 3},  // a row before the first: only the key-off
      {0, 2, -3, true, -2, "4:n97 5:n97", 3},  // both before it
      {0, 2, INT32_MIN, true, INT32_MAX, "4:n97 5:n97", 3},
  };
  for (const Case& c : cases) {
    for (int way = 0; way < 4; ++way) {
      TXMSong song;
      song.AddEvent(0, 2, 4, 97, 0, 0, 0, 0);
      song.AddEvent(0, 2, 5, 97, 0, 0, 0, 0);
      TXMParts parts;
      parts.Note = 10;
      parts.Inst = 3;
      parts.VCol = 0x50;
      const bool bothIn = c.struck && song.InRows(c.row) && song.InRows(c.off);
      if (way == 0) {
        song.AddNoteCells(c.pattern, c.channel, c.row, c.struck, parts, c.off);
      } else if (way == 2) {
        // Both cells at once, only for a struck note with both rows in the song.
        if (!bothIn) continue;
        const bool channelOk = c.pattern == 0 && c.channel >= 0 && c.channel < 32;
        EXPECT_EQ(song.AddNoteAndOff(c.pattern, c.channel, c.row, parts, c.off), channelOk) << "row " << c.row;
      } else if (way == 3) {
        // The same in two halves: the channel found with nothing stored yet, then both cells.
        if (!bothIn) continue;
        const bool channelOk = c.pattern == 0 && c.channel >= 0 && c.channel < 32;
        TXMChannel* const ch = song.NoteChannel(c.pattern, c.channel);
        EXPECT_EQ(ch != nullptr, channelOk) << "row " << c.row;
        if (ch != nullptr) {
          EXPECT_EQ(DumpChannel(song, c.pattern, c.channel), "4:n97 5:n97") << "row " << c.row;
          song.PutNoteAndOff(ch, c.row, parts, c.off);
        }
      } else {
        if (c.struck) song.AddEvent(c.pattern, c.channel, c.row, 10, 3, 0x50, 0, 0);
        if (c.off >= 0) song.AddEvent(c.pattern, c.channel, c.off, 97, 0, 0, 0, 0);
      }
      SCOPED_TRACE(testing::Message() << "row " << c.row << " way " << way);
      const bool own = c.pattern == 0 && c.channel >= 0 && c.channel < 3;
      EXPECT_EQ(own ? DumpChannel(song, c.pattern, c.channel) : DumpChannel(song, 0, 2),
                own ? c.cells : "4:n97 5:n97");
      EXPECT_EQ(song.Patterns.size(), 1u);
      EXPECT_EQ(song.Patterns[0].Channels.size(), c.channels);
    }
  }
}

TEST(SongModel, NoRowsWhereThePatternHasNone) {
  // A song of no rows (or fewer than none) stores no cell at any row, by either way.
  for (const int32_t maxRows : {0, -1, INT32_MIN}) {
    TXMSong song;
    song.MaxRows = maxRows;
    TXMParts parts;
    parts.Note = 10;
    for (const int32_t row : {0, 1, -1, 63, INT32_MAX, INT32_MIN}) {
      EXPECT_FALSE(song.AddEvent(0, 0, row, 10, 0, 0, 0, 0)) << maxRows << " " << row;
      const int32_t off = row < INT32_MAX ? row + 1 : 0;
      EXPECT_EQ(song.AddNoteCellsTold(0, 0, row, true, parts, off), 0u) << maxRows << " " << row;
      song.AddNoteCells(0, 0, row, true, parts, off);
    }
    EXPECT_EQ(DumpChannel(song, 0, 0), "-") << maxRows;  // not even a pattern made
  }
}

TEST(SongModel, ChannelWrittenAgainAfterOthersGrew) {
  // Cells come back to a channel after every pattern and channel has come into being.
  TXMSong song;
  song.AddEvent(0, 0, 0, 1, 0, 0, 0, 0);
  for (int p = 255; p >= 0; --p) {
    for (int c = 0; c < 32; ++c) song.AddEvent(p, c, 1, 2, 0, 0, 0, 0);
  }
  song.AddEvent(0, 0, 2, 3, 0, 0, 0, 0);
  EXPECT_EQ(DumpChannel(song, 0, 0), "0:n1 1:n2 2:n3");
  EXPECT_EQ(DumpChannel(song, 255, 31), "1:n2");
  // A copy writes into its own cells, never into the song it was copied from.
  TXMSong copy = song;
  copy.AddEvent(0, 0, 3, 4, 0, 0, 0, 0);
  song.AddEvent(0, 0, 4, 5, 0, 0, 0, 0);
  EXPECT_EQ(DumpChannel(copy, 0, 0), "0:n1 1:n2 2:n3 3:n4");
  EXPECT_EQ(DumpChannel(song, 0, 0), "0:n1 1:n2 2:n3 4:n5");
  copy = song;
  copy.AddEvent(0, 0, 5, 6, 0, 0, 0, 0);
  EXPECT_EQ(DumpChannel(song, 0, 0), "0:n1 1:n2 2:n3 4:n5");
}

TEST(SongModel, RowsPast16BitsKeptInOrder) {
  // Rows from 65536 up are stored apart from the rest; readers still see one ascending list.
  TXMSong song;
  song.MaxRows = 2000000000;
  const int32_t rows[] = {70000, 5, 1234567, 65535, 65536, 0, 65534};
  for (int32_t row : rows) song.AddEvent(0, 0, row, static_cast<uint8_t>(row % 90 + 1), 0, 0, 0, 0);
  song.AddEvent(0, 0, 70000, 0, 3, 0, 0, 0);  // merges into the far cell
  song.ClearVCol(0, 0, 1999999999);           // a far cell of its own, empty
  song.AddEvent(0, 0, 65536, 0, 0, 0x40, 0, 0);
  EXPECT_EQ(DumpChannel(song, 0, 0),
            "0:n1 5:n6 65534:n15 65535:n16 65536:n17v40 70000:n71i3 1234567:n38 1999999999:");
  const TXMCells& cells = song.Patterns[0].Channels[0].Events;
  ASSERT_EQ(cells.size(), 8u);
  EXPECT_EQ(cells.front().Time, 0);
  EXPECT_EQ(cells[3].Time, 65535);
  EXPECT_EQ(cells[4].Time, 65536);
  EXPECT_EQ(cells.back().Time, 1999999999);
  // A copy owns its far cells too.
  TXMSong copy = song;
  copy.AddEvent(0, 0, 70000, 2, 0, 0, 0, 0);
  EXPECT_EQ(copy.Patterns[0].Channels[0].Events[5].Note, 2);
  EXPECT_EQ(song.Patterns[0].Channels[0].Events[5].Note, 71);
  // Only rows a pattern can hold are written: a 3-row pattern of this channel.
  song.AddPatternRows(0, 3);
  EXPECT_EQ(Hex(PatternBytes(song, 0).substr(9)), "81 01 80 80 80 80 80");
}

TEST(SongModel, ListsGrowAndBlocksAreReused) {
  // Written backwards, every cell lands before the others: the list grows past its first block
  // (64 cells) twice, and the blocks it leaves go to the next channels that need them.
  TXMSong song;
  song.MaxRows = 1024;
  std::string expected;
  for (int row = 199; row >= 0; --row) song.AddEvent(0, 0, row, static_cast<uint8_t>(row % 96 + 1), 0, 0, 0, 0);
  for (int row = 0; row < 200; ++row) {
    if (!expected.empty()) expected += ' ';
    expected += std::to_string(row) + ":n" + std::to_string(row % 96 + 1);
  }
  EXPECT_EQ(DumpChannel(song, 0, 0), expected);
  std::string second;
  for (int row = 0; row < 100; ++row) {
    song.AddEvent(0, 1, row * 3, 0, 0, 0, 1, static_cast<uint8_t>(row + 1));
    if (!second.empty()) second += ' ';
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:e1d%02X", row * 3, row + 1);
    second += buf;
  }
  for (int row = 0; row < 64; ++row) song.AddEvent(0, 2, row, 0, 0, 0x10, 0, 0);
  EXPECT_EQ(DumpChannel(song, 0, 0), expected);
  EXPECT_EQ(DumpChannel(song, 0, 1), second);
  EXPECT_EQ(song.Patterns[0].Channels[2].Events.size(), 64u);
  // A copy's lists are its own: growing them leaves the song's as they were.
  TXMSong copy = song;
  for (int row = 300; row < 400; ++row) copy.AddEvent(0, 1, row, 1, 0, 0, 0, 0);
  copy.AddEvent(0, 0, 0, 50, 0, 0, 0, 0);
  EXPECT_EQ(DumpChannel(song, 0, 0), expected);
  EXPECT_EQ(DumpChannel(song, 0, 1), second);
  EXPECT_EQ(copy.Patterns[0].Channels[1].Events.size(), 200u);
  EXPECT_EQ(copy.Patterns[0].Channels[0].Events[0].Note, 50);
  // Assigned back, the song's lists take the copy's cells, in place or in new blocks.
  song = copy;
  song.AddEvent(0, 2, 500, 9, 0, 0, 0, 0);
  EXPECT_EQ(DumpChannel(song, 0, 1), DumpChannel(copy, 0, 1));
  EXPECT_EQ(song.Patterns[0].Channels[2].Events.size(), 65u);
  EXPECT_EQ(copy.Patterns[0].Channels[2].Events.size(), 64u);
}

TEST(SongModel, PatternRowsAndCopies) {
  TXMSong song;
  song.AddPatternRows(2, 16);
  song.AddPatternRows(2, 16);
  EXPECT_EQ(song.Patterns[2].RowCount, 32);
  EXPECT_EQ(song.Patterns[0].RowCount, 0);
  song.CopyChannel(1, 3, 0, 0, 0);  // an unused source comes into being, nothing is copied
  EXPECT_EQ(song.Patterns[1].Channels.size(), 4u);
  EXPECT_TRUE(song.Patterns[0].Channels.empty());
  for (int row = 0; row < 8; ++row) song.AddEvent(1, 0, row, static_cast<uint8_t>(row + 1), 0, 0, 0, 0);
  song.AddEvent(0, 0, 61, 50, 0, 0x20, 0, 0);
  song.CopyChannel(1, 0, 60, 0, 0);
  EXPECT_EQ(DumpChannel(song, 0, 0), "60:n1 61:n2v20 62:n3 63:n4");
}

TEST(XmWriter, CellForms) {
  const struct { uint8_t note, inst, vcol, event, data; const char* bytes; } cases[] = {
      {49, 0, 0, 0, 0, "81 31"},
      {49, 1, 0, 0, 0, "83 31 01"},
      {49, 1, 0x50, 0, 0, "87 31 01 50"},
      {49, 1, 0, 0x0C, 0x20, "31 01 00 0c 20"},
      {49, 1, 0x50, 0x0C, 0x20, "31 01 50 0c 20"},
      {97, 0, 0, 0, 0, "81 61"},
      {0, 0, 0, 0x0F, 0x06, "98 0f 06"},
      {0, 0, 0, 0, 0x37, "90 37"},
      {0, 0, 0, 0, 0, "80"},
  };
  for (const auto& c : cases) {
    TXMSong song;
    song.AddEvent(0, 0, 0, c.note, c.inst, c.vcol, c.event, c.data);
    if (c.note == 0 && c.data == 0) song.AddEvent(0, 0, 0, 0, 0, 0, 0, 0);
    song.AddPatternRows(0, 1);
    EXPECT_EQ(Hex(PatternBytes(song, 0).substr(9)), std::string(c.bytes) + " 80") << c.bytes;
  }
}

TEST(XmWriter, PatternsWithACellOnEveryRow) {
  // Two channels of two rows: struck notes (4 bytes each) on every row are written channel by
  // channel; any other form, a missing cell or one past the rows leaves the row by row form's bytes.
  struct TCell {
    int channel, row;
    uint8_t note, inst, vcol, event, data;
  };
  const std::vector<TCell> full = {{0, 0, 49, 1, 0x50, 0, 0}, {0, 1, 50, 1, 0x50, 0, 0},
                                   {1, 0, 51, 2, 0x40, 0, 0}, {1, 1, 52, 2, 0x40, 0, 0}};
  const struct {
    const char* name;
    std::vector<TCell> extra;  // added after the full pattern's cells
    const char* bytes;
  } cases[] = {
      {"all struck", {}, "87 31 01 50 87 33 02 40 87 32 01 50 87 34 02 40"},
      {"an effect on the last cell", {{1, 1, 0, 0, 0, 0x0C, 0x20}}, "87 31 01 50 87 33 02 40 87 32 01 50 34 02 40 0c 20"},
      {"a cell past the rows", {{1, 2, 60, 3, 0x30, 0, 0}}, "87 31 01 50 87 33 02 40 87 32 01 50 87 34 02 40"},
      {"a key-off", {{0, 1, 97, 0, 0, 0, 0}}, "87 31 01 50 87 33 02 40 87 61 01 50 87 34 02 40"},
  };
  for (const auto& c : cases) {
    TXMSong song;
    for (const TCell& e : full) song.AddEvent(0, e.channel, e.row, e.note, e.inst, e.vcol, e.event, e.data);
    song.MaxRows = 4;
    for (const TCell& e : c.extra) song.AddEvent(0, e.channel, e.row, e.note, e.inst, e.vcol, e.event, e.data);
    song.AddPatternRows(0, 2);
    EXPECT_EQ(Hex(PatternBytes(song, 0).substr(9)), c.bytes) << c.name;
  }
  const struct {
    const char* name;
    std::vector<TCell> cells;
    const char* bytes;
  } partial[] = {
      {"one channel short of a row", {{0, 0, 49, 1, 0x50, 0, 0}, {0, 1, 50, 1, 0x50, 0, 0}, {1, 1, 52, 2, 0x40, 0, 0}},
       "87 31 01 50 80 87 32 01 50 87 34 02 40"},
      {"a note alone", {{0, 0, 49, 0, 0, 0, 0}, {0, 1, 50, 1, 0x50, 0, 0}, {1, 0, 51, 2, 0x40, 0, 0}, {1, 1, 52, 2, 0x40, 0, 0}},
       "81 31 87 33 02 40 87 32 01 50 87 34 02 40"},
      {"no volume column last", {{0, 0, 49, 1, 0x50, 0, 0}, {0, 1, 50, 1, 0x50, 0, 0}, {1, 0, 51, 2, 0x40, 0, 0}, {1, 1, 52, 2, 0, 0, 0}},
       "87 31 01 50 87 33 02 40 87 32 01 50 83 34 02"},
  };
  for (const auto& c : partial) {
    TXMSong song;
    for (const TCell& e : c.cells) song.AddEvent(0, e.channel, e.row, e.note, e.inst, e.vcol, e.event, e.data);
    song.AddPatternRows(0, 2);
    EXPECT_EQ(Hex(PatternBytes(song, 0).substr(9)), c.bytes) << c.name;
  }
  // Rows with no cell at all, between and after rows with cells.
  TXMSong gaps;
  gaps.AddEvent(0, 0, 0, 49, 1, 0x50, 0, 0);
  gaps.AddEvent(0, 1, 2, 0, 0, 0, 0x0F, 0x06);
  gaps.AddEvent(0, 0, 3, 50, 0, 0, 0, 0);
  gaps.AddPatternRows(0, 6);
  EXPECT_EQ(Hex(PatternBytes(gaps, 0).substr(9)), "87 31 01 50 80 80 80 80 98 0f 06 81 32 80 80 80 80 80");
}

TEST(XmWriter, CellsOnEveryRowOfAnyLength) {
  // Four channels of 1 to 7 rows, a struck note on every row; at most one cell carries an effect
  // instead (5 raw bytes), at every place in turn. Rows are taken two at a time, so odd counts,
  // both cells of a pair and the row left over are each the one that differs.
  for (int rows = 1; rows <= 7; ++rows) {
    for (int odd = -1; odd < 4 * rows; ++odd) {
      TXMSong song;
      std::string expected;
      for (int row = 0; row < rows; ++row) {
        for (int channel = 0; channel < 4; ++channel) {
          const uint8_t note = static_cast<uint8_t>(1 + row * 4 + channel);
          const uint8_t inst = static_cast<uint8_t>(channel + 1);
          const bool effect = odd == row * 4 + channel;
          song.AddEvent(0, channel, row, note, inst, 0x40, effect ? 0x0C : 0, effect ? 0x20 : 0);
          char cell[32];
          if (effect) std::snprintf(cell, sizeof cell, " %02x %02x 40 0c 20", note, inst);
          else std::snprintf(cell, sizeof cell, " 87 %02x %02x 40", note, inst);
          expected += cell;
        }
      }
      song.AddPatternRows(0, rows);
      EXPECT_EQ(Hex(PatternBytes(song, 0).substr(9)), expected.substr(1)) << rows << " rows, other cell " << odd;
    }
  }
}

TEST(XmWriter, PatternsChannelsAndCounts) {
  TXMSong song;
  song.AddEvent(0, 2, 0, 49, 0, 0, 0, 0);
  song.AddPatternRows(0, 1);
  song.AddPatternRows(1, 2);
  EXPECT_EQ(Hex(PatternBytes(song, 1)), "09 00 00 00 00 02 00 08 00 80 80 80 80 80 80 80 80");
  EXPECT_EQ(song.ChannelCount, 4);

  TXMSong none;
  none.AddPatternRows(0, 5);
  EXPECT_EQ(Hex(PatternBytes(none, 0)), "09 00 00 00 00 05 00 00 00");
  EXPECT_EQ(none.ChannelCount, 0);

  TXMSong zero;
  zero.AddEvent(0, 0, 3, 49, 0, 0, 0, 0);
  EXPECT_EQ(Hex(PatternBytes(zero, 0)), "09 00 00 00 00 00 00 00 00");

  TXMSong beyond;
  beyond.AddEvent(0, 0, 40, 49, 0, 0, 0, 0);
  beyond.AddEvent(0, 1, 1, 49, 0, 0, 0, 0);
  beyond.AddPatternRows(0, 2);
  EXPECT_EQ(Hex(PatternBytes(beyond, 0)), "09 00 00 00 00 02 00 05 00 80 80 80 81 31");
}

TEST(XmWriter, PatternsOneAfterAnotherShareNoBytes) {
  // Each pattern is packed into a buffer the next one reuses: a long row-by-row pattern, then a
  // shorter one, a struck one and one with no cell must each hold their own bytes alone.
  TXMSong song;
  for (int row = 0; row < 3; ++row) {
    song.AddEvent(0, 0, row, 49, 1, 0x50, 0x0C, 0x20);
    song.AddEvent(0, 1, row, 50, 2, 0x40, 0x0F, 0x06);
  }
  song.AddEvent(1, 0, 0, 49, 0, 0, 0, 0);
  song.AddEvent(2, 0, 0, 51, 1, 0x50, 0, 0);
  song.AddEvent(2, 1, 0, 52, 2, 0x40, 0, 0);
  song.AddPatternRows(0, 3);
  song.AddPatternRows(1, 2);
  song.AddPatternRows(2, 1);
  song.AddPatternRows(3, 2);
  EXPECT_EQ(Hex(PatternBytes(song, 0).substr(9)),
            "31 01 50 0c 20 32 02 40 0f 06 31 01 50 0c 20 32 02 40 0f 06 31 01 50 0c 20 32 02 40 0f 06");
  EXPECT_EQ(Hex(PatternBytes(song, 1)), "09 00 00 00 00 02 00 05 00 81 31 80 80 80");
  EXPECT_EQ(Hex(PatternBytes(song, 2)), "09 00 00 00 00 01 00 08 00 87 33 01 50 87 34 02 40");
  EXPECT_EQ(Hex(PatternBytes(song, 3)), "09 00 00 00 00 02 00 04 00 80 80 80 80");
}

TEST(XmWriter, OneNoteRoad) {
  Compiled r = CompileScore("#setorder 0 c4");
  ASSERT_TRUE(r.result.Success);
  std::string expected = "Extended Module: " + std::string(20, ' ') + "\x1a" + "ORVATE" + std::string(14, '\0');
  expected += std::string("\x04\x01\x14\x01\x00\x00", 6);        // version, header size 276
  expected += std::string("\x01\x00\x00\x00\x02\x00\x01\x00", 8);  // length 1, restart 0, 2 channels, 1 pattern
  expected += std::string("\x00\x00\x01\x00\x03\x00\x78\x00", 8);  // no instruments, flags, tempo 3, BPM 120
  expected += std::string(256, '\0');
  expected += std::string("\x09\x00\x00\x00\x00\x08\x00\x13\x00", 9);
  expected += "\x87\x25\x01\x50\x80";
  for (int row = 1; row < 8; ++row) expected += "\x80\x80";
  EXPECT_EQ(Hex(r.xm), Hex(expected));
}

TEST(XmWriter, OversizedPatternRefusedBeforeWriting) {
  // Pattern 1 has more rows than the 16-bit row field holds; it is named, not pattern 2.
  Compiled rows = CompileScore("#setorder 0 #pt 2 #ch 2 c*1 #pt 1 r*70000");
  EXPECT_FALSE(rows.result.Success);
  EXPECT_EQ(rows.result.Msg, std::string(msg::kPatternTooLargeHead) + "1" + msg::kPatternTooLargeTail);
  EXPECT_FALSE(rows.wrote);
  Compiled cells = CompileScore("#setorder 0 #ch 32 c*1 r*2047");
  EXPECT_EQ(cells.result.Msg, std::string(msg::kPatternTooLargeHead) + "0" + msg::kPatternTooLargeTail);
  // Packed data past 65535 bytes: 16 channels of 1024 rows of 5-byte cells.
  std::string dense = "#setorder 0 #extendrow";
  for (int ch = 1; ch <= 16; ++ch)
    dense += " #ch " + std::to_string(ch) + " v40 (@vib1,1 c*1)1024";
  Compiled packed = CompileScore(dense);
  EXPECT_EQ(packed.result.Msg, std::string(msg::kPatternTooLargeHead) + "0" + msg::kPatternTooLargeTail);
  EXPECT_FALSE(packed.wrote);
}

namespace {

// Keeps every piece put, in order.
class TPieces final : public TModuleSink {
 public:
  void Put(std::string_view bytes) override { Pieces.emplace_back(bytes); }
  std::string Joined() const {
    std::string all;
    for (const std::string& p : Pieces) all += p;
    return all;
  }
  std::vector<std::string> Pieces;
};

// patterns of channels x 64 one-row struck notes: the writer's channel-by-channel form.
std::string StruckPatterns(int patterns, int channels) {
  std::string s = "#setorder 0";
  for (int p = 1; p < patterns; ++p) s += "," + std::to_string(p);
  static const char* const kNotes[] = {"c", "d+", "e", "f", "g-", "a", "b"};
  for (int p = 0; p < patterns; ++p) {
    s += "\n#pt " + std::to_string(p);
    for (int c = 1; c <= channels; ++c) {
      s += "\n#ch " + std::to_string(c) + " l*1 o4";
      for (int r = 0; r < 64; ++r) s += std::string(" ") + kNotes[(p + c + r) % 7];
    }
  }
  return s + "\n";
}

TCompileOutcome CompileTo(const std::string& score, bool recorded, TModuleSink* sink, const std::string& dir = "") {
  TCompileRequest request;
  request.Score = score;
  request.BaseDir = dir;
  request.WantMap = recorded;
  request.WantWarnings = recorded;
  request.ModuleOut = sink;
  return orvate::CompileScore(request);
}

}  // namespace

// The module handed to a sink a piece at a time is the image made whole, in the plain and the
// recorded compile: one piece, many pieces of the channel-by-channel form, of the row-by-row
// form, patterns of both with empty ones between, an instrument block after the patterns.
TEST(XmWriter, ASinkTakesTheImageInPieces) {
  std::string rows = "#setorder 0";
  for (int p = 1; p < 160; ++p) rows += "," + std::to_string(p);
  for (int p = 0; p < 160; ++p)
    for (int c = 1; c <= 32; ++c)
      rows += "\n#pt " + std::to_string(p) + " #ch " + std::to_string(c) + " l*1 o4 v40 (c @vib1,1 d r e)16";
  // An instrument of 600 kB after the patterns.
  TempDir dir;
  XiInstrument inst;
  inst.samples.push_back(XiSample::Of("square", wave::Square(300000, 64, 9000), true));
  WriteFile(dir / "big.xi", inst.Bytes());
  const std::string mixed = StruckPatterns(40, 32) + "#pt 42 #ch 3 c4 r4 @arp 3,7 e8\n#pt 44 #ch 1 g1\n" +
                            "#instrument \"big.xi\"\n";
  const struct {
    const char* name;
    std::string score;
    std::size_t leastPieces;
  } cases[] = {
      {"one note", "#setorder 0 c4", 1},
      {"struck patterns", StruckPatterns(100, 32), 3},
      {"row by row", rows, 3},
      {"mixed, an instrument last", mixed, 2},
  };
  for (const auto& c : cases) {
    for (const bool recorded : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (recorded ? ", recorded" : ""));
      const TCompileOutcome whole = CompileTo(c.score, recorded, nullptr, dir.path() + "/");
      ASSERT_TRUE(whole.Result.Success) << whole.Result.Msg;
      TPieces pieces;
      const TCompileOutcome put = CompileTo(c.score, recorded, &pieces, dir.path() + "/");
      ASSERT_TRUE(put.Result.Success) << put.Result.Msg;
      EXPECT_TRUE(put.Module.empty());
      EXPECT_GE(pieces.Pieces.size(), c.leastPieces);
      EXPECT_EQ(pieces.Joined().size(), whole.Module.size());
      EXPECT_TRUE(pieces.Joined() == whole.Module);
      EXPECT_EQ(put.Warnings.size(), whole.Warnings.size());
    }
  }
}

// A pattern too large after others were put: the same refusal as without a sink.
TEST(XmWriter, ASinkSeesPiecesBeforeAPatternTooLarge) {
  const std::string score = StruckPatterns(40, 32) + "#pt 40 #ch 1 r*70000\n";
  const TCompileOutcome whole = CompileTo(score, false, nullptr);
  TPieces pieces;
  const TCompileOutcome put = CompileTo(score, false, &pieces);
  const std::string refusal = std::string(msg::kPatternTooLargeHead) + "40" + msg::kPatternTooLargeTail;
  EXPECT_FALSE(whole.Result.Success);
  EXPECT_EQ(whole.Result.Msg, refusal);
  EXPECT_FALSE(put.Result.Success);
  EXPECT_EQ(put.Result.Msg, refusal);
  EXPECT_FALSE(pieces.Pieces.empty());
  EXPECT_TRUE(put.Module.empty());
}

TEST(EventLog, LinesForPatternsChannelsAndEvents) {
  TXMSong empty;
  EXPECT_EQ(empty.EventLogText(), "#PATTERN NotFound\r\n");
  TXMSong song;
  song.AddEvent(0, 0, 0, 49, 1, 0x50, 0, 0);
  song.AddEvent(0, 0, 4, 97, 0, 0, 14, 0xC2);
  song.AddPatternRows(1, 0);
  EXPECT_EQ(song.EventLogText(),
            "#PATTERN(0)\r\n"
            " #CHANNEL(0)\r\n"
            "   Event:Time(     0),Note( 49),Inst(  1),VCol( 80),Event(  0),Data(  0)\r\n"
            "   Event:Time(     4),Note( 97),Inst(  0),VCol(  0),Event( 14),Data(194)\r\n"
            "#PATTERN(1)\r\n"
            " #CHANNEL NotFound\r\n");
  TXMSong wide;
  wide.MaxRows = 2000000000;
  wide.AddEvent(0, 0, 1234567, 1, 0, 0, 0, 0);
  wide.AddPatternRows(0, 0);
  wide.PrepareHeader();
  wide.AddEvent(0, 1, 0, 0, 0, 0, 0, 0);
  EXPECT_NE(wide.EventLogText().find("Time(1234567),Note(  1)"), std::string::npos);
}

TEST(EventLog, ShowsPaddedChannelsAfterASave) {
  Compiled r = CompileScore("#setorder 0 #ch 3 c4 #ch 1");
  ASSERT_TRUE(r.result.Success);
  EXPECT_EQ(r.song().EventLogText(),
            "#PATTERN(0)\r\n #CHANNEL(0)\r\n   NoEvent\r\n #CHANNEL(1)\r\n   NoEvent\r\n"
            " #CHANNEL(2)\r\n"
            "   Event:Time(     0),Note( 37),Inst(  1),VCol( 80),Event(  0),Data(  0)\r\n"
            "   Event:Time(     8),Note( 97),Inst(  0),VCol(  0),Event(  0),Data(  0)\r\n"
            " #CHANNEL(3)\r\n   NoEvent\r\n");
}
