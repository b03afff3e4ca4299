// The language server against the page's targets: key to diagnostics on generated scores, typing
// at a fixed pace, a burst of changes, beside the compile call alone in this process.
//   orvate_lsp_typing [--keys N] [--pace MS] [--server PATH] [--json-reader] [SCORE...]
//   (scores: 16ch, dense; default both)
// Not a test: it prints figures for docs/performance.md, and fails only when a result is stale,
// missing or wrong in content.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "LspClient.h"
#include "ScoreGen.h"
#include "Server.h"
#include "Tokens.h"
#include "compiler/CompileCall.h"

using namespace orvate::lsp::test;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct TStats {
  double Median = 0, Min = 0, Max = 0;
  std::size_t Count = 0;
};
TStats Stats(std::vector<double> v) {
  TStats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.Median = v[v.size() / 2];
  s.Min = v.front();
  s.Max = v.back();
  s.Count = v.size();
  return s;
}
void Print(const char* what, const TStats& s) {
  std::printf("  %-44s median %7.1f ms  (min %.1f, max %.1f, n %zu)\n", what, s.Median, s.Min, s.Max, s.Count);
}

// The dense score cut to channels 1 to 16, and to as many patterns as make about 400 kB.
std::string SixteenChannels() {
  const std::string dense = orvate::bench::DenseNotes(150);
  std::string out;
  bool keep = true;
  std::size_t pos = 0;
  while (pos < dense.size()) {
    std::size_t end = dense.find('\n', pos);
    end = end == std::string::npos ? dense.size() : end + 1;
    const std::string_view line(dense.data() + pos, end - pos);
    if (line.rfind("#ch ", 0) == 0) keep = std::atoi(dense.c_str() + pos + 4) <= 16;
    else if (line.rfind("#pt ", 0) == 0) keep = true;
    if (keep) out.append(line);
    pos = end;
  }
  return out;
}

// A key: the edit of version v. Every fourth key puts a "z" (an undefined command) at the start of
// the middle line, the next takes it away; the two others add and take away a blank.
struct TKey {
  json Change;
  bool Broken;  // the text after it fails at the middle line
};
TKey KeyAt(int k, int line) {
  const json at = {{"line", line}, {"character", 0}};
  const json next = {{"line", line}, {"character", 1}};
  switch (k % 4) {
    case 0: return {{{"range", {{"start", at}, {"end", at}}}, {"text", "z"}}, true};
    case 1: return {{{"range", {{"start", at}, {"end", next}}}, {"text", ""}}, false};
    case 2: return {{{"range", {{"start", at}, {"end", at}}}, {"text", " "}}, false};
    default: return {{{"range", {{"start", at}, {"end", next}}}, {"text", ""}}, false};
  }
}

// The published diagnostics say what the text of that version is: an error at the middle line
// exactly when it is broken.
bool Matches(const json& params, bool broken, int line) {
  bool error = false;
  for (const json& d : params["diagnostics"]) {
    if (d.value("severity", 0) != 1) continue;
    if (d["range"]["start"]["line"] != line || d.value("code", "") != "undefined-command") return false;
    error = true;
  }
  return error == broken;
}

struct TOptions {
  int Keys = 20, Pace = 300;
  std::string Server = ORVATEK_LSP_PATH;
  bool JsonReader = false;  // --json-reader: token answers through the JSON library too
};

enum class TTokens { None, Full, Delta };

// The numbers of a token list: a JSON array, or the bytes of uint32_t values the reader below set.
std::vector<uint32_t> Numbers(const json& j) {
  if (j.is_binary()) {
    std::vector<uint32_t> v(j.get_binary().size() / sizeof(uint32_t));
    if (!v.empty()) std::memcpy(v.data(), j.get_binary().data(), v.size() * sizeof(uint32_t));
    return v;
  }
  return j.get<std::vector<uint32_t>>();
}

