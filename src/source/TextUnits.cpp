/*
 * Checks bytes for UTF-8. LooksLikeUtf8 validates every sequence by its lead byte's range and also
 * demands one multi-byte character; Utf8UnitAt and IsValidUtf8 both build on it.
 */
#include "source/TextUnits.h"

#include <cstdint>
#include <cstring>

namespace orvate {

bool LooksLikeUtf8(std::string_view text) {
  bool multi = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Runs of ASCII are the bulk of a score: step over 8 bytes at a time.
    while (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      // A set top bit in any of the eight bytes stops the fast step, and the byte-wise path below
      // resumes at that word's first byte.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) { ++i; continue; }
    std::size_t len;
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // The narrowed second-byte ranges after E0, ED, F0 and F4 refuse overlong forms, surrogates
    // and code points past U+10FFFF. C0, C1, F5 and above, and stray continuation bytes, fail
    // here.
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) { len = 3; lo = 0xA0; }
    else if (b >= 0xE1 && b <= 0xEC) len = 3;
    else if (b == 0xED) { len = 3; hi = 0x9F; }
    else if (b >= 0xEE && b <= 0xEF) len = 3;
    else if (b == 0xF0) { len = 4; lo = 0x90; }
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) { len = 4; hi = 0x8F; }
    else return false;
    if (n - i < len) return false;
    const unsigned char b1 = static_cast<unsigned char>(text[i + 1]);
    if (b1 < lo || b1 > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (c < 0x80 || c > 0xBF) return false;
    }
    multi = true;
    i += len;
  }
  // Empty or all-ASCII text gives false.
  return multi;
}

bool Utf8UnitAt(std::string_view text, std::size_t pos, std::size_t& len) {
  const unsigned char b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) {
    len = 1;
    return true;
  }
  // Only the lead byte sets len here. Because the bytes handed on hold exactly one multi-byte
  // sequence, LooksLikeUtf8 is true exactly when that sequence is well-formed.
  len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (len == 0 || text.size() - pos < len) return false;
  return LooksLikeUtf8(text.substr(pos, len));
}

bool IsValidUtf8(std::string_view text) {
  // Valid UTF-8 is ASCII or holds a multi-byte sequence: either way LooksLikeUtf8 decides the rest.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return LooksLikeUtf8(text.substr(i));
  }
  return true;
}

}  // namespace orvate
