#pragma once
// A module's cells as the studio's pattern view writes them ("C-4 01 40 A0F"), and the cells of
// a module read back from its bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvate {

struct TCellBytes {
  uint8_t Note = 0, Inst = 0, VCol = 0, Type = 0, Param = 0;
};

std::string NoteText(uint8_t note);       // "C-4", "===" (key-off), "---"
std::string InstrumentText(uint8_t inst);  // "01", ".."
std::string VolumeText(uint8_t vcol);      // "40", "P8", ".."
std::string EffectText(uint8_t type, uint8_t param);  // "A0F", "..."
std::string CellText(const TCellBytes& c);  // the four, one blank between

// The patterns of an XM module, unpacked: Cells[pattern][row * Channels + channel].
struct TModuleCells {
  int32_t Channels = 0;
  std::vector<int32_t> Rows;
  std::vector<std::vector<TCellBytes>> Cells;
  // False when the bytes are no module this reader understands.
  bool Read(std::string_view module);
  const TCellBytes* At(int32_t pattern, int32_t channel, int32_t row) const;
};

}  // namespace orvate
