/*
 * Tests TMessageReader's framing. Chunks of bytes are fed one after another, and after each one
 * Next is drained until it needs more, recording every message body and error reason in order. The
 * cases split frames across reads, put two in one read, and give malformed, missing, oversized or
 * endless headers. In each, the reader reports the error and goes on to the next frame.
 */
#include <gtest/gtest.h>

#include "MessageReader.h"

namespace orvate::lsp {
namespace {

// Feeds the chunks one after another and lists what the reader handed out: "M:body" or "E:reason".
std::vector<std::string> ReadAll(const std::vector<std::string>& chunks, std::size_t maxBody = 64) {
  // The limit is 64 bytes unless given, small enough that a 100-byte body goes over it.
  TMessageReader reader(maxBody);
  std::vector<std::string> out;
  std::string body, error;
  for (const std::string& chunk : chunks) {
    reader.Feed(chunk);
    for (;;) {
      const auto r = reader.Next(body, error);
      if (r == TMessageReader::TResult::NeedMore) break;
      // On an error, only error is recorded; body is read only for a message.
      out.push_back(r == TMessageReader::TResult::Message ? "M:" + body : "E:" + error);
    }
  }
  return out;
}

struct TCase {
  const char* Name;
  std::vector<std::string> Chunks;
  std::vector<std::string> Expected;
};

TEST(MessageReader, Frames) {
  const std::string big(100, 'x');
  const std::vector<TCase> cases = {
      {"one", {"Content-Length: 2\r\n\r\n{}"}, {"M:{}"}},
      {"two in one read", {"Content-Length: 2\r\n\r\n{}Content-Length: 3\r\n\r\n[1]"}, {"M:{}", "M:[1]"}},
      {"split everywhere", {"Content-Len", "gth: 3\r", "\n\r\n[", "1]"}, {"M:[1]"}},
      {"other headers, any case",
       {"content-type: application/vscode-jsonrpc; charset=utf-8\r\nCONTENT-LENGTH:  2 \r\n\r\n{}"}, {"M:{}"}},
      {"no length", {"X-Other: 1\r\n\r\nContent-Length: 2\r\n\r\n[]"}, {"E:no Content-Length", "M:[]"}},
      {"length not a number", {"Content-Length: 2x\r\n\r\nContent-Length: 2\r\n\r\n[]"}, {"E:malformed header", "M:[]"}},
      {"length given twice", {"Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}"}, {"E:malformed header"}},
      {"line without colon", {"garbage\r\nContent-Length: 2\r\n\r\n{}"}, {"E:malformed header", "M:{}"}},
      {"body over the limit skipped",
       {"Content-Length: 100\r\n\r\n" + big.substr(0, 40), big.substr(40), "Content-Length: 2\r\n\r\n{}"},
       {"E:message too large", "M:{}"}},
      {"huge length skipped without waiting for it", {"Content-Length: 999999999999\r\n\r\nabc"}, {"E:message too large"}},
      {"length past any sense", {"Content-Length: 99999999999999\r\n\r\n[]"}, {"E:malformed header"}},
      {"empty body", {"Content-Length: 0\r\n\r\nContent-Length: 1\r\n\r\n1"}, {"M:", "M:1"}},
      {"incomplete body waits", {"Content-Length: 5\r\n\r\n{}"}, {}},
      {"header that never ends", {std::string(9000, 'a')}, {"E:header too long"}},
      {"garbage, then a frame", {std::string(9000, 'a') + "Content-Length: 2\r\n\r\n{}"}, {"E:no Content-Length", "M:{}"}},
      {"body of a frame without length skipped", {"X: 1\r\n\r\n{\"a\":1}", "Content-Length: 2\r\n\r\n[]"},
       {"E:no Content-Length", "M:[]"}},
  };
  // A body over the limit is reported once and skipped even when it arrives split across reads. Of
  // the two huge lengths, the larger is a malformed header and the smaller a message too large. An
  // incomplete body yields nothing, and a header with no end is cut off at "header too long".
  for (const TCase& c : cases) EXPECT_EQ(ReadAll(c.Chunks), c.Expected) << c.Name;
}

}  // namespace
}  // namespace orvate::lsp
