// The language server's message reader on arbitrary bytes, fed in pieces: it never crashes or
// loops, and the bodies it hands out, framed again and read in one piece, come back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "MessageReader.h"

namespace {

std::vector<std::string> ReadAll(const std::vector<std::string_view>& pieces) {
  orvate::lsp::TMessageReader reader(1 << 16);
  std::vector<std::string> bodies;
  std::string body, error;
  for (const std::string_view piece : pieces) {
    reader.Feed(piece);
    for (int guard = 0; guard < 100000; ++guard) {
      const auto r = reader.Next(body, error);
      if (r == orvate::lsp::TMessageReader::TResult::NeedMore) break;
      if (r == orvate::lsp::TMessageReader::TResult::Message) bodies.push_back(body);
    }
  }
  return bodies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the piece size, so frames split anywhere.
  const std::size_t step = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < input.size(); i += step) pieces.push_back(input.substr(i, step));
  const std::vector<std::string> bodies = ReadAll(pieces);

  std::string framed;
  for (const std::string& b : bodies) {
    framed += "Content-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
    // Whatever came, the parser answers without throwing.
    const nlohmann::json j = nlohmann::json::parse(b, nullptr, false);
    (void)j.is_discarded();
  }
  if (ReadAll({framed}) != bodies) __builtin_trap();
  return 0;
}
