// The compile call as the browser runs it: the demo score compiled 50 times with its instruments
// held in memory, built to WebAssembly and run under Node (scripts/bench-wasm.sh).
//   wasm_bench.js DIR                 DIR holds demo.mml and the .xi files (mounted by the script)
//   wasm_bench.js DIR SCORE [RUNS]    SCORE compiled plainly, with map and warnings, and as the
//                                     page asks (map, warnings, command tokens), RUNS times each
//   wasm_bench.js DIR SCORE RUNS plain|map    that call alone (for a profile)
// Prints the median and the fastest time of one CompileScore call, and the module's size. The
// same file builds natively (scripts/bench-wasm.sh --native), so that both run the same call;
// a digest of every output shows that both produced the same bytes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/CompileCall.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
// The process's processor time (all its threads; after the warm-up the engine's own threads are
// nearly idle), so that a call descheduled on a loaded machine does not count its wait.
EM_JS(double, CpuMs, (), { const u = process.cpuUsage(); return (u.user + u.system) / 1000; });
#else
#include <ctime>
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
#endif

namespace {

// FNV-1a over the outputs the page reads, so that two builds can be compared by one number.
uint64_t Digest(const orvate::TCompileOutcome& out) {
  uint64_t h = 1469598103934665603ull;
  const auto add = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  const auto words = [&](std::initializer_list<int64_t> list) {
    for (const int64_t v : list) add(&v, sizeof v);
  };
  add(out.Module.data(), out.Module.size());
  for (const auto& c : out.Map.Commands) words({c.Offset, c.Length});
  for (std::size_t i = 0; i < out.Map.Cells.size(); ++i) {
    const auto& c = out.Map.Cells[i];
    words({c.Pattern, c.Channel, c.Row, c.FirstSource, static_cast<int64_t>(out.Map.SourceCount(i))});
  }
  for (std::size_t i = 0; i < out.Map.SourceTotal(); ++i) {
    const auto c = out.Map.Source(i);
    words({c.Command, c.Chain, c.Parts});
  }
  for (const auto& c : out.Map.Chains) words({c.Parent, c.Command, static_cast<int64_t>(c.Kind)});
  for (const auto& w : out.Warnings) add(w.TextUtf8.data(), w.TextUtf8.size());
  for (const auto& t : out.Outline.Tokens) words({t.Offset, t.Length});
  return h;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Median and fastest of `runs` calls, in ms, by the clock and in processor time; `last` keeps
// the final outcome.
struct TTimes {
  double Median = 0;
  double Fastest = 0;
  double CpuMedian = 0;
  double CpuFastest = 0;
};

double MedianOf(std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  return ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
}

// Calls first, untimed, for a second (at least two): a wasm engine replaces its first quick
// translation of a function by optimised code only once the function has run a while.
TTimes Time(orvate::TCompileRequest request, int runs, orvate::TCompileOutcome& last) {
  const auto warm = std::chrono::steady_clock::now();
  for (int i = 0; i < 2 || (i < 100 && std::chrono::steady_clock::now() - warm < std::chrono::seconds(1)); ++i) {
    last = orvate::CompileScore(request);
  }
  std::vector<double> ms, cpu;
  for (int i = 0; i < runs; ++i) {
    const double c0 = CpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    last = orvate::CompileScore(request);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back(CpuMs() - c0);
  }
  TTimes t;
  t.Median = MedianOf(ms);
  t.Fastest = ms[0];
  t.CpuMedian = MedianOf(cpu);
  t.CpuFastest = cpu[0];
  return t;
}

int TimeScore(const std::string& path, int runs, const orvate::TMemoryFiles& files, const std::string& only) {
  const std::string score = ReadFile(path);
  if (score.empty() || runs < 1) {
    std::fprintf(stderr, "no score at %s\n", path.c_str());
    return 1;
  }
  orvate::TCompileRequest request;
  request.Score = score;
  request.Files = &files;
  orvate::TCompileOutcome out;
  if (only == "plain" || only == "map") {
    request.WantMap = request.WantWarnings = only == "map";
    const TTimes t = Time(request, runs, out);
    std::printf("%s: %s median %.2f ms (fastest %.2f), processor time median %.2f ms (fastest %.2f), digest %016llx\n",
                path.c_str(), only.c_str(), t.Median, t.Fastest, t.CpuMedian, t.CpuFastest,
                static_cast<unsigned long long>(Digest(out)));
    return out.Result.Success ? 0 : 1;
  }
  const TTimes plain = Time(request, runs, out);
  request.WantMap = request.WantWarnings = true;
  const TTimes mapped = Time(request, runs, out);
  request.WantOutline = request.WantTokens = true;
  const TTimes page = Time(request, runs, out);
  std::printf("%s: %zu bytes, %d runs: plain median %.2f ms (fastest %.2f, processor %.2f, %.2f); map + warnings "
              "median %.2f ms (fastest %.2f, processor %.2f, %.2f); with the command tokens too median %.2f ms "
              "(fastest %.2f, processor %.2f, %.2f); success %d, module %zu bytes, %zu cells, %zu warnings, "
              "digest %016llx\n",
              path.c_str(), score.size(), runs, plain.Median, plain.Fastest, plain.CpuMedian, plain.CpuFastest,
              mapped.Median, mapped.Fastest, mapped.CpuMedian, mapped.CpuFastest, page.Median, page.Fastest,
              page.CpuMedian, page.CpuFastest,
              out.Result.Success ? 1 : 0, out.Module.size(),
              out.Map.Cells.size(), out.Warnings.size(), static_cast<unsigned long long>(Digest(out)));
  return out.Result.Success ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? std::string(argv[1]) + "/" : std::string("examples/");
  const std::string score = ReadFile(dir + "demo.mml");
  if (score.empty()) {
    std::fprintf(stderr, "no score at %sdemo.mml\n", dir.c_str());
    return 1;
  }
  orvate::TMemoryFiles files;
  for (const char* name : {"lead.xi", "pad.xi", "bass.xi", "drums.xi"}) files.Add(name, ReadFile(dir + name));

  if (argc > 2) return TimeScore(argv[2], argc > 3 ? std::atoi(argv[3]) : 20, files, argc > 4 ? argv[4] : "");

  orvate::TCompileRequest request;
  request.Score = score;
  request.Files = &files;
  constexpr int kRuns = 50;
  std::vector<double> ms;
  std::size_t moduleBytes = 0;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const orvate::TCompileOutcome out = orvate::CompileScore(request);
    const auto t1 = std::chrono::steady_clock::now();
    if (!out.Result.Success) {
      std::fprintf(stderr, "the demo score did not compile\n");
      return 1;
    }
    moduleBytes = out.Module.size();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  const double median = (ms[kRuns / 2 - 1] + ms[kRuns / 2]) / 2;
  std::printf("demo score, %d compiles: median %.3f ms, fastest %.3f ms, module %zu bytes\n", kRuns, median, ms[0],
              moduleBytes);
  return 0;
}
