/*
 * Parses a Standard MIDI File, optionally wrapped in a RIFF container, into one SmfFile of header
 * timing, per-track end ticks and a flat event list. ReadSmf checks the header, then walks the
 * chunks and hands each MTrk body to TrackReader::Read through a Cursor that cannot read past that
 * chunk. TrackReader writes straight into the result's File and Error, so events from every track
 * share one MaxEvents count. Any failure stops reading at once and leaves Ok false, with the
 * reason in Error.
 */
#include "SmfReader.h"

#include <string>

namespace orvate::midi {
namespace {

// Formats only the low byte as two hex digits for error text, e.g. 0xF4 gives "0xF4".
std::string Hex(unsigned v) {
  const char* digits = "0123456789ABCDEF";
  std::string s = "0x";
  s += digits[(v >> 4) & 0xF];
  s += digits[v & 0xF];
  return s;
}

// Reads forward through bytes_ between pos_ and end_, where end_ is the end of one chunk. Every
// reader except Take refuses to go past end_.
class Cursor {
 public:
  Cursor(std::string_view bytes, std::size_t pos, std::size_t end) : bytes_(bytes), pos_(pos), end_(end) {}
  std::size_t Left() const { return end_ - pos_; }
  std::size_t Pos() const { return pos_; }
  bool Byte(uint8_t& out) {
    if (pos_ >= end_) return false;
    out = static_cast<uint8_t>(bytes_[pos_++]);
    return true;
  }
  bool Peek(uint8_t& out) const {
    if (pos_ >= end_) return false;
    out = static_cast<uint8_t>(bytes_[pos_]);
    return true;
  }
  // A variable-length number: at most four bytes, seven bits each.
  bool Vlq(uint32_t& out, bool& malformed) {
    out = 0;
    malformed = false;
    for (int i = 0; i < 4; ++i) {
      uint8_t b = 0;
      if (!Byte(b)) return false;
      out = (out << 7) | (b & 0x7Fu);
      if ((b & 0x80) == 0) return true;
    }
    malformed = true;
    return false;
  }
  bool Skip(std::size_t n) {
    if (n > Left()) return false;
    pos_ += n;
    return true;
  }
  // Does no bounds check of its own, so callers first compare n with Left().
  std::string_view Take(std::size_t n) {
    std::string_view v = bytes_.substr(pos_, n);
    pos_ += n;
    return v;
  }

 private:
  std::string_view bytes_;
  std::size_t pos_;
  std::size_t end_;
};

// Reads n bytes at `at` as a big-endian number, e.g. 00 00 00 06 gives 6. It does no bounds check,
// so callers first make sure n bytes follow.
uint32_t Be(std::string_view b, std::size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// Data bytes that follow each channel status, by its high nibble.
int DataBytes(uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 1;
    default:
      return 2;
  }
}

// Refers to the limits and to the result being built, so events and errors go straight into
// ReadSmf's SmfReadResult.
struct TrackReader {
  const SmfLimits& limits;
  SmfFile& file;
  std::string& error;

  // Track numbers are 0-based inside the reader but shown 1-based.
  bool Fail(uint32_t track, std::string why) {
    error = "track " + std::to_string(track + 1) + ": " + std::move(why);
    return false;
  }

  // The count covers all tracks, because every track appends to the same file.Events.
  bool Add(SmfEvent ev) {
    if (file.Events.size() >= limits.MaxEvents) {
      error = "more than " + std::to_string(limits.MaxEvents) + " events";
      return false;
    }
    file.Events.push_back(std::move(ev));
    return true;
  }

