#pragma once
// TCompiler: the command dictionary, the compile state and the compile loop.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "compiler/FuncListU.h"
#include "compiler/MapRecorder.h"
#include "compiler/OutlineRecorder.h"
#include "source/LoopListU.h"
#include "source/MacroListU.h"
#include "source/ScannerU.h"
#include "xm/xmfU.h"

namespace orvate {

struct TChannelState {
  int32_t Inst = 1;
  int32_t Octave = 4;
  int32_t Length = 24;
  int32_t LastLength = 24;
  int32_t Volume = 64;
  int32_t Gate = 0;
  int32_t Pan = 8;
  int32_t KeyShift = 0;
  int32_t LastPitch = 0;
  int32_t PrevNote = -1;
  int32_t CurNote = -1;
  bool Tie = false;
};

class TCompiler : public TFuncList {
 public:
  static constexpr int kPatterns = 256;
  static constexpr int kChannels = 32;

  TCompiler();
  ~TCompiler();

  bool LoadFromFile(const std::string& path);
  // For callers that hold the score in memory (tests, fuzzing): same normalisation as a file.
  void LoadFromBytes(std::string_view bytes, const std::string& baseDir);
  // The same, reading a text that needs no normalising where it lies: bytes must outlive the compiler.
  void LoadInPlace(std::string_view bytes, const std::string& baseDir);
  // Compiles the loaded score into the module's bytes; image is empty unless it succeeds.
  void Build(TFuncResult& result, std::string& image);
  // Build, then save the image to outPath (a failed save fails the compilation).
  void Compile(const std::string& outPath, TFuncResult& result);
  // Where "#instrument" looks for files and the writer reads them; the disk unless set.
  void SetFiles(const TFileProvider* files);
  // Records the sources of every cell (for a map or warnings); before Build, after loading.
  // With scoreWarnings, also what the score warnings need.
  // logOnly: for warnings without a map (see TMapRecorder::LogOnly). A text longer than
  // TMapRecorder::kMaxText is not recorded: Recorder() stays null.
  void EnableRecording(bool scoreWarnings = false, bool logOnly = false);
  const TMapRecorder* Recorder() const { return FRec.get(); }
  TMapRecorder* Recorder() { return FRec.get(); }
  // Records the score's structure for an editor; before Build, after loading.
  void EnableOutline(bool tokens);
  const TOutlineRecorder* Outline() const { return FOutline.get(); }
  // The text of the command a compilation stopped at, in the scanner's text.
  TSourcePos FailStart() const { return FFailStart; }
  TSourcePos FailEnd() const { return FFailEnd; }
  bool SaveEventLog(const std::string& path);
  void RegisterCommands();
  // The write row lies before the last row a pattern can have.
  bool BelowRowLimit() { return *FRowAt < FRowLimit; }
  // Success when below the row limit, else the row-limit failure.
  void CheckRowLimit(TFuncResult& result) {
    if (BelowRowLimit()) {
      result.Success = true;
      return;
    }
    RowLimitReached(result);
  }
  void FinalizeRows();

  // Stops the compilation after this many commands; 0 means no limit. Only fuzzing sets it.
  int64_t FStepBudget = 0;

  // Read access for tests and the driver.
  TXMSong& Song() { return *FSong; }
  TScanner& Scanner() { return *FScanner; }
  const TChannelState& Channel(int c) const { return FChannels[static_cast<std::size_t>(c)]; }
  int32_t RowPos(int p, int c) const { return FRows[static_cast<std::size_t>(p)].RowPos[static_cast<std::size_t>(c)]; }
  int32_t PatternRows(int p) const { return FRows[static_cast<std::size_t>(p)].PatternRows; }
  int32_t MaxPattern() const { return FMaxPattern; }
  int32_t MaxChannel() const { return FMaxChannel; }
  TLoopList& Loops() { return *FLoopList; }

 private:
  struct TPatternRows {
    int32_t PatternRows = 0;
    std::array<int32_t, kChannels> RowPos{};
  };

