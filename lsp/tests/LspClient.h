/*
 * Runs the server program as a child process with its standard input and output on pipes, and
 * exchanges Content-Length framed JSON-RPC messages with it. Send and its wrappers write whole
 * frames to the child's input. ReadMessage pulls bytes into FBuffer until a frame is complete,
 * then parses it or hands it to Reader. Messages read while waiting for another are kept in
 * FPending, and WaitFor and Next look there first, so nothing read is lost between waits. Wait
 * reaps the child; the destructor kills and reaps it when Wait did not.
 */
#pragma once
// A JSON-RPC client for the tests: runs orvatek-lsp with pipes and speaks the framed protocol.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvate::lsp::test {

using json = nlohmann::json;

class TLspClient {
 public:
  // If either pipe call fails, the constructor returns with no child started and both descriptors
  // left at -1.
  explicit TLspClient(const std::string& program) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    FPid = fork();
    // In the child, the pipe ends become descriptors 0 and 1 and every pipe descriptor is closed
    // before exec; exit code 127 tells that exec failed.
    if (FPid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent keeps only the write end of the child's input and the read end of its output.
    // Closing the other two lets the child see end of input once FIn is closed.
    close(in[0]);
    close(out[1]);
    FIn = in[1];
    FOut = out[0];
    // With SIGPIPE ignored, a write to a server that has gone fails in SendRaw instead of killing
    // the test process.
    signal(SIGPIPE, SIG_IGN);
  }
  ~TLspClient() {
    // The input is closed first; a child not yet reaped is then killed and waited for, so none is
    // left behind.
    if (FIn >= 0) close(FIn);
    if (FPid > 0 && !FReaped) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    if (FOut >= 0) close(FOut);
  }

  void SendRaw(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(FIn, bytes.data() + done, bytes.size() - done);
      // Any failed or zero-length write drops the rest of the bytes, EINTR included.
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void Send(const json& message) {
    const std::string body = message.dump();
    SendRaw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  void Notify(const std::string& method, json params) {
    // A notification carries no id, so no answer is waited for.
    Send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }
  // Sends a request and waits for its answer (notifications meanwhile are kept).
  json Request(const std::string& method, json params, int seconds = 20) {
    // Ids count up from 1 for each client, so an answer is matched to its request by id alone.
    const int id = ++FNextId;
    Send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    return WaitFor([id](const json& m) { return m.contains("id") && m["id"] == id; }, seconds);
  }
  // The next message matching, or null after the time given.
  template <class F>
  json WaitFor(F match, int seconds = 20) {
    // Kept messages are searched first, oldest first, so an answer that came during an earlier
    // wait is found without reading.
    for (std::size_t i = 0; i < FPending.size(); ++i) {
      if (match(FPending[i])) {
        json m = FPending[i];
        FPending.erase(FPending.begin() + static_cast<std::ptrdiff_t>(i));
        return m;
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      json m;
      if (!ReadMessage(m, deadline)) return nullptr;
      if (match(m)) return m;
      // A message that does not match is kept for later waits, in the order it came.
      FPending.push_back(std::move(m));
    }
  }
  json Diagnostics(const std::string& uri, int seconds = 20) {
    // The next publish for this URI, whatever its version.
    return WaitFor([&](const json& m) {
      return m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["uri"] == uri;
    }, seconds);
  }
  // The next message as it comes (kept messages first), or false at the deadline.
  bool Next(json& m, std::chrono::steady_clock::time_point deadline) {
    if (!FPending.empty()) {
      m = std::move(FPending.front());
      FPending.erase(FPending.begin());
      return true;
    }
    return ReadMessage(m, deadline);
  }
  // Reads a body instead of parsing it whole when it returns true (the benchmark reads big
  // arrays of numbers apart).
  std::function<bool(const std::string& body, json& m)> Reader;
  // Bytes of every message body read so far.
  std::size_t BytesRead() const { return FBytesRead; }
  // Every message that came, without waiting.
  std::vector<json>& Pending() { return FPending; }
  // Gathers into FPending every message that arrives within the time given, matching none.
  void Drain(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    json m;
    while (ReadMessage(m, deadline)) FPending.push_back(m);
  }
  json Initialize(json capabilities = json::object(), json options = nullptr, const std::string& locale = "") {
    json params = {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", capabilities}};
    if (!options.is_null()) params["initializationOptions"] = options;
    if (!locale.empty()) params["locale"] = locale;
    // The initialized notification follows the initialize answer, as the protocol's handshake
    // requires.
    json r = Request("initialize", params);
    Notify("initialized", json::object());
    return r;
  }
  void Open(const std::string& uri, const std::string& text, int version = 1) {
    Notify("textDocument/didOpen",
           {{"textDocument", {{"uri", uri}, {"languageId", "mml"}, {"version", version}, {"text", text}}}});
  }
  void CloseInput() {
    // The server then sees end of input; FIn at -1 keeps the destructor from closing it again.
    close(FIn);
    FIn = -1;
  }
  // The exit code, or -1 when the server does not end within the time given.
  int Wait(int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t r = waitpid(FPid, &status, WNOHANG);
      if (r == FPid) {
        FReaped = true;
        // A child ended by a signal reports 128 plus the signal's number, as shells do.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // The child is polled every 10 ms until the deadline.
      usleep(10000);
    }
    return -1;
  }

 private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    // The time left is rounded down to whole milliseconds; when none is left, nothing is read.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{FOut, POLLIN, 0};
    // A poll timeout or error returns false, and so does a read of zero bytes at the end of the
    // child's output.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    const ssize_t n = read(FOut, buf, sizeof buf);
    if (n <= 0) return false;
    FBuffer.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  bool ReadMessage(json& m, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      // A frame is taken only once both its header end and its whole body are buffered. For
      // "Content-Length: 2\r\n\r\n{}", end is 17, the length text is the one byte from 16, and the
      // body starts at 21 with length 2.
      const std::size_t end = FBuffer.find("\r\n\r\n");
      if (end != std::string::npos) {
        // The length is read after the first "Content-Length: " in the buffer, with that exact
        // case and one space.
        const std::size_t at = FBuffer.find("Content-Length: ");
        const std::size_t length = std::stoul(FBuffer.substr(at + 16, end - at - 16));
        if (FBuffer.size() >= end + 4 + length) {
          const std::string body = FBuffer.substr(end + 4, length);
          // Reader is tried first; when it is unset or returns false, the body is parsed whole.
          if (!Reader || !Reader(body, m)) m = json::parse(body);
          FBytesRead += length;
          // Only the frame just taken is erased; bytes of the next frame stay for the next call.
          FBuffer.erase(0, end + 4 + length);
          return true;
        }
      }
      if (!ReadSome(deadline)) return false;
    }
  }

  // Stays -1 when no child was started, fork failing included.
  pid_t FPid = -1;
  int FIn = -1, FOut = -1;
  // Set once Wait has reaped the child, so the destructor neither kills nor waits for it again.
  bool FReaped = false;
  int FNextId = 0;
  std::size_t FBytesRead = 0;
  std::string FBuffer;
  std::vector<json> FPending;
};

}  // namespace orvate::lsp::test
