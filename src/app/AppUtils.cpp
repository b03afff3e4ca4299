#include "app/AppUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "source/TextUnits.h"

namespace orvate {

namespace {

// Index just behind the last separator, stepping over multi-byte characters as units.
std::size_t NameStart(const std::string& path) {
  const TextEncoding enc = GuessEncoding(path);
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); i += UnitLength(path, i, enc)) {
    const char c = path[i];
    if (c == '/' || c == '\\' || c == ':') start = i + 1;
  }
  return start;
}

// First (or last) "." of the file-name part, as an index into path; npos when none.
std::size_t FindDot(const std::string& path, bool last) {
  const TextEncoding enc = GuessEncoding(path);
  std::size_t found = std::string::npos;
  for (std::size_t i = NameStart(path); i < path.size(); i += UnitLength(path, i, enc)) {
    if (path[i] == '.') {
      found = i;
      if (!last) break;
    }
  }
  return found;
}

bool WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string ExtractFileDir(const std::string& path) { return path.substr(0, NameStart(path)); }

std::string ExtractFileName(const std::string& path) { return path.substr(NameStart(path)); }

std::string DeriveOutFile(const std::string& inFile) {
  const std::size_t dot = FindDot(inFile, false);
  if (dot == std::string::npos) return inFile + ".xm";
  return inFile.substr(0, dot + 1) + "xm";
}

std::string DeriveLogFile(const std::string& outFile) {
  const std::size_t dot = FindDot(outFile, true);
  if (dot == std::string::npos) return outFile + ".log";
  return outFile.substr(0, dot) + ".log";
}

std::string DeriveMapFile(const std::string& outFile) {
  const std::size_t dot = FindDot(outFile, true);
  if (dot == std::string::npos) return outFile + ".map.json";
  return outFile.substr(0, dot) + ".map.json";
}

std::string ToSystemPath(const std::string& path) {
  const TextEncoding enc = GuessEncoding(path);
  std::string out = path;
  for (std::size_t i = 0; i < out.size(); i += UnitLength(out, i, enc)) {
    if (out[i] == '\\') out[i] = '/';
  }
  return out;
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  return ::stat(ToSystemPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// Reads into buf until it is full or the file ends; the bytes read, or -1 on an error.
int64_t ReadInto(int fd, char* buf, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buf + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<int64_t>(got);
}

// Counts what is left to read, until limit bytes or more are seen, keeping none of it (in whole
// chunks: some /proc files refuse a short read); -1 on an error.
int64_t CountRest(int fd, int64_t limit) {
  char scratch[1 << 16];
  int64_t total = 0;
  while (total < limit) {
    const int64_t n = ReadInto(fd, scratch, sizeof scratch);
    if (n < 0) return -1;
    if (n == 0) break;
    total += n;
  }
  return total;
}

// The two kinds of result: a string (cleared when made) and a block left uncleared.
struct TStringBuffer {
  std::string Data;
  explicit TStringBuffer(std::size_t size) : Data(size, '\0') {}
  char* Bytes() { return Data.data(); }
  void Keep(std::size_t size, std::string& to) {
    Data.resize(size);
    to = std::move(Data);
  }
};
struct TBlockBuffer {
  std::unique_ptr<char[]> Data;
  explicit TBlockBuffer(std::size_t size) : Data(new char[size]) {}
  char* Bytes() { return Data.get(); }
  // Called with size below the block's size: a zero follows the bytes, as in a string.
  void Keep(std::size_t size, TFileBytes& to) {
    Data[size] = '\0';
    to.Data = std::move(Data);
    to.Size = size;
  }
};

template <class TBuffer, class TResult>
bool ReadOpenFile(int fd, TResult& bytes, std::size_t cap) {
  // Only a regular file: a FIFO or a device swapped in after the existence test is refused here.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
  if (static_cast<uint64_t>(st.st_size) > cap) return false;
  // The size is only a hint: a /proc file reports 0, a file may grow while it is read. The
  // reported size plus one byte (at least 64 KiB) is read first; a file that goes on past it is
  // measured without being kept, then read again from the start, so memory stays at its real size.
  const std::size_t stated = static_cast<std::size_t>(st.st_size) + 1;
  std::size_t room = std::min(std::max<std::size_t>(stated, std::size_t{1} << 16), cap + 1);
  for (int attempt = 0; attempt < 4; ++attempt) {
    TBuffer data(room);
    const int64_t got = ReadInto(fd, data.Bytes(), room);
    if (got < 0) return false;
    if (static_cast<std::size_t>(got) < room) {
      data.Keep(static_cast<std::size_t>(got), bytes);
      return true;
    }
    const int64_t limit = static_cast<int64_t>(cap) + 1 - got;
    const int64_t rest = limit > 0 ? CountRest(fd, limit) : 0;
    if (rest < 0) return false;
    const int64_t total = got + rest;
    if (total > static_cast<int64_t>(cap)) return false;
    if (::lseek(fd, 0, SEEK_SET) != 0) return false;
    room = static_cast<std::size_t>(total) + 1;
  }
  return false;  // still changing
}

template <class TBuffer, class TResult>
bool ReadPath(const std::string& path, TResult& bytes, std::size_t cap) {
  if (path.empty()) return false;
  // Non-blocking, so that a FIFO put in the file's place cannot hold the open.
  const int fd = ::open(ToSystemPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool ok = ReadOpenFile<TBuffer>(fd, bytes, cap);
  ::close(fd);
  return ok;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& bytes, std::size_t cap) {
  return ReadPath<TStringBuffer>(path, bytes, cap);
}

bool ReadWholeFile(const std::string& path, TFileBytes& bytes, std::size_t cap) {
  return ReadPath<TBlockBuffer>(path, bytes, cap);
}

TAtomicFile::TAtomicFile(const std::string& path) {
  if (path.empty()) return;
  FTarget = ToSystemPath(path);
  struct stat st;
  const bool exists = ::stat(FTarget.c_str(), &st) == 0;
  // Only a regular file (or a new name) is replaced.
  if (exists && !S_ISREG(st.st_mode)) return;
  // Through a link, the file it names is replaced and the link stays.
  if (exists) {
    if (char* real = ::realpath(FTarget.c_str(), nullptr)) {
      FTarget = real;
      std::free(real);
    }
  }
  const std::size_t slash = FTarget.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : FTarget.substr(0, slash + 1);
  std::string tmpl = dir + ".orvatek-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  FFd = ::mkstemp(name.data());
  if (FFd < 0) return;
  FTemp = name.data();
  // mkstemp makes the file private: keep the mode of the file replaced, or give a new one
  // the mode a plain create would.
  mode_t mode = st.st_mode & 07777;
  if (!exists) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(FFd, mode);
  FOk = true;
}

TAtomicFile::~TAtomicFile() {
  if (FFd >= 0) ::close(FFd);
  if (!FTemp.empty()) ::unlink(FTemp.c_str());
}

bool TAtomicFile::Write(std::string_view bytes) {
  if (FOk && !WriteAll(FFd, bytes)) FOk = false;
  return FOk;
}

bool TAtomicFile::Commit() {
  if (FFd < 0) return false;
  const bool closed = ::close(FFd) == 0;
  FFd = -1;
  if (!FOk || !closed || ::rename(FTemp.c_str(), FTarget.c_str()) != 0) return false;
  FTemp.clear();
  return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
  TAtomicFile file(path);
  file.Write(bytes);
  return file.Commit();
}

std::string GetAppDir() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string("./");
  const std::string exe(buf.data(), static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

}  // namespace orvate
