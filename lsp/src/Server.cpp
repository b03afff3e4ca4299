/*
 * Serves the language protocol for scores over JSON-RPC: Post parses each incoming body on the
 * caller's thread and queues it under FLock, and one worker thread running Work takes the messages
 * in order and dispatches them through Handle. Documents in FDocs and their compile results are
 * changed only on the worker, which compiles changed documents between messages, one per idle
 * turn, and publishes their diagnostics. Requests fetch a cached analysis through Analyse at the
 * level they need and answer ContentModified when a change to their document already waits in the
 * queue. Finish or the destructor ends the input and joins the worker.
 */
#include "Server.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "app/AppUtils.h"
#include "compiler/CommandHelp.h"
#include "source/ScannerU.h"
#include "source/Utf8Text.h"
#include "Tokens.h"

namespace orvate::lsp {

namespace {

// JSON-RPC and LSP error codes, sent in the code field of error responses.
enum TErrorCode {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kInternalError = -32603,
  kServerNotInitialized = -32002,
  kRequestFailed = -32803,
  kContentModified = -32801,
};

// The deepest bracket nesting Post accepts; deeper bodies are answered as parse errors without
// reaching the JSON parser.
constexpr std::size_t kMaxDepth = 256;
// Hover lists at most this many cells; the rest are only counted in a "more" line.
constexpr int kHoverLines = 16;

// Sent as the semantic-token legend by Initialize; the client reads each token's type as an index
// into this list, so reordering it changes every token's type.
const char* const kTokenTypes[] = {"directive", "volume", "effect", "instrument", "macro",
                                   "note",      "rest",   "setting", "loop",      "lane"};

// Null for a non-object or a missing key, so chains of lookups need only null checks.
const json* Member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}
const std::string* String(const json* j) { return j != nullptr && j->is_string() ? j->get_ptr<const std::string*>() : nullptr; }
// Only integer JSON numbers are accepted; an unsigned value above INT64_MAX is clamped to
// INT64_MAX rather than wrapping to a negative value.
bool Integer(const json* j, int64_t& v) {
  if (j == nullptr || !j->is_number_integer()) return false;
  v = j->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(j->get<uint64_t>(), INT64_MAX)) : j->get<int64_t>();
  return true;
}
// Both line and character must be integers; negative values pass here and are refused later by
// OffsetOf.
bool PositionOf(const json* j, TPosition& pos) {
  return j != nullptr && Integer(Member(*j, "line"), pos.Line) && Integer(Member(*j, "character"), pos.Character);
}

// Nesting deeper than any message of the protocol is refused before parsing.
bool NestingWithin(std::string_view text, std::size_t limit) {
  // Counts open brackets outside strings; a backslash inside a string skips the next byte, so an
  // escaped quote does not end the string. Unmatched closers are ignored rather than taking the
  // depth below zero.
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return true;
}

// Lowercases ASCII letters only; other bytes, UTF-8 sequences included, stay as they are, and this
// is how macro names are compared without regard to case.
std::string Fold(std::string_view s) {
  std::string f(s);
  for (char& c : f) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return f;
}

// Either span: both hold Offset and Length.
template <typename Span>
bool Contains(const Span& s, std::size_t offset) {
  // The end is inclusive, so a cursor just after the span still hits it: Offset 10, Length 3
  // contains 10 through 13.
  return offset >= s.Offset && offset <= static_cast<std::size_t>(s.Offset) + s.Length;
}

// Macro bodies that never ran have no tokens: the compiler runs each once, called at the end of a
// copy of the text (offsets before the end stay what they were), and the tokens it records inside
// those bodies are added. Only what the compiler itself runs is coloured; a body that fails there
// keeps the tokens before its failure, and those after it in that copy get none.
void AddTokensOfBodiesNeverRun(const TCompileRequest& base, const TCompileOutcome& outcome, TScoreOutline& outline) {
  // Extra tokens are added only after a successful compile that produced an outline.
  if (!outcome.Result.Success || !outline.Present) return;
  const std::vector<TOutlineItem>& items = outline.Items;
  // A call's Value is the index of the definition it ran; out-of-range values are ignored.
  std::vector<bool> ran(items.size(), false);
  for (const TOutlineItem& item : items) {
    if (item.Kind == TOutlineItem::TKind::MacroCall && item.Value >= 0 && static_cast<std::size_t>(item.Value) < items.size())
      ran[static_cast<std::size_t>(item.Value)] = true;
  }
  std::vector<TSpan> bodies;
  std::vector<std::string> names;
  std::string calls;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TOutlineItem& item = items[i];
    if (item.Kind != TOutlineItem::TKind::MacroDefinition || ran[i] || item.Text.empty()) continue;
    // Every unrun body's span counts for the filter below, even when its name repeats an earlier
    // one, while only one call per folded name is written.
    bodies.push_back(item.Span);
    if (std::find(names.begin(), names.end(), Fold(item.Text)) != names.end()) continue;
    // Each on a channel of its own, from the last pattern down: a channel another body or the
    // score filled would stop it at its first note.
    const std::size_t n = names.size();
    names.push_back(Fold(item.Text));
    // The n-th distinct name goes to channel n % 32 + 1 of pattern 255 - n / 32: names 0 to 31
    // fill pattern 255, and name 32 starts pattern 254 at channel 1.
    calls += "#pt " + std::to_string(255 - static_cast<int>(n / 32 % 256)) + " #ch " + std::to_string(n % 32 + 1) +
             " $" + item.Text + "\n";
  }
  if (bodies.empty()) return;
  std::string text(base.Score);
  // The calls follow the original text, so every offset inside it keeps its meaning in the second
  // compile.
  text += "\n" + calls + "\n";
  TCompileRequest request;
  request.Score = text;
  request.BaseDir = base.BaseDir;
  request.Files = base.Files;
  request.WantOutline = true;
  request.WantTokens = true;
  request.StepBudget = base.StepBudget;
  // A second full compile whose outcome is used only for its tokens.
  const TCompileOutcome extra = CompileScore(request);
  const TScoreOutline& more = extra.Outline;
  std::vector<std::pair<TSpan, TTokenClass>> merged;
  merged.reserve(outline.Tokens.size());
  for (std::size_t k = 0; k < outline.Tokens.size(); ++k) merged.emplace_back(outline.Tokens[k], outline.TokenClasses[k]);
  std::size_t known = 0;
  for (std::size_t k = 0; k < more.Tokens.size() && k < more.TokenClasses.size(); ++k) {
    const TSpan& t = more.Tokens[k];
    const std::size_t end = static_cast<std::size_t>(t.Offset) + t.Length;
    // Tokens reaching into the appended calls have no place in the document and are dropped.
    if (end > base.Score.size()) continue;
    const bool inside = std::any_of(bodies.begin(), bodies.end(), [&](const TSpan& b) {
      return t.Offset >= b.Offset && end <= static_cast<std::size_t>(b.Offset) + b.Length;
    });
    if (!inside) continue;
    // Both lists are sorted: skip the tokens the first compile already had.
    while (known < outline.Tokens.size() && outline.Tokens[known].Offset < t.Offset) ++known;
    if (known < outline.Tokens.size() && outline.Tokens[known].Offset == t.Offset) continue;
    merged.emplace_back(t, more.TokenClasses[k]);
  }
  // Nothing new was found, so the outline is left as it was and no sort is needed.
  if (merged.size() == outline.Tokens.size()) return;
  // Sorting restores offset order, which Hover and SignatureHelp need for their binary searches
  // over the tokens.
  std::stable_sort(merged.begin(), merged.end(), [](const auto& x, const auto& y) { return x.first.Offset < y.first.Offset; });
  outline.Tokens.clear();
  outline.TokenClasses.clear();
  for (const auto& [span, cls] : merged) {
    outline.Tokens.push_back(span);
    outline.TokenClasses.push_back(cls);
  }
}

}  // namespace

