#include "app/Driver.h"

#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "app/AppUtils.h"
#include "compiler/CompileCall.h"
#include "source/MessageTable.h"
#include "source/Messages.h"
#include "source/Utf8Text.h"
#include "xm/xmfU.h"

namespace orvate {

namespace {

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// "-x" is an option; "/x" too, unless another "/" makes it an absolute path.
bool IsOption(const std::string& arg) {
  if (arg[0] == '-') return true;
  return arg[0] == '/' && arg.find('/', 1) == std::string::npos;
}

}  // namespace

bool IsUtf8Option(const std::string& arg) { return arg == "-utf8" || arg == "/utf8"; }

namespace {

bool IsLangOption(const std::string& arg) { return arg == "-lang" || arg == "/lang"; }
bool IsHelpOption(const std::string& arg) { return arg == "-h" || arg == "/h" || arg == "--help"; }

// The help's language: Japanese when the locale for messages names Japanese.
bool JapaneseLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string_view(value).starts_with("ja");
  }
  return false;
}

// Errors and warnings for editors and scripts, one a line on standard error:
// "FILE:LINE:COLUMN: error|warning: MESSAGE [code]", or without LINE:COLUMN when nothing is placed.
class TGnuLines {
 public:
  TGnuLines(TConsole& console, bool on, bool english) : FConsole(console), FOn(on), FEnglish(english) {}
  void Add(std::string_view file, bool placed, int32_t line, int32_t column, std::string_view kind,
           std::string_view utf8, std::string_view english, std::string_view code) {
    if (!FOn) return;
    std::string text = BytesToUtf8(file, TextEncoding::Utf8);
    if (placed) {
      text += ':';
      text += std::to_string(line);
      text += ':';
      text += std::to_string(column);
    }
    text += ": ";
    text += kind;
    text += ": ";
    text += FEnglish ? english : utf8;
    if (!code.empty()) {
      text += " [";
      text += code;
      text += "]";
    }
    FConsole.RawErrorLine(text);
  }
  // A console message without a place.
  void Message(std::string_view file, std::string_view cp932, std::string_view prefix = {}) {
    const TMessageText* m = FindMessage(cp932);
    const std::string utf8 = std::string(prefix) + SystemTextToUtf8(cp932);
    const std::string english = std::string(prefix) + (m != nullptr ? m->English : utf8);
    Add(file, false, 0, 0, "error", utf8, english, m != nullptr ? m->Code : "");
  }

 private:
  TConsole& FConsole;
  bool FOn;
  bool FEnglish;
};

constexpr char kProgram[] = "orvatek";

// The module written to its file as the compiler makes it, so that no whole image is held. The
// file is made at the first piece (a refused score makes none) and shows under its name only
// when committed.
class TModuleFile final : public TModuleSink {
 public:
  explicit TModuleFile(const std::string& path) : FPath(path) {}
  void Put(std::string_view bytes) override {
    // A module past the format's 32-bit sizes cannot be written.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX) - FSize) FOk = false;
    if (!FOk) return;
    FSize += bytes.size();
    if (!FFile) FFile.emplace(FPath);
    FOk = FFile->Write(bytes);
  }
  bool Commit() { return FOk && FFile && FFile->Commit(); }
  // What was put is no module: the file goes at once.
  void Drop() { FFile.reset(); }

 private:
  const std::string& FPath;
  std::optional<TAtomicFile> FFile;
  std::size_t FSize = 0;
  bool FOk = true;
};

}  // namespace

