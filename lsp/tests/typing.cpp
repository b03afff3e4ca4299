// The language server against the page's targets: key to diagnostics on generated scores, typing
// at a fixed pace, a burst of changes, beside the compile call alone in this process.
//   orvate_lsp_typing [--keys N] [--pace MS] [--server PATH] [SCORE...]   (scores: 16ch, dense; default both)
// Not a test: it prints figures for docs/performance.md, and fails only when a result is stale,
// missing or wrong in content.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LspClient.h"
#include "ScoreGen.h"
#include "Server.h"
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
};

// Typing at a fixed pace: every version's result, in order, none stale. With tokens, each key is
// followed by a request for the semantic tokens, as VS Code sends one after every change.
int Typing(TLspClient& client, const std::string& uri, int& version, int line, const TOptions& o, int base, bool tokens) {
  const int first = version + 1;
  std::vector<Clock::time_point> sent;
  std::vector<double> latency;
  int published = 0, stale = 0, wrong = 0, last = version;
  auto take = [&](const json& m) {
    if (m.value("method", "") != "textDocument/publishDiagnostics") return;
    const int v = m["params"]["version"].get<int>();
    if (v < first) return;
    ++published;
    if (v <= last) ++stale;
    last = std::max(last, v);
    if (!Matches(m["params"], KeyAt(v - first + base, line).Broken, line)) ++wrong;
    latency.push_back(Ms(Clock::now() - sent[static_cast<std::size_t>(v - first)]));
  };
  const auto start = Clock::now();
  for (int k = 0; k < o.Keys; ++k) {
    const auto at = start + std::chrono::milliseconds(o.Pace * k);
    json m;
    while (client.Next(m, at)) take(m);
    sent.push_back(Clock::now());
    ++version;
    client.Notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", version}}},
                                             {"contentChanges", {KeyAt(base + k, line).Change}}});
    if (tokens) {
      client.Send({{"jsonrpc", "2.0"}, {"id", 100000 + version}, {"method", "textDocument/semanticTokens/full"},
                   {"params", {{"textDocument", {{"uri", uri}}}}}});
    }
  }
  json m;
  while (last < version && client.Next(m, Clock::now() + std::chrono::seconds(30))) take(m);
  // The answer to the last request too: what follows starts on an idle server.
  if (tokens) {
    const int id = 100000 + version;
    client.WaitFor([&](const json& r) { return r.contains("id") && r["id"] == id; }, 60);
  }
  client.Drain(200);
  for (const json& p : client.Pending()) take(p);
  client.Pending().clear();
  char what[96];
  std::snprintf(what, sizeof what, "typing at %d ms a key%s: key to diagnostics", o.Pace, tokens ? " + tokens" : "");
  Print(what, Stats(latency));
  std::printf("  %-44s %d of %d keys, %d out of order, %d wrong\n", "  published", published, o.Keys, stale, wrong);
  return stale > 0 || wrong > 0 || last != version ? 1 : 0;
}

int Run(const char* name, const std::string& text, const TOptions& o) {
  const int keys = o.Keys;
  std::printf("%s: %zu bytes\n", name, text.size());
  int failures = 0;
  // The compile call alone: what the server asks for diagnostics, and the rest for comparison.
  struct TAsk {
    const char* What;
    bool Warnings, Map;
  };
  struct TAskOutline {
    const char* What;
    bool Warnings, Outline, Map;
  };
  for (const TAskOutline& ask : {TAskOutline{"compile call, module only", false, false, false},
                                 TAskOutline{"compile call + warnings (diagnostics)", true, false, false},
                                 TAskOutline{"compile call + outline and tokens", false, true, false},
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

  const int line = static_cast<int>(std::count(text.begin(), text.end(), '\n') / 2);
  TLspClient client(o.Server);
  client.Initialize();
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

  failures += Typing(client, uri, version, line, o, keys, false);
  failures += Typing(client, uri, version, line, o, 2 * keys, true);

  // A burst: changes faster than compiles are applied together; the last one is published.
  {
    const int first = version + 1;
    const auto t0 = Clock::now();
    for (int k = 0; k < 40; ++k) send(3 * keys + k);
    int published = 0, last = 0;
    bool ok = true;
    json m;
    while (last < version && client.Next(m, Clock::now() + std::chrono::seconds(60))) {
      if (m.value("method", "") != "textDocument/publishDiagnostics") continue;
      const int v = m["params"]["version"].get<int>();
      if (v < first) continue;
      ++published;
      ok = ok && v > last && Matches(m["params"], KeyAt(v - first + 3 * keys, line).Broken, line);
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