TServer::TServer(std::function<void(const std::string&)> sink) : FSink(std::move(sink)) {
  // The worker starts in the constructor body, after every member is initialised, and runs until
  // Work returns.
  FWorker = std::thread([this] { Work(); });
}

TServer::~TServer() {
  {
    std::lock_guard<std::mutex> g(FLock);
    // Setting FInputEnded under the lock lets the worker's wait wake; it still handles queued
    // messages before returning.
    FInputEnded = true;
  }
  FWake.notify_all();
  if (FWorker.joinable()) FWorker.join();
}

void TServer::Post(std::string body) {
  TInbound in;
  // Parsing runs on the caller's thread, outside the lock; with exceptions off, invalid JSON comes
  // back as a discarded value instead of throwing.
  if (!NestingWithin(body, kMaxDepth)) {
    in.ParseError = true;
  } else {
    in.Message = json::parse(body, nullptr, false);
    in.ParseError = in.Message.is_discarded();
  }
  std::lock_guard<std::mutex> g(FLock);
  if (!in.ParseError) {
    const std::string* method = String(Member(in.Message, "method"));
    // These flags follow the order in which messages arrive, not when the worker handles them:
    // ExitRequested can stop the reader at once, and a shutdown after exit is not counted.
    if (method != nullptr && *method == "exit") FExitSeen = true;
    if (method != nullptr && *method == "shutdown" && !FExitSeen) FShutdownSeen = true;
  }
  FQueue.push_back(std::move(in));
  FWake.notify_all();
}

void TServer::PostFrameError(const std::string& reason) {
  (void)reason;  // a frame that cannot be read has no id to answer; the stream goes on after it
}

bool TServer::ExitRequested() const {
  std::lock_guard<std::mutex> g(FLock);
  return FExitSeen;
}

int TServer::Finish() {
  bool shutdown;
  {
    std::lock_guard<std::mutex> g(FLock);
    FInputEnded = true;
    // The exit code is 0 only when a shutdown was posted before an exit; ending the input without
    // both gives 1.
    shutdown = FShutdownSeen && FExitSeen;
  }
  FWake.notify_all();
  // The join waits until the worker has emptied the queue or reached an exit message.
  if (FWorker.joinable()) FWorker.join();
  return shutdown ? 0 : 1;
}

void TServer::Work() {
  for (;;) {
    TInbound in;
    {
      std::unique_lock<std::mutex> g(FLock);
      // The wait also wakes for dirty documents, so compiling happens whenever no message is
      // queued; FDocs is read here under FLock, and only the worker changes it.
      FWake.wait(g, [&] {
        if (!FQueue.empty() || FInputEnded) return true;
        for (const auto& [uri, d] : FDocs) {
          if (d.Dirty) return true;
        }
        return false;
      });
      // Messages always go before compiles: a dirty document is compiled only when the queue is
      // empty, and after each compile the loop looks at the queue again.
      if (FQueue.empty()) {
        if (FInputEnded) return;
        g.unlock();
        CompileDirty();
        continue;
      }
      in = std::move(FQueue.front());
      FQueue.pop_front();
    }
    if (in.ParseError) {
      // A body that could not be parsed has no readable id, so the error goes out with a null id.
      RespondError(nullptr, kParseError, "the message is no valid JSON");
      continue;
    }
    const std::string* method = String(Member(in.Message, "method"));
    // Exit ends the worker at once; messages queued behind it are never handled.
    if (method != nullptr && *method == "exit") return;
    try {
      Handle(in.Message);
    } catch (const std::exception& e) {
      const json* id = Member(in.Message, "id");
      if (id != nullptr) RespondError(*id, kInternalError, e.what());
    }
  }
}

void TServer::Send(const json& message) {
  // The replace handler turns invalid UTF-8 in strings into replacement characters instead of
  // throwing; Content-Length counts the dumped bytes.
  const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
  FSink("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

void TServer::Respond(const json& id, json result) { Send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}); }

