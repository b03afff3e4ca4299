// orvatek-midi SONG.mid [SONG.mml] [--rows-per-beat N] [--force] [--instruments DIR] [--report FILE]
// Imports a Standard MIDI File as a score, written beside it with the instruments it uses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Converter.h"
#include "Instruments.h"
#include "SmfReader.h"

namespace {

using namespace orvate::midi;

// Printed to stdout for --help, and to stderr before a usage error.
constexpr const char* kUsage =
    "usage: orvatek-midi SONG.mid [SONG.mml] [--rows-per-beat N] [--force] [--instruments DIR] [--report FILE]\n";

// Every error exits with status 1, except a wrong count of file names, which returns 2.
int Fail(const std::string& what) {
  std::fprintf(stderr, "orvatek-midi: %s\n", what.c_str());
  return 1;
}

// Keeps the trailing slash so a name can be appended directly, and gives "" for a bare name,
// meaning the current folder.
std::string DirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "song.mid" -> "song.mml"; a name without a dot gets ".mml".
std::string ScoreNameFor(const std::string& midi) {
  const std::string base = BaseOf(midi);
  const std::size_t dot = base.rfind('.');
  // "dir/a.b.mid" gives "dir/a.b.mml". A name whose only dot leads, like ".mid", keeps it whole
  // and gives ".mid.mml".
  return DirOf(midi) + (dot == std::string::npos || dot == 0 ? base : base.substr(0, dot)) + ".mml";
}

bool IsRegular(const std::string& path, off_t* size = nullptr) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = st.st_size;
  return true;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling link still counts as taken.
  return ::lstat(path.c_str(), &st) == 0;
}

// A true return with out longer than cap means the file was too large. Reading stops within one
// buffer of cap.
bool ReadAll(const std::string& path, std::string& out, std::size_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) { ok = false; break; }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > cap) break;  // the caller reports the size
  }
  ::close(fd);
  return ok;
}

// Loops because write may take only part of the bytes. A 0 or negative result fails.
bool WriteFd(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Written whole to a temporary file beside the target, then moved into place: a reader never sees
// half a file. Without `replace`, an existing target stays and the call fails.
bool WriteAtomically(const std::string& path, const std::string& bytes, bool replace, std::string& why) {
  // The temporary file is hidden and sits in the target's folder, so the rename or link stays on
  // one file system. mkstemp fills in the X's.
  std::string tmpl = DirOf(path) + "." + BaseOf(path) + ".XXXXXX";
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    why = "cannot create a file in the folder of " + path;
    return false;
  }
  const bool written = WriteFd(fd, bytes) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(tmpl.c_str());
    why = "cannot write " + path;
    return false;
  }
  ::chmod(tmpl.c_str(), 0644);
  bool placed = false;
  if (replace) {
    placed = ::rename(tmpl.c_str(), path.c_str()) == 0;
  } else {
    placed = ::link(tmpl.c_str(), path.c_str()) == 0;  // fails on an existing name, link or not
    ::unlink(tmpl.c_str());
  }
  if (!placed) {
    if (replace) ::unlink(tmpl.c_str());
    why = Exists(path) && !replace ? path + " exists (--force replaces it)" : "cannot write " + path;
    return false;
  }
  return true;
}

