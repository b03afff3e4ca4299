// Notes, rests and the per-channel settings that shape them.
#include "compiler/CompilerU.h"
#include "source/Messages.h"
#include "source/WasmInline.h"

namespace orvate {

namespace {
constexpr uint8_t kKeyOff = 97;
static_assert(kKeyOff == TXMSong::kKeyOffNote);
constexpr int32_t kCentrePan = 8;
constexpr int32_t kFullVolume = 64;
}  // namespace

void TCompiler::RegisterNoteLetters(bool recorded, bool logged) {
  static constexpr struct { const char* name; int semitone; } kLetters[] = {
      {"c", 0}, {"d", 2}, {"e", 4}, {"f", 5}, {"g", 7}, {"a", 9}, {"b", 11}};
  for (const auto& letter : kLetters) {
    const int semitone = letter.semitone;
    // A note under a recorder is compiled apart, so the plain note keeps its own code.
    // Only the plain ones are tagged: called by tag, the recorded loop took more than it saved.
    if (logged) AddFunc(letter.name, [this, semitone](TFuncResult& r) { LoggedNoteLetter(r, semitone); },
                        static_cast<uint8_t>(kLoggedNoteTag | semitone));
    else if (recorded) AddFunc(letter.name, [this, semitone](TFuncResult& r) { RecordedNoteLetter(r, semitone); });
    else AddFunc(letter.name, [this, semitone](TFuncResult& r) { NoteLetter(r, semitone); },
                 static_cast<uint8_t>(kPlainNoteTag | semitone));
  }
}

void TCompiler::RegisterNoteCommands() {
  RegisterNoteLetters(false);
  AddFunc("r", [this](TFuncResult& r) { Rest(r); });
  AddFunc("w", [this](TFuncResult& r) { Wait(r); });
  AddFunc("_", [this](TFuncResult& r) { StepOne(r); });
  AddFunc("l", [this](TFuncResult& r) { SetLength(r); });
  AddFunc("o", [this](TFuncResult& r) { Cur().Octave = FScanner->ReadValue(); r.Success = true; });
  AddFunc("q", [this](TFuncResult& r) { Cur().Gate = FScanner->ReadValue(); r.Success = true; });
  AddFunc("k", [this](TFuncResult& r) { Cur().KeyShift = FScanner->ReadValue(); r.Success = true; });
  // Octaves have no bounds of their own; only a step off the 32-bit range is refused.
  auto stepOctave = [this](TFuncResult& r, bool up) {
    int32_t& octave = Cur().Octave;
    if (FOctRev) up = !up;
    const int64_t next = int64_t{octave} + (up ? 1 : -1);
    if (!FitsInt32(next)) {
      Fail(r, msg::kBadValue);
      return;
    }
    octave = static_cast<int32_t>(next);
    r.Success = true;
  };
  AddFunc("<", [stepOctave](TFuncResult& r) { stepOctave(r, false); });
  AddFunc(">", [stepOctave](TFuncResult& r) { stepOctave(r, true); });
  AddFunc("v", [this](TFuncResult& r) { Volume(r); }, kVolumeTag);
  AddFunc("p", [this](TFuncResult& r) { SetLevel(r, Cur().Pan, 15, 0xC0); });
  AddFunc("@", [this](TFuncResult& r) { SetInstrument(r); });
}

// A note's cells under a recorder that only logs: to the song as the plain note's, then what the
// song stored is logged. parts and off as for TXMSong::AddNoteCells.
inline void TCompiler::AddLoggedNote(int32_t row, bool struck, const TXMParts& parts, int32_t off) {
  const int32_t pattern = FPattern, channel = FChannel;
  TXMSong& song = *FSong;
  // The volume column of this path is 0x10 + volume or 0xC0 + pan (volume 0 to 64, pan 0 to 15):
  // never empty.
  const auto cellParts = [&parts] {
    return parts.Inst ? uint8_t{kPartNote | kPartInst | kPartVCol} : uint8_t{kPartNote | kPartVCol};
  };
  if (struck && song.InRows(row) && song.InRows(off)) [[likely]] {
    // The commonest: both cells, logged together. Logged once the channel is found and before the
    // cells are stored, so that neither which of them the song took nor the log's values are
    // carried past the stores.
    if (TXMChannel* const ch = song.NoteChannel(pattern, channel); ch != nullptr) [[likely]] {
      FRec->LogNote(pattern, channel, row, cellParts(), off);
      song.PutNoteAndOff(ch, row, parts, off);
    }
    return;
  }
  const unsigned wrote = song.AddNoteCellsTold(pattern, channel, row, struck, parts, off);
  if (wrote == 0) return;
  TMapRecorder& rec = *FRec;
  if (wrote & TXMSong::kNoteCell) {
    rec.LogWrite(pattern, channel, row, cellParts());
  }
  if (wrote & TXMSong::kOffCell) {
    // The write before may have ended the log (past its limit): the key-off is then recorded.
    if (rec.LogsOnly()) [[likely]] rec.LogWrite(pattern, channel, off, kPartNote);
    else rec.Write(pattern, channel, off, kPartNote);
  }
}

template <bool kRecorded, bool kLogged>
void TCompiler::PlayPitch(int semitone, TFuncResult& result) {
  TChannelState& ch = Cur();
  const int64_t accidentals = FScanner->ReadAccidentals();
  const int64_t pitch = semitone + accidentals + 12 * int64_t{ch.Octave} - 11 + FTranspose + ch.KeyShift;
  if (!FitsInt32(pitch)) {
    Fail(result, msg::kBadValue);
    return;
  }
  const int32_t note = pitch < 1 ? 1 : (pitch > 96 ? 96 : static_cast<int32_t>(pitch));
  // Stored first: the note reads neither, and the channel's place is at hand.
  ch.LastPitch = static_cast<int32_t>(pitch);
  ch.CurNote = note;
  EmitNote<kRecorded, kLogged>(note, result);
}

template <bool kRecorded, bool kLogged>
void TCompiler::EmitNote(int32_t note, TFuncResult& result) {
  TChannelState& ch = Cur();
  int32_t& rowPos = *FRowAt;
  TScanner& scanner = *FScanner;
  // Everything the note reads from the text comes first, then the channel's state, then its cells.
  bool plainAfter;
  const int64_t rows = scanner.ReadNoteLength(FSpeed, ch.Length, ch.LastLength, plainAfter);
  const int32_t row = rowPos;
  // From 1 to INT32_MAX rows, ending within the 32-bit range: one unsigned compare.
  const int64_t room = int64_t{INT32_MAX} - (row > 0 ? row : 0);
  if (static_cast<uint64_t>(rows) - 1u >= static_cast<uint64_t>(room)) {
    Fail(result, msg::kBadValue);
    return;
  }
  int64_t sounding;
  if (ch.Gate > 0) {
    const int64_t product = rows * FGateBase;
    if (!FitsInt32(product)) {
      Fail(result, msg::kBadValue);
      return;
    }
    sounding = product / ch.Gate;
  } else {
    sounding = rows + ch.Gate;
  }
  bool tie = false;
  if (!plainAfter) {
    if (scanner.SkipComma()) {
      const int32_t g = scanner.ReadValue();
      sounding = g >= 1 ? g : rows + g;
    }
    tie = scanner.MatchChar('&');
  }
  if (sounding < 1) sounding = 1;
  if (sounding > rows) sounding = rows;

  const bool struck = !(ch.Tie && ch.PrevNote == note);
  const uint8_t inst = static_cast<uint8_t>(ch.Inst);
  const int32_t volume = ch.Volume;
  const int32_t pan = ch.Pan;
  ch.PrevNote = note;
  ch.Tie = tie;
  ch.LastLength = static_cast<int32_t>(rows);
  rowPos = row + static_cast<int32_t>(rows);
  result.Success = true;

  if constexpr (kLogged) {
    // The log may have given way to the cells' lists (past its limit): then as a recorded note.
    if (FRec->LogsOnly() && (!struck || pan == kCentrePan || volume == kFullVolume)) [[likely]] {
      TXMParts parts;
      parts.Note = static_cast<uint8_t>(note);
      parts.Inst = inst;
      parts.VCol = static_cast<uint8_t>(pan != kCentrePan ? 0xC0 + pan : 0x10 + volume);
      AddLoggedNote(row, struck, parts, tie ? -1 : row + static_cast<int32_t>(sounding));
      return;
    }
    AddRecordedNote(row, struck, row + static_cast<int32_t>(sounding));
    return;
  }
  // Without a recorder, the note's cells go to the song together unless a pan cell comes between.
  if (!FRec && (!struck || pan == kCentrePan || volume == kFullVolume)) [[likely]] {
    TXMParts parts;
    parts.Note = static_cast<uint8_t>(note);
    parts.Inst = inst;
    parts.VCol = static_cast<uint8_t>(pan != kCentrePan ? 0xC0 + pan : 0x10 + volume);
    FSong->AddNoteCells(FPattern, FChannel, row, struck, parts, tie ? -1 : row + static_cast<int32_t>(sounding));
    return;
  }
  if constexpr (kRecorded) {
    AddRecordedNote(row, struck, row + static_cast<int32_t>(sounding));
    return;
  }
  if (struck) {
    if (volume == kFullVolume && pan != kCentrePan) {
      AddCell(row, static_cast<uint8_t>(note), inst, static_cast<uint8_t>(0xC0 + pan), 0, 0);
    } else {
      AddCell(row, static_cast<uint8_t>(note), inst, static_cast<uint8_t>(0x10 + volume), 0, 0);
      if (pan != kCentrePan) AddCell(row + 1, 0, 0, static_cast<uint8_t>(0xC0 + pan), 0, 0);
    }
  }
  if (!tie) AddCell(row + static_cast<int32_t>(sounding), kKeyOff, 0, 0, 0, 0);
}

// A note's cells with a recorder: the commonest note (no pan cell between) handed over and
// recorded in one call, as AddCell would do it cell by cell. off: the key-off's row.
void TCompiler::AddRecordedNote(int32_t row, bool struck, int32_t off) {
  // The rest of the note is in its channel's state, as EmitNote left it.
  const TChannelState& ch = Cur();
  const int32_t note = ch.CurNote, volume = ch.Volume, pan = ch.Pan;
  const uint8_t inst = static_cast<uint8_t>(ch.Inst);
  const bool tie = ch.Tie;
  if (!struck || pan == kCentrePan || volume == kFullVolume) [[likely]] {
    const uint8_t vcol = static_cast<uint8_t>(pan != kCentrePan ? 0xC0 + pan : 0x10 + volume);
    TMapRecorder& rec = *FRec;
    // The log can give way to the cells after any write, so it is asked before each.
    if (struck && FSong->AddEvent(FPattern, FChannel, row, static_cast<uint8_t>(note), inst, vcol, 0, 0)) {
      const uint8_t parts = static_cast<uint8_t>(unsigned{kPartNote} | (inst ? unsigned{kPartInst} : 0u) |
                                                 (vcol ? unsigned{kPartVCol} : 0u));
      if (rec.LogsOnly()) rec.LogWrite(FPattern, FChannel, row, parts);
      else rec.Write(FPattern, FChannel, row, parts);
    }
    if (!tie && FSong->AddEvent(FPattern, FChannel, off, kKeyOff, 0, 0, 0, 0)) {
      if (rec.LogsOnly()) rec.LogWrite(FPattern, FChannel, off, kPartNote);
      else rec.Write(FPattern, FChannel, off, kPartNote);
    }
    return;
  }
  if (struck) {
    if (volume == kFullVolume && pan != kCentrePan) {
      AddCell(row, static_cast<uint8_t>(note), inst, static_cast<uint8_t>(0xC0 + pan), 0, 0);
    } else {
      AddCell(row, static_cast<uint8_t>(note), inst, static_cast<uint8_t>(0x10 + volume), 0, 0);
      if (pan != kCentrePan) AddCell(row + 1, 0, 0, static_cast<uint8_t>(0xC0 + pan), 0, 0);
    }
  }
  if (!tie) AddCell(off, kKeyOff, 0, 0, 0, 0);
}

ORVATE_HOT_ALIGN void TCompiler::NoteLetter(TFuncResult& result, int semitone) {
  if (!BelowRowLimit()) {
    RowLimitReached(result);
    return;
  }
  PlayPitch<false>(semitone, result);
}

ORVATE_HOT_ALIGN TCompiler::TNoteRun TCompiler::PlainNotes(TFuncResult& result, uint8_t tag, TSourcePos at,
                                                const std::array<uint8_t, 256>& direct) {
  // Kept in memory, not in registers across the note: the failing note's place, and the table.
  FRunAt = at;
  FRunDirect = &direct;
  for (;;) {
    if (!BelowRowLimit()) [[unlikely]] {
      RowLimitReached(result);
      return {FRunAt, 0};
    }
    PlayPitch<false>(tag & 0x0F, result);
    if (!result.Success) [[unlikely]] return {FRunAt, 0};
    // No note registers a command, so the table stays the loop's.
    TScanner& scanner = *FScanner;
    tag = (*FRunDirect)[scanner.Peek()];
    if (tag < kPlainNoteTag) [[likely]] return {FRunAt, tag};
    FRunAt = scanner.Cur++;
  }
}

void TCompiler::RecordedNoteLetter(TFuncResult& result, int semitone) {
  if (!BelowRowLimit()) {
    RowLimitReached(result);
    return;
  }
  PlayPitch<true>(semitone, result);
}

ORVATE_HOT_ALIGN void TCompiler::LoggedNoteLetter(TFuncResult& result, int semitone) {
  if (!BelowRowLimit()) {
    RowLimitReached(result);
    return;
  }
  PlayPitch<true, true>(semitone, result);
}

template <bool kWarnings>
ORVATE_HOT_ALIGN TCompiler::TNoteRun TCompiler::LoggedNotes(TFuncResult& result, uint8_t tag, TSourcePos at,
                                                 const std::array<uint8_t, 256>& direct) {
  // As in PlainNotes: the note's start and the table kept in memory across the note.
  FRunAt = at;
  FRunDirect = &direct;
  for (;;) {
    FRec->BeginCommand(FRunAt);
    if (BelowRowLimit()) [[likely]] PlayPitch<true, true>(tag & 0x0F, result);
    else RowLimitReached(result);
    // A note that succeeds has moved its write row by one row or more; one that fails has not
    // moved it. No note selects another pattern or channel.
    RecordedCommandEnd<kWarnings>(FRunAt, FRunAt + 1, *FRowAt, result.Success);
    if (!result.Success) [[unlikely]] return {FRunAt, 0};
    // No note registers a command, so the table stays the loop's.
    TScanner& scanner = *FScanner;
    tag = (*FRunDirect)[scanner.Peek()];
    if (tag < kLoggedNoteTag) return {FRunAt, tag};
    FRunAt = scanner.Cur++;
  }
}
template TCompiler::TNoteRun TCompiler::LoggedNotes<false>(TFuncResult&, uint8_t, TSourcePos,
                                                           const std::array<uint8_t, 256>&);
template TCompiler::TNoteRun TCompiler::LoggedNotes<true>(TFuncResult&, uint8_t, TSourcePos,
                                                          const std::array<uint8_t, 256>&);

#if defined(__wasm__)
void TCompiler::LoggedNoteInLoop(TFuncResult& result, int semitone) {
  if (!BelowRowLimit()) {
    RowLimitReached(result);
    return;
  }
  PlayPitch<true, true>(semitone, result);
}
#endif

void TCompiler::Rest(TFuncResult& result) {
  CheckRowLimit(result);
  if (!result.Success) return;
  const TChannelState& ch = Cur();
  AdvanceRow(result, FScanner->ReadLength(FSpeed, ch.Length, ch.LastLength));
}

void TCompiler::Wait(TFuncResult& result) {
  CheckRowLimit(result);
  if (!result.Success) return;
  AddCell(CurRow(), kKeyOff, 0, 0, 0, 0);
  const TChannelState& ch = Cur();
  AdvanceRow(result, FScanner->ReadLength(FSpeed, ch.Length, ch.LastLength));
}

void TCompiler::StepOne(TFuncResult& result) {
  CheckRowLimit(result);
  if (!result.Success) return;
  ++CurRow();  // below the row limit, so it cannot wrap
}

void TCompiler::SetLength(TFuncResult& result) {
  TChannelState& ch = Cur();
  const int64_t rows = FScanner->ReadLength(FSpeed, ch.Length, ch.LastLength);
  if (rows < 1 || rows > INT32_MAX) {
    Fail(result, msg::kBadValue);
    return;
  }
  ch.Length = static_cast<int32_t>(rows);
  result.Success = true;
}

// "v" and "p": absolute, or relative (a sign right after the command) and then also written at once.
void TCompiler::Volume(TFuncResult& result) { SetLevel(result, Cur().Volume, 64, 0x10); }

void TCompiler::SetLevel(TFuncResult& result, int32_t& level, int32_t max, uint8_t base) {
  const int32_t sign = FScanner->ReadSign();
  const int64_t n = FScanner->ReadSmallValue();
  const int64_t value = sign != 0 ? level + sign * n : n;
  if (value < 0 || value > max) {
    Fail(result, msg::kBadValue);
    return;
  }
  level = static_cast<int32_t>(value);
  if (sign != 0) AddCell(CurRow(), 0, 0, static_cast<uint8_t>(base + value), 0, 0);
  result.Success = true;
}

void TCompiler::SetInstrument(TFuncResult& result) {
  CheckRowLimit(result);
  if (!result.Success) return;
  const int32_t n = FScanner->ReadValue();
  if (n < 1 || n > 200) {
    Fail(result, msg::kBadValue);
    return;
  }
  Cur().Inst = n;
}

}  // namespace orvate
