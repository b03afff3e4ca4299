// Files made by other programs (abc2midi, python3-mido), imported and compiled: every note of the
// file must be struck on its row with its pitch, held to its end, and nothing else struck.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ImportHelper.h"

namespace orvate::midi::test {
namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Expected {
  int64_t Ppq = 0;
  struct Note {
    int64_t Start, End;
    int Channel, Key;
  };
  std::vector<Note> Notes;
  std::vector<std::pair<int64_t, int64_t>> Tempos;  // tick, microseconds a quarter
};

Expected ReadNotes(const std::string& path) {
  Expected e;
  std::ifstream in(path);
  std::string kind;
  while (in >> kind) {
    if (kind == "ppq") {
      in >> e.Ppq;
    } else if (kind == "tempo") {
      int64_t t, us;
      in >> t >> us;
      e.Tempos.push_back({t, us});
    } else {
      Expected::Note n{};
      in >> n.Start >> n.End >> n.Channel >> n.Key;
      e.Notes.push_back(n);
    }
  }
  return e;
}

int64_t RowOf(int64_t tick, int64_t ppq, int n) { return (2 * tick * n + ppq) / (2 * ppq); }

int ModuleNote(int channel, int key) {
  if (channel == 9) return KitNote(key);
  int m = key - 23;
  while (m < 1) m += 12;
  while (m > 96) m -= 12;
  return m;
}

struct FileCase {
  const char* name;
  int rowsPerBeat;
  int64_t notes;          // notes in the file
  int channels;           // module channels the voices need
  int64_t largestMove;    // ticks
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name << " at " << c.rowsPerBeat << " rows a beat"; }

class ToolMadeFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(ToolMadeFiles, EveryNoteOnItsRowWithItsPitchAndLength) {
  const FileCase& c = GetParam();
  const std::string base = std::string(ORVATE_MIDI_DATA) + "/" + c.name;
  const Expected ex = ReadNotes(base + ".notes");
  ASSERT_GT(ex.Ppq, 0) << base << ".notes is missing: the midi_files fixture makes it";
  const Imported im = Import(ReadBytes(base + ".mid"), c.rowsPerBeat);
  ASSERT_EQ(im.Error, "");
  ASSERT_TRUE(im.Compiled) << im.CompileMessage;
  EXPECT_EQ(im.Warnings, "");  // an imported score compiles without a warning
  ASSERT_TRUE(im.Module.Ok);
  EXPECT_EQ(im.Plan.Report.NotesRead, c.notes);
  EXPECT_EQ(static_cast<int64_t>(ex.Notes.size()), c.notes);
  EXPECT_EQ(im.Plan.Report.ChannelsUsed, c.channels);
  EXPECT_EQ(im.Plan.Report.LargestMoveTicks, c.largestMove);
  EXPECT_EQ(im.Module.Speed, 24 / c.rowsPerBeat);
  // Every pattern but the last is 64 rows, so rows of the song are rows of the file.
  for (std::size_t k = 0; k + 1 < im.Module.Order.size(); ++k)
    EXPECT_EQ(im.Module.Patterns[static_cast<std::size_t>(im.Module.Order[k])].size(), 64u) << "order " << k;

  // Struck cells, as (row, note) pairs, equal the file's notes.
  std::multiset<std::pair<int64_t, int>> want, got;
  for (const Expected::Note& n : ex.Notes) {
    const int m = ModuleNote(n.Channel, n.Key);
    if (m > 0) want.insert({RowOf(n.Start, ex.Ppq, c.rowsPerBeat), m});
  }
  for (std::size_t r = 0; r < im.Rows.size(); ++r)
    for (const XmCell& cell : im.Rows[r])
      if (cell.Note >= 1 && cell.Note <= 96) got.insert({static_cast<int64_t>(r), cell.Note});
  EXPECT_EQ(got, want);

  // Each note is held: no cell on its channel until its end, where a key-off or the next note is.
  std::set<std::pair<int64_t, int>> claimed;
  int held = 0;
  for (const Expected::Note& n : ex.Notes) {
    const int m = ModuleNote(n.Channel, n.Key);
    if (m == 0) continue;
    const int64_t start = RowOf(n.Start, ex.Ppq, c.rowsPerBeat);
    const int64_t end = std::max(RowOf(n.End, ex.Ppq, c.rowsPerBeat), start + 1);
    bool found = false;
    for (int ch = 0; ch < im.Module.Channels && !found; ++ch) {
      if (claimed.count({start, ch}) || im.Rows[static_cast<std::size_t>(start)][static_cast<std::size_t>(ch)].Note != m)
        continue;
      bool quiet = true;
      for (int64_t r = start + 1; r < end && quiet; ++r)
        quiet = im.Rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(ch)].Note == 0;
      if (!quiet) continue;
      if (end < static_cast<int64_t>(im.Rows.size()) &&
          im.Rows[static_cast<std::size_t>(end)][static_cast<std::size_t>(ch)].Note == 0)
        continue;
      claimed.insert({start, ch});
      found = true;
      ++held;
    }
    EXPECT_TRUE(found) << c.name << ": note " << n.Key << " at tick " << n.Start << " (row " << start << " to " << end
                       << ") is not held to its end on any channel";
  }
  EXPECT_EQ(held, static_cast<int>(want.size()));

  // Tempo: the first one starts the song, later changes are tempo effects on their rows.
  int bpm = 120;
  std::map<int64_t, int> changes;
  for (const auto& [tick, us] : ex.Tempos) {
    const int64_t row = RowOf(tick, ex.Ppq, c.rowsPerBeat);
    if (row >= static_cast<int64_t>(im.Rows.size()) - 1) break;
    const int b = static_cast<int>(std::clamp<int64_t>((60'000'000 + us / 2) / us, 32, 255));
    if (row == 0) bpm = b;
    else changes[row] = b;
  }
  EXPECT_EQ(im.Module.Bpm, bpm);
  std::map<int64_t, int> written;
  for (std::size_t r = 0; r < im.Rows.size(); ++r)
    for (const XmCell& cell : im.Rows[r])
      if (cell.Effect == 15) written[static_cast<int64_t>(r)] = cell.Param;
  for (auto it = changes.begin(); it != changes.end();) {  // a change to the tempo in force writes nothing
    int before = bpm;
    for (const auto& [row, b] : changes) {
      if (row >= it->first) break;
      before = b;
    }
    it = it->second == before ? changes.erase(it) : std::next(it);
  }
  EXPECT_EQ(written, changes);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ToolMadeFiles,
    ::testing::Values(FileCase{"chords", 4, 151, 7, 10}, FileCase{"song8", 4, 3645, 13, 30},
                      FileCase{"format0", 4, 40, 4, 10}, FileCase{"reel", 4, 133, 7, 1},
                      FileCase{"waltz", 4, 19, 2, 1}, FileCase{"triplets", 12, 15, 1, 1},
                      FileCase{"triplets", 4, 15, 1, 41}, FileCase{"hornpipe", 4, 61, 7, 60},
                      FileCase{"chords", 24, 151, 7, 2}, FileCase{"reel", 2, 133, 7, 1},
                      FileCase{"waltz", 1, 19, 2, 1}, FileCase{"format0", 3, 40, 4, 10},
                      FileCase{"song8", 8, 3645, 13, 30}),
    [](const ::testing::TestParamInfo<FileCase>& i) {
      return std::string(i.param.name) + "_" + std::to_string(i.param.rowsPerBeat);
    });

}  // namespace
}  // namespace orvate::midi::test
