// The "%" commands: one volume-column byte on the current write row.
#include "compiler/CompilerU.h"
#include "source/Messages.h"

namespace orvate {

namespace {

// The form of one "%" command: its name, the base of the volume-column byte it writes, and the
// largest value it accepts; the byte written is Base + value.
struct TVolumeForm {
  const char* Name;
  uint8_t Base;
  int32_t Max;
};

// For example, "%p" with value 3 writes 0xC0 + 3 = 0xC3, and "%v" accepts 0 to 64, giving 0x10 to
// 0x50.
constexpr TVolumeForm kVolumeForms[] = {
    {"%v", 0x10, 64}, {"%p", 0xC0, 15}, {"%c", 0x70, 15}, {"%d", 0x60, 15}, {"%a", 0x90, 15},
    {"%b", 0x80, 15}, {"%u", 0xA0, 15}, {"%h", 0xB0, 15}, {"%l", 0xD0, 15}, {"%r", 0xE0, 15},
};

}  // namespace

void TCompiler::RegisterVolumeCommands() {
  for (const TVolumeForm& form : kVolumeForms) {
    // The form is captured by value, so each handler keeps its own entry once the loop moves on.
    AddFunc(form.Name, [this, form](TFuncResult& r) {
      CheckRowLimit(r);
      if (!r.Success) return;
      const int32_t value = FScanner->ReadValue();
      // A value is checked before AddCell, so a rejected value leaves the row as it was.
      if (value < 0 || value > form.Max) {
        Fail(r, msg::kBadValue);
        return;
      }
      AddCell(CurRow(), 0, 0, static_cast<uint8_t>(form.Base + value), 0, 0);
    });
  }
  AddFunc("%g", [this](TFuncResult& r) { VolumeTarget(r); });
  AddFunc("%n", [this](TFuncResult& r) {
    CheckRowLimit(r);
    if (!r.Success) return;
    // The recorder hears of the clear only when ClearVCol reports a change: as a log entry if it
    // only logs, otherwise as a write.
    if (FSong->ClearVCol(FPattern, FChannel, CurRow()) && FRec) {
      if (FRec->LogsOnly()) FRec->LogWrite(FPattern, FChannel, CurRow(), kPartVCol);
      else FRec->Write(FPattern, FChannel, CurRow(), kPartVCol);
    }
  });
}

// Tone portamento, optionally with a target note a number of semitones from the last pitch.
void TCompiler::VolumeTarget(TFuncResult& result) {
  CheckRowLimit(result);
  if (!result.Success) return;
  const int32_t speed = FScanner->ReadValue();
  if (speed < 0 || speed > 15) {
    Fail(result, msg::kBadValue);
    return;
  }
  uint8_t target = 0;
  if (FScanner->SkipComma()) {
    // The sum is taken in 64 bits, so LastPitch plus the value read cannot overflow before
    // FitsInt32 checks it.
    const int64_t pitch = int64_t{Cur().LastPitch} + FScanner->ReadValue();
    if (!FitsInt32(pitch)) {
      Fail(result, msg::kBadValue);
      return;
    }
    // The pitch is clamped to 1 to 96: a LastPitch of 90 and an offset of +10 give 100, which is
    // stored as 96 and becomes the base for the next relative target.
    const int32_t clamped = pitch < 1 ? 1 : (pitch > 96 ? 96 : static_cast<int32_t>(pitch));
    Cur().LastPitch = clamped;
    target = static_cast<uint8_t>(clamped);
  }
  // Without a comma the target stays 0; a speed of 5 writes 0xF5.
  AddCell(CurRow(), target, 0, static_cast<uint8_t>(0xF0 + speed), 0, 0);
}

}  // namespace orvate
