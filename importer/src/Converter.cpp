#include "Converter.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_map>

namespace orvate::midi {
namespace {

constexpr int kMaxChannels = 32;
constexpr int kPatternRows = 64;
constexpr int kDrumChannel = 9;  // MIDI channel 10

// A note as read, in ticks.
struct RawNote {
  int64_t Start = 0;
  int64_t End = -1;  // -1 while sounding
  uint32_t Track = 0;
  int Channel = 0;
  int Key = 0;
  int Velocity = 0;
  int Program = 0;
  int Expression = 127 * 127;  // CC7 x CC11 at the start
  int Pan = 64;
  bool Sustained = false;      // released while the pedal was down
};

struct ChannelState {
  int Program = 0;
  int Volume = 127;
  int Expression = 127;
  int Pan = 64;
  bool Pedal = false;
};

// The quarter note in ticks, as a fraction: rows = ticks x rowsPerBeat x Den / Num.
struct Grid {
  int64_t Num = 1;
  int64_t Den = 1;
  int64_t RowsPerBeat = 4;
  // Nearest row, halves rounded up; ticks < 2^31, so no product here passes 2^45.
  int64_t Row(int64_t tick) const { return (2 * tick * RowsPerBeat * Den + Num) / (2 * Num); }
  // How far a tick lies from a row, in ticks, rounded.
  int64_t MoveTicks(int64_t tick, int64_t row) const {
    const int64_t scaled = std::llabs(tick * RowsPerBeat * Den - row * Num);  // ticks x RowsPerBeat x Den
    const int64_t unit = RowsPerBeat * Den;
    return (2 * scaled + unit) / (2 * unit);
  }
};

std::string Cut(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += (c >= 0x20 && c < 0x7F && c != '"') ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

const char* FamilyOfProgram(int program) {
  static const char* const kFamilies[16] = {"piano",   "piano", "organ", "guitar", "bass",  "strings",
                                            "strings", "brass", "reed",  "pipe",   "lead",  "pad",
                                            "pad",     "guitar", "piano", "lead"};
  return kFamilies[(program & 0x7F) / 8];
}

int KitNote(int key) {
  // Module notes in the kit's regions: kick 1-24, snare 25-36, closed hat 37-40, open hat 41-48,
  // toms 49-60, crash 61-66, ride 67-96 (tools/XiBank.h).
  static const std::array<int, 55> kFrom27 = {
      36, 29, 36, 35, 30, 31, 39, 70,  // 27-34: extras
      11, 13,                          // 35, 36: kicks
      30, 25, 28, 26,                  // 37-40: side stick, snare, clap, electric snare
      49, 37, 51, 38, 53, 41, 55, 57,  // 41-48: toms and hats
      61, 59, 67, 63, 72, 40, 66, 74,  // 49-56: crash, high tom, ride, china, bell, tambourine, splash, cowbell
      62, 48, 68,                      // 57-59: crash 2, vibraslap, ride 2
      60, 58, 57, 56, 52, 59, 55,      // 60-66: bongos, congas, timbales
      76, 73, 39, 39, 84, 82, 40, 44,  // 67-74: agogos, cabasa, maracas, whistles, guiros
      80, 79, 77, 58, 56, 86, 88};     // 75-81: claves, wood blocks, cuicas, triangles
  if (key < 27 || key > 81) return 0;
  return kFrom27[static_cast<std::size_t>(key - 27)];
}

ImportPlan PlanImport(const SmfFile& file, const ImportOptions& options) {
  ImportPlan plan;
  ImportReport& rep = plan.Report;
  const int n = options.RowsPerBeat;
  if (n < 1 || n > 24 || 24 % n != 0) {
    plan.Error = "rows per beat must divide 24 (1, 2, 3, 4, 6, 8, 12 or 24), not " + std::to_string(n);
    return plan;
  }
  plan.RowsPerBeat = n;
  Grid grid;
  grid.RowsPerBeat = n;
  if (file.Smpte) {
    // Real time: taken as 120 quarter notes a minute, so a quarter is half a second.
    const int64_t tpf = file.TicksPerFrame;
    if (file.FramesPerSecond == 29) {
      grid.Num = 2997 * tpf;
      grid.Den = 200;
    } else {
      grid.Num = static_cast<int64_t>(file.FramesPerSecond) * tpf;
      grid.Den = 2;
    }
  } else {
    grid.Num = file.Ppq;
  }

  // Events of all tracks in time order; within a tick, track order, then file order.
  std::vector<const SmfEvent*> events;
  events.reserve(file.Events.size());
  for (const SmfEvent& e : file.Events) events.push_back(&e);
  std::stable_sort(events.begin(), events.end(),
                   [](const SmfEvent* a, const SmfEvent* b) { return a->Tick < b->Tick; });

  std::array<ChannelState, 16> ch{};
  std::vector<RawNote> notes;
  std::unordered_map<uint64_t, std::size_t> sounding;  // (track, channel, key) -> note
  struct TempoRaw {
    int64_t Tick;
    int64_t MicrosPerQuarter;
  };
  std::vector<TempoRaw> tempos;
  auto keyOf = [](uint32_t track, int channel, int key) {
    return (static_cast<uint64_t>(track) << 16) | (static_cast<uint64_t>(channel) << 8) | static_cast<uint64_t>(key);
  };
  auto end = [&](std::size_t index, int64_t tick) {
    notes[index].End = tick;
    sounding.erase(keyOf(notes[index].Track, notes[index].Channel, notes[index].Key));
  };
  for (const SmfEvent* e : events) {
    if (e->Kind == SmfKind::Sysex) {
      ++rep.Ignored["system exclusive"];
      continue;
    }
    if (e->Kind == SmfKind::Meta) {
      if (e->Status == 0x51) {
        if (file.TextOf(*e).size() == 3) {
          const int64_t us = (static_cast<int64_t>(static_cast<uint8_t>(file.TextOf(*e)[0])) << 16) |
                             (static_cast<int64_t>(static_cast<uint8_t>(file.TextOf(*e)[1])) << 8) |
                             static_cast<uint8_t>(file.TextOf(*e)[2]);
          if (us > 0 && !file.Smpte) tempos.push_back({e->Tick, us});
          else ++rep.Ignored[file.Smpte ? "tempo (SMPTE timing)" : "tempo of 0"];
        } else {
          ++rep.Ignored["malformed tempo"];
        }
      } else if (e->Status == 0x03 && plan.SongName.empty() && !file.TextOf(*e).empty()) {
        plan.SongName = Cut(file.TextOf(*e)).substr(0, 20);
      }
      continue;
    }
    const int type = e->Status & 0xF0;
    const int c = e->Status & 0x0F;
    ChannelState& s = ch[static_cast<std::size_t>(c)];
    if (type == 0x90 && e->Data2 > 0) {
      auto it = sounding.find(keyOf(e->Track, c, e->Data1));
      if (it != sounding.end()) end(it->second, e->Tick);  // struck again: the old one stops
      if (notes.size() >= options.MaxNotes) {
        plan.Error = "more than " + std::to_string(options.MaxNotes) + " notes";
        return plan;
      }
      RawNote note;
      note.Start = e->Tick;
      note.Track = e->Track;
      note.Channel = c;
      note.Key = e->Data1;
      note.Velocity = e->Data2;
      note.Program = s.Program;
      note.Expression = s.Volume * s.Expression;
      note.Pan = s.Pan;
      sounding[keyOf(e->Track, c, e->Data1)] = notes.size();
      notes.push_back(note);
    } else if (type == 0x80 || type == 0x90) {
      auto it = sounding.find(keyOf(e->Track, c, e->Data1));
      if (it == sounding.end()) continue;
      if (s.Pedal) notes[it->second].Sustained = true;
      else end(it->second, e->Tick);
    } else if (type == 0xB0) {
      switch (e->Data1) {
        case 7: s.Volume = e->Data2; break;
        case 11: s.Expression = e->Data2; break;
        case 10: s.Pan = e->Data2; break;
        case 64: {
          s.Pedal = e->Data2 >= 64;
          if (!s.Pedal) {
            std::vector<std::size_t> released;
            for (const auto& [k, index] : sounding)
              if (notes[index].Channel == c && notes[index].Sustained) released.push_back(index);
            for (std::size_t index : released) end(index, e->Tick);
          }
          break;
        }
        case 1: ++rep.Ignored["modulation"]; break;
        default: ++rep.Ignored["other controllers"]; break;
      }
    } else if (type == 0xC0) {
      s.Program = e->Data1;
    } else if (type == 0xE0) {
      if (e->Data1 != 0 || e->Data2 != 0x40) ++rep.Ignored["pitch bend"];
    } else {
      ++rep.Ignored["aftertouch"];
    }
  }
  // A note never released ends with its track.
  for (auto& [k, index] : sounding) notes[index].End = std::max(notes[index].Start, file.TrackEnds[notes[index].Track]);
  if (!sounding.empty()) rep.Ignored["note-ons without a note-off (ended with their track)"] += static_cast<int64_t>(sounding.size());
  rep.NotesRead = static_cast<int64_t>(notes.size());

  // Onto the grid.
  struct Placed {
    PlannedNote Note;
    std::size_t Group;
  };
  std::vector<std::pair<uint32_t, int>> groupKeys;  // (track, channel) in order of their first note
  std::map<std::pair<uint32_t, int>, std::size_t> groupIndex;
  std::vector<std::vector<Placed>> groups;
  std::map<std::string, int> familyIndex;
  for (const RawNote& raw : notes) {
    PlannedNote p;
    p.Start = grid.Row(raw.Start);
    p.End = grid.Row(raw.End);
    const int64_t move = std::max(grid.MoveTicks(raw.Start, p.Start), grid.MoveTicks(raw.End, p.End));
    if (p.End <= p.Start) p.End = p.Start + 1;
    if (move > 0) {
      ++rep.NotesMoved;
      rep.LargestMoveTicks = std::max(rep.LargestMoveTicks, move);
    }
    if (p.End > options.MaxRows) {
      plan.Error = "the song is longer than " + std::to_string(options.MaxRows) + " rows (" +
                   std::to_string(options.MaxRows / kPatternRows) + " patterns of 64) at " + std::to_string(n) +
                   " rows a quarter note";
      return plan;
    }
    std::string family;
    if (raw.Channel == kDrumChannel) {
      p.Pitch = KitNote(raw.Key);
      if (p.Pitch == 0) {
        ++rep.Dropped["drum key with no sound in the kit"];
        continue;
      }
      family = "kit";
    } else {
      int m = raw.Key - 23;
      bool moved = false;
      while (m < 1) m += 12, moved = true;
      while (m > 96) m -= 12, moved = true;
      if (moved) ++rep.NotesMovedByOctaves;
      p.Pitch = m;
      family = FamilyOfProgram(raw.Program);
    }
    auto fam = familyIndex.find(family);
    if (fam == familyIndex.end()) {
      fam = familyIndex.emplace(family, static_cast<int>(plan.Families.size())).first;
      plan.Families.push_back(family);
    }
    p.Instrument = fam->second;
    // Velocity, channel volume and expression, each out of 127, give the volume out of 64.
    const int64_t product = static_cast<int64_t>(raw.Velocity) * raw.Expression;  // < 127^3
    p.Volume = static_cast<int>((product * 64 + 127 * 127 * 127 / 2) / (127 * 127 * 127));
    if (p.Volume < 1) p.Volume = 1;
    p.Panning = (raw.Pan * 15 + 63) / 127;
    const std::pair<uint32_t, int> gk{raw.Track, raw.Channel};
    auto g = groupIndex.find(gk);
    if (g == groupIndex.end()) {
      g = groupIndex.emplace(gk, groups.size()).first;
      groupKeys.push_back(gk);
      groups.emplace_back();
    }
    groups[g->second].push_back({p, g->second});
  }
  // Families were numbered in file order; the plan keeps that order.

  // Track names, for the channel labels.
  std::map<uint32_t, std::string> trackNames;
  for (const SmfEvent& e : file.Events)
    if (e.Kind == SmfKind::Meta && e.Status == 0x03 && !trackNames.count(e.Track)) trackNames[e.Track] = Cut(file.TextOf(e));

  // Voices: a note goes to the free voice of its group whose last pitch is nearest, so a melody
  // stays on its channel and a chord keeps its order; a new voice opens when none is free.
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    std::vector<Placed>& g = groups[gi];
    std::stable_sort(g.begin(), g.end(), [](const Placed& a, const Placed& b) {
      if (a.Note.Start != b.Note.Start) return a.Note.Start < b.Note.Start;
      return a.Note.Pitch > b.Note.Pitch;
    });
    std::vector<PlannedVoice> voices;
    std::vector<int> lastPitch;
    for (const Placed& pl : g) {
      int best = -1;
      int bestDistance = 0;
      for (std::size_t v = 0; v < voices.size(); ++v) {
        if (voices[v].Notes.back().End > pl.Note.Start) continue;
        const int d = std::abs(lastPitch[v] - pl.Note.Pitch);
        if (best < 0 || d < bestDistance) best = static_cast<int>(v), bestDistance = d;
      }
      if (best < 0) {
        if (static_cast<int>(plan.Voices.size() + voices.size()) >= kMaxChannels) {
          ++rep.Dropped["no module channel left (32 at most)"];
          continue;
        }
        voices.emplace_back();
        lastPitch.push_back(0);
        best = static_cast<int>(voices.size() - 1);
      }
      voices[static_cast<std::size_t>(best)].Notes.push_back(pl.Note);
      lastPitch[static_cast<std::size_t>(best)] = pl.Note.Pitch;
    }
    const auto [track, channel] = groupKeys[gi];
    std::string label = "track " + std::to_string(track + 1);
    if (trackNames.count(track) && !trackNames[track].empty()) label += " \"" + trackNames[track] + "\"";
    label += ", MIDI channel " + std::to_string(channel + 1);
    for (PlannedVoice& v : voices) {
      v.Label = label;
      rep.NotesWritten += static_cast<int64_t>(v.Notes.size());
      for (const PlannedNote& p : v.Notes) plan.TotalRows = std::max(plan.TotalRows, p.End);
      plan.Voices.push_back(std::move(v));
    }
  }
  rep.ChannelsUsed = static_cast<int>(plan.Voices.size());
  if (plan.Voices.empty()) {
    plan.Error = rep.NotesRead == 0 ? "the file holds no notes" : "none of the file's notes can be played by the kit";
    return plan;
  }

  // Tempo: the one in force at row 0 starts the song; later changes become tempo effects.
  auto bpmOf = [&](const TempoRaw& t, int64_t row) {
    const int64_t bpm = (60'000'000 + t.MicrosPerQuarter / 2) / t.MicrosPerQuarter;
    const int64_t clamped = std::clamp<int64_t>(bpm, 32, 255);
    if (clamped != bpm)
      rep.TempoClamped.push_back(std::to_string(bpm) + " -> " + std::to_string(clamped) + " at row " +
                                 std::to_string(row));
    return static_cast<int>(clamped);
  };
  int current = 120;
  for (const TempoRaw& t : tempos) {
    const int64_t row = grid.Row(t.Tick);
    if (row >= std::max<int64_t>(plan.TotalRows, 1)) break;
    const int bpm = bpmOf(t, row);
    if (row == 0) {
      plan.InitialTempo = current = bpm;
      continue;
    }
    if (!plan.Tempos.empty() && plan.Tempos.back().Row == row) {
      plan.Tempos.back().Bpm = bpm;
    } else if (bpm != current) {
      plan.Tempos.push_back({row, bpm});
    }
    current = bpm;
  }
  // A change undone on the same row writes nothing.
  std::vector<TempoMark> kept;
  int before = plan.InitialTempo;
  for (const TempoMark& t : plan.Tempos) {
    if (t.Bpm == before) continue;
    kept.push_back(t);
    before = t.Bpm;
  }
  plan.Tempos = std::move(kept);
  rep.Tempo = plan.InitialTempo;
  rep.TempoChanges = static_cast<int>(plan.Tempos.size());
  rep.Rows = static_cast<int>(plan.TotalRows);
  plan.Ok = true;
  return plan;
}

}  // namespace orvate::midi
