#pragma once
// One compilation: score bytes in; the module, the verdict, the event log, the diagnostics,
// the score map and the player warnings out. It touches nothing of the process: files are
// read through the provider given, and nothing is written or printed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/FuncListU.h"
#include "compiler/KeptBlocks.h"
#include "compiler/ScoreMap.h"
#include "source/TextUnits.h"
#include "xm/FileProvider.h"

namespace orvate {

class TModuleSink;

struct TCompileRequest {
  std::string_view Score;       // the file's bytes, exactly as given
  std::string BaseDir;          // the score's directory with its separator ("" for none)
  const TFileProvider* Files = nullptr;  // the disk when none is given
  bool WantLog = false;
  bool WantMap = false;
  // With the map: each command's line and column too, which its JSON writes (an editor marks
  // bytes and needs none). Without them the map's Positions stay empty.
  bool WantPositions = false;
  bool WantWarnings = false;
  int64_t StepBudget = 0;       // stop after this many commands (0: no limit)
  bool WantOutline = false;     // the score's structure, for editors
  bool WantTokens = false;      // with the outline: every command token and its class
  // A map of an earlier outcome whose arrays the new map may take over (their memory, not what
  // they hold), when a map is made: a caller that compiles on every edit hands its last map back
  // and saves allocating and touching them anew (about 30 MB on a score of half a million
  // notes). Left empty or in any valid state.
  TScoreMap* ReuseMap = nullptr;
  // The recorder's memory of an earlier call with a map or warnings, taken over by this one when
  // it records, and left with what this call used (about 25 MB on a score of half a million
  // notes), whatever its verdict: a caller that compiles on every edit keeps one and saves
  // faulting those pages in anew. One call at a time.
  TRecorderBlocks* ReuseBlocks = nullptr;
  // When set, the module's bytes go here a piece at a time as they are made, and the outcome's
  // Module stays empty. Pieces may have been put before a failure: then they are no module.
  TModuleSink* ModuleOut = nullptr;
};

// Why a compilation failed, placed so that an editor can mark it.
struct TDiagnostic {
  bool Present = false;
  bool Positioned = false;     // the message has the "[Y..,X..]" prefix
  int32_t Line = 0;            // exactly as the prefix gives them
  int32_t Column = 0;
  bool HasSpan = false;
  TSpan Span;                  // the offending command with its arguments
  std::string Token;           // score bytes, in the score's encoding
  std::string ReasonCp932;     // the handler's message without the prefix
  std::string ReasonUtf8;
  std::string MessageUtf8;     // the whole message, as the console prints it in UTF-8
  std::string Code;            // the reason's stable name, e.g. "bad-value"
  std::string ReasonEnglish;   // the reason in English
  std::string MessageEnglish;  // the whole message in English, position prefix included
};

struct TWarning {
  std::string Code;            // a stable name, e.g. "speed-above-31"
  std::string TextCp932;       // the whole line, "警告:[Y..,X..]: " prefix included
  std::string TextUtf8;
  std::string TextEnglish;     // "warning at [line .., column ..]: " and the text
  std::string ReasonUtf8;      // the text without the prefix
  std::string ReasonEnglish;
  bool HasSpan = false;
  TSpan Span;                  // the command that caused it
  std::vector<TSpan> Chain;    // macro calls and copies that led to that command, outermost first
  int32_t Pattern = -1;        // the pattern it concerns, when one
};

// The classes an editor colours a command token with, by the command the compiler ran.
enum class TTokenClass : uint8_t { Directive, Volume, Effect, Instrument, Macro, Note, Rest, Setting, Loop, Lane, Other };

// One place of a score's structure.
struct TOutlineItem {
  enum class TKind : uint8_t { MacroDefinition, MacroCall, Pattern, Channel, InstLib };
  TKind Kind = TKind::MacroDefinition;
  TSpan Span;             // the command with its arguments (a definition with its body)
  TSpan NameSpan;         // a macro's name, without the "$"
  int32_t Value = -1;     // the pattern or channel number; for a call, the item of the definition it ran
  std::string Text;       // a macro's name as written; the "#instlib" directory (score bytes)
};

struct TScoreOutline {
  bool Present = false;
  std::vector<TOutlineItem> Items;           // in the order they first ran
  std::vector<TSpan> Tokens;                 // every command token that ran, once, by offset
  std::vector<TTokenClass> TokenClasses;     // beside Tokens
};

struct TCompileOutcome {
  TFuncResult Result;          // Success, and Msg exactly as printed
  std::string Module;          // the XM bytes, when Success and no ModuleOut was given
  std::string EventLog;        // when asked for, whatever the verdict
  TDiagnostic Diagnostic;      // when not Success
  TScoreMap Map;               // when asked for and Success
  std::vector<TWarning> Warnings;  // when asked for and Success
  TextEncoding ScoreEncoding = TextEncoding::Cp932;
  TScoreOutline Outline;       // when asked for, whatever the verdict
};

// The names "#instrument" tries for a quoted name, in order: the name as written, the bare name
// beside the score, the bare name in the "#instlib" directory.
std::vector<std::string> InstrumentCandidates(const std::string& name, const std::string& baseDir,
                                              const std::string& instLib);

TCompileOutcome CompileScore(const TCompileRequest& request);

}  // namespace orvate
