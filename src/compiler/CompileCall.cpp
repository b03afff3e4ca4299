#include "compiler/CompileCall.h"

#include "compiler/CompilerU.h"
#include "compiler/Warnings.h"
#include "source/MessageTable.h"
#include "source/Messages.h"
#include "source/Utf8Text.h"

namespace orvate {

namespace {

void Describe(TCompiler& compiler, std::string_view score, TCompileOutcome& out) {
  TDiagnostic& d = out.Diagnostic;
  const TFuncResult& r = out.Result;
  d.Present = true;
  d.Positioned = r.Positioned;
  if (!r.Positioned) {
    d.ReasonCp932 = r.Msg;
    d.ReasonUtf8 = SystemTextToUtf8(r.Msg);
    d.MessageUtf8 = d.ReasonUtf8;
    TEnglishReason english = EnglishReason(r.Msg);
    d.Code = std::move(english.Code);
    d.ReasonEnglish = std::move(english.Text);
    d.MessageEnglish = d.ReasonEnglish;
    return;
  }
  d.Line = r.Y;
  d.Column = r.X;
  d.Token = r.Token;
  d.ReasonCp932 = r.Reason;
  d.ReasonUtf8 = SystemTextToUtf8(r.Reason);
  // As the console prints it in UTF-8: the echoed token converted from the score's encoding.
  d.MessageUtf8 = SystemTextToUtf8(std::string(msg::kStopPrefix) + std::to_string(r.Y) + ",X" + std::to_string(r.X) +
                                   "]: " + msg::kOpenBracket) +
                  BytesToUtf8(r.Token, out.ScoreEncoding) + SystemTextToUtf8(msg::kCloseBracket) + d.ReasonUtf8;
  TEnglishReason english = EnglishReason(r.Reason);
  d.Code = std::move(english.Code);
  d.ReasonEnglish = std::move(english.Text);
  d.MessageEnglish = EnglishStopMessage(r.Y, r.X, BytesToUtf8(r.Token, out.ScoreEncoding), d.ReasonEnglish);
  d.HasSpan = true;
  d.Span = TMapRecorder::SpanOf(compiler.Scanner(), score, compiler.FailStart(), compiler.FailEnd());
}

}  // namespace

TCompileOutcome CompileScore(const TCompileRequest& request) {
  TCompileOutcome out;
  TCompiler compiler;
  compiler.SetFiles(request.Files);
  compiler.Song().ModuleSink = request.ModuleOut;
  compiler.FStepBudget = request.StepBudget;
  // request.Score outlives the compiler, which ends with this call.
  compiler.LoadInPlace(request.Score, request.BaseDir);
  out.ScoreEncoding = compiler.Scanner().Encoding();
  bool record = request.WantMap || request.WantWarnings;
  // Writes are only logged: the map and the warnings build from the log what they need.
  if (record) {
    compiler.EnableRecording(request.WantWarnings, true);
    // A text too long to record compiles with neither map nor warnings.
    record = compiler.Recorder() != nullptr;
    if (record && request.ReuseBlocks != nullptr) compiler.Recorder()->KeepBlocksIn(*request.ReuseBlocks);
  }
  if (request.WantOutline) compiler.EnableOutline(request.WantTokens);

  compiler.Build(out.Result, out.Module);
  if (request.WantOutline) {
    // One table of lines for the outline, the map and the warnings: the outline's spans cover the
    // whole text, as the map's do.
    TMapRecorder* const lines = record ? compiler.Recorder() : nullptr;
    if (lines != nullptr) lines->MakePositions(compiler.Scanner(), request.Score);
    compiler.Outline()->Finish(compiler.Scanner(), request.Score, out.Outline, lines);
  }
  if (request.WantLog) out.EventLog = compiler.Song().EventLogText();
  if (!out.Result.Success) {
    out.Module.clear();
    Describe(compiler, request.Score, out);
    return out;
  }
  if (record) {
    // The warnings read the recorder itself: warnings alone make no map.
    if (request.WantMap) {
      if (request.ReuseMap != nullptr) out.Map = std::move(*request.ReuseMap);
      compiler.Recorder()->Finish(compiler.Scanner(), request.Score, compiler.Song(), out.Map, request.WantPositions);
    }
    if (request.WantWarnings) out.Warnings = FindWarnings(compiler, request.Score, request.WantMap ? &out.Map : nullptr);
  }
  return out;
}

}  // namespace orvate