void TServer::RespondRaw(const json& id, const std::string& result) {
  // result is spliced in as ready JSON text without being parsed, so it must already be one valid
  // JSON value.
  std::string body = "{\"jsonrpc\":\"2.0\",\"id\":" + id.dump() + ",\"result\":";
  body.reserve(body.size() + result.size() + 1);
  body += result;
  body += '}';
  FSink("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

void TServer::RespondError(const json& id, int code, const std::string& message) {
  Send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

void TServer::Notify(const std::string& method, json params) {
  Send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

void TServer::Handle(const json& message) {
  if (!message.is_object()) {
    // Arrays and every other non-object are refused as a whole, with a null id.
    RespondError(nullptr, kInvalidRequest, "a message is an object");
    return;
  }
  const json* idp = Member(message, "id");
  const bool isRequest = idp != nullptr;
  const json id = isRequest ? *idp : json(nullptr);
  // Ids of other types are refused, and the reply carries a null id in place of the given one.
  if (isRequest && !id.is_string() && !id.is_number_integer()) {
    RespondError(nullptr, kInvalidRequest, "an id is a number or a string");
    return;
  }
  const std::string* method = String(Member(message, "method"));
  if (method == nullptr) {
    // A message with an id but no method is a response from the client and is ignored, unless it
    // carries neither result nor error.
    if (isRequest && !Member(message, "result") && !Member(message, "error"))
      RespondError(id, kInvalidRequest, "no method");
    return;  // a response to nothing we asked
  }
  // Missing params read as an empty object, so handlers can call Member on them without checks.
  static const json kNoParams = json::object();
  const json* pp = Member(message, "params");
  const json& params = pp != nullptr ? *pp : kNoParams;

  if (*method == "initialize") {
    if (!isRequest) return;
    // A second initialize is refused and leaves the settings of the first as they were.
    if (FInitialized) {
      RespondError(id, kInvalidRequest, "initialize came twice");
      return;
    }
    FInitialized = true;
    Respond(id, Initialize(params));
    return;
  }
  // Before initialize, requests get ServerNotInitialized and notifications are dropped, document
  // notifications included.
  if (!FInitialized) {
    if (isRequest) RespondError(id, kServerNotInitialized, "initialize first");
    return;
  }
  if (FShutdown) {
    if (isRequest) RespondError(id, kInvalidRequest, "the server is shut down");
    return;
  }
  // After shutdown every later message is refused or dropped here; exit is handled in Work before
  // Handle is reached.
  if (*method == "shutdown") {
    FShutdown = true;
    if (isRequest) Respond(id, nullptr);
    return;
  }
  if (!isRequest) {
    if (*method == "textDocument/didOpen") DidOpen(params);
    else if (*method == "textDocument/didChange") DidChange(params);
    else if (*method == "textDocument/didClose") DidClose(params);
    return;  // other notifications ("initialized", "$/...") need nothing
  }
  using THandler = bool (TServer::*)(const json&, json&, int&, std::string&);
  // Every entry shares one signature: it fills result on success, or code and error on failure.
  static const std::map<std::string, THandler> handlers = {
      {"textDocument/hover", &TServer::Hover},
      {"textDocument/definition", &TServer::Definition},
      {"textDocument/references", &TServer::References},
      {"textDocument/rename", &TServer::Rename},
      {"textDocument/documentSymbol", &TServer::Symbols},
      {"textDocument/completion", &TServer::Completion},
      {"textDocument/signatureHelp", &TServer::SignatureHelp},
      {"workspace/executeCommand", &TServer::ExecuteCommand},
  };
  // Semantic tokens are handled apart because their answer is built as JSON text and sent through
  // RespondRaw.
  if (*method == "textDocument/semanticTokens/full" || *method == "textDocument/semanticTokens/full/delta") {
    std::string result;
    int code = 0;
    std::string error;
    if (SemanticTokens(params, *method == "textDocument/semanticTokens/full/delta", result, code, error)) RespondRaw(id, result);
    else RespondError(id, code, error);
    return;
  }
  const auto h = handlers.find(*method);
  if (h == handlers.end()) {
    RespondError(id, kMethodNotFound, "unknown method " + *method);
    return;
  }
  json result;
  int code = 0;
  std::string error;
  if ((this->*(h->second))(params, result, code, error)) Respond(id, std::move(result));
  else RespondError(id, code, error);
}

json TServer::Initialize(const json& params) {
  // UTF-16 is the protocol's default; UTF-8 is chosen when the client lists it anywhere in
  // positionEncodings, and initializationOptions below override both.
  FUnits = TPositionUnits::Utf16;
  const json* general = Member(params, "capabilities");
  general = general != nullptr ? Member(*general, "general") : nullptr;
  const json* encodings = general != nullptr ? Member(*general, "positionEncodings") : nullptr;
  if (encodings != nullptr && encodings->is_array()) {
    for (const json& e : *encodings) {
      if (e.is_string() && e.get_ref<const std::string&>() == "utf-8") FUnits = TPositionUnits::Utf8;
    }
  }
  // "ja", "ja-JP": Japanese; any other locale: English.
  FLanguage = THelpLanguage::Both;
  if (const std::string* locale = String(Member(params, "locale")); locale != nullptr && !locale->empty()) {
    const std::string l = Fold(*locale);
    // Example: "ja", "JA-jp" and "ja_JP" give Japanese, while "jam" and "en-US" give English; with
    // no locale at all, help stays in both languages.
    FLanguage = l.rfind("ja", 0) == 0 && (l.size() == 2 || l[2] == '-' || l[2] == '_') ? THelpLanguage::Japanese
                                                                                        : THelpLanguage::English;
  }
  int64_t budget = 0;
  const json* options = Member(params, "initializationOptions");
  // Clients that count columns in bytes without saying so (Vim's ALE) ask for UTF-8 here.
  if (const std::string* units = options != nullptr ? String(Member(*options, "positionEncoding")) : nullptr) {
    if (*units == "utf-8") FUnits = TPositionUnits::Utf8;
    else if (*units == "utf-16") FUnits = TPositionUnits::Utf16;
  }
  // A positive stepBudget is capped at kStepBudget; zero, negatives and non-integers leave
  // FStepBudget unchanged.
  if (options != nullptr && Integer(Member(*options, "stepBudget"), budget) && budget > 0)
    FStepBudget = std::min(budget, kStepBudget);
  json legend = {{"tokenTypes", json::array()}, {"tokenModifiers", json::array()}};
  for (const char* t : kTokenTypes) legend["tokenTypes"].push_back(t);
  // Sync kind 2 asks for incremental changes, which DidChange applies range by range; the
  // positionEncoding reported is the one FUnits settled on.
  return {
      {"capabilities",
       {{"positionEncoding", FUnits == TPositionUnits::Utf8 ? "utf-8" : "utf-16"},
        {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
        {"hoverProvider", true},
        {"definitionProvider", true},
        {"referencesProvider", true},
        {"renameProvider", true},
        {"documentSymbolProvider", true},
        {"completionProvider", {{"triggerCharacters", {"@", "#", "$", "\"", "%"}}}},
        {"signatureHelpProvider", {{"triggerCharacters", {" ", ","}}}},
        {"semanticTokensProvider", {{"legend", legend}, {"full", {{"delta", true}}}}},
        {"executeCommandProvider", {{"commands", {"orvate.compile"}}}}}},
      {"serverInfo", {{"name", "orvatek-lsp"}}}};
}

// --- Documents ---

void TServer::DidOpen(const json& params) {
  const json* item = Member(params, "textDocument");
  const std::string* uri = item ? String(Member(*item, "uri")) : nullptr;
  const std::string* text = item ? String(Member(*item, "text")) : nullptr;
  if (uri == nullptr || text == nullptr) return;
  // Opening a URI already open replaces its text and drops its cached analysis; compiling waits
  // until the worker is idle or a request needs the document.
  TOpenDocument& d = FDocs[*uri];
  d.Doc.Uri = *uri;
  d.Doc.Path = PathOfUri(*uri);
  int64_t version = 0;
  // A missing or non-integer version leaves 0.
  Integer(Member(*item, "version"), version);
  d.Doc.Version = version;
  d.Doc.SetText(*text);
  ++d.Doc.Revision;
  d.Dirty = true;
  d.Analysis.reset();
}

void TServer::DidChange(const json& params) {
  const json* item = Member(params, "textDocument");
  const std::string* uri = item ? String(Member(*item, "uri")) : nullptr;
  const json* changes = Member(params, "contentChanges");
  if (uri == nullptr || changes == nullptr || !changes->is_array()) return;
  const auto it = FDocs.find(*uri);
  if (it == FDocs.end()) return;
  TOpenDocument& d = it->second;
  // Changes apply in order, each range resolved against the text as the earlier changes left it; a
  // change without a range replaces the whole text.
  for (const json& c : *changes) {
    const std::string* text = String(Member(c, "text"));
    if (text == nullptr) continue;
    const json* range = Member(c, "range");
    if (range == nullptr) {
      d.Doc.SetText(*text);
      continue;
    }
    TPosition a, b;
    std::size_t from = 0, to = 0;
    // A change with a malformed or reversed range is skipped, and the remaining changes are still
    // applied.
    if (!PositionOf(Member(*range, "start"), a) || !PositionOf(Member(*range, "end"), b) ||
        !d.Doc.OffsetOf(a, FUnits, from) || !d.Doc.OffsetOf(b, FUnits, to) || to < from)
      continue;
    d.Doc.Replace(from, to, *text);
  }
  // The version stays as it was when the notification carries none; Revision grows once per
  // notification, however many changes it held.
  int64_t version = d.Doc.Version;
  Integer(Member(*item, "version"), version);
  d.Doc.Version = version;
  ++d.Doc.Revision;
  d.Dirty = true;
}

void TServer::DidClose(const json& params) {
  const json* item = Member(params, "textDocument");
  const std::string* uri = item ? String(Member(*item, "uri")) : nullptr;
  // Diagnostics are cleared only for a document that was open.
  if (uri == nullptr || FDocs.erase(*uri) == 0) return;
  Notify("textDocument/publishDiagnostics", {{"uri", *uri}, {"diagnostics", json::array()}});
}

TServer::TOpenDocument* TServer::Find(const json& params, int& code, std::string& error) {
  const json* item = Member(params, "textDocument");
  const std::string* uri = item ? String(Member(*item, "uri")) : nullptr;
  // Failures below report InvalidParams unless a case sets another code.
  code = kInvalidParams;
  if (uri == nullptr) {
    error = "no textDocument.uri";
    return nullptr;
  }
  const auto it = FDocs.find(*uri);
  if (it == FDocs.end()) {
    error = "unknown document " + *uri;
    return nullptr;
  }
  // The answer would be for a text already replaced: the client asks again for the new one. This
  // keeps requests sent after every key (semantic tokens) from piling up compiles behind typing.
  if (ChangePending(*uri)) {
    code = kContentModified;
    error = "the document changed";
    return nullptr;
  }
  // A text not yet published gets its diagnostics first: a request never delays them by what it
  // needs besides (the outline, the map), and a change that came meanwhile makes the request moot.
  TOpenDocument& d = it->second;
  if (d.Dirty) {
    // This compile publishes the diagnostics; its analysis is at Diagnostics level, so a handler
    // needing more compiles the text again.
    Analyse(d, TNeed::Diagnostics);
    // A change may have arrived during that compile; checking again keeps the request from
    // answering for a replaced text.
    if (ChangePending(*uri)) {
      code = kContentModified;
      error = "the document changed";
      return nullptr;
    }
  }
  return &d;
}

TServer::TOpenDocument* TServer::FindAt(const json& params, std::size_t& offset, int& code, std::string& error) {
  TOpenDocument* d = Find(params, code, error);
  if (d == nullptr) return nullptr;
  TPosition pos;
  // A missing, non-integer or negative position is refused; lines or characters past the end are
  // clamped by OffsetOf instead.
  if (!PositionOf(Member(params, "position"), pos) || !d->Doc.OffsetOf(pos, FUnits, offset)) {
    code = kInvalidParams;
    error = "no valid position";
    return nullptr;
  }
  return d;
}

// --- Compiling ---

std::shared_ptr<TServer::TAnalysis> TServer::Analyse(TOpenDocument& d, TNeed need) {
  // A cached analysis serves any need up to its Level, as long as the text has not changed since.
  if (!d.Dirty && d.Analysis && d.Analysis->Level >= need) return d.Analysis;
  // The warnings need the record of which command wrote which cell, and the map the cells with
  // their positions: both cost several times the compilation itself. A text is compiled with them
  // only when they are shown: the warnings once when the text is published, the map for a hover.
  const bool publish = d.Dirty;
  auto a = std::make_shared<TAnalysis>();
  a->Revision = d.Doc.Revision;
  a->Level = need;
  TCompileRequest request;
  request.Score = d.Doc.Text();
  request.BaseDir = d.Doc.Path.empty() ? std::string() : ExtractFileDir(d.Doc.Path);
  request.WantMap = need == TNeed::Map;
  request.WantWarnings = publish;
  request.WantOutline = need != TNeed::Diagnostics;
  request.WantTokens = request.WantOutline;
  request.StepBudget = FStepBudget;
  // The last map made for the document lends its memory to the next one (a text compiled for its
  // diagnostics alone in between drops its analysis, not that memory).
  if (d.Analysis && d.Analysis.use_count() == 1 && d.Analysis->Outcome.Map.Present)
    d.SpareMap = std::move(d.Analysis->Outcome.Map);
  if (request.WantMap) request.ReuseMap = &d.SpareMap;
  // FRecorderBlocks is shared by the compiles of every document.
  request.ReuseBlocks = &FRecorderBlocks;
  a->Outcome = CompileScore(request);
  // Tokens come with the outline, so bodies never run are added whenever tokens were asked for.
  if (request.WantTokens) AddTokensOfBodiesNeverRun(request, a->Outcome, a->Outcome.Outline);
  // The new analysis replaces the cache even at a lower level; clearing Dirty stops the worker
  // from compiling this text again.
  d.Analysis = a;
  d.Dirty = false;
  // A change already waiting makes this result stale: it is kept for requests, never published.
  if (publish && !ChangePending(d.Doc.Uri)) Publish(d, *a);
  return a;
}

bool TServer::ChangePending(const std::string& uri) {
  // Called on the worker while Post may append; the lock keeps the scan consistent with the queue.
  std::lock_guard<std::mutex> g(FLock);
  // Only queued, not yet handled didChange and didClose messages count; a queued didOpen does not.
  for (const TInbound& in : FQueue) {
    if (in.ParseError) continue;
    const std::string* method = String(Member(in.Message, "method"));
    if (method == nullptr || (*method != "textDocument/didChange" && *method != "textDocument/didClose")) continue;
    const json* params = Member(in.Message, "params");
    const json* item = params ? Member(*params, "textDocument") : nullptr;
    const std::string* u = item ? String(Member(*item, "uri")) : nullptr;
    if (u != nullptr && *u == uri) return true;
  }
  return false;
}

void TServer::CompileDirty() {
  // Documents are taken in FDocs' key order.
  for (auto& [uri, d] : FDocs) {
    if (!d.Dirty) continue;
    Analyse(d, TNeed::Diagnostics);
    return;  // one at a time: messages that came meanwhile go first
  }
}

json TServer::Range(const TDocument& doc, std::size_t from, std::size_t to) const {
  // Both ends are converted separately from byte offsets into the client's units.
  const TPosition a = doc.PositionOf(from, FUnits), b = doc.PositionOf(to, FUnits);
  return {{"start", {{"line", a.Line}, {"character", a.Character}}}, {"end", {{"line", b.Line}, {"character", b.Character}}}};
}

json TServer::RangeOf(const TDocument& doc, const TSpan& span) const {
  return Range(doc, span.Offset, static_cast<std::size_t>(span.Offset) + span.Length);
}

std::string TServer::Say(const char* english, const char* japanese) const {
  return FLanguage == THelpLanguage::Japanese ? japanese : english;
}

void TServer::Publish(TOpenDocument& d, const TAnalysis& a) {
  json list = json::array();
  const TCompileOutcome& o = a.Outcome;
  // A failed compile gives one error, ranged at its span, or at the text's start when it has none.
  if (!o.Result.Success) {
    const TDiagnostic& diag = o.Diagnostic;
    json range = diag.HasSpan ? RangeOf(d.Doc, diag.Span) : Range(d.Doc, 0, 0);
    // The UTF-8 message is preferred and the system text is converted only when it is empty; an
    // English text follows on its own line.
    std::string message = diag.MessageUtf8.empty() ? SystemTextToUtf8(o.Result.Msg) : diag.MessageUtf8;
    if (!diag.MessageEnglish.empty()) message += "\n" + diag.MessageEnglish;
    json item = {{"range", range}, {"severity", 1}, {"source", "orvatek"}, {"message", message}};
    if (!diag.Code.empty()) item["code"] = diag.Code;
    list.push_back(std::move(item));
  }
  // Warnings exist only for compiles that publish (see Analyse); severity 2 marks them as warnings
  // against the error's 1.
  for (const TWarning& w : o.Warnings) {
    json item = {{"range", w.HasSpan ? RangeOf(d.Doc, w.Span) : Range(d.Doc, 0, 0)},
                 {"severity", 2},
                 {"source", "orvatek"},
                 {"code", w.Code},
                 {"message", w.TextEnglish.empty() ? w.TextUtf8 : w.TextUtf8 + "\n" + w.TextEnglish}};
    if (!w.Chain.empty()) {
      json related = json::array();
      // Each span of the chain becomes related information in the same document.
      for (const TSpan& s : w.Chain) {
        related.push_back({{"location", {{"uri", d.Doc.Uri}, {"range", RangeOf(d.Doc, s)}}},
                           {"message", Say("through this macro call or #copy", "このマクロ呼び出しまたは #copy を経て")}});
      }
      item["relatedInformation"] = std::move(related);
    }
    list.push_back(std::move(item));
  }
  // The version tells the client which text these diagnostics belong to.
  Notify("textDocument/publishDiagnostics", {{"uri", d.Doc.Uri}, {"version", d.Doc.Version}, {"diagnostics", list}});
}

// --- Requests ---

bool TServer::Hover(const json& params, json& result, int& code, std::string& error) {
  std::size_t offset = 0;
  TOpenDocument* d = FindAt(params, offset, code, error);
  if (d == nullptr) return false;
  // Hover asks for the map, the most costly level of analysis.
  auto a = Analyse(*d, TNeed::Map);
  const TCompileOutcome& o = a->Outcome;
  std::string text;
  std::size_t from = offset, to = offset;
  // The cells of the innermost command that wrote any.
  if (o.Map.Present) {
    int64_t best = -1;
    for (std::size_t i = 0; i < o.Map.Commands.size(); ++i) {
      const TByteSpan& s = o.Map.Commands[i];
      if (!Contains(s, offset)) continue;
      // The shortest command span containing the cursor wins; between equal lengths the first
      // found stays.
      if (best < 0 || s.Length < o.Map.Commands[static_cast<std::size_t>(best)].Length) best = static_cast<int64_t>(i);
    }
    if (best >= 0) {
      // Cell bytes are read from the module once per analysis and kept on it for later hovers over
      // the same text.
      if (!a->CellsRead) {
        a->Cells.Read(o.Module);
        a->CellsRead = true;
      }
      int lines = 0, more = 0;
      for (std::size_t c = 0; c < o.Map.Cells.size(); ++c) {
        const TScoreMap::TCell& cell = o.Map.Cells[c];
        bool wrote = false;
        // A cell is listed if any of its sources is the chosen command.
        for (std::size_t k = o.Map.SourceBegin(c), end = o.Map.SourceEnd(c); k != end && !wrote; ++k)
          wrote = o.Map.Sources[k].Command == static_cast<uint32_t>(best);
        if (!wrote) continue;
        // Past kHoverLines, matching cells are only counted.
        if (lines == kHoverLines) {
          ++more;
          continue;
        }
        const TCellBytes* bytes = a->Cells.At(cell.Pattern, cell.Channel, cell.Row);
        // Channels are shown counting from 1; a cell without bytes lies past its pattern's last
        // row.
        text += Say("pattern ", "パターン ") + std::to_string(cell.Pattern) + Say(", channel ", "、チャンネル ") +
                std::to_string(cell.Channel + 1) + Say(", row ", "、行 ") + std::to_string(cell.Row) + ": " +
                (bytes ? CellText(*bytes) : Say("(past the pattern's end)", "（パターンの最終行より後）")) + "\n";
        ++lines;
      }
      if (more > 0) text += Say("", "ほか ") + std::to_string(more) + Say(" more\n", " 行\n");
      // The hover range becomes the command's span only when some cell was listed.
      if (!text.empty()) {
        text = "```\n" + text + "```";
        const TByteSpan& s = o.Map.Commands[static_cast<std::size_t>(best)];
        from = s.Offset;
        to = static_cast<std::size_t>(s.Offset) + s.Length;
      }
    }
  }
  // The help of the command whose name is under the cursor.
  const TScoreOutline& ol = o.Outline;
  // upper_bound gives the first token starting after the cursor, so the one before it is the last
  // that starts at or before it; this needs the tokens sorted by offset.
  const auto it = std::upper_bound(ol.Tokens.begin(), ol.Tokens.end(), offset,
                                   [](std::size_t off, const TSpan& s) { return off < s.Offset; });
  if (it != ol.Tokens.begin()) {
    const TSpan& s = *(it - 1);
    // The token must reach the cursor (end inclusive) and lie within the text.
    if (Contains(s, offset) && static_cast<std::size_t>(s.Offset) + s.Length <= d->Doc.Text().size()) {
      std::string name = d->Doc.Text().substr(s.Offset, s.Length);
      const TCommandHelp* help = FindCommandHelp(Fold(name));
      // A macro call without help of its own gets the general help for "$".
      if (help == nullptr && !name.empty() && name[0] == '$') help = FindCommandHelp("$");
      if (help != nullptr) {
        if (!text.empty()) text += "\n\n---\n\n";
        text += CommandHelpMarkdown(*help, FLanguage);
        // The token's span becomes the range only when the cell part set none.
        if (from == to) {
          from = s.Offset;
          to = static_cast<std::size_t>(s.Offset) + s.Length;
        }
      }
    }
  }
  // A null result tells the client there is nothing to show.
  if (text.empty()) {
    result = nullptr;
    return true;
  }
  result = {{"contents", {{"kind", "markdown"}, {"value", text}}}, {"range", Range(d->Doc, from, to)}};
  return true;
}

namespace {

// The macro definitions (outline items) meant at an offset: those a call there ran, or the
// definition whose name is there.
std::vector<int32_t> DefinitionsAt(const TScoreOutline& ol, std::size_t offset, std::string* name) {
  // A call whose span holds the offset adds its definition's index once, and a call with a
  // negative Value names the macro but adds none; a definition matches on its name span or one
  // byte before it. When several items match, name ends as the text of the last.
  std::vector<int32_t> defs;
  for (std::size_t i = 0; i < ol.Items.size(); ++i) {
    const TOutlineItem& item = ol.Items[i];
    if (item.Kind == TOutlineItem::TKind::MacroCall && Contains(item.Span, offset)) {
      if (name) *name = item.Text;
      if (item.Value >= 0 && std::find(defs.begin(), defs.end(), item.Value) == defs.end()) defs.push_back(item.Value);
    } else if (item.Kind == TOutlineItem::TKind::MacroDefinition &&
               (Contains(item.NameSpan, offset) || offset + 1 == item.NameSpan.Offset)) {
      if (name) *name = item.Text;
      defs.push_back(static_cast<int32_t>(i));
    }
  }
  return defs;
}

}  // namespace

bool TServer::Definition(const json& params, json& result, int& code, std::string& error) {
  std::size_t offset = 0;
  TOpenDocument* d = FindAt(params, offset, code, error);
  if (d == nullptr) return false;
  auto a = Analyse(*d, TNeed::Outline);
  const TScoreOutline& ol = a->Outcome.Outline;
  // Every matching definition becomes a location; finding none gives null.
  result = json::array();
  for (const int32_t def : DefinitionsAt(ol, offset, nullptr)) {
    result.push_back({{"uri", d->Doc.Uri}, {"range", RangeOf(d->Doc, ol.Items[static_cast<std::size_t>(def)].NameSpan)}});
  }
  if (result.empty()) result = nullptr;
  return true;
}

bool TServer::References(const json& params, json& result, int& code, std::string& error) {
  std::size_t offset = 0;
  TOpenDocument* d = FindAt(params, offset, code, error);
  if (d == nullptr) return false;
  auto a = Analyse(*d, TNeed::Outline);
  const TScoreOutline& ol = a->Outcome.Outline;
  const std::vector<int32_t> defs = DefinitionsAt(ol, offset, nullptr);
  // Declarations are included only when context.includeDeclaration is true.
  bool declaration = false;
  if (const json* context = Member(params, "context")) {
    const json* inc = Member(*context, "includeDeclaration");
    declaration = inc != nullptr && inc->is_boolean() && inc->get<bool>();
  }
  result = json::array();
  for (std::size_t i = 0; i < ol.Items.size(); ++i) {
    const TOutlineItem& item = ol.Items[i];
    const bool isDef = std::find(defs.begin(), defs.end(), static_cast<int32_t>(i)) != defs.end();
    // Calls are matched by the definition they ran, not by name, so a call that ran another
    // definition of the same name is not listed.
    const bool isCall = item.Kind == TOutlineItem::TKind::MacroCall &&
                        std::find(defs.begin(), defs.end(), item.Value) != defs.end();
    if ((isDef && declaration) || isCall)
      result.push_back({{"uri", d->Doc.Uri}, {"range", RangeOf(d->Doc, item.NameSpan)}});
  }
  return true;
}

bool TServer::Rename(const json& params, json& result, int& code, std::string& error) {
  std::size_t offset = 0;
  TOpenDocument* d = FindAt(params, offset, code, error);
  if (d == nullptr) return false;
  const std::string* newName = String(Member(params, "newName"));
  bool valid = newName != nullptr && !newName->empty();
  if (valid) {
    // Each byte is checked with the scanner's letter and digit tests; an empty name is refused as
    // well.
    for (const char c : *newName) valid = valid && (IsLetter(static_cast<unsigned char>(c)) ||
                                                    IsDigit(static_cast<unsigned char>(c)) || c == '_');
  }
  if (!valid) {
    code = kInvalidParams;
    error = "a macro name is letters, digits and _";
    return false;
  }
  auto a = Analyse(*d, TNeed::Outline);
  const TScoreOutline& ol = a->Outcome.Outline;
  std::string name;
  DefinitionsAt(ol, offset, &name);
  // An empty name means no call or definition lies at the cursor.
  if (name.empty()) {
    code = kRequestFailed;
    error = "no macro here";
    return false;
  }
  // Every definition and call of the name (names are compared without regard to case).
  const std::string folded = Fold(name);
  json edits = json::array();
  std::vector<uint32_t> done;
  for (const TOutlineItem& item : ol.Items) {
    if (item.Kind != TOutlineItem::TKind::MacroDefinition && item.Kind != TOutlineItem::TKind::MacroCall) continue;
    if (Fold(item.Text) != folded) continue;
    // A name span is edited once only, even when several items share it.
    if (std::find(done.begin(), done.end(), item.NameSpan.Offset) != done.end()) continue;
    done.push_back(item.NameSpan.Offset);
    edits.push_back({{"range", RangeOf(d->Doc, item.NameSpan)}, {"newText", *newName}});
  }
  // Every edit goes to this one document.
  result = {{"changes", {{d->Doc.Uri, edits}}}};
  return true;
}

bool TServer::Symbols(const json& params, json& result, int& code, std::string& error) {
  TOpenDocument* d = Find(params, code, error);
  if (d == nullptr) return false;
  auto a = Analyse(*d, TNeed::Outline);
  const TScoreOutline& ol = a->Outcome.Outline;
  result = json::array();
  // Channels belong to the pattern selected last, whatever stands between.
  std::size_t pattern = SIZE_MAX;
  for (const TOutlineItem& item : ol.Items) {
    json range = RangeOf(d->Doc, item.Span);
    switch (item.Kind) {
      case TOutlineItem::TKind::Pattern:
        // Symbol kinds 3, 8 and 12 are the protocol's Namespace, Field and Function; the pattern
        // symbol's index is kept so later channels nest in it.
        result.push_back({{"name", "#pt " + std::to_string(item.Value)}, {"kind", 3}, {"range", range},
                          {"selectionRange", range}, {"children", json::array()}});
        pattern = result.size() - 1;
        break;
      case TOutlineItem::TKind::Channel: {
        json sym = {{"name", "#ch " + std::to_string(item.Value)}, {"kind", 8}, {"range", range}, {"selectionRange", range}};
        // Channels before any pattern stay at the top level.
        if (pattern != SIZE_MAX) result[pattern]["children"].push_back(std::move(sym));
        else result.push_back(std::move(sym));
        break;
      }
      case TOutlineItem::TKind::MacroDefinition:
        // Macro names are converted from the score's encoding to UTF-8 for display.
        result.push_back({{"name", "$" + BytesToUtf8(item.Text, a->Outcome.ScoreEncoding)}, {"kind", 12},
                          {"range", range}, {"selectionRange", RangeOf(d->Doc, item.NameSpan)}});
        break;
      default:
        break;
    }
  }
  return true;
}

bool TServer::Completion(const json& params, json& result, int& code, std::string& error) {
  std::size_t offset = 0;
  TOpenDocument* d = FindAt(params, offset, code, error);
  if (d == nullptr) return false;
  const std::string& text = d->Doc.Text();
  std::size_t start = offset;
  // start walks back over the word being typed; the byte before it decides what is offered.
  while (start > 0 && (IsLetter(static_cast<unsigned char>(text[start - 1])) ||
                       IsDigit(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '_'))
    --start;
  result = json::array();
  const char trigger = start > 0 ? text[start - 1] : '\0';
  // Every item replaces the text from its own start up to the cursor with its label.
  auto add = [&](const std::string& label, int kind, const std::string& detail, const std::string& doc,
                 std::size_t from) {
    result.push_back({{"label", label},
                      {"kind", kind},
                      {"detail", detail},
                      {"documentation", {{"kind", "markdown"}, {"value", doc}}},
                      {"textEdit", {{"range", Range(d->Doc, from, offset)}, {"newText", label}}}});
  };
  // Inside the quoted name of "#instrument": the .xi files the compiler would find.
  const std::size_t lineStart = text.find_last_of("\r\n", offset == 0 ? 0 : offset - 1);
  // from is the start of the cursor's line, or 0 when no line break lies before it.
  const std::size_t from = lineStart == std::string::npos || offset == 0 ? 0 : lineStart + 1;
  const std::string_view line = std::string_view(text).substr(from, offset - from);
  const std::size_t quote = line.rfind('"');
  const std::size_t directive = line.rfind("#instrument");
  if (quote != std::string_view::npos && directive != std::string_view::npos && directive < quote &&
      std::count(line.begin() + static_cast<std::ptrdiff_t>(directive), line.end(), '"') == 1) {
    auto a = Analyse(*d, TNeed::Outline);
    std::string lib;
    for (const TOutlineItem& item : a->Outcome.Outline.Items) {
      // The last InstLib item before the cursor sets the library folder.
      if (item.Kind == TOutlineItem::TKind::InstLib && item.Span.Offset < offset) lib = item.Text;
    }
    const std::string base = d->Doc.Path.empty() ? std::string() : ExtractFileDir(d->Doc.Path);
    const std::vector<std::string> candidates = InstrumentCandidates("x.xi", base, lib);
    std::vector<std::string> seen;
    // Candidates are searched from index 1 on; index 1 is labelled as the score's folder and the
    // others as #instlib folders, and each folder is listed once.
    for (std::size_t k = 1; k < candidates.size(); ++k) {
      const std::string dir = ToSystemPath(ExtractFileDir(candidates[k]));
      if (dir.empty() || std::find(seen.begin(), seen.end(), dir) != seen.end()) continue;
      seen.push_back(dir);
      std::error_code ec;
      std::filesystem::directory_iterator it(dir, ec), end;
      int count = 0;
      // At most 1000 entries per folder are looked at, skipped ones included; an error ends that
      // folder's listing.
      for (; !ec && it != end && count < 1000; it.increment(ec), ++count) {
        const std::string name = it->path().filename().string();
        // A name must end in .xi, without regard to case, and name a regular file.
        if (name.size() < 4 || Fold(name.substr(name.size() - 3)) != ".xi") continue;
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        // Kind 17 is the protocol's File; the edit replaces everything from just after the quote
        // to the cursor.
        add(name, 17, k == 1 ? Say("beside the score", "楽譜と同じフォルダ") : Say("in #instlib", "#instlib のフォルダ"),
            dir + name, from + quote + 1);
      }
    }
    return true;
  }
  // After "@@" the effects by their XM code.
  const bool alias = trigger == '@' && start >= 2 && text[start - 2] == '@';
  for (const TCommandHelp& h : CommandHelpTable()) {
    const bool effect = h.Kind == TCommandHelp::TKind::Effect;
    if (alias) {
      if (effect) add(h.Alias, 3, std::string("XM ") + h.Code + " " + h.Name + ": " + h.Args, CommandHelpMarkdown(h, FLanguage), start - 2);
      continue;
    }
    // '@' offers effects, '#' directives and '%' volumes; kinds 3 and 14 are Function and Keyword.
    if ((trigger == '@' && effect) || (trigger == '#' && h.Kind == TCommandHelp::TKind::Directive) ||
        (trigger == '%' && h.Kind == TCommandHelp::TKind::Volume)) {
      const std::string detail = effect ? std::string("XM ") + h.Code + " " + h.Alias + ": " + h.Args : h.Args;
      add(h.Name, effect ? 3 : 14, detail, CommandHelpMarkdown(h, FLanguage), start - 1);
    }
  }
  if (trigger == '$') {
    auto a = Analyse(*d, TNeed::Outline);
    std::vector<std::string> names;
    for (const TOutlineItem& item : a->Outcome.Outline.Items) {
      // Only macros defined before the word are offered, each folded name once; kind 15 is
      // Snippet.
      if (item.Kind != TOutlineItem::TKind::MacroDefinition || item.Span.Offset >= start) continue;
      const std::string name = BytesToUtf8(item.Text, a->Outcome.ScoreEncoding);
      if (std::find(names.begin(), names.end(), Fold(name)) != names.end()) continue;
      names.push_back(Fold(name));
      add("$" + name, 15, Say("macro", "マクロ"), "", start - 1);
    }
  }
  return true;
}

bool TServer::SignatureHelp(const json& params, json& result, int& code, std::string& error) {
  std::size_t offset = 0;
  TOpenDocument* d = FindAt(params, offset, code, error);
  if (d == nullptr) return false;
  auto a = Analyse(*d, TNeed::Outline);
  const TScoreOutline& ol = a->Outcome.Outline;
  const std::string& text = d->Doc.Text();
  result = nullptr;
  const auto it = std::upper_bound(ol.Tokens.begin(), ol.Tokens.end(), offset,
                                   [](std::size_t off, const TSpan& s) { return off < s.Offset; });
  // With no token at or before the cursor there is no signature.
  if (it == ol.Tokens.begin()) return true;
  const std::size_t k = static_cast<std::size_t>(it - ol.Tokens.begin()) - 1;
  const TSpan& s = ol.Tokens[k];
  const TTokenClass cls = ol.TokenClasses[k];
  if (cls != TTokenClass::Effect && cls != TTokenClass::Volume && cls != TTokenClass::Directive) return true;
  const std::size_t end = static_cast<std::size_t>(s.Offset) + s.Length;
  // The command's name must end at or before the cursor.
  if (end > offset || end > text.size()) return true;
  // Only while the arguments run on the same line.
  const std::string_view args = std::string_view(text).substr(end, offset - end);
  if (args.find_first_of("\r\n") != std::string_view::npos) return true;
  const TCommandHelp* help = FindCommandHelp(Fold(text.substr(s.Offset, s.Length)));
  // A command without arguments has no signature.
  if (help == nullptr || help->Args[0] == '\0') return true;
  const std::string label = std::string(help->Name) + " " + help->Args;
  json parameters = json::array();
  std::string_view rest = help->Args;
  // Parameters are labelled by offsets into label: for Name "@v" and Args "a, b", label "@v a, b"
  // gives [3,4] and [6,7].
  std::size_t pos = std::strlen(help->Name) + 1;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(", ");
    const std::string_view part = rest.substr(0, comma);
    parameters.push_back({{"label", {pos, pos + part.size()}}});
    if (comma == std::string_view::npos) break;
    pos += comma + 2;
    rest.remove_prefix(comma + 2);
  }
  // The active parameter is the number of commas typed, capped at the last parameter.
  const int64_t active = std::min<int64_t>(std::count(args.begin(), args.end(), ','),
                                           static_cast<int64_t>(parameters.size()) - 1);
  result = {{"signatures",
             {{{"label", label},
               {"documentation", {{"kind", "markdown"}, {"value", CommandHelpMarkdown(*help, FLanguage)}}},
               {"parameters", parameters}}}},
            {"activeSignature", 0},
            {"activeParameter", active}};
  return true;
}

bool TServer::SemanticTokens(const json& params, bool delta, std::string& result, int& code, std::string& error) {
  TOpenDocument* d = Find(params, code, error);
  if (d == nullptr) return false;
  auto a = Analyse(*d, TNeed::Outline);
  // A change came while the outline compiled: the tokens would be those of a replaced text.
  if (ChangePending(d->Doc.Uri)) {
    code = kContentModified;
    error = "the document changed";
    return false;
  }
  std::vector<uint32_t> data = EncodeTokens(d->Doc, a->Outcome.Outline, FUnits);
  const std::string* previous = String(Member(params, "previousResultId"));
  // A delta is sent only for a delta request whose previousResultId matches one of this document's
  // last two results; every other case gets the full data.
  const std::vector<uint32_t>* old = nullptr;
  for (const auto& [sentId, sent] : d->TokensSent) {
    if (delta && previous != nullptr && *previous == sentId) old = &sent;
  }
  // Result ids come from one counter for all documents, so one document's id never matches
  // another's result.
  const std::string resultId = std::to_string(++FTokenResults);
  result = "{\"resultId\":\"" + resultId + "\",";
  if (old != nullptr) {
    const TTokenEdit e = DiffTokens(*old, data);
    result += "\"edits\":[";
    // Equal data gives an empty edits array.
    if (e.DeleteCount != 0 || e.Insert != 0) {
      result += "{\"start\":" + std::to_string(e.Start) + ",\"deleteCount\":" + std::to_string(e.DeleteCount) + ",\"data\":[";
      // The inserted numbers are the new data's slice [Start, Start + Insert).
      AppendNumbers(result, data.data() + e.Start, data.data() + e.Start + e.Insert);
      result += "]}";
    }
    result += "]}";
  } else {
    result.reserve(result.size() + data.size() * 3 + 16);
    result += "\"data\":[";
    AppendNumbers(result, data.data(), data.data() + data.size());
    result += "]}";
  }
  // At most two results are kept per document, the oldest dropped first.
  if (d->TokensSent.size() == 2) d->TokensSent.pop_front();
  d->TokensSent.emplace_back(resultId, std::move(data));
  return true;
}

bool TServer::ExecuteCommand(const json& params, json& result, int& code, std::string& error) {
  const std::string* command = String(Member(params, "command"));
  const json* args = Member(params, "arguments");
  code = kInvalidParams;
  if (command == nullptr || *command != "orvate.compile") {
    error = "unknown command";
    return false;
  }
  const std::string* uri = args != nullptr && args->is_array() && !args->empty() ? String(&(*args)[0]) : nullptr;
  if (uri == nullptr) {
    error = "the document's URI is the first argument";
    return false;
  }
  // The document must be open, but Find is not used: the current text is compiled even with
  // changes pending, and ContentModified is never returned.
  const auto it = FDocs.find(*uri);
  if (it == FDocs.end()) {
    error = "unknown document " + *uri;
    return false;
  }
  const TDocument& doc = it->second.Doc;
  if (doc.Path.empty()) {
    code = kRequestFailed;
    error = "the document is no file";
    return false;
  }
  bool log = false, map = false;
  // The optional second argument is an object with boolean log and map flags; anything else leaves
  // both off.
  if (args->size() > 1 && (*args)[1].is_object()) {
    const json* l = Member((*args)[1], "log");
    const json* m = Member((*args)[1], "map");
    log = l != nullptr && l->is_boolean() && l->get<bool>();
    map = m != nullptr && m->is_boolean() && m->get<bool>();
  }
  TCompileRequest request;
  request.Score = doc.Text();
  request.BaseDir = ExtractFileDir(doc.Path);
  request.WantLog = log;
  request.WantMap = map;
  request.WantPositions = map;  // the JSON writes each command's line and column
  request.StepBudget = FStepBudget;
  const TCompileOutcome out = CompileScore(request);
  const std::string xm = DeriveOutFile(doc.Path);
  // Every failure from here on reports RequestFailed.
  code = kRequestFailed;
  if (!out.Result.Success) {
    error = out.Diagnostic.MessageUtf8.empty() ? SystemTextToUtf8(out.Result.Msg) : out.Diagnostic.MessageUtf8;
    // When the compile fails, the log is still written if it was asked for.
    if (log) WriteFileAtomically(DeriveLogFile(xm), out.EventLog);
    return false;
  }
  // The module goes to the path DeriveOutFile gives for the score; when this write fails, nothing
  // else is written.
  if (!WriteFileAtomically(xm, out.Module)) {
    error = "cannot write " + xm;
    return false;
  }
  // result collects the path of each file written.
  result = {{"path", xm}};
  if (log) {
    const std::string file = DeriveLogFile(xm);
    if (!WriteFileAtomically(file, out.EventLog)) {
      error = "cannot write " + file;
      return false;
    }
    result["log"] = file;
  }
  if (map) {
    const std::string file = DeriveMapFile(xm);
    TAtomicFile f(file);
    // The map's JSON is streamed piece by piece into the atomic file and takes effect only if
    // every piece and the commit succeed.
    if (!out.Map.WriteJson([&f](std::string_view piece) { return f.Write(piece); }) || !f.Commit()) {
      error = "cannot write " + file;
      return false;
    }
    result["map"] = file;
  }
  return true;
}

}  // namespace orvate::lsp
