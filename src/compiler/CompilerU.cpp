#include "compiler/CompilerU.h"

#include <algorithm>

#include "app/AppUtils.h"
#include "source/Messages.h"
#include "source/WasmInline.h"

namespace orvate {

TCompiler::TCompiler()
    : FLoopList(std::make_unique<TLoopList>()),
      FMacroList(std::make_unique<TMacroList>()),
      FScanner(std::make_unique<TScanner>()),
      FSong(std::make_unique<TXMSong>()) {
  RegisterCommands();
}

TCompiler::~TCompiler() = default;

namespace {
// Every byte as a command name of one byte: A to Z made lower case.
constexpr std::array<char, 256> kLowerBytes = [] {
  std::array<char, 256> lower{};
  for (int c = 0; c < 256; ++c) lower[static_cast<std::size_t>(c)] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower;
}();
}  // namespace

void TCompiler::RegisterCommands() {
  RegisterNoteCommands();
  RegisterStructureCommands();
  RegisterDirectives();
  RegisterVolumeCommands();
  RegisterEffectCommands();
}

bool TCompiler::LoadFromFile(const std::string& path) {
  const bool ok = FScanner->LoadFromFile(path);
  FBaseDir = ExtractFileDir(path);
  return ok;
}

void TCompiler::LoadFromBytes(std::string_view bytes, const std::string& baseDir) {
  FScanner->LoadFromBytes(bytes);
  FBaseDir = baseDir;
}

void TCompiler::LoadInPlace(std::string_view bytes, const std::string& baseDir) {
  FScanner->LoadInPlace(bytes);
  FBaseDir = baseDir;
}

void TCompiler::Fail(TFuncResult& result, const char* message) {
  result.Success = false;
  result.Msg = message;
}

void TCompiler::SetFiles(const TFileProvider* files) {
  FFiles = files != nullptr ? files : &TDiskFiles::Instance();
  FSong->Files = FFiles;
}

void TCompiler::EnableRecording(bool scoreWarnings, bool logOnly) {
  if (!TMapRecorder::Records(FScanner->Source().size())) return;
  FRec = std::make_unique<TMapRecorder>(FScanner->Source().size());
  if (scoreWarnings) FRec->EnableScoreWarnings();
  PlaceMover();
  if (logOnly) FRec->LogOnly();
  RegisterNoteLetters(true, FRec->LogsOnly());
}

void TCompiler::EnableOutline(bool tokens) {
  FOutline = std::make_unique<TOutlineRecorder>(FScanner->Source().size(), tokens);
}

void TCompiler::AddRecordedCell(int32_t row, uint8_t note, uint8_t inst, uint8_t vcol, uint8_t event,
                                uint8_t data) {
  if (!FSong->AddEvent(FPattern, FChannel, row, note, inst, vcol, event, data)) return;
  const unsigned parts = (note ? unsigned{kPartNote} : 0u) | (inst ? unsigned{kPartInst} : 0u) |
                         (vcol ? unsigned{kPartVCol} : 0u) | (data ? unsigned{kPartEffect} : 0u);
  FRec->Write(FPattern, FChannel, row, static_cast<uint8_t>(parts));
}

// Apart from AddRecordedCell: this path is small, and kept so.
void TCompiler::AddLoggedCell(int32_t row, uint8_t note, uint8_t inst, uint8_t vcol, uint8_t event, uint8_t data) {
  if (!FSong->AddEvent(FPattern, FChannel, row, note, inst, vcol, event, data)) return;
  const unsigned parts = (note ? unsigned{kPartNote} : 0u) | (inst ? unsigned{kPartInst} : 0u) |
                         (vcol ? unsigned{kPartVCol} : 0u) | (data ? unsigned{kPartEffect} : 0u);
  FRec->LogWrite(FPattern, FChannel, row, static_cast<uint8_t>(parts));
}

// Moves the write row on, refusing a row past the 32-bit range.
bool TCompiler::AdvanceRow(TFuncResult& result, int64_t rows) {
  const int64_t next = int64_t{CurRow()} + rows;
  if (!FitsInt32(next)) {
    Fail(result, msg::kBadValue);
    return false;
  }
  CurRow() = static_cast<int32_t>(next);
  return true;
}

void TCompiler::RowLimitReached(TFuncResult& result) {
  Fail(result, FExtendRow ? msg::kRowLimit1024 : msg::kRowLimit64);
}

void TCompiler::Compile(const std::string& outPath, TFuncResult& result) {
  std::string image;
  Build(result, image);
  if (result.Success && (image.size() > INT32_MAX || !WriteFileAtomically(outPath, image))) Fail(result, msg::kXmNotWritten);
}

void TCompiler::Build(TFuncResult& result, std::string& image) {
  image.clear();
  // Under a recorder the loop is one of its own, so that the plain loop keeps its code.
  if (FRec) {
    // The text may have been loaded again since the recorder was made; one too long for it is
    // refused before any command runs.
    if (!TMapRecorder::Records(FScanner->Source().size())) [[unlikely]] {
      Fail(result, msg::kBadValue);
      return;
    }
    FRec->CoverStarts(FScanner->Source().size());
    // A step budget (fuzzing) or an outline beside the recorder is tested per command only in a
    // loop of its own.
    const bool extras = FStepBudget > 0 || FOutline;
    if (FRec->ScoreWarnings) {
      if (extras) BuildRecorded<true, true>(result, image);
      else BuildRecorded<true, false>(result, image);
    } else {
      if (extras) BuildRecorded<false, true>(result, image);
      else BuildRecorded<false, false>(result, image);
    }
    return;
  }
  // No budget and nothing recorded, set before a compilation starts: a loop of its own, with no
  // test of it per command.
  if (FStepBudget <= 0 && !FOutline) {
    BuildPlain(result, image);
    return;
  }
  int64_t steps = 0;
  std::string lower;
  for (;;) {
    const std::string_view token = FScanner->NextToken();
    if (token.empty()) {
      FinishCompile(result, image);
      return;
    }
    // A one-byte name is its lower-case form in a table; a longer one is copied only when it has an
    // upper-case letter. The original is kept for the message.
    std::string_view name = token;
    if (token.size() == 1) {
      name = std::string_view(&kLowerBytes[static_cast<unsigned char>(token[0])], 1);
    } else {
      for (const char c : token) {
        if (c >= 'A' && c <= 'Z') {
          lower = token;
          for (char& l : lower) {
            if (l >= 'A' && l <= 'Z') l = static_cast<char>(l + 32);
          }
          name = lower;
          break;
        }
      }
    }
    if (FStepBudget > 0 && ++steps > FStepBudget) {
      Fail(result, msg::kBadValue);
    } else if (!FRec && !FOutline) {
      CallFunc(name, result);
      if (result.Success) continue;
    } else {
      FOutline->BeginCommand(static_cast<TSourcePos>(token.data() - FScanner->Source().data()), token, name);
      CallFunc(name, result);
      if (result.Success) continue;
    }
    Stopped(result, token);
    return;
  }
}

uint32_t TCompiler::MakeDirect(std::array<uint8_t, 256>& direct) {
  const std::array<uint8_t, 256>& tags = SingleTags();
  for (std::size_t c = 0; c < direct.size(); ++c) {
    const uint8_t tag = tags[static_cast<unsigned char>(kLowerBytes[c])];
    const bool note = static_cast<uint8_t>(tag - kPlainNoteTag) <= 11;
    const bool other = tag == kMacroTag || tag == kMacroReturnTag || tag == kVolumeTag;
    direct[c] = TScanner::IsOneByteToken(static_cast<unsigned char>(c)) && (note || other) ? tag : 0;
  }
  return Changes();
}

uint32_t TCompiler::MakeLoggedDirect(std::array<uint8_t, 256>& direct) {
  const std::array<uint8_t, 256>& tags = SingleTags();
  for (std::size_t c = 0; c < direct.size(); ++c) {
    const uint8_t tag = tags[static_cast<unsigned char>(kLowerBytes[c])];
    const bool logged = static_cast<uint8_t>(tag - kLoggedNoteTag) <= 11;
    const bool other = tag == kMacroTag || tag == kMacroReturnTag || tag == kVolumeTag;
    direct[c] = TScanner::IsOneByteToken(static_cast<unsigned char>(c)) && (logged || other) ? tag : 0;
  }
  return Changes();
}

ORVATE_HOT_ALIGN void TCompiler::BuildPlain(TFuncResult& result, std::string& image) {
  TScanner& scanner = *FScanner;
  // The tags this loop runs itself, by the byte as written (A to Z folded), for the bytes that are
  // a token of their own: such a command is one lookup of its byte away from its code, with no
  // call through its handler (an indirect call with the engine's checks in the WebAssembly build).
  std::array<uint8_t, 256> direct;
  uint32_t directOf = MakeDirect(direct);
  std::string lower;
  // The tag at the cursor, read after each command; a run of notes hands over the one it stopped at.
  uint8_t next = direct[scanner.Peek()];
  for (;;) {
    std::string_view token;
    uint8_t tag = next;
    if (tag != 0) {
      token = std::string_view(scanner.Source().data() + scanner.Cur++, 1);
    } else {
      token = scanner.NextToken();
      if (token.empty()) {
        FinishCompile(result, image);
        return;
      }
      if (token.size() == 1) tag = direct[static_cast<unsigned char>(token[0])];
    }
    // A registration while the score is compiled (no handler makes one) makes the table anew.
    if (tag != 0 && Changes() != directOf) [[unlikely]] {
      directOf = MakeDirect(direct);
      tag = direct[static_cast<unsigned char>(token[0])];
    }
    if (tag != 0) {
      // A run of notes in one call: no turn of this loop and no call between two notes.
      if (tag >= kPlainNoteTag) {
        const TNoteRun run =
            PlainNotes(result, tag, static_cast<TSourcePos>(token.data() - scanner.Source().data()), direct);
        if (result.Success) {
          next = run.Next;
          continue;
        }
        Stopped(result, std::string_view(scanner.Source().data() + run.At, 1));
        return;
      }
      if (tag == kMacroTag) Macro(result);
      else if (tag == kMacroReturnTag) MacroReturn(result);
      else Volume(result);
      if (result.Success) {
        next = direct[scanner.Peek()];
        continue;
      }
      Stopped(result, token);
      return;
    }
    // The name as in Build (inline here: out of line, or returning from within, it costs the loop).
    std::string_view name = token;
    if (token.size() == 1) {
      name = std::string_view(&kLowerBytes[static_cast<unsigned char>(token[0])], 1);
    } else {
      for (const char c : token) {
        if (c >= 'A' && c <= 'Z') {
          lower = token;
          for (char& l : lower) {
            if (l >= 'A' && l <= 'Z') l = static_cast<char>(l + 32);
          }
          name = lower;
          break;
        }
      }
    }
    CallFunc(name, result);
    if (result.Success) {
      next = direct[scanner.Peek()];
      continue;
    }
    Stopped(result, token);
    return;
  }
}

// Build's loop under a recorder: each command's text, where it moved its channel's write row (with
// the score warnings) and the command that first took a pattern past 256 rows.
template <bool kWarnings, bool kExtras>
void TCompiler::BuildRecorded(TFuncResult& result, std::string& image) {
  TMapRecorder& rec = *FRec;
  TOutlineRecorder* const outline = FOutline.get();
  int64_t steps = 0;
  std::string lower;
  // The commands this loop runs itself (the logged note letters, a macro's call and return, the
  // volume) by the byte as written, as BuildPlain's table: no lookup of their name and no call
  // through their handler, which for each of them is that same call. Not in the loop with extras,
  // which keeps the way through the token and its name (the tests compare the two).
  std::array<uint8_t, 256> direct{};
  uint32_t directOf = kExtras ? 0 : MakeLoggedDirect(direct);
  for (;;) {
    TScanner& scanner = *FScanner;
    uint8_t tag = kExtras ? 0 : direct[scanner.Peek()];
    // The token's start worked out on each way: at the cursor it is the cursor itself.
    std::string_view token;
    TSourcePos start;
    if (tag != 0) {
      start = scanner.Cur++;
      token = std::string_view(scanner.Source().data() + start, 1);
    } else {
      token = scanner.NextToken();
      if (token.empty()) {
        FinishCompile(result, image);
        return;
      }
      start = static_cast<TSourcePos>(token.data() - scanner.Source().data());
      if (!kExtras && token.size() == 1) tag = direct[static_cast<unsigned char>(token[0])];
    }
    // A registration while the score is compiled (no handler makes one) makes the table anew.
    if (tag != 0 && Changes() != directOf) [[unlikely]] {
      directOf = MakeLoggedDirect(direct);
      tag = direct[static_cast<unsigned char>(token[0])];
    }
    // A run of notes in one call, each with the bookkeeping below.
    if (!kExtras && tag >= kLoggedNoteTag) [[likely]] {
      const TNoteRun run = LoggedNotes<kWarnings>(result, tag, start, direct);
      if (result.Success) [[likely]] continue;
      Stopped(result, std::string_view(FScanner->Source().data() + run.At, 1));
      return;
    }
    std::string_view name;
    if (tag == 0) {
      name = token;
      if (token.size() == 1) {
        name = std::string_view(&kLowerBytes[static_cast<unsigned char>(token[0])], 1);
      } else {
        for (const char c : token) {
          if (c >= 'A' && c <= 'Z') {
            lower = token;
            for (char& l : lower) {
              if (l >= 'A' && l <= 'Z') l = static_cast<char>(l + 32);
            }
            name = lower;
            break;
          }
        }
      }
    }
    if (kExtras && FStepBudget > 0 && ++steps > FStepBudget) [[unlikely]] {
      Fail(result, msg::kBadValue);
      Stopped(result, token);
      return;
    }
    // Only the token's start and end are kept across the command (the token is made again from
    // them on failure): fewer values held, fewer spilled.
    const TSourcePos tokenEnd = start + token.size();
    rec.BeginCommand(start);
    if (kExtras && outline) outline->BeginCommand(start, token, name);
    // The write row's own counter. No command both moves a write row and selects another
    // pattern or channel, so a row moved is the one of the pattern and channel it started on.
    const int32_t* const rowAt = FRowAt;
    const int32_t row = *rowAt;
    if (tag >= kLoggedNoteTag) [[likely]] {
      LoggedNoteInLoop(result, tag & 0x0F);
    } else if (tag != 0) {
      if (tag == kMacroTag) Macro(result);
      else if (tag == kMacroReturnTag) MacroReturn(result);
      else Volume(result);
    } else {
      CallFuncTagged<kLoggedNoteTag, kLoggedNoteTag + 11>(
          name, result, [this](uint8_t t, TFuncResult& r) { LoggedNoteLetter(r, t & 0x0F); });
    }
    const int32_t rowNow = *rowAt;
    RecordedCommandEnd<kWarnings>(start, tokenEnd, rowNow, rowNow != row);
    if (result.Success) [[likely]] continue;
    Stopped(result, std::string_view(FScanner->Source().data() + start, tokenEnd - start));
    return;
  }
}

void TCompiler::Stopped(TFuncResult& result, std::string_view token) {
  FScanner->GetPos(result.X, result.Y);
  FFailStart = static_cast<TSourcePos>(token.data() - FScanner->Source().data());
  FFailEnd = std::max(FFailStart + token.size(), FScanner->ReadEnd(FFailStart));
  result.Token = std::string(token);
  result.Reason = result.Msg;
  result.Positioned = true;
  result.Msg = std::string(msg::kStopPrefix) + std::to_string(result.Y) + ",X" + std::to_string(result.X) +
               "]: " + msg::kOpenBracket + result.Token + msg::kCloseBracket + result.Reason;
}

void TCompiler::FinishCompile(TFuncResult& result, std::string& image) {
  if (FOrderCount == 0) {
    Fail(result, msg::kNoOrder);
    return;
  }
  FinalizeRows();
  for (int32_t p = 0; p <= FMaxPattern; ++p) FSong->AddPatternRows(p, FRows[static_cast<std::size_t>(p)].PatternRows);
  if (FSong->WriteSong(image)) {
    result.Success = true;
    return;
  }
  image.clear();
  if (FSong->LastError == TSaveError::TooLarge) {
    Fail(result, msg::kPatternTooLargeHead);
    result.Msg += std::to_string(FSong->TooLargePattern) + msg::kPatternTooLargeTail;
  } else {
    Fail(result, msg::kXmNotWritten);
  }
}

void TCompiler::FinalizeRows() {
  if (FParallel) {
    TFuncResult scratch;
    ParallelEnd(scratch);
  }
  for (int32_t p = 0; p <= FMaxPattern; ++p) {
    TPatternRows& rows = FRows[static_cast<std::size_t>(p)];
    int32_t most = 0;
    for (int32_t c = 0; c <= FMaxChannel; ++c) most = std::max(most, rows.RowPos[static_cast<std::size_t>(c)]);
    rows.PatternRows = most;
  }
}

bool TCompiler::SaveEventLog(const std::string& path) { return FSong->SaveEventLog(path); }

}  // namespace orvate
