// Diagnostics latency: the time from a change of a score to its diagnostics, through the
// real server, beside the compile call alone on the same text.
//   orvate_lsp_latency SCORE [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "LspClient.h"
#include "Server.h"
#include "compiler/CompileCall.h"

using namespace orvate::lsp::test;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: orvate_lsp_latency SCORE [RUNS]\n");
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string text = ss.str();
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

  std::vector<double> native;
  for (int i = 0; i < runs; ++i) {
    orvate::TCompileRequest request;
    request.Score = text;
    request.StepBudget = orvate::lsp::TServer::kStepBudget;  // a runaway score stops as in the server
    const auto t0 = Clock::now();
    const orvate::TCompileOutcome out = orvate::CompileScore(request);
    native.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (i == 0) std::printf("compiles: %s\n", out.Result.Success ? "yes" : "no");
  }

  TLspClient client(ORVATEK_LSP_PATH);
  client.Initialize();
  const std::string uri = "file:///tmp/latency.mml";
  client.Open(uri, text, 1);
  client.Diagnostics(uri, 120);
  std::vector<double> lsp;
  for (int i = 0; i < runs; ++i) {
    const int version = i + 2;
    // A blank added or taken away at the end: a change that compiles to the same module.
    const json change = i % 2 == 0 ? json{{"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}}}, {"text", " "}}
                                   : json{{"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 1}}}}}, {"text", ""}};
    const auto t0 = Clock::now();
    client.Notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", version}}}, {"contentChanges", {change}}});
    const json d = client.WaitFor([&](const json& m) {
      return m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["version"] == version;
    }, 120);
    if (d.is_null()) {
      std::fprintf(stderr, "no diagnostics for version %d\n", version);
      return 1;
    }
    lsp.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(native.begin(), native.end());
  std::sort(lsp.begin(), lsp.end());
  std::printf("bytes: %zu\ncompile call (module only, no map), median of %d: %.1f ms\n"
              "change to diagnostics, median of %d: %.1f ms (min %.1f, max %.1f)\n",
              text.size(), runs, native[native.size() / 2], runs, lsp[lsp.size() / 2], lsp.front(), lsp.back());
  client.Request("shutdown", nullptr);
  client.Notify("exit", nullptr);
  return client.Wait() == 0 ? 0 : 1;
}
