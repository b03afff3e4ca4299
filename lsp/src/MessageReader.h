#pragma once
// Cuts a byte stream into JSON-RPC messages by their Content-Length headers. A header that
// cannot be read is reported and skipped; a body larger than the limit is skipped unread.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvate::lsp {

class TMessageReader {
 public:
  enum class TResult { NeedMore, Message, Error };

  explicit TMessageReader(std::size_t maxBody = std::size_t{64} << 20) : FMaxBody(maxBody) {}
  void Feed(std::string_view bytes);
  // The next message's body, or the reason a frame was dropped.
  TResult Next(std::string& body, std::string& error);

 private:
  static constexpr std::size_t kMaxHeader = 8192;
  void Compact();
  // Drops bytes up to the next "Content-Length:" at or after from.
  void Resync(std::size_t from);

  std::size_t FMaxBody;
  std::string FBuffer;
  std::size_t FPos = 0;       // consumed bytes of FBuffer
  std::size_t FSkip = 0;      // bytes of an oversized body still to drop
  bool FResyncing = false;    // looking for the next "Content-Length:"
};

}  // namespace orvate::lsp
