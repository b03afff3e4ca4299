// The /api routes of the built orvatek-studio, over real sockets: the token and origin rules,
// the score's round trips through the page's text, instrument files, change events.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "StudioTestSupport.h"

namespace orvate::studio {
namespace {

namespace fs = std::filesystem;
using namespace orvate::studiotest;
using Json = nlohmann::json;

// Reads the whole file as raw bytes, with no line-ending translation, so comparisons see every CR;
// a file that cannot be opened yields an empty string.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns the file's modification time in nanoseconds, or -1 when stat fails; equal bytes alone
// cannot show that a refused or unchanged save never rewrote the file, but an unchanged mtime
// does.
std::int64_t MtimeNs(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  // Seconds scaled to nanoseconds plus the nanosecond part: 5 s and 250 ns give 5000000250.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Quotes and escapes text as a JSON string literal so it can be spliced into a request body: c "d"
// becomes "c \"d\"".
std::string JsonString(const std::string& text) { return Json(text).dump(); }

// A listener on /api/events, reading the stream as it comes.
class EventStream {
 public:
  // Closes the socket only if one was created.
  ~EventStream() {
    if (sock_ >= 0) ::close(sock_);
  }
  // Connects to the loopback port and sends one GET asking for an event stream; extraHeaders must
  // be whole lines ending in CR LF. Returns false when the socket, the connect or a full send
  // fails. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
  bool Open(int port, const std::string& target, const std::string& extraHeaders = "") {
    sock_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (sock_ < 0 || ::connect(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    // No Connection: close here, so the server may keep the stream open; the request ends with the
    // blank line after extraHeaders.
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAccept: text/event-stream\r\n" + extraHeaders + "\r\n";
    return ::send(sock_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  // Waits until needle has arrived after what earlier calls consumed; true when it did in time.
  bool WaitFor(const std::string& needle, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      // The search starts at consumed_, so text matched by an earlier call is not matched again;
      // three waits for the same score event prefix therefore see three successive events.
      if (const auto at = text_.find(needle, consumed_); at != std::string::npos) {
        consumed_ = at + needle.size();
        return true;
      }
      // Checked after the search, so text already buffered is still found once the stream has
      // closed or the time is up.
      if (closed_ || Clock::now() >= deadline) return false;
      // Reads in slices of at most 20 ms and never past the deadline, so the loop re-checks the
      // buffer and the clock often.
      const std::string more = ReadUntil(sock_, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)), false);
      if (more.empty()) {
        // Only a read of zero bytes is the end: data may have come just after the wait ran out.
        char c;
        // MSG_PEEK leaves any byte for the next read and MSG_DONTWAIT returns at once; only a
        // result of 0 means an orderly end, while -1 just means nothing has arrived yet.
        if (::recv(sock_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) closed_ = true;
      }
      // Appended even when empty, which is harmless.
      text_ += more;
    }
  }
  // True when the server ends the stream within timeout.
  bool Ends(std::chrono::milliseconds timeout) {
    // Keeps reading in 50 ms waits for a needle the server is not expected to send, so each wait
    // only gathers data and notices the end; stops at the end of the stream or the deadline.
    const auto deadline = Clock::now() + timeout;
    while (!closed_ && Clock::now() < deadline) WaitFor("\x01never", std::chrono::milliseconds(50));
    return closed_;
  }
  // Everything received so far, the HTTP head included, whether consumed or not.
  const std::string& Text() const { return text_; }

 private:
  // -1 until Open creates a socket.
  int sock_ = -1;
  // All bytes received, never trimmed.
  std::string text_;
  // Offset where the next WaitFor search begins.
  std::size_t consumed_ = 0;
  // Set once a zero-byte read shows the server ended the stream; afterwards WaitFor can only match
  // buffered text.
  bool closed_ = false;
};

// Each test gets its own temporary tree: a page root holding index.html and a score at
// tree/song.mml with CRLF lines; Start launches the built server and records its port and token.
class StudioApi : public ::testing::Test {
 protected:
  // Writing to a socket the server has already closed, as after an early 413, then fails with an
  // error instead of killing the test process.
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

  // The files exist before Start, so tests may still overwrite or replace the score before the
  // server runs.
  void SetUp() override {
    WriteFile(t_ / "page/index.html", "<title>page</title>");
    score_ = t_ / "tree/song.mml";
    WriteFile(score_, "#title \"t\"\r\nc d e\r\n");
  }

  // Up to three attempts, since the port FreePort chose may be taken before the server binds; an
  // empty first line counts as a failed start, and the next attempt picks a new port.
  void Start(const std::vector<std::string>& args) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = FreePort();
      // --port and --root come first, so the caller's arguments, such as a score path, come last.
      std::vector<std::string> full = {"--port", std::to_string(port_), "--root", (t_ / "page").string()};
      full.insert(full.end(), args.begin(), args.end());
      server_ = std::make_unique<StudioProcess>();
      ASSERT_TRUE(server_->Start(ORVATE_STUDIO_PATH, full));
      const std::string first = server_->FirstLine();
      if (!first.empty()) {
        ASSERT_TRUE(IsStudioAddress(first, port_)) << first;
        // The token is the last 32 characters of the first line, after IsStudioAddress has checked
        // that line against the port.
        token_ = first.substr(first.size() - 32);
        return;
      }
      server_.reset();
    }
    // Reached only after three starts that printed no first line.
    FAIL() << "orvatek-studio did not start";
  }
  void StartOnScore() { Start({score_.string()}); }

  // A request with our Host; headers are whole lines ending in CR LF.
  RawResponse Send(const std::string& method, const std::string& target, const std::string& headers,
                   const std::string& body = "") {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
                          headers + "Connection: close\r\n";
    // Only PUT and POST declare a length: a 65537-byte POST body gets Content-Length: 65537.
    if (method == "PUT" || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return RawExchange(port_, request + "\r\n" + body);
  }
  std::string TokenHeader() const { return "X-Orvate-Token: " + token_ + "\r\n"; }
  RawResponse Api(const std::string& target) { return Send("GET", target, TokenHeader()); }
  // A save: the token, If-Match with the given version, any extra header lines, and a body of the
  // form {"text": ...}.
  RawResponse Put(const std::string& version, const std::string& text, const std::string& headers = "") {
    return Send("PUT", "/api/score", TokenHeader() + "If-Match: " + version + "\r\n" + headers,
                "{\"text\":" + JsonString(text) + "}");
  }
  // Failures are recorded with EXPECT so the test goes on; parsing with exceptions off turns a bad
  // body into a discarded value, which the is_object check in ScoreRoundTrips rejects.
  Json ScoreJson() {
    const RawResponse r = Api("/api/score");
    EXPECT_EQ(r.status, 200) << r.head << r.body;
    EXPECT_TRUE(r.HasHeader("Content-Type: application/json; charset=utf-8")) << r.head;
    return Json::parse(r.body, nullptr, false);
  }

  TempDir t_;
  fs::path score_;
  int port_ = -1;
  std::string token_;
  std::unique_ptr<StudioProcess> server_;
};

// Every refused request must get 403 and never the score's text, and the file must keep both its
// bytes and its mtime; the checks that follow show the same routes work with the right token, in a
// header or in the query.
TEST_F(StudioApi, TokenIsRequired) {
  WriteFile(t_ / "tree/a.xi", "XI");
  StartOnScore();
  const std::string bytes = ReadBytes(score_);
  const std::int64_t mtime = MtimeNs(score_);
  const std::string version = ScoreJson()["version"];
  std::string wrong = token_;
  // Changes the first character to '1' if it was '0' and to '0' otherwise, so wrong differs from
  // the token in exactly one place.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  const std::string put = "{\"text\":\"changed\"}";
  // Cases cover no token, one wrong character, 31 characters, an empty value, a wrong query token,
  // a right token followed by a wrong duplicate, and each route, even an unknown one, without a
  // token.
  const struct {
    std::string method, target, headers;
  } refused[] = {
      {"GET", "/api/score", ""},
      {"GET", "/api/score", "X-Orvate-Token: " + wrong + "\r\n"},
      {"GET", "/api/score", "X-Orvate-Token: " + token_.substr(0, 31) + "\r\n"},
      {"GET", "/api/score", "X-Orvate-Token: \r\n"},
      {"GET", "/api/score?token=" + wrong, ""},
      {"GET", "/api/score?token=" + token_ + "&token=" + wrong, ""},
      {"GET", "/api/file?name=a.xi", ""},
      {"GET", "/api/events", ""},
      {"GET", "/api/elsewhere", ""},
      {"PUT", "/api/score", "If-Match: " + version + "\r\n"},
      {"PUT", "/api/score", "If-Match: " + version + "\r\nX-Orvate-Token: " + wrong + "\r\n"},
      {"PUT", "/api/score?token=" + wrong, "If-Match: " + version + "\r\n"},
  };
  for (const auto& c : refused) {
    const RawResponse r = Send(c.method, c.target, c.headers, c.method == "PUT" ? put : "");
    EXPECT_EQ(r.status, 403) << c.method << " " << c.target << "\n" << c.headers;
    EXPECT_EQ(r.body.find("c d e"), std::string::npos);
  }
  EXPECT_EQ(ReadBytes(score_), bytes);
  EXPECT_EQ(MtimeNs(score_), mtime);

  EXPECT_EQ(Api("/api/score").status, 200);
  EXPECT_EQ(Send("GET", "/api/score?token=" + token_, "").status, 200);
  EXPECT_EQ(Api("/api/file?name=a.xi").body, "XI");
  // With a token, an unknown /api route is 404; without one it was 403 in the list above.
  EXPECT_EQ(Api("/api/elsewhere").status, 404);
  // Each start makes a new token.
  const std::string first = token_;
  // A new process is started, on a new port.
  server_.reset();
  StartOnScore();
  EXPECT_NE(token_, first);
}

TEST_F(StudioApi, ForeignOriginIsRefused) {
  StartOnScore();
  const std::string bytes = ReadBytes(score_);
  const std::int64_t mtime = MtimeNs(score_);
  const std::string version = ScoreJson()["version"];
  const std::string p = std::to_string(port_);
  // The last entry is the neighbouring port: port_ + 1, or 1 when port_ is 65535, so it always
  // differs from port_ and stays a valid port.
  const std::string refused[] = {
      "http://evil.example",       "http://evil.example:" + p,   "null",
      "http://127.0.0.1:" + p + "/", "https://127.0.0.1:" + p,   "http://127.0.0.1",
      "http://localhost:" + p + ".evil.example", "http://127.0.0.1:" + std::to_string(port_ == 65535 ? 1 : port_ + 1),
  };
  for (const std::string& origin : refused) {
    const std::string header = "Origin: " + origin + "\r\n";
    // Refused even with a valid token and a current If-Match.
    EXPECT_EQ(Put(version, "#title \"x\"\n", header).status, 403) << origin;
    EXPECT_EQ(Send("GET", "/api/score", TokenHeader() + header).status, 403) << origin;
    EXPECT_EQ(Send("GET", "/", header).status, 403) << origin;
  }
  // Two Origin headers, even if one is ours.
  EXPECT_EQ(Send("GET", "/api/score", TokenHeader() + "Origin: http://127.0.0.1:" + p + "\r\nOrigin: null\r\n").status,
            403);
  // No refused request touched the file.
  EXPECT_EQ(ReadBytes(score_), bytes);
  EXPECT_EQ(MtimeNs(score_), mtime);
  // Accepted origins get 200, and the answer carries no Access-Control-Allow-Origin header.
  for (const std::string& origin : {"http://127.0.0.1:" + p, "http://localhost:" + p}) {
    const RawResponse r = Send("GET", "/api/score", TokenHeader() + "Origin: " + origin + "\r\n");
    EXPECT_EQ(r.status, 200) << origin;
    EXPECT_EQ(r.head.find("Access-Control-Allow-Origin"), std::string::npos);
  }
}

// The page's text goes back to the very bytes it came from; an edit changes only its place.
TEST_F(StudioApi, ScoreRoundTrips) {
  // 0xED40 reads as U+7E8A, which cp932 writes as 0xFA5C: it must survive by being kept.
  const std::string tricky = "\xED\x40\x87\x90";
  // The text the page is expected to receive for the bytes of tricky; it is searched for only in
  // cp932 cases whose before part holds tricky.
  const std::string trickyText = "\xE7\xBA\x8A\xE2\x89\x92";
  // Each file is before + middle + after; encoding and eol are what the server must report;
  // replacing oldText with newText in the page's text must write newBytes there. In the crlf case
  // "X\nd" comes back as "X\r\nd": the page's LF becomes the file's ending, and in cp932 cases a
  // new character is stored as two cp932 bytes.
  const struct {
    std::string before, middle, after;  // the file; the edit replaces middle
    const char *encoding, *eol;
    std::string oldText, newText, newBytes;  // middle as text; its replacement as text and as bytes
  } cases[] = {
      {"#t \"" + tricky + "\"\r\nc ", "d", " e\r\n" + tricky + "\r\n", "cp932", "crlf", "d", "\xE6\x9B\xB2\nd",
       "\x8B\xC8\r\nd"},
      {"#t " + tricky + "\nc ", "d", " e\n", "cp932", "lf", "d", "\xE6\x9B\xB2", "\x8B\xC8"},
      {"#t " + tricky + "\rc ", "d", " e\r" + tricky, "cp932", "cr", "d", "x\ny", "x\ry"},
      {"#t \xE6\x9B\xB2\r\nc ", "d", " e\r\n", "utf-8", "crlf", "d", "\xF0\x9F\x8E\xB5\n", "\xF0\x9F\x8E\xB5\r\n"},
      {"#t \xE6\x9B\xB2\nc ", "d", " e", "utf-8", "lf", "d", "", ""},
      {"#t \xE6\x9B\xB2\rc ", "d", " e\r", "utf-8", "cr", "d", "f\n", "f\r"},
      {"\xEF\xBB\xBF#t\r\nc ", "d", " e\r\n", "utf-8-bom", "crlf", "d", "\xE6\x9B\xB2", "\xE6\x9B\xB2"},
      {"\xEF\xBB\xBF#t\nc ", "d\ne", "\n", "utf-8-bom", "lf", "d\ne", "g", "g"},
      {"\xEF\xBB\xBF#t\rc ", "d", " e\r", "utf-8-bom", "cr", "d", "d\n", "d\r"},
      {"#t\r\nc ", "d", " e\n" + tricky + "\r\r\n", "cp932", "mixed", "d", "1\n2", "1\r\n2"},
  };
  // One server for all cases; each case rewrites the score on disk first, so every GET must
  // reflect the file as it is now.
  StartOnScore();
  for (const auto& c : cases) {
    const std::string bytes = c.before + c.middle + c.after;
    WriteFile(score_, bytes);
    const Json got = ScoreJson();
    ASSERT_TRUE(got.is_object()) << bytes;
    EXPECT_EQ(got["encoding"], c.encoding) << bytes;
    EXPECT_EQ(got["eol"], c.eol) << bytes;
    EXPECT_EQ(got["lossy"], false) << bytes;
    EXPECT_EQ(got["name"], "song.mml");
    const std::string text = got["text"];
    // The page never sees a CR, whatever the file's line endings, even in the mixed case.
    EXPECT_EQ(text.find('\r'), std::string::npos) << bytes;
    // The mixed case has tricky only in after, so it skips this check.
    if (std::string(c.encoding) == "cp932" && c.before.find(tricky) != std::string::npos) {
      EXPECT_NE(text.find(trickyText), std::string::npos) << bytes;
    }

    // The same text: the same bytes, not even rewritten.
    const std::int64_t mtime = MtimeNs(score_);
    // Saving the unchanged text keeps the version, the bytes and the mtime, so no write happens at
    // all.
    RawResponse r = Put(got["version"], text);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Json::parse(r.body)["version"], got["version"]);
    EXPECT_EQ(ReadBytes(score_), bytes);
    EXPECT_EQ(MtimeNs(score_), mtime);

    // An edit: every byte outside it stays.
    const std::size_t at = text.find(c.oldText, text.find("c ")) ;
    ASSERT_NE(at, std::string::npos) << bytes;
    std::string edited = text;
    edited.replace(at, c.oldText.size(), c.newText);
    // got's version is still current because the save just before returned that same version.
    r = Put(got["version"], edited);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string written = ReadBytes(score_);
    // Every byte outside the edit must survive, including tricky bytes, a BOM and mixed endings.
    EXPECT_EQ(written, c.before + c.newBytes + c.after) << bytes;
    const Json again = ScoreJson();
    EXPECT_EQ(again["text"], edited);
    EXPECT_EQ(again["version"], Json::parse(r.body)["version"]);
  }
}

TEST_F(StudioApi, RefusedSavesWriteNothing) {
  // The two-byte sequence after "#t " is not valid UTF-8, so the score is read in another
  // encoding.
  WriteFile(score_, "#t \xED\x40\r\nc d e\r\n");
  StartOnScore();
  const Json got = ScoreJson();
  const std::string version = got["version"];
  const std::string text = got["text"];
  const std::string bytes = ReadBytes(score_);
  const std::int64_t mtime = MtimeNs(score_);

  RawResponse r = Put(version, "c d\ne \xF0\x9F\x8E\xB5 f\n");
  EXPECT_EQ(r.status, 422);
  const Json unencodable = Json::parse(r.body, nullptr, false);
  EXPECT_EQ(unencodable["error"], "unencodable");
  EXPECT_EQ(unencodable["line"], 2);
  EXPECT_EQ(unencodable["column"], 3);
  EXPECT_EQ(unencodable["character"], "\xF0\x9F\x8E\xB5");

  // A version the file never had: 409 with the current version, so the page can reload.
  r = Put("0000000000000000-1", text + "x");
  EXPECT_EQ(r.status, 409);
  const Json changed = Json::parse(r.body, nullptr, false);
  EXPECT_EQ(changed["error"], "changed");
  EXPECT_EQ(changed["version"], version);

  // No If-Match header at all gives 428.
  EXPECT_EQ(Send("PUT", "/api/score", TokenHeader(), "{\"text\":\"x\"}").status, 428);
  // Each malformed body gives 400: empty, unclosed, an array, a non-string text, a wrong key, an
  // invalid UTF-8 byte, a lone surrogate escape, and trailing data.
  for (const std::string body : {"", "{", "[\"x\"]", "{\"text\":1}", "{\"txt\":\"x\"}", "{\"text\":\"\xFF\"}",
                                 "{\"text\":\"\\ud800\"}", "{\"text\":\"x\"} trailing"}) {
    EXPECT_EQ(Send("PUT", "/api/score", TokenHeader() + "If-Match: " + version + "\r\n", body).status, 400) << body;
  }
  EXPECT_EQ(ReadBytes(score_), bytes);
  EXPECT_EQ(MtimeNs(score_), mtime);

  // Bytes that did not decode could not be written back: such a file is never saved.
  WriteFile(score_, "c \x80 d\r\n");
  const Json lossy = ScoreJson();
  EXPECT_EQ(lossy["lossy"], true);
  r = Put(lossy["version"], lossy["text"]);
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(ReadBytes(score_), "c \x80 d\r\n");
}

TEST_F(StudioApi, OversizeBodiesAreRefused) {
  StartOnScore();
  const std::string bytes = ReadBytes(score_);
  const std::string version = ScoreJson()["version"];
  // Over 16 MiB for the score, refused before the body is sent when the client asks first.
  const std::string over = std::to_string((16 << 20) + 1);
  // With Expect: 100-continue and no body sent, the server must answer 413 rather than ask for the
  // body.
  RawResponse r = RawExchange(port_, "PUT /api/score HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
                                         TokenHeader() + "If-Match: " + version + "\r\nContent-Length: " + over +
                                         "\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(r.status, 413);
  // Without asking: refused as soon as the head is read, the body never waited for.
  const auto before = Clock::now();
  // Only a body prefix follows the declared 16 MiB; a server that waited for the rest would stall,
  // so the answer must arrive within 2 s.
  r = RawExchange(port_, "PUT /api/score HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
                             TokenHeader() + "If-Match: " + version + "\r\nContent-Length: " + over +
                             "\r\nConnection: close\r\n\r\n{\"text\":\"");
  EXPECT_EQ(r.status, 413);
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
  EXPECT_EQ(ReadBytes(score_), bytes);
  // Over 64 KiB anywhere else; just under passes the size check.
  EXPECT_EQ(Send("POST", "/api/score", TokenHeader(), std::string((64 << 10) + 1, 'x')).status, 413);
  // 65536 bytes passes the size check, and the 405 shows that the method, not the size, was
  // refused.
  EXPECT_EQ(Send("POST", "/api/score", TokenHeader(), std::string(64 << 10, 'x')).status, 405);
  // A score larger than other bodies may be is fine.
  const std::string text = std::string(256 << 10, 'c');
  r = Put(version, text);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(ReadBytes(score_) == text);
}

// A score reached through a symlink: the save writes through to the target, the link stays a link
// to the same place, the target keeps mode 0640, and no temporary file is left behind.
TEST_F(StudioApi, SaveKeepsModeAndLink) {
  const fs::path real = t_ / "elsewhere/real.mml";
  WriteFile(real, "c d e\n");
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path link = t_ / "tree/link.mml";
  fs::create_directories(link.parent_path());
  fs::create_symlink(real, link);
  Start({link.string()});
  const Json got = ScoreJson();
  // The name is the link's, not the target's.
  EXPECT_EQ(got["name"], "link.mml");
  const RawResponse r = Put(got["version"], "c d e f\n");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), real);
  EXPECT_EQ(ReadBytes(real), "c d e f\n");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Nothing else appeared in either directory.
  std::vector<std::string> names;
  for (const auto& dir : {t_ / "tree", t_ / "elsewhere"}) {
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Only the three original names remain in either folder.
  EXPECT_EQ(names, (std::vector<std::string>{"link.mml", "real.mml", "song.mml"}));
}

// A file name in cp932 bytes is reported as UTF-8; with no score at all, score routes answer 404,
// and even the existing tree/song.mml is not served.
TEST_F(StudioApi, NameInCp932AndNoScore) {
  const fs::path named = t_ / "tree/\x8B\xC8.mml";
  WriteFile(named, "c");
  Start({named.string()});
  EXPECT_EQ(ScoreJson()["name"], "\xE6\x9B\xB2.mml");
  server_.reset();
  Start({});
  EXPECT_EQ(Api("/api/score").status, 404);
  EXPECT_EQ(Json::parse(Api("/api/score").body, nullptr, false)["error"].is_string(), true);
  EXPECT_EQ(Put("x", "c").status, 404);
  EXPECT_EQ(Api("/api/file?name=song.mml").status, 404);
}

// Files come only from the score's tree and from libraries the score names; traversal, absolute
// paths, links leading out, directories, a fifo and NUL bytes all give 404 without leaking the
// file outside.
TEST_F(StudioApi, InstrumentFilesStayInTheirTrees) {
  WriteFile(t_ / "tree/inst/a.xi", "A");
  WriteFile(t_ / "tree/b.xi", "B");
  WriteFile(t_ / "lib/c.xi", "C");
  WriteFile(t_ / "outside/secret.xi", "SECRET");
  fs::create_symlink(t_ / "outside/secret.xi", t_ / "tree/leak.xi");
  fs::create_symlink(t_ / "outside", t_ / "tree/outdir");
  ASSERT_EQ(::mkfifo((t_ / "tree/fifo.xi").c_str(), 0600), 0);
  const std::string lib = (t_ / "lib").string();
  // The libraries are served because the score names them.
  WriteFile(score_, "#instlib \"" + lib + "\"\n#instrument \"c.xi\"\n#instlib \"../lib\"\n#instrument \"x\\c.xi\"\n");
  StartOnScore();
  // %5C is read as a separator; other/b.xi falls back to the bare name beside the score; a name
  // present in both places resolves to the score's folder first.
  const struct {
    std::string query, body, resolved;
  } found[] = {
      {"name=inst/a.xi", "A", "inst/a.xi"},
      {"name=inst%5Ca.xi", "A", "inst/a.xi"},
      {"name=other/b.xi", "B", "b.xi"},  // the bare name beside the score
      {"name=c.xi&instlib=" + lib, "C", "c.xi"},
      {"name=x%5Cc.xi&instlib=..%2Flib", "C", "c.xi"},  // a library relative to the score
      {"name=b.xi&instlib=" + lib, "B", "b.xi"},        // the score's directory comes first
  };
  for (const auto& c : found) {
    const RawResponse r = Api("/api/file?" + c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body, c.body) << c.query;
    // X-Resolved gives the path that was found, relative to the tree it was found in.
    EXPECT_TRUE(r.HasHeader("X-Resolved: " + c.resolved)) << c.query << "\n" << r.head;
    EXPECT_TRUE(r.HasHeader("Content-Type: application/octet-stream")) << r.head;
  }
  const std::string secret = (t_ / "outside/secret.xi").string();
  const std::string refused[] = {
      "name=../outside/secret.xi",
      "name=%2E%2E%2Foutside%2Fsecret.xi",
      "name=..%5Coutside%5Csecret.xi",
      "name=" + secret,
      "name=leak.xi",
      "name=outdir/secret.xi",
      "name=inst",
      "name=fifo.xi",
      "name=",
      "name=missing.xi&instlib=" + lib,
      "name=secret.xi&instlib=..%2Flib",
      "name=../../../../../../etc/passwd",
      "name=%2Fetc%2Fpasswd",
      "name=inst/a.xi%00.txt",
      "",
  };
  // Each refusal is 404 and never carries the outside file's bytes.
  for (const std::string& q : refused) {
    const RawResponse r = Api("/api/file?" + q);
    EXPECT_EQ(r.status, 404) << q;
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << q;
  }
}

// Two listeners must each receive the current version at once, then a score event for each rewrite
// and a file event for a changed instrument, each within 300 ms; a rewrite with the same bytes
// announces nothing.
TEST_F(StudioApi, EventsAnnounceChangesOnDisk) {
  WriteFile(t_ / "tree/a.xi", "A1");
  StartOnScore();
  const std::string version = ScoreJson()["version"];
  EventStream one, two;
  ASSERT_TRUE(one.Open(port_, "/api/events?token=" + token_));
  ASSERT_TRUE(two.Open(port_, "/api/events?token=" + token_));
  for (EventStream* s : {&one, &two}) {
    // Waiting for the end of the HTTP head first consumes it, so the header checks below read
    // Text().
    ASSERT_TRUE(s->WaitFor("\r\n\r\n", std::chrono::seconds(3))) << s->Text();
    EXPECT_NE(s->Text().find("Content-Type: text/event-stream"), std::string::npos) << s->Text();
    EXPECT_NE(s->Text().find("Cache-Control: no-store"), std::string::npos) << s->Text();
    // The stream starts with the version now.
    ASSERT_TRUE(s->WaitFor("event: score\ndata: {\"version\":\"" + version + "\"}\n\n", std::chrono::seconds(3)))
        << s->Text();
  }
  ASSERT_EQ(Api("/api/file?name=a.xi").body, "A1");

  // Applies the change, then waits up to 2 s on both listeners and requires under 300 ms in all;
  // since waits consume what they match, each round sees only its own event.
  const auto measure = [&](const std::function<void()>& change, const std::string& event) {
    const auto before = Clock::now();
    change();
    for (EventStream* s : {&one, &two}) {
      EXPECT_TRUE(s->WaitFor(event, std::chrono::seconds(2))) << event << "\n" << s->Text();
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
    std::printf("%s reached both listeners after %lld ms\n", event.substr(0, event.find('\n')).c_str(),
                static_cast<long long>(ms));
    EXPECT_LT(ms, 300) << event;
  };
  for (int round = 0; round < 3; ++round) {
    const std::string text = "#title \"t\"\r\nc d e " + std::to_string(round) + "\r\n";
    // Only the prefix is awaited, since the new version is not known in advance.
    measure([&] { WriteFile(score_, text); }, "event: score\ndata: {\"version\":\"");
    // The CRLF written on disk reaches the page as LF.
    EXPECT_EQ(ScoreJson()["text"], "#title \"t\"\nc d e " + std::to_string(round) + "\n");
  }
  measure([&] { WriteFile(t_ / "tree/a.xi", "A2"); }, "event: file\ndata: {\"name\":\"a.xi\"}\n\n");
  // A file written again with the same bytes is no change.
  WriteFile(t_ / "tree/a.xi", "A2");
  // After 400 ms, a file event would already be buffered; the earlier one was consumed, so only a
  // new one would match.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(one.WaitFor("event: file", std::chrono::milliseconds(10))) << one.Text();
}

// The token goes in a header this time; after SIGINT the open stream must end and the server exit
// with status 0, all within 3 s.
TEST_F(StudioApi, StreamsEndOnSignal) {
  StartOnScore();
  EventStream stream;
  ASSERT_TRUE(stream.Open(port_, "/api/events", TokenHeader()));
  // The first score event shows the stream is established before the signal is sent.
  ASSERT_TRUE(stream.WaitFor("event: score", std::chrono::seconds(3))) << stream.Text();
  const auto before = Clock::now();
  server_->Signal(SIGINT);
  EXPECT_TRUE(stream.Ends(std::chrono::seconds(5)));
  EXPECT_EQ(server_->WaitExit(5000), 0);
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(3));
}

}  // namespace
}  // namespace orvate::studio
