/*
 * Parses the pattern cells of an Extended Module file and formats them as text. Read unpacks each
 * pattern into a row-major grid of Channels cells per row and records its row count. At looks a
 * cell up in that grid, returning null outside it. CellText joins the four field formatters into
 * one line.
 */
#include "xm/CellText.h"

namespace orvate {

namespace {

const char* const kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
constexpr uint8_t kKeyOff = 97;

std::string Hex2(unsigned v) {
  static const char* const digits = "0123456789ABCDEF";
  return {digits[(v >> 4) & 15], digits[v & 15]};
}

// Both readers are little-endian: Le16 reads the bytes 34 12 as 0x1234.
uint32_t Le32(std::string_view b, std::size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
uint16_t Le16(std::string_view b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

std::string NoteText(uint8_t note) {
  if (note == 0) return "---";
  if (note == kKeyOff) return "===";
  // Note 49 gives n of 48, which is the name C- and octave 4, so C-4.
  const unsigned n = note - 1u;
  return kNoteNames[n % 12] + std::to_string(n / 12);
}

std::string InstrumentText(uint8_t inst) { return inst ? Hex2(inst) : ".."; }

std::string VolumeText(uint8_t v) {
  if (v == 0) return "..";
  // 0x10 to 0x50 shows the value less 0x10, so 0x50 shows 40. Any other value shows a kind from
  // its high nibble and a digit from its low one: 0x6A shows -A, and kinds 0 to 5 show ?.
  if (v >= 0x10 && v <= 0x50) return Hex2(v - 0x10u);
  static const char kinds[16] = {'?', '?', '?', '?', '?', '?', '-', '+', 'D', 'U', 'S', 'V', 'P', 'L', 'R', 'M'};
  static const char* const digits = "0123456789ABCDEF";
  return {kinds[v >> 4], digits[v & 15]};
}

std::string EffectText(uint8_t type, uint8_t param) {
  // Only a zero type with a zero parameter is blank; type 15 with parameter 6 shows F06.
  if (type == 0 && param == 0) return "...";
  static const char* const letters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return (type < 36 ? letters[type] : '?') + Hex2(param);
}

std::string CellText(const TCellBytes& c) {
  return NoteText(c.Note) + ' ' + InstrumentText(c.Inst) + ' ' + VolumeText(c.VCol) + ' ' + EffectText(c.Type, c.Param);
}

bool TModuleCells::Read(std::string_view b) {
  Rows.clear();
  Cells.clear();
  // Fewer than 80 bytes or a wrong signature fails with both lists left empty.
  if (b.size() < 80 || b.substr(0, 17) != "Extended Module: ") return false;
  const uint32_t headerSize = Le32(b, 60);
  Channels = Le16(b, 68);
  const uint16_t patterns = Le16(b, 70);
  if (Channels < 1 || Channels > 64) return false;
  // The header size counts from offset 60. The 64-bit sums keep a large size from wrapping past
  // the bounds checks.
  uint64_t pos = 60 + uint64_t{headerSize};
  for (uint16_t p = 0; p < patterns; ++p) {
    if (pos + 9 > b.size()) return false;
    const uint32_t hlen = Le32(b, pos);
    const uint16_t rows = Le16(b, pos + 5);
    const uint16_t size = Le16(b, pos + 7);
    const uint64_t data = pos + hlen;
    // A failure here leaves Rows and Cells holding the patterns already read.
    if (hlen < 9 || data + size > b.size()) return false;
    std::vector<TCellBytes> cells(static_cast<std::size_t>(rows) * static_cast<std::size_t>(Channels));
    uint64_t i = data;
    const uint64_t end = data + size;
    // When a packed block runs out, the remaining cells stay as constructed, and byte() yields 0
    // for any field past its end.
    for (std::size_t k = 0; k < cells.size() && i < end; ++k) {
      TCellBytes& c = cells[k];
      const auto byte = [&]() -> uint8_t { return i < end ? static_cast<uint8_t>(b[i++]) : 0; };
      const uint8_t first = byte();
      // With the top bit set, bits 0 to 4 say which of note, instrument, volume, effect type and
      // parameter follow. Otherwise this byte is the note, and all four other fields follow.
      if (first & 0x80) {
        if (first & 1) c.Note = byte();
        if (first & 2) c.Inst = byte();
        if (first & 4) c.VCol = byte();
        if (first & 8) c.Type = byte();
        if (first & 16) c.Param = byte();
      } else {
        c.Note = first;
        c.Inst = byte();
        c.VCol = byte();
        c.Type = byte();
        c.Param = byte();
      }
    }
    Rows.push_back(rows);
    Cells.push_back(std::move(cells));
    pos = end;
  }
  return true;
}

const TCellBytes* TModuleCells::At(int32_t pattern, int32_t channel, int32_t row) const {
  if (pattern < 0 || static_cast<std::size_t>(pattern) >= Cells.size() || channel < 0 || channel >= Channels ||
      row < 0 || row >= Rows[static_cast<std::size_t>(pattern)])
    return nullptr;
  // With 4 channels, row 2, channel 1 is element 9.
  return &Cells[static_cast<std::size_t>(pattern)][static_cast<std::size_t>(row) * static_cast<std::size_t>(Channels) +
                                                    static_cast<std::size_t>(channel)];
}

}  // namespace orvate
