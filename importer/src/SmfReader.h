#pragma once
// A Standard MIDI File reader (formats 0 and 1) that takes any bytes: every length and count is
// checked against the bytes left and against hard caps, and a file it cannot read gives a
// one-line reason instead of events.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvate::midi {

struct SmfLimits {
  std::size_t MaxFileBytes = 16u << 20;
  std::size_t MaxEvents = 2'000'000;   // channel, meta and sysex events over all tracks
  int64_t MaxTick = 0x7FFFFFFF;        // absolute time of any event
  uint32_t MaxTracks = 1024;
};

enum class SmfKind : uint8_t { Channel, Meta, Sysex };

struct SmfEvent {
  int64_t Tick = 0;
  uint32_t Track = 0;
  SmfKind Kind = SmfKind::Channel;
  uint8_t Status = 0;     // channel events: the status byte (type and channel); meta: the meta type
  uint8_t Data1 = 0;
  uint8_t Data2 = 0;
  uint32_t Text = 0;      // meta events the importer uses (tempo, track name): 1 + index in SmfFile::Texts
};

struct SmfFile {
  int Format = 0;
  uint32_t TrackCount = 0;
  bool Smpte = false;
  int Ppq = 0;               // ticks per quarter note (when not Smpte)
  int FramesPerSecond = 0;   // 24, 25, 29 (29.97) or 30 (when Smpte)
  int TicksPerFrame = 0;
  std::vector<SmfEvent> Events;     // in track order, each track in time order
  std::vector<std::string> Texts;   // the data of tempo and track-name events (cut to 64 bytes)
  const std::string& TextOf(const SmfEvent& e) const {
    static const std::string kNone;
    return e.Text == 0 || e.Text > Texts.size() ? kNone : Texts[e.Text - 1];
  }
  std::vector<int64_t> TrackEnds;   // the tick of each track's end
};

struct SmfReadResult {
  bool Ok = false;
  std::string Error;  // one line, when not Ok
  SmfFile File;
};

SmfReadResult ReadSmf(std::string_view bytes, const SmfLimits& limits = {});

}  // namespace orvate::midi
