/*
 * Converts cp932 or UTF-8 bytes to UTF-8. ASCII passes through and single-byte katakana is
 * computed. Each double-byte cp932 character is looked up in a table built once from the message
 * table's paired texts, so only characters those texts hold convert; other characters, and
 * malformed UTF-8, become replacement bytes.
 */
#include "source/Utf8Text.h"

#include <map>
#include <string>

#include "source/MessageTable.h"

namespace orvate {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

void AppendCodePoint(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Only one- to three-byte forms are written; for example, 0xFF61 gives EF BD A1.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Each console text beside its UTF-8 form; read together they give the UTF-8 of every
// double-byte character the program itself prints.
const std::map<std::string, std::string>& DoubleByteTable() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> map;
    for (const TMessageText& text : MessageTable()) {
      const std::string_view a(text.Cp932), b(text.Utf8);
      std::size_t i = 0, j = 0;
      // Both texts are walked in step, one character each, and only two-byte cp932 units are kept.
      // When a character recurs, emplace keeps its first pairing.
      while (i < a.size() && j < b.size()) {
        const std::size_t la = UnitLength(a, i, TextEncoding::Cp932);
        const std::size_t lb = UnitLength(b, j, TextEncoding::Utf8);
        if (la == 2) map.emplace(std::string(a.substr(i, 2)), std::string(b.substr(j, lb)));
        i += la;
        j += lb;
      }
    }
    return map;
  }();
  return table;
}

}  // namespace

std::string SystemTextToUtf8(std::string_view cp932) {
  const auto& table = DoubleByteTable();
  std::string out;
  for (std::size_t i = 0; i < cp932.size();) {
    const unsigned char b = static_cast<unsigned char>(cp932[i]);
    const std::size_t n = UnitLength(cp932, i, TextEncoding::Cp932);
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else if (b >= 0xA1 && b <= 0xDF) {
      AppendCodePoint(out, 0xFF61 + (b - 0xA1));  // halfwidth katakana and corner brackets
    } else {
      // A lead byte cut off by the end has n of 1, is never in the table, and so gives the
      // replacement.
      const auto it = table.find(std::string(cp932.substr(i, n)));
      out += it != table.end() ? it->second : std::string(kReplacement);
    }
    i += n;
  }
  return out;
}

std::string BytesToUtf8(std::string_view bytes, TextEncoding enc) {
  if (enc == TextEncoding::Cp932) return SystemTextToUtf8(bytes);
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = 1;
    if (Utf8UnitAt(bytes, i, len)) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      // Each bad byte is replaced alone, and the scan resumes at the next byte.
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

}  // namespace orvate
