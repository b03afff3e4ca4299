// The compile call (CompileScore) in-process, with and without the score map and the warnings:
// what an editor pays on every edit, beside the plain compile.
//   orvate_callbench run [--runs N] [--reuse] [SCORE.mml ...]
//       Times each score (default: the 16-channel song of 192 patterns and the dense score) in five
//       modes, the modes taking turns within each run: plain, map, warnings, map + warnings (the
//       page's and the editor's calls: the map's commands as bytes), and both+lines, map + warnings
//       with each command's line and column (the command line's -map, for its JSON). Prints
//       the median and the fastest time of each, the ratio of the medians to the plain compile, the
//       page faults of the first call and of a later one (their mean and the most) and the median
//       processor time (user + system) of a call.
//       With --reuse each mode hands its last map back to the next call (ReuseMap), as an editor
//       that keeps its last outcome can, and the recorder's blocks go from each call to the next
//       (ReuseBlocks, one set for all modes). --only MODE[,MODE...] times those modes alone (the
//       plain one among them when it is named; ratios are then to the first mode named).
//   orvate_callbench once MODE SCORE.mml
//       One call in one mode (plain, map, warn, both, both+lines; outline: the outline with tokens,
//       outline+warn the same with warnings, page the same with the map too), for callgrind.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ScoreGen.h"
#include "compiler/CompileCall.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TMode {
  const char* Name;
  bool Map;
  bool Warn;
  bool Outline = false;  // with the command tokens, as the language server asks
  bool Lines = false;    // the commands' lines and columns, as the map's JSON needs
};
constexpr TMode kModes[] = {{"plain", false, false},
                            {"map", true, false},
                            {"warn", false, true},
                            {"both", true, true},
                            {"both+lines", true, true, false, true}};
constexpr int kModeCount = static_cast<int>(std::size(kModes));
// For `once` only: the outline with tokens, the same with warnings (the editor's diagnostics), and
// with the map too (the page's call).
constexpr TMode kOnceModes[] = {
    {"outline", false, false, true}, {"outline+warn", false, true, true}, {"page", true, true, true}};

// One call; the outcome's size, so that nothing is optimised away and the runs can be compared.
// With reuse, the map's arrays are taken from *reuse and the new map is left there.
std::size_t Call(const std::string& score, const TMode& mode, bool& ok, orvate::TScoreMap* reuse = nullptr,
                 orvate::TRecorderBlocks* blocks = nullptr) {
  orvate::TCompileRequest request;
  request.Score = score;
  request.WantMap = mode.Map;
  request.WantPositions = mode.Lines;
  request.WantWarnings = mode.Warn;
  request.WantOutline = request.WantTokens = mode.Outline;
  request.ReuseMap = reuse;
  request.ReuseBlocks = blocks;
  orvate::TCompileOutcome out = orvate::CompileScore(request);
  ok = out.Result.Success;
  const std::size_t n = out.Module.size() + out.Map.Cells.size() + out.Map.Sources.size() +
                        out.Map.Commands.size() + out.Warnings.size() + out.Outline.Items.size() +
                        out.Outline.Tokens.size();
  if (reuse != nullptr) *reuse = std::move(out.Map);
  return n;
}

double CpuMs(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Run(int runs, bool reuse, const std::vector<bool>& wanted,
        const std::vector<std::pair<std::string, std::string>>& scores) {
  for (const auto& [name, score] : scores) {
    std::vector<double> ms[kModeCount], cpu[kModeCount];
    orvate::TScoreMap kept[kModeCount];
    orvate::TRecorderBlocks blocks;
    // The first call of a mode touches its memory for the first time; the later ones show what a
    // call pays again and again (the mean of all would hide that behind the first).
    long firstFaults[kModeCount] = {}, laterFaults[kModeCount] = {}, laterMax[kModeCount] = {};
    bool ok = true;
    for (int r = 0; r < runs; ++r) {
      for (int m = 0; m < kModeCount; ++m) {
        if (!wanted[m]) continue;
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const auto t0 = std::chrono::steady_clock::now();
        bool success = false;
        Call(score, kModes[m], success, reuse ? &kept[m] : nullptr, reuse ? &blocks : nullptr);
        const auto t1 = std::chrono::steady_clock::now();
        getrusage(RUSAGE_SELF, &after);
        const long f = after.ru_minflt - before.ru_minflt;
        if (r == 0) {
          firstFaults[m] = f;
        } else {
          laterFaults[m] += f;
          laterMax[m] = std::max(laterMax[m], f);
        }
        cpu[m].push_back(CpuMs(after) - CpuMs(before));
        ok = ok && success;
        ms[m].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      }
    }
    if (!ok) {
      std::fprintf(stderr, "%s did not compile\n", name.c_str());
      return 1;
    }
    int first = 0;
    while (!wanted[first]) ++first;
    const double plain = Median(ms[first]);
    std::printf("%s (%zu bytes), %d runs%s:", name.c_str(), score.size(), runs, reuse ? ", maps reused" : "");
    for (int m = 0; m < kModeCount; ++m) {
      if (!wanted[m]) continue;
      const double med = Median(ms[m]);
      std::printf("  %s %.2f ms (best %.2f, x%.2f, faults %ld first, %.1f later (max %ld), cpu %.2f ms)",
                  kModes[m].Name, med, *std::min_element(ms[m].begin(), ms[m].end()), med / plain, firstFaults[m],
                  runs > 1 ? double(laterFaults[m]) / (runs - 1) : 0.0, laterMax[m], Median(cpu[m]));
    }
    std::printf("\n");
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: orvate_callbench run [--runs N] [--reuse] [--only MODE,...] [SCORE.mml ...]\n"
               "       orvate_callbench once plain|map|warn|both|both+lines|outline|outline+warn|page SCORE.mml\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  if (cmd == "once") {
    if (argc != 4) return Usage();
    const std::string score = ReadFile(argv[3]);
    std::vector<TMode> modes(std::begin(kModes), std::end(kModes));
    modes.insert(modes.end(), std::begin(kOnceModes), std::end(kOnceModes));
    for (const TMode& mode : modes) {
      if (mode.Name != std::string(argv[2])) continue;
      bool ok = false;
      const std::size_t n = Call(score, mode, ok);
      std::printf("%s: %s, %zu\n", argv[3], ok ? "compiled" : "failed", n);
      return ok ? 0 : 1;
    }
    return Usage();
  }
  if (cmd != "run") return Usage();
  int runs = 11;
  bool reuse = false;
  std::vector<bool> wanted(kModeCount, true);
  std::vector<std::pair<std::string, std::string>> scores;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--reuse") reuse = true;
    else if (a == "--only" && i + 1 < argc) {
      const std::string list = "," + std::string(argv[++i]) + ",";
      bool any = false;
      for (int m = 0; m < kModeCount; ++m) {
        wanted[m] = list.find("," + std::string(kModes[m].Name) + ",") != std::string::npos;
        any = any || wanted[m];
      }
      if (!any) return Usage();
    }
    else scores.emplace_back(a, ReadFile(a));
  }
  if (scores.empty()) {
    scores.emplace_back("wide16 (192 patterns)", orvate::bench::WideSong(192));
    scores.emplace_back("dense (256 patterns)", orvate::bench::DenseNotes(256));
  }
  return Run(runs, reuse, wanted, scores);
}
