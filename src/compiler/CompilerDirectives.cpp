// The "#" directives: song header fields, pattern and channel selection, modes, copies.
#include <cstring>

#include "app/AppUtils.h"
#include "compiler/CompilerU.h"
#include "source/Messages.h"

namespace orvate {

// Binds each directive name to a handler through AddFunc. Each handler reads its own arguments
// from FScanner, then either sets r.Success or calls Fail with a message.
void TCompiler::RegisterDirectives() {
  // Directives that take one value in a range and store it.
  auto ranged = [this](const char* name, int32_t lo, int32_t hi, auto store) {
    // Reads one value and refuses it with kBadValue when it lies outside lo..hi, bounds included;
    // only a value in range reaches store.
    AddFunc(name, [this, lo, hi, store](TFuncResult& r) {
      const int32_t n = FScanner->ReadValue();
      if (n < lo || n > hi) {
        Fail(r, msg::kBadValue);
        return;
      }
      store(n);
      r.Success = true;
    });
  };
  // Written 1-based and stored 0-based: "#restart 1" stores 0 and "#restart 256" stores 255, which
  // fits the uint16_t.
  ranged("#restart", 1, 256, [this](int32_t n) { FSong->RestartPos = static_cast<uint16_t>(n - 1); });
  ranged("#gatebase", 1, INT32_MAX, [this](int32_t n) { FGateBase = n; });
  // FSpeed is also what EmitNote and Rest pass when a length is read, so this changes how later
  // lengths turn into rows.
  ranged("#speed", 1, 96, [this](int32_t n) {
    FSong->DefaultTempo = static_cast<uint16_t>(n);
    FSpeed = n;
    if (FRec) FRec->SpeedCommand = FRec->Current();
  });
  ranged("#tempo", 32, 255, [this](int32_t n) { FSong->DefaultBPM = static_cast<uint16_t>(n); });
  ranged("#transpose", INT32_MIN, INT32_MAX, [this](int32_t n) { FTranspose = n; });

  AddFunc("#songname", [this](TFuncResult& r) {
    const std::string text = FScanner->ReadQuoted();
    FSong->ModuleName.fill(0);
    // The buffer is zeroed first, so a shorter name leaves zeros after it: a 5-byte name leaves 15
    // zero bytes. A longer name is cut at 20 bytes.
    std::memcpy(FSong->ModuleName.data(), text.data(), text.size() < 20 ? text.size() : 20);
    r.Success = true;
  });
  AddFunc("#instlib", [this](TFuncResult& r) {
    FSong->InstLibDir = FScanner->ReadQuoted();
    if (FOutline) FOutline->InstLib(FScanner->ReadEnd(FOutline->CommandStart()), FSong->InstLibDir);
    r.Success = true;
  });
  AddFunc("#instrument", [this](TFuncResult& r) { DirInstrument(r); });
  AddFunc("#setorder", [this](TFuncResult& r) { DirSetOrder(r); });
  AddFunc("#ch", [this](TFuncResult& r) { DirSelect(r, true); });
  AddFunc("#pt", [this](TFuncResult& r) { DirSelect(r, false); });
  AddFunc("#octrev", [this](TFuncResult& r) {
    // Each "#octrev" flips the setting, so two in a row undo each other; stepOctave reads it to
    // swap the directions of "<" and ">".
    FOctRev = !FOctRev;
    r.Success = true;
  });
  AddFunc("#extendrow", [this](TFuncResult& r) {
    FExtendRow = !FExtendRow;
    // Also a toggle: the row limit is 1024 while on and 64 while off, and the song's MaxRows
    // follows it.
    FRowLimit = FExtendRow ? 1024 : 64;
    FSong->MaxRows = FRowLimit;
    r.Success = true;
  });
  AddFunc("#copy", [this](TFuncResult& r) { DirCopy(r); });
}

std::vector<std::string> InstrumentCandidates(const std::string& name, const std::string& baseDir,
                                              const std::string& instLib) {
  const std::string bare = ExtractFileName(name);
  std::string lib = instLib;
  // Ensures the library directory ends in a separator, so "lib" becomes "lib/" and an empty one
  // becomes "/".
  if (lib.empty() || (lib.back() != '/' && lib.back() != '\\')) lib += '/';
  return {name, baseDir + bare, lib + bare};
}

void TCompiler::DirInstrument(TFuncResult& result) {
  const std::string name = FScanner->ReadQuoted();
  // Candidates are tried in order, and the first that FFiles reports as existing is kept.
  for (const std::string& candidate : InstrumentCandidates(name, FBaseDir, FSong->InstLibDir)) {
    if (FFiles->Exists(candidate)) {
      FSong->InstFiles.push_back(candidate);
      if (FRec) FRec->InstrumentCommands.push_back(FRec->Current());
      result.Success = true;
      return;
    }
  }
  Fail(result, msg::kXiNotFound);
}

void TCompiler::DirSetOrder(TFuncResult& result) {
  // Reads at least one value and continues while a comma follows: "#setorder 0,1,2" adds three
  // entries. FOrderCount carries on across directives, so the table fills in the order written.
  do {
    const int32_t n = FScanner->ReadValue();
    if (n < 0 || n > 255) {
      Fail(result, msg::kBadValue);
      return;
    }
    // Counted before storing, so the index used below never passes 255.
    if (++FOrderCount > 256) {
      Fail(result, msg::kOrderFull);
      return;
    }
    FSong->OrderTable[static_cast<std::size_t>(FOrderCount - 1)] = static_cast<uint8_t>(n);
    if (FRec) FRec->OrderCommands[static_cast<std::size_t>(FOrderCount - 1)] = FRec->Current();
    FSong->SongLength = static_cast<uint16_t>(FOrderCount);
  } while (FScanner->SkipComma());
  result.Success = true;
}

void TCompiler::DirSelect(TFuncResult& result, bool channel) {
  // Refused while FParallel is set.
  if (FParallel) {
    Fail(result, msg::kParallelSelect);
    return;
  }
  const int32_t n = FScanner->ReadValue();
  if (channel) {
    if (n < 1 || n > kChannels) {
      Fail(result, msg::kBadValue);
      return;
    }
    // "#ch" is 1-based and stored 0-based, while "#pt" below takes 0-based numbers. The highest of
    // each is kept for "#copy"'s bounds.
    FChannel = n - 1;
    if (FChannel > FMaxChannel) FMaxChannel = FChannel;
  } else {
    if (n < 0 || n > kPatterns - 1) {
      Fail(result, msg::kBadValue);
      return;
    }
    FPattern = n;
    if (FPattern > FMaxPattern) FMaxPattern = FPattern;
  }
  // Points FRowAt at the newly selected row counter, which EmitNote advances through.
  FRowAt = &CurRow();
  if (FRec) PlaceMover();
  if (FOutline) FOutline->Select(channel, n, FScanner->ReadEnd(FOutline->CommandStart()));
  result.Success = true;
}

void TCompiler::DirCopy(TFuncResult& result) {
  const int32_t p = FScanner->ReadValue();
  if (p < 0 || p > FMaxPattern) {
    Fail(result, msg::kBadCopy);
    return;
  }
  int64_t c = FChannel;
  if (FScanner->SkipComma()) {
    // Widened so that subtracting 1 from INT32_MIN cannot overflow; the channel here is 1-based,
    // as in "#ch".
    c = int64_t{FScanner->ReadValue()} - 1;
    if (c < 0 || c > FMaxChannel) {
      Fail(result, msg::kBadCopy);
      return;
    }
  }
  if (p == FPattern && c == FChannel) {
    Fail(result, msg::kBadCopy);
    return;
  }
  // The source channel's row position is the span; after the copy the current row advances by it,
  // so row 100 with a span of 64 moves to 164.
  const int32_t span = FRows[static_cast<std::size_t>(p)].RowPos[static_cast<std::size_t>(c)];
  if (!FitsInt32(int64_t{CurRow()} + span)) {
    Fail(result, msg::kBadValue);
    return;
  }
  FSong->CopyChannel(p, static_cast<int32_t>(c), CurRow(), FPattern, FChannel);
  if (FRec) FRec->Copy(p, static_cast<int32_t>(c), CurRow(), FSong->MaxRows, FPattern, FChannel);
  CurRow() += span;
  result.Success = true;
}

}  // namespace orvate