int RunDriver(const std::vector<std::string>& args, TConsole& console) {
  // The console's language and encoding are settled before anything is printed, banner included.
  bool english = false, japanese = false, strict = false, gnu = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string arg = Trim(args[i]);
    if (IsUtf8Option(arg) && console.Mode() == TConsoleMode::Cp932) console.SetMode(TConsoleMode::Utf8);
    if (IsLangOption(arg) && i + 1 < args.size()) {
      const std::string value = Trim(args[i + 1]);
      english = value == "en";
      japanese = value == "ja";
    }
    if (arg == "-strict" || arg == "/strict") strict = true;
    if (arg == "-gnu" || arg == "/gnu") gnu = true;
  }
  if (english) console.SetMode(TConsoleMode::English);
  // What a failed run ends with: 0 as always, 2 when asked to tell.
  const int failed = strict ? 2 : 0;
  TGnuLines gnuLines(console, gnu, english);
  console.Line(msg::kBanner);
  if (args.empty()) {
    console.Line(msg::kUsage);
    return 0;
  }
  bool logFlag = false, mapFlag = false, warnFlag = false;
  std::string inFile, outFile;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string arg = Trim(args[i]);
    if (arg.empty()) continue;
    if (IsOption(arg)) {
      if (arg == "-log" || arg == "/log") {
        logFlag = true;
        continue;
      }
      if (arg == "-map" || arg == "/map") {
        mapFlag = true;
        continue;
      }
      if (arg == "-warn" || arg == "/warn") {
        warnFlag = true;
        continue;
      }
      if (IsUtf8Option(arg) || arg == "-strict" || arg == "/strict" || arg == "-gnu" || arg == "/gnu") continue;
      if (IsLangOption(arg)) {
        const std::string value = i + 1 < args.size() ? Trim(args[i + 1]) : std::string();
        if (value == "en" || value == "ja") {
          ++i;
          continue;
        }
        // A missing or unknown language is refused with the words given.
        const std::string given = value.empty() ? arg : arg + " " + value;
        console.Line({{TPiece::Arg, given}, {TPiece::Text, msg::kBadOption}});
        gnuLines.Message(kProgram, msg::kBadOption, BytesToUtf8(given, TextEncoding::Utf8));
        return failed;
      }
      if (IsHelpOption(arg)) {
        const bool ja = japanese || (!english && JapaneseLocale());
        for (const TMessageText& line : HelpTable()) {
          if (ja) console.TwinLine(line.Cp932, line.Utf8);
          else console.TwinLine(line.English, line.English);
        }
        return 0;
      }
      console.Line({{TPiece::Arg, arg}, {TPiece::Text, msg::kBadOption}});
      gnuLines.Message(kProgram, msg::kBadOption, BytesToUtf8(arg, TextEncoding::Utf8));
      return failed;
    }
    if (inFile.empty()) inFile = arg;
    else if (outFile.empty()) outFile = arg;
  }
  if (inFile.empty()) {
    console.Line(msg::kNoInput);
    gnuLines.Message(kProgram, msg::kNoInput);
    return failed;
  }
  if (outFile.empty()) outFile = DeriveOutFile(inFile);
  if (!FileExists(inFile)) {
    console.Line(msg::kInputNotFound);
    gnuLines.Message(inFile, msg::kInputNotFound);
    return failed;
  }

  TFileBytes score;
  if (!ReadWholeFile(inFile, score)) {
    console.Line(msg::kInputUnreadable);
    gnuLines.Message(inFile, msg::kInputUnreadable);
    return failed;
  }
  TCompileRequest request;
  request.Score = score.View();
  request.BaseDir = ExtractFileDir(inFile);
  request.WantLog = logFlag;
  request.WantMap = mapFlag;
  request.WantPositions = mapFlag;  // the JSON writes each command's line and column
  request.WantWarnings = warnFlag || gnu;
  TModuleFile module(outFile);
  request.ModuleOut = &module;
  TCompileOutcome outcome = CompileScore(request);
  TFuncResult& result = outcome.Result;
  if (!result.Success) module.Drop();
  if (result.Success && !module.Commit()) {
    result.Success = false;
    result.Positioned = false;
    result.Msg = msg::kXmNotWritten;
  }
  if (logFlag) {
    const std::string logFile = DeriveLogFile(outFile);
    if (!WriteFileAtomically(logFile, outcome.EventLog)) {
      console.Line(msg::kLogNotWritten);
      gnuLines.Message(logFile, msg::kLogNotWritten);
      return 1;
    }
    console.Line({{TPiece::Text, msg::kLogWrittenHead}, {TPiece::Arg, logFile}, {TPiece::Text, msg::kLogWrittenTail}});
  }
  // A refused score has no map; an unwritable map ends the run as an unwritable log does.
  if (mapFlag && result.Success) {
    const std::string mapFile = DeriveMapFile(outFile);
    TAtomicFile map(mapFile);
    if (!outcome.Map.WriteJson([&map](std::string_view piece) { return map.Write(piece); }) || !map.Commit()) {
      console.Line(msg::kMapNotWritten);
      gnuLines.Message(mapFile, msg::kMapNotWritten);
      return 1;
    }
  }
  if (result.Success) {
    console.Line(msg::kSuccess);
  } else {
    console.Line(msg::kFailure);
    if (result.Positioned && console.Mode() == TConsoleMode::Utf8) {
      // Already UTF-8, the echoed token converted from the score's encoding.
      console.Line({{TPiece::Arg, outcome.Diagnostic.MessageUtf8}});
    } else if (result.Positioned && console.Mode() == TConsoleMode::English) {
      console.Line({{TPiece::Arg, outcome.Diagnostic.MessageEnglish}});
    } else {
      console.Line(result.Msg);
    }
    const TDiagnostic& d = outcome.Diagnostic;
    if (result.Positioned && d.HasSpan) {
      gnuLines.Add(inFile, true, d.Span.Line, d.Span.Column + 1, "error", d.ReasonUtf8, d.ReasonEnglish, d.Code);
    } else {
      // Also a module that could not be written after the compilation.
      gnuLines.Message(result.Msg == msg::kXmNotWritten ? outFile : inFile, result.Msg);
    }
  }
  if (result.Success) {
    if (warnFlag)
      for (const TWarning& w : outcome.Warnings) console.ErrorLine(w.TextCp932, w.TextUtf8, w.TextEnglish);
    for (const TWarning& w : outcome.Warnings)
      gnuLines.Add(inFile, w.HasSpan, w.Span.Line, w.Span.Column + 1, "warning", w.ReasonUtf8, w.ReasonEnglish, w.Code);
  }
  return result.Success ? 0 : failed;
}

}  // namespace orvate