// Places an instrument beside the score: its family's name, or the first free "family-N.xi"
// when a different file already has that name. Returns the name written in the score.
bool PlaceInstrument(const std::string& dir, const std::string& family, const std::string& bytes, std::string& name,
                     std::string& why) {
  for (int n = 1; n <= 99; ++n) {
    name = family + (n == 1 ? "" : "-" + std::to_string(n)) + ".xi";
    const std::string path = dir + name;
    if (Exists(path)) {
      std::string there;
      // A cap one byte past the new size is enough to see that a larger file differs.
      if (IsRegular(path) && ReadAll(path, there, bytes.size() + 1) && there == bytes) return true;
      continue;
    }
    if (WriteAtomically(path, bytes, false, why)) return true;
    // The write may have failed only because the name was taken in the meantime, so the next name
    // is tried. Any other failure ends the search with WriteAtomically's reason.
    if (!Exists(path)) return false;
  }
  why = "no free name for the instrument " + family + ".xi";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> plain;
  ImportOptions options;
  bool force = false;
  std::string instrumentDir, reportPath;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the value either from the next argument ("--report FILE") or after the '='
    // ("--report=FILE"). It is called only when `is` has matched.
    auto value = [&](const std::string& option, std::string& out) {
      if (a == option) {
        if (i + 1 >= argc) return false;
        out = argv[++i];
        return true;
      }
      out = a.substr(option.size() + 1);
      return true;
    };
    auto is = [&a](const std::string& option) { return a == option || a.rfind(option + "=", 0) == 0; };
    if (a == "--force") {
      force = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (is("--rows-per-beat")) {
      std::string v;
      // Up to two digits keeps stoi in range before the divisor check.
      if (!value("--rows-per-beat", v) || v.empty() || v.size() > 2 || v.find_first_not_of("0123456789") != std::string::npos)
        return Fail("--rows-per-beat needs a number that divides 24 (1, 2, 3, 4, 6, 8, 12 or 24)");
      options.RowsPerBeat = std::stoi(v);
      if (options.RowsPerBeat == 0 || 24 % options.RowsPerBeat != 0)
        return Fail("--rows-per-beat needs a number that divides 24 (1, 2, 3, 4, 6, 8, 12 or 24)");
    } else if (is("--instruments")) {
      if (!value("--instruments", instrumentDir) || instrumentDir.empty()) return Fail("--instruments needs a folder");
      if (instrumentDir.back() != '/') instrumentDir += '/';
    } else if (is("--report")) {
      if (!value("--report", reportPath) || reportPath.empty()) return Fail("--report needs a file name");
    } else if (a.size() > 1 && a[0] == '-') {
      std::fputs(kUsage, stderr);
      return Fail("unknown option " + a);
    } else {
      plain.push_back(a);
    }
  }
  if (plain.empty() || plain.size() > 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string midiPath = plain[0];
  const std::string scorePath = plain.size() > 1 ? plain[1] : ScoreNameFor(midiPath);
  SmfLimits limits;
  off_t size = 0;
  if (!IsRegular(midiPath, &size)) return Fail(midiPath + ": no such file");
  // Rejects an oversized file before reading it.
  if (static_cast<uint64_t>(size) > limits.MaxFileBytes)
    return Fail(midiPath + ": the file is larger than " + std::to_string(limits.MaxFileBytes) + " bytes");
  struct stat in {}, out {};
  // Compares device and inode, so the MIDI file cannot be replaced through another path or a hard
  // link, even with --force.
  if (::stat(scorePath.c_str(), &out) == 0 && ::stat(midiPath.c_str(), &in) == 0 && in.st_ino == out.st_ino &&
      in.st_dev == out.st_dev)
    return Fail(scorePath + ": the score would replace the MIDI file");
  // These checks fail before any reading or writing. WriteAtomically checks again when it places
  // the file.
  if (!force && Exists(scorePath)) return Fail(scorePath + " exists (--force replaces it)");
  if (!reportPath.empty() && !force && Exists(reportPath)) return Fail(reportPath + " exists (--force replaces it)");

  std::string bytes;
  if (!ReadAll(midiPath, bytes, limits.MaxFileBytes)) return Fail(midiPath + ": cannot read the file");
  const SmfReadResult read = ReadSmf(bytes, limits);
  if (!read.Ok) return Fail(midiPath + ": " + read.Error);
  options.SourceName = BaseOf(midiPath);
  options.ReportName = reportPath.empty() ? "" : BaseOf(reportPath);
  ImportPlan plan = PlanImport(read.File, options);
  if (!plan.Ok) return Fail(midiPath + ": " + plan.Error);

  // Instruments: a family's file from --instruments when there is one, else the bundled one.
  std::vector<std::string> instrumentBytes;
  // Every instrument is loaded before anything is written, so a missing one leaves no partial
  // output.
  for (const std::string& family : plan.Families) {
    std::string xi;
    const std::string own = instrumentDir.empty() ? "" : instrumentDir + family + ".xi";
    if (!own.empty() && IsRegular(own)) {
      if (!ReadAll(own, xi, limits.MaxFileBytes) || xi.size() > limits.MaxFileBytes)
        return Fail(own + ": cannot read the instrument");
    } else {
      xi = BundledInstrument(family);
    }
    if (xi.empty()) return Fail("no instrument for the family " + family);
    instrumentBytes.push_back(std::move(xi));
  }
  const std::string scoreDir = DirOf(scorePath);
  std::vector<std::string> names;
  // Instruments are placed before the score, so the names the score refers to already exist. A
  // score name that differs from its family's is one already taken by a different file.
  for (std::size_t i = 0; i < plan.Families.size(); ++i) {
    std::string name, why;
    if (!PlaceInstrument(scoreDir, plan.Families[i], instrumentBytes[i], name, why)) return Fail(why);
    names.push_back(name);
  }
  const std::string score = RenderScore(plan, names, options);
  std::string why;
  if (!WriteAtomically(scorePath, score, force, why)) return Fail(why);
  const std::string text = ReportText(plan, scorePath);
  // The summary always goes to stderr. The JSON report is written only when --report is given.
  std::fputs(text.c_str(), stderr);
  if (!reportPath.empty() &&
      !WriteAtomically(reportPath, ReportJson(plan, midiPath, scorePath, names), force, why))
    return Fail(why);
  return 0;
}
