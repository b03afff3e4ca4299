#pragma once
// Standard MIDI File bytes by hand, for the odd cases no program writes.
#include <cstdint>
#include <initializer_list>
#include <string>

namespace orvate::midi::test {

inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

inline std::string Be(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

inline std::string Header(int format, int tracks, int division) {
  return "MThd" + Be(6, 4) + Be(static_cast<uint32_t>(format), 2) + Be(static_cast<uint32_t>(tracks), 2) +
         Be(static_cast<uint32_t>(division), 2);
}

inline std::string Track(const std::string& events) { return "MTrk" + Be(static_cast<uint32_t>(events.size()), 4) + events; }

// A variable-length number.
inline std::string Vlq(uint32_t v) {
  std::string s(1, static_cast<char>(v & 0x7F));
  while (v >>= 7) s.insert(s.begin(), static_cast<char>(0x80 | (v & 0x7F)));
  return s;
}

inline const std::string kEnd = Bytes({0x00, 0xFF, 0x2F, 0x00});

// A one-track file at `ppq` from events written as bytes.
inline std::string Song(const std::string& events, int ppq = 96) { return Header(0, 1, ppq) + Track(events + kEnd); }

// Delta, note on, delta, note off (as note on with velocity 0).
inline std::string NoteBytes(uint32_t delta, int key, uint32_t length, int velocity = 100, int channel = 0) {
  return Vlq(delta) + Bytes({0x90 | channel, key, velocity}) + Vlq(length) + Bytes({0x90 | channel, key, 0});
}

}  // namespace orvate::midi::test
