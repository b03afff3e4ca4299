#pragma once
// What an editor shows of a score's structure (command tokens with their classes, macro
// definitions and calls, "#pt"/"#ch" selections, "#instlib"), recorded as the score compiles,
// up to a failure too. Made only when asked for.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compiler/CompileCall.h"
#include "source/ScannerU.h"

namespace orvate {

class TMapRecorder;

class TOutlineRecorder {
 public:
  TOutlineRecorder(std::size_t sourceSize, bool wantTokens);

  // token: the text the scanner cut; name: the dictionary entry it ran.
  void BeginCommand(TSourcePos start, std::string_view token, std::string_view name);
  TSourcePos CommandStart() const { return FStart; }
  void MacroDefinition(TSourcePos nameStart, TSourcePos nameEnd, TSourcePos end, const std::string& name);
  void MacroCall(TSourcePos nameStart, TSourcePos nameEnd, const std::string& name);
  void Select(bool channel, int32_t number, TSourcePos end);
  void InstLib(TSourcePos end, const std::string& dir);

  // lines: a recorder of the same call whose table of lines places the spans (MakePositions).
  void Finish(const TScanner& scanner, std::string_view original, TScoreOutline& out,
              const TMapRecorder* lines = nullptr) const;

 private:
  struct TRaw {
    TOutlineItem::TKind Kind;
    TSourcePos Start, End, NameStart, NameEnd;
    int32_t Value;
    std::string Text;
  };
  static std::string Fold(const std::string& name);

  bool FWantTokens;
  TSourcePos FStart = 0;
  std::vector<bool> FSeenToken;
  struct TToken {
    TSourcePos Start, End;
    TTokenClass Class;
  };
  std::vector<TToken> FTokens;
  // FTokens in the order of their starts, each start below FSeenToken.size() and held once.
  std::vector<TToken> TokensByStart() const;
  std::vector<TRaw> FItems;
  std::unordered_map<std::string, int32_t> FDefinitionOf;  // folded name: its definition in force
  std::unordered_map<TSourcePos, int32_t> FDefinitionAt;   // a definition's start: its item
  std::unordered_map<uint64_t, int32_t> FSeen;             // start and definition of a call or selection
};

}  // namespace orvate
