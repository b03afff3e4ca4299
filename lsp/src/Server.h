#pragma once
// The language server: messages in (already cut from the stream), messages out through a sink.
// A worker thread handles them in order; compiles run there, between messages, so changes that
// arrive while a score compiles are applied together and only the newest text is published.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Document.h"
#include "compiler/CommandHelp.h"
#include "compiler/CompileCall.h"
#include "xm/CellText.h"

namespace orvate::lsp {

using json = nlohmann::json;

class TServer {
 public:
  // Commands a compile may run before it stops (the step budget of a runaway score).
  static constexpr int64_t kStepBudget = 50'000'000;

  explicit TServer(std::function<void(const std::string&)> sink);
  ~TServer();
  // From the reading thread: a message body, or a frame that could not be read.
  void Post(std::string body);
  void PostFrameError(const std::string& reason);
  // The input ended (or "exit" came); waits for the worker. The exit code.
  int Finish();
  bool ExitRequested() const;

 private:
  // What an analysis holds: the verdict and warnings (what diagnostics need), with the outline
  // (macros, patterns, command tokens), or with the outline and the map (the cells, for hovers).
  enum class TNeed { Diagnostics, Outline, Map };
  struct TAnalysis {
    uint64_t Revision = 0;
    TNeed Level = TNeed::Diagnostics;
    TCompileOutcome Outcome;
    bool CellsRead = false;
    TModuleCells Cells;
  };
  struct TOpenDocument {
    TDocument Doc;
    bool Dirty = true;
    std::shared_ptr<TAnalysis> Analysis;
    TScoreMap SpareMap;  // the arrays of a map no longer current, for the next one
    // The semantic tokens last sent (the newest last), for a delta against them: two, as a client
    // that drops an answer whose text changed meanwhile asks against the one before.
    std::deque<std::pair<std::string, std::vector<uint32_t>>> TokensSent;
  };
  struct TInbound {
    json Message;
    bool ParseError = false;
  };

  void Work();
  void Handle(const json& message);
  void Respond(const json& id, json result);
  // A result already written as JSON text (the semantic tokens: millions of numbers on a big score).
  void RespondRaw(const json& id, const std::string& result);
  void RespondError(const json& id, int code, const std::string& message);
  void Notify(const std::string& method, json params);
  void Send(const json& message);

  // Handlers: the result, or an error set through code and text.
  json Initialize(const json& params);
  void DidOpen(const json& params);
  void DidChange(const json& params);
  void DidClose(const json& params);
  bool Hover(const json& params, json& result, int& code, std::string& error);
  bool Definition(const json& params, json& result, int& code, std::string& error);
  bool References(const json& params, json& result, int& code, std::string& error);
  bool Rename(const json& params, json& result, int& code, std::string& error);
  bool Symbols(const json& params, json& result, int& code, std::string& error);
  bool Completion(const json& params, json& result, int& code, std::string& error);
  bool SignatureHelp(const json& params, json& result, int& code, std::string& error);
  // The whole list, or with delta the edits from the list named by previousResultId (the whole
  // list when that is none of those kept); result is JSON text.
  bool SemanticTokens(const json& params, bool delta, std::string& result, int& code, std::string& error);
  bool ExecuteCommand(const json& params, json& result, int& code, std::string& error);

  TOpenDocument* Find(const json& params, int& code, std::string& error);
  // The document and the offset its "position" names.
  TOpenDocument* FindAt(const json& params, std::size_t& offset, int& code, std::string& error);
  // The document compiled for what is needed (a text not yet published gets its warnings too).
  std::shared_ptr<TAnalysis> Analyse(TOpenDocument& doc, TNeed need);
  void CompileDirty();
  bool ChangePending(const std::string& uri);
  void Publish(TOpenDocument& doc, const TAnalysis& a);
  json Range(const TDocument& doc, std::size_t from, std::size_t to) const;
  json RangeOf(const TDocument& doc, const TSpan& span) const;
  // The server's own words in the client's language (English unless it is Japanese).
  std::string Say(const char* english, const char* japanese) const;

  std::function<void(const std::string&)> FSink;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TInbound> FQueue;
  bool FInputEnded = false;
  bool FExitSeen = false;      // read by the reading thread
  bool FShutdownSeen = false;  // likewise, in message order
  std::thread FWorker;

  // Worker's own state.
  bool FInitialized = false;
  bool FShutdown = false;
  TPositionUnits FUnits = TPositionUnits::Utf16;
  int64_t FStepBudget = kStepBudget;  // initializationOptions.stepBudget may lower it
  // The client's "locale": help in Japanese or English; both when it names none.
  THelpLanguage FLanguage = THelpLanguage::Both;
  std::map<std::string, TOpenDocument> FDocs;
  uint64_t FTokenResults = 0;  // names each semantic tokens result
  // The compile recorder's memory, kept from one compile to the next whatever the document
  // (documents compile one at a time here).
  TRecorderBlocks FRecorderBlocks;
};

}  // namespace orvate::lsp