// Reads the first "data" array of a big answer with a plain number reader and the rest with the
// JSON library, which alone takes several times what the server spends writing such an array (on
// the dense score's whole list about 200 ms): the client would measure itself. An editor's own
// reader (a browser engine's JSON.parse) is of the plain reader's kind.
bool ReadBulk(const std::string& body, json& m) {
  if (body.size() < (64u << 10)) return false;
  const std::size_t at = body.find("\"data\":[");
  if (at == std::string::npos) return false;
  const std::size_t from = at + 8;
  const std::size_t to = body.find(']', from);
  if (to == std::string::npos) return false;
  std::vector<uint32_t> numbers;
  numbers.reserve((to - from) / 2);
  uint64_t v = 0;
  bool digits = false;
  for (std::size_t i = from; i < to; ++i) {
    const char c = body[i];
    if (c >= '0' && c <= '9') {
      v = v * 10 + static_cast<uint64_t>(c - '0');
      digits = true;
      if (v > UINT32_MAX) return false;
    } else if (c == ',' && digits) {
      numbers.push_back(static_cast<uint32_t>(v));
      v = 0;
      digits = false;
    } else {
      return false;
    }
  }
  if (digits) numbers.push_back(static_cast<uint32_t>(v));
  m = json::parse(body.substr(0, from - 1) + "\"bulk\"" + body.substr(to + 1));
  std::vector<std::uint8_t> bytes(numbers.size() * sizeof(uint32_t));
  if (!bytes.empty()) std::memcpy(bytes.data(), numbers.data(), bytes.size());
  json* result = m.contains("result") ? &m["result"] : nullptr;
  if (result != nullptr && result->contains("data") && (*result)["data"] == "bulk") {
    (*result)["data"] = json::binary(std::move(bytes));
    return true;
  }
  if (result != nullptr && result->contains("edits")) {
    for (json& e : (*result)["edits"]) {
      if (e.contains("data") && e["data"] == "bulk") {
        e["data"] = json::binary(std::move(bytes));
        return true;
      }
    }
  }
  return false;
}

// The semantic tokens as the client keeps them: whole lists, or lists rebuilt from edits against
// the list the request named (kept while a request naming it waits); an answer that does not
// apply is an error.
struct TTokenState {
  std::map<std::string, std::vector<uint32_t>> Lists;  // by resultId
  std::string Last;                                    // the newest list received
  std::map<int, std::string> AskedAgainst;             // request id -> previousResultId sent
  int Answers = 0, Modified = 0, Bad = 0;

  void Take(const json& r) {
    const int id = r["id"].get<int>();
    const std::string against = AskedAgainst.count(id) ? AskedAgainst[id] : "";
    AskedAgainst.erase(id);
    if (r.contains("error")) {
      if (r["error"].value("code", 0) == -32801) ++Modified;
      else ++Bad;
      return;
    }
    const json& res = r["result"];
    ++Answers;
    std::vector<uint32_t> list;
    if (res.contains("data")) {
      list = Numbers(res["data"]);
    } else if (res.contains("edits") && Lists.count(against)) {
      list = Lists[against];
      // Edits apply from the last to the first, each against the list before any of them.
      std::vector<json> edits(res["edits"].begin(), res["edits"].end());
      std::sort(edits.begin(), edits.end(), [](const json& a, const json& b) { return a["start"] > b["start"]; });
      for (const json& e : edits) {
        const std::size_t start = e["start"], count = e["deleteCount"];
        if (start + count > list.size()) {
          ++Bad;
          return;
        }
        const std::vector<uint32_t> in = e.contains("data") ? Numbers(e["data"]) : std::vector<uint32_t>();
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(start), list.begin() + static_cast<std::ptrdiff_t>(start + count));
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(start), in.begin(), in.end());
      }
    } else {
      ++Bad;
      return;
    }
    // A server that names no lists (no deltas) gets whole-list requests only.
    Last = res.contains("resultId") && res["resultId"].is_string() ? res["resultId"].get<std::string>() : "(unnamed)";
    // Requests already sent may name an older list than this one: keep those lists too.
    for (auto it = Lists.begin(); it != Lists.end();) {
      bool named = false;
      for (const auto& [request, base] : AskedAgainst) named = named || base == it->first;
      it = named ? std::next(it) : Lists.erase(it);
    }
    Lists[Last] = std::move(list);
  }
};

