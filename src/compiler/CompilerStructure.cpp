// Parallel lanes, loops and macros: write rows and saved cursor positions.
#include <algorithm>

#include "compiler/CompilerU.h"
#include "source/Messages.h"

namespace orvate {

// Binds each structure command's name to its handler. The tags given with "$" and "}" let the
// compile loops run Macro and MacroReturn straight from their byte tables, with no name lookup.
// The loop brackets differ only by kind: 1 for parentheses, 2 for square brackets.
void TCompiler::RegisterStructureCommands() {
  AddFunc("|", [this](TFuncResult& r) { ParallelLane(r); });
  AddFunc("||", [this](TFuncResult& r) { ParallelEnd(r); });
  AddFunc("$", [this](TFuncResult& r) { Macro(r); }, kMacroTag);
  AddFunc("}", [this](TFuncResult& r) { MacroReturn(r); }, kMacroReturnTag);
  AddFunc("(", [this](TFuncResult& r) { LoopOpen(r, 1); });
  AddFunc(")", [this](TFuncResult& r) { LoopClose(r, 1); });
  AddFunc("[", [this](TFuncResult& r) { LoopOpen(r, 2); });
  AddFunc("]", [this](TFuncResult& r) { LoopClose(r, 2); });
  AddFunc(":", [this](TFuncResult& r) { LoopBreak(r); });
}

// The first "|" opens a block at the current row. Each later one keeps the furthest row a lane
// reached and sends the write row back to the block's start. Example: the block starts at row 8
// and a lane writes up to row 20. The next "|" sets FParallelEnd to 20 and the row back to 8.
void TCompiler::ParallelLane(TFuncResult& result) {
  int32_t& row = CurRow();
  if (!FParallel) {
    FParallel = true;
    FParallelStart = FParallelEnd = row;
  } else {
    if (row > FParallelEnd) FParallelEnd = row;
    row = FParallelStart;
  }
  result.Success = true;
}

// Also counts the lane still open, then leaves the write row at the furthest row of all lanes.
// FinalizeRows calls this on a block left open.
void TCompiler::ParallelEnd(TFuncResult& result) {
  if (!FParallel) {
    Fail(result, msg::kNoParallel);
    return;
  }
  int32_t& row = CurRow();
  if (row > FParallelEnd) FParallelEnd = row;
  row = FParallelEnd;
  FParallel = false;
  result.Success = true;
}

void TCompiler::Macro(TFuncResult& result) {
  const TSourcePos nameStart = FScanner->Cur;
  // The name where it lies: the text outlives the call.
  const std::string_view name = FScanner->ReadNameView();
  const TSourcePos nameEnd = nameStart + name.size();
  if (name.empty()) {
    Fail(result, msg::kMacroNameMissing);
    return;
  }
  // A "{" right after the name defines the macro; without it the name is a call.
  if (FScanner->MatchChar('{')) {
    if (!FMacroList->Define(FScanner->Cur, name)) {
      Fail(result, FMacroList->FErrorMsg.c_str());
      return;
    }
    const bool closed = FScanner->SkipPastBrace() == '}';
    if (FOutline) FOutline->MacroDefinition(nameStart, nameEnd, FScanner->ReadEnd(nameEnd), std::string(name));
    if (FRec && FRec->ScoreWarnings) {
      // This index into MacroDefs lets a later call mark that definition as run.
      FMacroList->FindItem(name)->Definition = static_cast<uint32_t>(FRec->MacroDefs.size());
      const TSourcePos start = FRec->CommandStart();
      FRec->MacroDefs.push_back({{start, std::max(start + 1, FScanner->ReadEnd(start))}, false, !closed});
    }
  } else {
    // Even a failed call reaches the outline, so the editor sees the name that failed.
    if (!FMacroList->Jump(FScanner->Cur, name)) {
      if (FOutline) FOutline->MacroCall(nameStart, nameEnd, std::string(name));
      Fail(result, FMacroList->FErrorMsg.c_str());
      return;
    }
    if (FOutline) FOutline->MacroCall(nameStart, nameEnd, std::string(name));
    if (FRec) {
      const uint32_t definition = FMacroList->Current()->Definition;  // the one just jumped to
      // An index past MacroDefs has no record to mark, as when definitions were not recorded.
      if (definition < FRec->MacroDefs.size()) FRec->MacroDefs[definition].Ran = true;
      // The call's text is its name: what the cursor passed after it is blanks and comments.
      FRec->EnterMacro(nameEnd);
    }
  }
  result.Success = true;
}

void TCompiler::MacroReturn(TFuncResult& result) {
  if (!FMacroList->Return(FScanner->Cur)) {
    Fail(result, FMacroList->FErrorMsg.c_str());
    return;
  }
  if (FRec) FRec->LeaveMacro();
  result.Success = true;
}

void TCompiler::LoopOpen(TFuncResult& result, int32_t kind) {
  TLoopListItem& loop = FLoopList->OpenLoop(FScanner->Cur, kind);
  // One past the bracket's command start, kept for the score warnings.
  if (FRec && FRec->ScoreWarnings) loop.BracketEnd = FRec->CommandStart() + 1;
  result.Success = true;
}

void TCompiler::LoopClose(TFuncResult& result, int32_t kind) {
  const int32_t n = FScanner->ReadValue();
  // A repeat count below 2 is refused before the loop list sees it.
  if (n < 2) {
    Fail(result, msg::kBadValue);
    return;
  }
  if (!FLoopList->CloseLoop(FScanner->Cur, kind, n)) {
    Fail(result, FLoopList->FErrorMsg.c_str());
    return;
  }
  result.Success = true;
}

void TCompiler::LoopBreak(TFuncResult& result) {
  // A break is handed to BreakLoop as kind 2, the square-bracket loop's kind.
  if (!FLoopList->BreakLoop(FScanner->Cur, 2)) {
    Fail(result, FLoopList->FErrorMsg.c_str());
    return;
  }
  result.Success = true;
}

}  // namespace orvate
