// orvatek-lsp: the language server, over standard input and output.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>

#include "MessageReader.h"
#include "Server.h"

namespace {

// The lock makes each WriteAll call put its bytes out whole, never interleaved with another
// call's.
std::mutex gOut;

void WriteAll(const std::string& bytes) {
  std::lock_guard<std::mutex> g(gOut);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    // A write cut short by a signal is retried from where it stopped; a zero or failing write
    // drops the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away: nothing to tell it
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments are checked in order: "--version" prints and exits 0, and the first that is neither
  // it nor "--stdio" gives the usage and exit code 2.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--version") {
      std::puts("orvatek-lsp 1");
      return 0;
    }
    if (arg != "--stdio") {
      std::fprintf(stderr, "usage: orvatek-lsp [--stdio]\n");
      return 2;
    }
  }
  // With SIGPIPE ignored, writing to a closed output fails with an error that WriteAll sees,
  // instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  orvate::lsp::TServer server(WriteAll);
  orvate::lsp::TMessageReader reader;
  std::string buffer(1 << 16, '\0');
  std::string body, error;
  while (!server.ExitRequested()) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // The 200 ms timeout lets the loop check ExitRequested even when no input arrives.
    const int ready = poll(&p, 1, 200);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    const ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of input or a read error ends the loop; Finish then gives the exit code.
    if (n <= 0) break;
    reader.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    // One read may hold several frames or part of one, so Next is drained until it needs more
    // bytes; a frame error is posted in place of a message.
    for (;;) {
      const auto r = reader.Next(body, error);
      if (r == orvate::lsp::TMessageReader::TResult::NeedMore) break;
      if (r == orvate::lsp::TMessageReader::TResult::Error) server.PostFrameError(error);
      else server.Post(std::move(body));
      if (server.ExitRequested()) break;
    }
  }
  return server.Finish();
}
