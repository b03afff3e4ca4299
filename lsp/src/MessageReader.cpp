#include "MessageReader.h"

#include <algorithm>
#include <cstdint>

namespace orvate::lsp {

namespace {

bool HeaderNameIs(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != name[i]) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

void TMessageReader::Feed(std::string_view bytes) {
  if (FSkip > 0) {
    const std::size_t n = bytes.size() < FSkip ? bytes.size() : FSkip;
    FSkip -= n;
    bytes.remove_prefix(n);
  }
  FBuffer.append(bytes);
}

void TMessageReader::Compact() {
  // Erased only when the consumed part is the larger one, so many small messages in one read
  // cost their own length, not the buffer's each.
  if (FPos == 0 || FPos * 2 < FBuffer.size()) return;
  FBuffer.erase(0, FPos);
  FPos = 0;
}

void TMessageReader::Resync(std::size_t from) {
  static constexpr std::string_view kName = "Content-Length:";
  const std::size_t next = FBuffer.find(kName, from);
  FResyncing = next == std::string::npos;
  if (next != std::string::npos) {
    FPos = next;
  } else {
    // Keep a tail that may be the start of the name, split across reads.
    const std::size_t tail = FBuffer.size() >= kName.size() ? FBuffer.size() - kName.size() + 1 : 0;
    FPos = std::max(from, tail);
    if (FPos > FBuffer.size()) FPos = FBuffer.size();
  }
  Compact();
}

TMessageReader::TResult TMessageReader::Next(std::string& body, std::string& error) {
  if (FSkip > 0) {
    const std::size_t n = FBuffer.size() - FPos < FSkip ? FBuffer.size() - FPos : FSkip;
    FSkip -= n;
    FPos += n;
    Compact();
    if (FSkip > 0) return TResult::NeedMore;
  }
  if (FResyncing) {
    Resync(FPos);
    if (FResyncing) return TResult::NeedMore;
  }
  const std::string_view rest = std::string_view(FBuffer).substr(FPos);
  const std::size_t end = rest.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (rest.size() > kMaxHeader) {
      // No header ends within any sensible length: drop what came, keep the last bytes in case
      // a terminator is split across reads.
      Resync(FPos + 1);
      error = "header too long";
      return TResult::Error;
    }
    Compact();
    return TResult::NeedMore;
  }
  const std::string_view header = rest.substr(0, end);
  const std::size_t bodyStart = FPos + end + 4;
  bool haveLength = false, bad = false;
  uint64_t length = 0;
  std::size_t at = 0;
  while (at <= header.size()) {
    std::size_t eol = header.find("\r\n", at);
    if (eol == std::string_view::npos) eol = header.size();
    const std::string_view line = header.substr(at, eol - at);
    at = eol + 2;
    if (line.empty()) continue;
    if (line.find(':') == std::string_view::npos) {
      bad = true;
      continue;
    }
    if (!HeaderNameIs(line, "content-length:")) continue;
    const std::string_view value = Trim(line.substr(15));
    if (value.empty() || haveLength) bad = true;
    uint64_t v = 0;
    for (const char c : value) {
      if (c < '0' || c > '9' || v > (uint64_t{1} << 40)) {
        bad = true;
        break;
      }
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    length = v;
    haveLength = true;
  }
  if (bad || !haveLength || header.size() > kMaxHeader) {
    // The body's length is unknown: go on at the next header that names one, which may stand
    // inside what was read as this header.
    Resync(FPos + 1);
    error = haveLength ? "malformed header" : "no Content-Length";
    return TResult::Error;
  }
  if (length > FMaxBody) {
    FPos = bodyStart;
    const std::size_t here = FBuffer.size() - FPos;
    const uint64_t drop = length < here ? length : here;
    FPos += static_cast<std::size_t>(drop);
    FSkip = static_cast<std::size_t>(length - drop);
    Compact();
    error = "message too large";
    return TResult::Error;
  }
  if (FBuffer.size() - bodyStart < length) return TResult::NeedMore;
  body.assign(FBuffer, bodyStart, static_cast<std::size_t>(length));
  FPos = bodyStart + static_cast<std::size_t>(length);
  Compact();
  return TResult::Message;
}

}  // namespace orvate::lsp