// Typing at a fixed pace: every version's result, in order, none stale. With tokens, each key is
// followed by a request for the semantic tokens, as VS Code sends one after a change: the whole
// list, or (delta) the edits from the newest list the client has.
int Typing(TLspClient& client, const std::string& uri, int& version, int line, const TOptions& o, int base,
           TTokens tokens) {
  const int first = version + 1;
  std::vector<Clock::time_point> sent;
  std::vector<double> latency;
  int published = 0, stale = 0, wrong = 0, last = version;
  TTokenState state;
  auto take = [&](const json& m) {
    if (m.contains("id") && m["id"].is_number_integer() && m["id"].get<int>() >= 100000) {
      state.Take(m);
      return;
    }
    if (m.value("method", "") != "textDocument/publishDiagnostics") return;
    const int v = m["params"]["version"].get<int>();
    if (v < first) return;
    ++published;
    if (v <= last) ++stale;
    last = std::max(last, v);
    if (!Matches(m["params"], KeyAt(v - first + base, line).Broken, line)) ++wrong;
    latency.push_back(Ms(Clock::now() - sent[static_cast<std::size_t>(v - first)]));
  };
  auto ask = [&](int id) {
    json params = {{"textDocument", {{"uri", uri}}}};
    std::string method = "textDocument/semanticTokens/full";
    if (tokens == TTokens::Delta && !state.Last.empty()) {
      method += "/delta";
      params["previousResultId"] = state.Last;
      state.AskedAgainst[id] = state.Last;
    }
    client.Send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
  };
  const std::size_t bytesBefore = client.BytesRead();
  const auto start = Clock::now();
  for (int k = 0; k < o.Keys; ++k) {
    const auto at = start + std::chrono::milliseconds(o.Pace * k);
    json m;
    while (client.Next(m, at)) take(m);
    sent.push_back(Clock::now());
    ++version;
    client.Notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", version}}},
                                             {"contentChanges", {KeyAt(base + k, line).Change}}});
    if (tokens != TTokens::None) ask(100000 + version);
  }
  json m;
  while (last < version && client.Next(m, Clock::now() + std::chrono::seconds(30))) take(m);
  // The answer to the last request too: what follows starts on an idle server.
  if (tokens != TTokens::None) {
    const int id = 100000 + version;
    while (state.AskedAgainst.count(id) || (state.Answers + state.Modified + state.Bad < o.Keys)) {
      if (!client.Next(m, Clock::now() + std::chrono::seconds(60))) break;
      take(m);
    }
  }
  client.Drain(200);
  for (const json& p : client.Pending()) take(p);
  client.Pending().clear();
  char what[96];
  static const char* const kTokens[] = {"", " + tokens", " + token deltas"};
  std::snprintf(what, sizeof what, "typing at %d ms a key%s: key to diagnostics", o.Pace, kTokens[static_cast<int>(tokens)]);
  Print(what, Stats(latency));
  std::printf("  %-44s %d of %d keys, %d out of order, %d wrong\n", "  published", published, o.Keys, stale, wrong);
  int bad = state.Bad;
  const double megabytes = static_cast<double>(client.BytesRead() - bytesBefore) / (1024.0 * 1024.0);
  if (tokens != TTokens::None) {
    // The newest list the client built must be the whole list of the text as it now is.
    const json full = client.Request("textDocument/semanticTokens/full", {{"textDocument", {{"uri", uri}}}}, 60);
    const bool same = !state.Last.empty() && full.contains("result") &&
                      Numbers(full["result"]["data"]) == state.Lists[state.Last];
    if (!same) ++bad;
    std::printf("  %-44s %d answered, %d ContentModified, %d wrong; %.1f MB read; the list kept %s\n",
                "  token requests", state.Answers, state.Modified, state.Bad, megabytes,
                same ? "matches the whole list" : "DIFFERS from the whole list");
  }
  return stale > 0 || wrong > 0 || bad > 0 || last != version ? 1 : 0;
}

