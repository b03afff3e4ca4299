// XI instruments copied into the module, with a placeholder for a missing or short file.
#include <cstring>
#include <string>
#include <unordered_map>

#include "app/AppUtils.h"
#include "xm/xmfU.h"

namespace orvate {

namespace {

// An XI file of this size or less becomes the placeholder; the bytes after it form the
// instrument's body.
constexpr std::size_t kXiHeaderSize = 298;
constexpr std::size_t kExtensionSize = 1099;

void PutLE(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A 29-byte block (4 + 22 + 1 + 2): its own length, the 22-byte name, a zero byte and a zero
// 16-bit count.
void WritePlaceholder(std::string& out) {
  PutLE(out, 29, 4);
  out.append("Instrument ImportError", 22);
  out += '\0';
  PutLE(out, 0, 2);
}

// Header of 4 + 22 + 1 + 2 + 4 + 230 = 263 bytes from fixed XI offsets; the caller guarantees more
// than 298 bytes.
void WriteXi(std::string& out, const std::string& xi) {
  PutLE(out, 263, 4);
  out.append(xi, 21, 22);
  out += '\0';
  out.append(xi, 296, 2);
  PutLE(out, 40, 4);
  out.append(xi, 66, 230);
  const std::size_t size = xi.size();
  std::size_t tail = 0;
  // For example, with size 1500 and "XTPM" at offset 401, the tail is 1099 and 103 body bytes are
  // copied.
  if (size >= kXiHeaderSize + kExtensionSize && xi.compare(size - kExtensionSize, 4, "XTPM") == 0)
    tail = kExtensionSize;
  out.append(xi, kXiHeaderSize, size - kXiHeaderSize - tail);
}

}  // namespace

bool TXMSong::WriteInstruments(std::string& image) {
  // One flag per entry, reset on every save, even when there are no entries.
  PlaceholderInsts.assign(InstFiles.size(), 0);
  if (InstFiles.empty()) return true;
  if (!InstLibDir.empty()) {
    const char last = InstLibDir.back();
    if (last != '/' && last != '\\') InstLibDir += '/';
  }
  // A file named again (a "#instrument" in a loop) is looked up and read once per module.
  struct TRead {
    std::string Entry;
    std::string Xi;
  };
  std::unordered_map<std::string, TRead> read;
  for (std::size_t i = 0; i < InstFiles.size(); ++i) {
    std::string& entry = InstFiles[i];
    auto [at, added] = read.try_emplace(entry);
    TRead& file = at->second;
    if (added) {
      file.Entry = entry;
      // The library directory is tried by bare file name, and only when the name as given is
      // missing.
      if (!Files->Exists(file.Entry)) {
        std::string candidate = InstLibDir + ExtractFileName(file.Entry);
        if (Files->Exists(candidate)) file.Entry = std::move(candidate);
      }
      // A file found nowhere leaves Xi empty and gets the placeholder; only a failed read aborts.
      if (Files->Exists(file.Entry) && !Files->Read(file.Entry, file.Xi)) return false;
    }
    // The entry is rewritten to the resolved path, including for repeated names.
    entry = file.Entry;
    if (file.Xi.size() <= kXiHeaderSize) {
      WritePlaceholder(image);
      PlaceholderInsts[i] = 1;
    } else {
      WriteXi(image, file.Xi);
    }
  }
  return true;
}

}  // namespace orvate