  int32_t& CurRow() { return FRows[static_cast<std::size_t>(FPattern)].RowPos[static_cast<std::size_t>(FChannel)]; }
  TChannelState& Cur() { return FChannels[static_cast<std::size_t>(FChannel)]; }
  [[gnu::cold]] void Fail(TFuncResult& result, const char* message);
  [[gnu::cold]] void RowLimitReached(TFuncResult& result);
  void AddCell(int32_t row, uint8_t note, uint8_t inst, uint8_t vcol, uint8_t event, uint8_t data) {
    // Without a recorder this stays a plain hand-over to the song.
    if (FRec) [[unlikely]] {
      if (FRec->LogsOnly()) AddLoggedCell(row, note, inst, vcol, event, data);
      else AddRecordedCell(row, note, inst, vcol, event, data);
      return;
    }
    FSong->AddEvent(FPattern, FChannel, row, note, inst, vcol, event, data);
  }
  [[gnu::noinline]] void AddLoggedCell(int32_t row, uint8_t note, uint8_t inst, uint8_t vcol, uint8_t event,
                                       uint8_t data);
  [[gnu::noinline]] void AddRecordedCell(int32_t row, uint8_t note, uint8_t inst, uint8_t vcol, uint8_t event,
                                         uint8_t data);
  [[gnu::noinline]] void AddRecordedNote(int32_t row, bool struck, int32_t off);
  [[gnu::always_inline]] inline void AddLoggedNote(int32_t row, bool struck, const TXMParts& parts, int32_t off);
  bool AdvanceRow(TFuncResult& result, int64_t rows);
  template <bool kWarnings, bool kExtras>
  void BuildRecorded(TFuncResult& result, std::string& image);
  // The failure of the command token, with its place in the text.
  [[gnu::cold]] void Stopped(TFuncResult& result, std::string_view token);
  void FinishCompile(TFuncResult& result, std::string& image);
  // Build's loop when nothing is recorded and no budget is set.
  void BuildPlain(TFuncResult& result, std::string& image);
  // BuildPlain's table of the tags it runs itself, by byte; the list's Changes() it holds for.
  [[gnu::noinline]] uint32_t MakeDirect(std::array<uint8_t, 256>& direct);
  // The same for BuildRecorded: the logged note letters, a macro's call and return, the volume.
  [[gnu::noinline]] uint32_t MakeLoggedDirect(std::array<uint8_t, 256>& direct);

  // Notes and rests.
  void RegisterNoteCommands();
  // recorded: under a recorder; logged: one that logs only (warnings alone).
  void RegisterNoteLetters(bool recorded, bool logged = false);
  // A plain note letter through its handler; the plain loop plays them in runs (PlainNotes).
  void NoteLetter(TFuncResult& result, int semitone);
  // The plain loop's notes: the note of tag, then each plain note letter that follows right at the
  // cursor (direct: the loop's table), as the loop would take them one by one, without going back
  // to it between notes (in the WebAssembly build too, where a call per note made the engine spill
  // and reload the loop's scanner state and table). at: where the first note starts.
  struct TNoteRun {
    TSourcePos At;  // where the last note taken starts: its token when it failed
    uint8_t Next;   // after a success, the tag at the cursor (0 for none), read from direct
  };
  TNoteRun PlainNotes(TFuncResult& result, uint8_t tag, TSourcePos at, const std::array<uint8_t, 256>& direct);
  // The plain note letters' tag in the dictionary, with the semitone in its low four bits: the
  // plain compile loop plays them by it (PlainNotes), not through the handler.
  static constexpr uint8_t kPlainNoteTag = 0x10;
  static constexpr uint8_t kLoggedNoteTag = 0x20;
  // Other commands the plain and the recorded loops call by their tag: a macro's call and return,
  // the volume (the same functions as their handlers, under a recorder or not).
  static constexpr uint8_t kMacroTag = 0x01;
  static constexpr uint8_t kMacroReturnTag = 0x02;
  static constexpr uint8_t kVolumeTag = 0x03;
  // Taken into the plain loop in the WebAssembly build, where a call spills what the loop holds.
  ORVATE_WASM_INLINE void Volume(TFuncResult& result);
  [[gnu::noinline]] void RecordedNoteLetter(TFuncResult& result, int semitone);
  [[gnu::noinline]] void LoggedNoteLetter(TFuncResult& result, int semitone);
  // The recorded loop's own call of it: in the WebAssembly build the note taken into the loop, where
  // a call made the engine spill and reload the loop's state around every note (as NoteLetter in
  // the plain loop); natively the call as it is.
#if defined(__wasm__)
  [[gnu::always_inline]] void LoggedNoteInLoop(TFuncResult& result, int semitone);
#else
  void LoggedNoteInLoop(TFuncResult& result, int semitone) { LoggedNoteLetter(result, semitone); }
#endif
  // The recorded loop's notes (no extras), as PlainNotes for the plain loop: the logged note of
  // tag, then each logged note letter right at the cursor, each with the bookkeeping the loop does
  // for a command (RecordedCommandEnd).
  template <bool kWarnings>
  TNoteRun LoggedNotes(TFuncResult& result, uint8_t tag, TSourcePos at, const std::array<uint8_t, 256>& direct);
  // What the recorded loop keeps of a command that started at start, its token ending at tokenEnd,
  // once it has run: the command that first took a pattern past 256 rows, the end of its record,
  // and with the warnings where it moved its channel's write row (moved: to rowNow).
  template <bool kWarnings>
  [[gnu::always_inline]] void RecordedCommandEnd(TSourcePos start, TSourcePos tokenEnd, int32_t rowNow,
                                                 bool moved) {
    TMapRecorder& rec = *FRec;
    // The first command that takes a pattern past what every player reads.
    if (rowNow > 256 && moved && rec.LongPattern[static_cast<std::size_t>(FPattern)] == TMapRecorder::kNone)
        [[unlikely]]
      rec.LongPattern[static_cast<std::size_t>(FPattern)] = rec.Current();
    // Not before tokenEnd: no clamp needed. Where each channel's write row was last moved (with
    // the warnings): where a channel that ends early ends. A mover that made its record here is
    // kept by its start alone, its end being the record's.
    if (TMapRecorder::TPos* const open = rec.OpenEnd(); open != nullptr) {
      const TSourcePos end = FScanner->ReadEndQuick(tokenEnd);
      *open = static_cast<TMapRecorder::TPos>(end);
      if (kWarnings && moved) FMoverAt->Start = start;
    } else if (kWarnings && moved) {
      *FMoverAt = {start, FScanner->ReadEndQuick(tokenEnd)};
    }
  }
  template <bool kRecorded, bool kLogged = false>
  [[gnu::always_inline]] inline void PlayPitch(int semitone, TFuncResult& result);
  template <bool kRecorded, bool kLogged = false>
  [[gnu::always_inline]] inline void EmitNote(int32_t note, TFuncResult& result);
  void Rest(TFuncResult& result);
  void Wait(TFuncResult& result);
  void StepOne(TFuncResult& result);
  void SetLength(TFuncResult& result);
  ORVATE_WASM_INLINE void SetLevel(TFuncResult& result, int32_t& level, int32_t max, uint8_t base);
  void SetInstrument(TFuncResult& result);

