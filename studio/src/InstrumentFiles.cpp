#include "InstrumentFiles.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "app/AppUtils.h"
#include "compiler/CompileCall.h"

namespace orvate::studio {

namespace {

// Bounds the work of one look at the score; a score that runs longer names its instruments first.
constexpr std::int64_t kLookupSteps = std::int64_t(1) << 22;

std::string Slashes(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// base + "/" + relative, or relative itself when it is absolute.
std::string Join(const std::string& base, const std::string& relative) {
  if (!relative.empty() && relative[0] == '/') return relative;
  return base + (base.empty() || base.back() == '/' ? "" : "/") + relative;
}

// The kernel's own trees: their files are no instruments, and some never end.
bool InSystemTree(const std::string& real) {
  for (const char* dir : {"/proc", "/sys", "/dev"}) {
    if (real == dir || PathBelow(dir, real)) return true;
  }
  return false;
}

// Answers as the disk would, without reading any file, and notes every path asked for.
class RecordingFiles : public TFileProvider {
 public:
  explicit RecordingFiles(std::string dir) : dir_(std::move(dir)) {}
  bool Exists(const std::string& path) const override {
    asked_.insert(path);
    if (path.empty()) return false;
    struct stat st {};
    const std::string full = Join(dir_, ToSystemPath(path));
    return ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  bool Read(const std::string& path, std::string& bytes) const override {
    asked_.insert(path);
    bytes.clear();  // a placeholder: the bytes do not matter here
    return true;
  }
  std::set<std::string> Asked() const { return asked_; }

 private:
  std::string dir_;
  mutable std::set<std::string> asked_;
};

}  // namespace

std::optional<std::string> PathBelow(const std::string& dir, const std::string& path) {
  const std::string prefix = dir.empty() || dir.back() != '/' ? dir + "/" : dir;
  if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) return std::nullopt;
  return path.substr(prefix.size());
}

std::set<std::string> InstrumentLookups(const std::string& scoreBytes, const std::filesystem::path& scoreDir) {
  RecordingFiles files(scoreDir.string());
  TCompileRequest request;
  request.Score = scoreBytes;
  request.BaseDir = scoreDir.string() + "/";
  request.Files = &files;
  request.StepBudget = kLookupSteps;
  try {
    (void)CompileScore(request);
  } catch (...) {
    // Whatever was looked up before still counts; nothing more is allowed.
  }
  return files.Asked();
}

bool LibraryNamed(const std::set<std::string>& lookups, const std::string& name, const std::string& instlib) {
  if (instlib.empty()) return false;
  std::string lib = instlib;
  if (lib.back() != '/' && lib.back() != '\\') lib += '/';
  return lookups.count(lib + ExtractFileName(name)) != 0;
}

std::optional<ResolvedInstrument> ResolveInstrument(const std::filesystem::path& scoreDir, const std::string& nameIn,
                                                    const std::string& instlibIn, bool libraryNamed) {
  const std::string name = Slashes(nameIn);
  const std::string instlib = Slashes(instlibIn);
  if (name.empty() || name.find('\0') != std::string::npos || instlib.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  const std::string dir = scoreDir.string();
  const std::string bare = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  // A library folder inside the score's tree is as good as the tree itself (the page may name it
  // before the score on disk does); one outside it counts only when the score on disk names it.
  std::optional<std::string> library;
  if (!instlib.empty()) library = RealPath(Join(dir, instlib));

  std::vector<std::string> candidates = {Join(dir, name)};
  if (!bare.empty()) {
    candidates.push_back(Join(dir, bare));
    if (library) candidates.push_back(Join(*library, bare));
  }
  for (const std::string& candidate : candidates) {
    const auto real = RealPath(candidate);
    if (!real) continue;
    struct stat st {};
    if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto shown = PathBelow(dir, *real);
    if (!shown && library && libraryNamed) shown = PathBelow(*library, *real);
    // The first file found is the one the command line would read: outside both trees, none is.
    if (!shown || InSystemTree(*real)) return std::nullopt;
    return ResolvedInstrument{*real, *shown};
  }
  return std::nullopt;
}

std::set<std::string> LookupCache::For(const std::string& version, const std::string& scoreBytes,
                                       const std::filesystem::path& scoreDir, bool fresh) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // fresh: the files around the score may have changed what the compiler looks up.
  if (version != version_ || (fresh && now - made_ > std::chrono::milliseconds(500))) {
    lookups_ = InstrumentLookups(scoreBytes, scoreDir);
    version_ = version;
    made_ = now;
  }
  return lookups_;
}

}  // namespace orvate::studio