  // The Cursor is taken by value and covers one chunk only. The running value 0 means that no
  // status byte has been seen yet in this track.
  bool Read(Cursor c, uint32_t track) {
    int64_t tick = 0;
    uint8_t running = 0;
    while (c.Left() > 0) {
      uint32_t delta = 0;
      bool malformed = false;
      if (!c.Vlq(delta, malformed))
        return Fail(track, malformed ? "a delta time longer than four bytes" : "the chunk ends inside a delta time");
      tick += delta;  // both below 2^31 + 2^28: no overflow in 64 bits
      if (tick > limits.MaxTick)
        return Fail(track, "an event at tick " + std::to_string(tick) + ", past the limit of " +
                               std::to_string(limits.MaxTick));
      uint8_t b = 0;
      if (!c.Peek(b)) return Fail(track, "the chunk ends after a delta time");
      if (b == 0xFF) {
        // Consumes the 0xFF that Peek only looked at.
        c.Byte(b);
        uint8_t type = 0;
        if (!c.Byte(type)) return Fail(track, "the chunk ends inside a meta event");
        uint32_t len = 0;
        if (!c.Vlq(len, malformed) || len > c.Left())
          return Fail(track, "a meta event longer than its chunk");
        std::string_view data = c.Take(len);
        // Running status goes on past meta and system exclusive events: the format says they end
        // it, but files from some writers rely on it, and a data byte can mean nothing else.
        if (type == 0x2F) {
          // End of track: its tick becomes the track's end, and any bytes left in the chunk are
          // ignored.
          file.TrackEnds[track] = tick;
          return true;
        }
        SmfEvent ev;
        ev.Tick = tick;
        ev.Track = track;
        ev.Kind = SmfKind::Meta;
        ev.Status = type;
        if (type == 0x51 || type == 0x03) {
          file.Texts.emplace_back(data.substr(0, 64));
          // Stores one more than the index, so 0 can mean that the event has no text.
          ev.Text = static_cast<uint32_t>(file.Texts.size());
        }
        if (!Add(std::move(ev))) return false;
        continue;
      }
      if (b == 0xF0 || b == 0xF7) {
        c.Byte(b);
        uint32_t len = 0;
        if (!c.Vlq(len, malformed) || len > c.Left())
          return Fail(track, "a system exclusive message longer than its chunk");
        // The message body is dropped, and only its status byte is kept on the event.
        c.Skip(len);
        SmfEvent ev;
        ev.Tick = tick;
        ev.Track = track;
        ev.Kind = SmfKind::Sysex;
        ev.Status = b;
        if (!Add(std::move(ev))) return false;
        continue;
      }
      // 0xF1 to 0xFE, which are neither meta nor sysex, end the read.
      if (b >= 0xF0) return Fail(track, "status byte " + Hex(b) + " is not allowed in a file");
      // A status byte is consumed and becomes the running status. A data byte is left in place and
      // read below as the first value of a message with the running status.
      if (b & 0x80) {
        c.Byte(b);
        running = b;
      } else if (running == 0) {
        return Fail(track, "running status without a status byte");
      }
      SmfEvent ev;
      ev.Tick = tick;
      ev.Track = track;
      // Kind stays Channel, its default.
      ev.Status = running;
      const int n = DataBytes(running);
      uint8_t d[2] = {0, 0};
      for (int i = 0; i < n; ++i) {
        if (!c.Byte(d[i])) return Fail(track, "the chunk ends inside a channel message");
        if (d[i] & 0x80) return Fail(track, "data byte " + Hex(d[i]) + " where a value (below 0x80) belongs");
      }
      ev.Data1 = d[0];
      ev.Data2 = d[1];
      if (!Add(std::move(ev))) return false;
    }
    file.TrackEnds[track] = tick;  // no end-of-track event: the chunk's end is the track's end
    return true;
  }
};

}  // namespace

SmfReadResult ReadSmf(std::string_view bytes, const SmfLimits& limits) {
  SmfReadResult r;
  SmfFile& f = r.File;
  if (bytes.size() > limits.MaxFileBytes) {
    r.Error = "the file is larger than " + std::to_string(limits.MaxFileBytes) + " bytes";
    return r;
  }
  // Files wrapped in a RIFF "RMID" container hold the same chunks after a 20-byte header.
  std::size_t pos = 0;
  // Needs "RIFF" at 0 and "RMIDdata" at 8. Otherwise the MThd header must start at 0.
  if (bytes.size() >= 20 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 8) == "RMIDdata") pos = 20;
  if (bytes.size() - pos < 8 || bytes.substr(pos, 4) != "MThd") {
    r.Error = "not a MIDI file (no MThd header)";
    return r;
  }
  const uint32_t headerLen = Be(bytes, pos + 4, 4);
  if (headerLen < 6) {
    r.Error = "the MThd header is " + std::to_string(headerLen) + " bytes long, 6 are needed";
    return r;
  }
  // Safe from underflow because the check before it leaves at least 8 bytes after pos.
  if (headerLen > bytes.size() - pos - 8) {
    r.Error = "the file ends inside the MThd header";
    return r;
  }
  f.Format = static_cast<int>(Be(bytes, pos + 8, 2));
  f.TrackCount = Be(bytes, pos + 10, 2);
  const uint32_t division = Be(bytes, pos + 12, 2);
  // Skips any header bytes beyond the six that are read.
  pos += 8 + headerLen;
  if (f.Format == 2) {
    r.Error = "format 2 (independent sequences) is not supported";
    return r;
  }
  if (f.Format != 0 && f.Format != 1) {
    r.Error = "unknown MIDI file format " + std::to_string(f.Format);
    return r;
  }
  if (f.TrackCount == 0) {
    r.Error = "the file has no tracks";
    return r;
  }
  if (f.Format == 0 && f.TrackCount != 1) {
    r.Error = "a format 0 file must have one track, this one declares " + std::to_string(f.TrackCount);
    return r;
  }
  if (f.TrackCount > limits.MaxTracks) {
    r.Error = "more than " + std::to_string(limits.MaxTracks) + " tracks";
    return r;
  }
  // With bit 15 set, the high byte is a negative frame rate and the low byte is ticks per frame.
  // For example, 0xE728 gives 256 - 0xE7 = 25 frames and 0x28 = 40 ticks. Otherwise the value is
  // ticks per quarter note, e.g. 0x0060 gives 96.
  if (division & 0x8000) {
    const int fps = 256 - static_cast<int>(division >> 8);
    f.Smpte = true;
    f.FramesPerSecond = fps;
    f.TicksPerFrame = static_cast<int>(division & 0xFF);
    if (fps != 24 && fps != 25 && fps != 29 && fps != 30) {
      r.Error = "SMPTE timing with " + std::to_string(fps) + " frames a second (24, 25, 29 or 30 are valid)";
      return r;
    }
    if (f.TicksPerFrame == 0) {
      r.Error = "SMPTE timing with 0 ticks a frame";
      return r;
    }
  } else {
    f.Ppq = static_cast<int>(division);
    if (f.Ppq == 0) {
      r.Error = "zero ticks per quarter note";
      return r;
    }
  }
  // Sized before any track is read, so Read can index it by track number.
  f.TrackEnds.assign(f.TrackCount, 0);
  TrackReader reader{limits, f, r.Error};
  uint32_t read = 0;
  // Only MTrk chunks count toward TrackCount, and bytes after the last track are never looked at.
  while (read < f.TrackCount) {
    if (bytes.size() - pos < 8) {
      r.Error = "the file ends after " + std::to_string(read) + " of " + std::to_string(f.TrackCount) + " tracks";
      return r;
    }
    const std::string_view id = bytes.substr(pos, 4);
    const uint32_t len = Be(bytes, pos + 4, 4);
    pos += 8;
    if (len > bytes.size() - pos) {
      r.Error = "chunk " + std::to_string(read + 1) + " claims " + std::to_string(len) + " bytes, only " +
                std::to_string(bytes.size() - pos) + " follow";
      return r;
    }
    if (id == "MTrk") {
      // The Cursor stops at pos + len, so a track cannot read into the next chunk.
      if (!reader.Read(Cursor(bytes, pos, pos + len), read)) return r;
      ++read;
    }  // any other chunk is skipped, as the format asks
    pos += len;
  }
  r.Ok = true;
  return r;
}

}  // namespace orvate::midi
