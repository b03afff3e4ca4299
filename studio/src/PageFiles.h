#pragma once
// Reading the files that are served, and the type each is served as.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvate::studio {

// By extension, case-insensitively; anything unknown is application/octet-stream.
std::string ContentTypeFor(std::string_view fileName);

// No file the server reads is larger: scores, instruments and the page's own files alike.
inline constexpr std::size_t kMaxReadBytes = std::size_t(16) << 20;

// The whole content of a regular file (a FIFO or a directory gives nothing, without blocking),
// or nothing when it holds more than maxBytes. The size stat gives is not trusted (/proc says 0):
// the read itself stops one byte past the cap. noFollow refuses a link in the last component.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes = kMaxReadBytes,
                                           bool noFollow = false);

// The same from a file already open (its position at the start); tooLarge, when given, tells
// whether the cap was the reason for nothing.
std::optional<std::string> ReadOpenFile(int fd, std::size_t maxBytes = kMaxReadBytes, bool* tooLarge = nullptr);

}  // namespace orvate::studio
