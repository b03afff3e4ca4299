/*
 * Maps a served file's name to the content type it is sent with, and reads whole regular files
 * into memory under a byte cap. ReadRegularFile opens the path without blocking and hands the
 * descriptor to ReadOpenFile. ReadOpenFile checks with fstat that it is a regular file and reads
 * to end of file, giving up as soon as the content would pass the cap. An Fd owns the descriptor,
 * so it is closed on every return path.
 */
#include "PageFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvate::studio {

namespace {

// One row of the extension table: the extension in lower case, without its dot.
struct TypeEntry {
  std::string_view extension;
  std::string_view type;
};

// Scores and instruments are bytes the page decodes itself: a score may be cp932 or UTF-8.
constexpr TypeEntry kTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"woff2", "font/woff2"},
    {"txt", "text/plain; charset=utf-8"},
    {"mml", "application/octet-stream"},
    {"xi", "application/octet-stream"},
};

// Owns one descriptor and closes it when it goes out of scope; a negative value means there is
// none. Copying is deleted, so two owners never close the same descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string ContentTypeFor(std::string_view fileName) {
  if (const auto slash = fileName.rfind('/'); slash != std::string_view::npos) {
    fileName.remove_prefix(slash + 1);
  }
  const auto dot = fileName.rfind('.');
  // Requiring dot > 0 keeps a leading dot from counting as an extension: ".wasm" alone has none
  // and gets the default type.
  if (dot != std::string_view::npos && dot > 0) {
    std::string ext(fileName.substr(dot + 1));
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const TypeEntry& entry : kTypes) {
      if (entry.extension == ext) return std::string(entry.type);
    }
  }
  return "application/octet-stream";
}

std::optional<std::string> ReadOpenFile(int fd, std::size_t maxBytes, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string content;
  // st_size only sizes the reservation, and only when it is within the cap; the loop below reads
  // however much there really is.
  const std::size_t hint = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  if (hint <= maxBytes) content.reserve(hint);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    // Written as maxBytes minus the size held so the comparison cannot overflow. With a cap of 10
    // and 8 bytes held, a read of 3 is refused and a read of 2 is kept.
    if (static_cast<std::size_t>(n) > maxBytes - content.size()) {
      if (tooLarge) *tooLarge = true;
      return std::nullopt;
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  return content;
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes, bool noFollow) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0)));
  if (fd.get() < 0) return std::nullopt;
  return ReadOpenFile(fd.get(), maxBytes);
}

}  // namespace orvate::studio