  // Parallel notation, loops and macros.
  void RegisterStructureCommands();
  void ParallelLane(TFuncResult& result);
  void ParallelEnd(TFuncResult& result);
  void Macro(TFuncResult& result);
  void MacroReturn(TFuncResult& result);
  void LoopOpen(TFuncResult& result, int32_t kind);
  void LoopClose(TFuncResult& result, int32_t kind);
  void LoopBreak(TFuncResult& result);

  // Song directives.
  void RegisterDirectives();
  void DirInstrument(TFuncResult& result);
  void DirSetOrder(TFuncResult& result);
  void DirSelect(TFuncResult& result, bool channel);
  void DirCopy(TFuncResult& result);

  // Volume column and effects.
  void RegisterVolumeCommands();
  void RegisterEffectCommands();
  void VolumeTarget(TFuncResult& result);

  std::string FBaseDir;
  int32_t FChannel = 0;
  int32_t FPattern = 0;
  int32_t FMaxChannel = 0;
  int32_t FMaxPattern = 0;
  bool FExtendRow = false;
  TSourcePos FRunAt = 0;
  const std::array<uint8_t, 256>* FRunDirect = nullptr;
  int32_t FRowLimit = 64;  // the rows a pattern may have: 1024 with FExtendRow
  int32_t FOrderCount = 0;
  int32_t FTranspose = 0;
  int32_t FSpeed = 3;
  std::array<TPatternRows, kPatterns> FRows{};
  // CurRow()'s counter, kept as the pattern and channel change: the recorded loop reads it once a
  // command.
  int32_t* FRowAt = &FRows[0].RowPos[0];
  // The score warnings' last mover of that pattern and channel (with a recorder that keeps them).
  TMapRecorder::TMover* FMoverAt = nullptr;
  void PlaceMover() {
    if (FRec && FRec->ScoreWarnings)
      FMoverAt = &FRec->LastMover[static_cast<std::size_t>(FPattern) * kChannels + static_cast<std::size_t>(FChannel)];
  }
  std::array<TChannelState, kChannels> FChannels{};
  bool FParallel = false;
  int32_t FParallelStart = 0;
  int32_t FParallelEnd = 0;
  std::unique_ptr<TLoopList> FLoopList;
  std::unique_ptr<TMacroList> FMacroList;
  int32_t FGateBase = 0;
  bool FOctRev = false;
  std::unique_ptr<TScanner> FScanner;
  std::unique_ptr<TXMSong> FSong;
  const TFileProvider* FFiles = &TDiskFiles::Instance();
  std::unique_ptr<TMapRecorder> FRec;  // only when asked for
  std::unique_ptr<TOutlineRecorder> FOutline;  // only when asked for
  TSourcePos FFailStart = 0;
  TSourcePos FFailEnd = 0;
};

// Within the 32-bit signed range.
inline bool FitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace orvate