int Run(const char* name, const std::string& text, const TOptions& o) {
  const int keys = o.Keys;
  std::printf("%s: %zu bytes\n", name, text.size());
  int failures = 0;
  // The compile call alone: what the server asks for diagnostics, and the rest for comparison.
  struct TAskOutline {
    const char* What;
    bool Warnings, Outline, Map;
  };
  for (const TAskOutline& ask : {TAskOutline{"compile call, module only", false, false, false},
                                 TAskOutline{"compile call + warnings (diagnostics)", true, false, false},
                                 TAskOutline{"compile call + outline and tokens", false, true, false},
                                 TAskOutline{"compile call + warnings + outline and tokens", true, true, false},
                                 TAskOutline{"compile call + outline + map (hover)", false, true, true},
                                 TAskOutline{"compile call + warnings + outline + map", true, true, true}}) {
    std::vector<double> t;
    for (int i = 0; i < 7; ++i) {
      orvate::TCompileRequest r;
      r.Score = text;
      r.StepBudget = orvate::lsp::TServer::kStepBudget;
      r.WantWarnings = ask.Warnings;
      r.WantMap = ask.Map;
      r.WantOutline = r.WantTokens = ask.Outline;
      const auto t0 = Clock::now();
      const orvate::TCompileOutcome o = orvate::CompileScore(r);
      t.push_back(Ms(Clock::now() - t0));
      if (!o.Result.Success) {
        std::printf("  the score does not compile\n");
        return 1;
      }
    }
    Print(ask.What, Stats(t));
  }
  // What the server does with the outline for a semantic tokens answer: the positions, then the text.
  {
    orvate::TCompileRequest r;
    r.Score = text;
    r.StepBudget = orvate::lsp::TServer::kStepBudget;
    r.WantOutline = r.WantTokens = true;
    const orvate::TCompileOutcome out = orvate::CompileScore(r);
    orvate::lsp::TDocument doc;
    doc.SetText(text);
    std::vector<double> t;
    std::size_t numbers = 0, bytes = 0;
    for (int i = 0; i < 7; ++i) {
      const auto t0 = Clock::now();
      const std::vector<uint32_t> data = orvate::lsp::EncodeTokens(doc, out.Outline, orvate::lsp::TPositionUnits::Utf16);
      std::string json = "{\"data\":[";
      orvate::lsp::AppendNumbers(json, data.data(), data.data() + data.size());
      json += "]}";
      t.push_back(Ms(Clock::now() - t0));
      numbers = data.size();
      bytes = json.size();
    }
    char what[96];
    std::snprintf(what, sizeof what, "semantic tokens encoded (%zu numbers, %.1f MB)", numbers, bytes / (1024.0 * 1024.0));
    Print(what, Stats(t));
    // What this benchmark's client spends reading such an answer (the JSON library it uses).
    const std::vector<uint32_t> data = orvate::lsp::EncodeTokens(doc, out.Outline, orvate::lsp::TPositionUnits::Utf16);
    std::string body = "{\"data\":[";
    orvate::lsp::AppendNumbers(body, data.data(), data.data() + data.size());
    body += "]}";
    std::vector<double> p;
    for (int i = 0; i < 3; ++i) {
      const auto t0 = Clock::now();
      const json parsed = json::parse(body);
      p.push_back(Ms(Clock::now() - t0));
      if (parsed["data"].size() != data.size()) return 1;
    }
    Print("  the same parsed by the client", Stats(p));
  }

  const int line = static_cast<int>(std::count(text.begin(), text.end(), '\n') / 2);
  TLspClient client(o.Server);
  if (!o.JsonReader) client.Reader = ReadBulk;
  const json init = client.Initialize();
  // A server that offers no deltas gets whole-list requests in the delta phase, as a client sends.
  const json* full = &init["result"]["capabilities"]["semanticTokensProvider"]["full"];
  const bool deltas = full->is_object() && full->value("delta", false);
  const std::string uri = "file:///tmp/orvate-typing.mml";
  client.Open(uri, text, 1);
  if (client.Diagnostics(uri, 120).is_null()) {
    std::printf("  no diagnostics on open\n");
    return 1;
  }
  int version = 1;
  auto send = [&](int k) {
    ++version;
    client.Notify("textDocument/didChange",
                  {{"textDocument", {{"uri", uri}, {"version", version}}}, {"contentChanges", {KeyAt(k, line).Change}}});
  };

  // One key at a time, each waited for.
  std::vector<double> one;
  for (int k = 0; k < keys; ++k) {
    const auto t0 = Clock::now();
    send(k);
    const int v = version;
    const json d = client.WaitFor([&](const json& m) {
      return m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["version"] == v;
    }, 120);
    if (d.is_null() || !Matches(d["params"], KeyAt(k, line).Broken, line)) {
      std::printf("  key %d: %s\n", k, d.is_null() ? "no diagnostics" : "wrong diagnostics");
      ++failures;
      continue;
    }
    one.push_back(Ms(Clock::now() - t0));
  }
  Print("key to diagnostics, one key at a time", Stats(one));

  failures += Typing(client, uri, version, line, o, keys, TTokens::None);
  failures += Typing(client, uri, version, line, o, 2 * keys, TTokens::Full);
  failures += Typing(client, uri, version, line, o, 3 * keys, deltas ? TTokens::Delta : TTokens::Full);

  // A burst: changes faster than compiles are applied together; the last one is published.
  {
    const int first = version + 1;
    const auto t0 = Clock::now();
    for (int k = 0; k < 40; ++k) send(4 * keys + k);
    int published = 0, last = 0;
    bool ok = true;
    json m;
    while (last < version && client.Next(m, Clock::now() + std::chrono::seconds(60))) {
      if (m.value("method", "") != "textDocument/publishDiagnostics") continue;
      const int v = m["params"]["version"].get<int>();
      if (v < first) continue;
      ++published;
      ok = ok && v > last && Matches(m["params"], KeyAt(v - first + 4 * keys, line).Broken, line);
      last = v;
    }
    std::printf("  %-44s %d published, the last (%s) after %.1f ms\n", "burst of 40 changes:", published,
                last == version ? "the newest" : "NOT the newest", Ms(Clock::now() - t0));
    if (!ok || last != version) ++failures;
  }
  client.Request("shutdown", nullptr);
  client.Notify("exit", nullptr);
  if (client.Wait() != 0) ++failures;
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  std::vector<std::string> scores;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keys") == 0 && i + 1 < argc) o.Keys = std::max(4, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--pace") == 0 && i + 1 < argc) o.Pace = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--server") == 0 && i + 1 < argc) o.Server = argv[++i];
    else if (std::strcmp(argv[i], "--json-reader") == 0) o.JsonReader = true;
    else scores.push_back(argv[i]);
  }
  if (scores.empty()) scores = {"16ch", "dense"};
  int failures = 0;
  for (const std::string& s : scores) {
    if (s == "16ch") failures += Run("16 channels, about 400 kB", SixteenChannels(), o);
    else if (s == "dense") failures += Run("dense", orvate::bench::DenseNotes(256), o);
    else {
      std::fprintf(stderr, "unknown score %s (16ch, dense)\n", s.c_str());
      return 2;
    }
  }
  return failures == 0 ? 0 : 1;
}
