#pragma once
// Instrument files for the page, found the way the command line finds `#instrument "NAME"`
// with `#instlib "DIR"`, with the score's directory standing in for the working directory.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace orvate::studio {

// Larger files are not served.
inline constexpr std::size_t kMaxInstrumentBytes = std::size_t(16) << 20;

struct ResolvedInstrument {
  std::filesystem::path path;  // canonical
  std::string shown;           // relative to the score's directory, or to the library
};

// The instrument paths the compiler looks up when it compiles scoreBytes (the score on disk)
// with scoreDir as its working directory: the only way a library folder becomes readable is
// the score's own text naming it, read by the compiler's rules.
std::set<std::string> InstrumentLookups(const std::string& scoreBytes, const std::filesystem::path& scoreDir);

// Whether the compiler, looking up name in library instlib, would ask for exactly that file.
bool LibraryNamed(const std::set<std::string>& lookups, const std::string& name, const std::string& instlib);

// Tries NAME under scoreDir, then scoreDir + NAME's bare file name, then (only when
// libraryNamed) instlib + the bare name (instlib taken from scoreDir when relative; "\" reads
// as "/"). The first regular file found is the answer, provided that, links followed, it lies
// inside scoreDir or inside instlib, and not in /proc, /sys or /dev. scoreDir must be canonical.
std::optional<ResolvedInstrument> ResolveInstrument(const std::filesystem::path& scoreDir, const std::string& name,
                                                    const std::string& instlib, bool libraryNamed);

// The rest of path below dir, when path lies inside dir (the separator counts: /a/tree-evil
// is not inside /a/tree).
std::optional<std::string> PathBelow(const std::string& dir, const std::string& path);

// The lookups of the score's current version, compiled once per version.
class LookupCache {
 public:
  std::set<std::string> For(const std::string& version, const std::string& scoreBytes,
                            const std::filesystem::path& scoreDir, bool fresh);

 private:
  std::mutex mutex_;
  std::string version_;
  std::chrono::steady_clock::time_point made_;
  std::set<std::string> lookups_;
};

}  // namespace orvate::studio
