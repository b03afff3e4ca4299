/*
 * Parses an XM module image from a string without the compiler. The header read from byte 60 gives
 * channels, speed, tempo and up to 256 order entries, and its header size locates the first
 * pattern. Each pattern header gives a row count and a packed size, and the packed cells are
 * unpacked into a [pattern][row][channel] grid. The next pattern starts where this one's data
 * ends. Ok is set only when every pattern unpacks to exactly its packed size; an early stop
 * returns what was read, with Ok false.
 */
#pragma once
// Reads the order, the tempo and every pattern cell of an XM image, on its own (no code of the
// compiler), so that a test can check what a player will find in the module.
#include <cstdint>
#include <string>
#include <vector>

namespace orvate::midi::test {

struct XmCell {
  int Note = 0;
  int Inst = 0;
  int Vol = 0;
  int Effect = 0;
  int Param = 0;
};

struct XmImage {
  bool Ok = false;
  int Channels = 0;
  int Speed = 0;
  int Bpm = 0;
  std::vector<int> Order;
  std::vector<std::vector<std::vector<XmCell>>> Patterns;  // [pattern][row][channel]
};

inline XmImage ReadXm(const std::string& b) {
  XmImage x;
  // Bytes past the end read as -1, so a short image fails a check instead of reading out of range.
  auto u8 = [&b](std::size_t at) { return at < b.size() ? static_cast<int>(static_cast<uint8_t>(b[at])) : -1; };
  // Little-endian, built from the last byte down; -1 if any byte is missing.
  auto le = [&](std::size_t at, int n) {
    int64_t v = 0;
    for (int i = n - 1; i >= 0; --i) {
      const int byte = u8(at + static_cast<std::size_t>(i));
      if (byte < 0) return int64_t{-1};
      v = v * 256 + byte;
    }
    return v;
  };
  if (b.size() < 336 || b.compare(0, 17, "Extended Module: ") != 0) return x;
  const int64_t headerSize = le(60, 4);
  const int64_t length = le(64, 2);
  x.Channels = static_cast<int>(le(68, 2));
  const int64_t patterns = le(70, 2);
  x.Speed = static_cast<int>(le(76, 2));
  x.Bpm = static_cast<int>(le(78, 2));
  for (int64_t i = 0; i < length && i < 256; ++i) x.Order.push_back(u8(80 + static_cast<std::size_t>(i)));
  std::size_t at = static_cast<std::size_t>(60 + headerSize);
  for (int64_t p = 0; p < patterns; ++p) {
    const int64_t plen = le(at, 4);
    const int64_t rows = le(at + 5, 2);
    const int64_t packed = le(at + 7, 2);
    if (plen < 9 || rows < 0 || packed < 0) return x;
    std::size_t pos = at + static_cast<std::size_t>(plen);
    const std::size_t end = pos + static_cast<std::size_t>(packed);
    std::vector<std::vector<XmCell>> cells(static_cast<std::size_t>(rows),
                                           std::vector<XmCell>(static_cast<std::size_t>(x.Channels)));
    if (packed > 0) {
      for (auto& row : cells)
        for (XmCell& c : row) {
          int flags = u8(pos);
          int fields[5] = {0, 0, 0, 0, 0};
          if (flags < 0) return x;
          // With the high bit set, bits 0-4 say which of the five fields follow (0x83: note and
          // instrument); otherwise this byte is itself the note and all five fields follow.
          if (flags & 0x80) {
            ++pos;
            for (int f = 0; f < 5; ++f)
              if (flags & (1 << f)) fields[f] = u8(pos++);
          } else {
            for (int f = 0; f < 5; ++f) fields[f] = u8(pos++);
          }
          c = {fields[0], fields[1], fields[2], fields[3], fields[4]};
        }
      if (pos != end) return x;
    }
    x.Patterns.push_back(std::move(cells));
    at = end;
  }
  x.Ok = true;
  return x;
}

}  // namespace orvate::midi::test
