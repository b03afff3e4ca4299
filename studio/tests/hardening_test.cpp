// Hostile requests against the built orvatek-studio, over real sockets on 127.0.0.1: unbounded
// reads, files outside the score's trees, saves that would land elsewhere, ranges, slow clients,
// gone listeners, read-only scores, left-over temporary files, and what every answer carries.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "ScoreFile.h"
#include "StudioRoutes.h"
#include "StudioTestSupport.h"

namespace orvate::studio {
namespace {

namespace fs = std::filesystem;
using namespace orvate::studiotest;
using Json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The server's peak resident memory in KiB, from its /proc status.
long PeakKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

int Connect(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (sock >= 0 && ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return sock;
  if (sock >= 0) ::close(sock);
  return -1;
}

bool SendAll(int sock, const std::string& bytes) {
  return ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

class StudioHardening : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    WriteFile(t_ / "page/index.html", "<title>page</title>");
    score_ = t_ / "tree/song.mml";
    WriteFile(score_, "c d e\n");
  }

  void Start(const std::vector<std::string>& args) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = FreePort();
      std::vector<std::string> full = {"--port", std::to_string(port_), "--root", (t_ / "page").string()};
      full.insert(full.end(), args.begin(), args.end());
      server_ = std::make_unique<StudioProcess>();
      ASSERT_TRUE(server_->Start(ORVATE_STUDIO_PATH, full));
      const std::string first = server_->FirstLine();
      if (!first.empty()) {
        token_ = first.substr(first.size() - 32);
        return;
      }
      server_.reset();
    }
    FAIL() << "orvatek-studio did not start";
  }
  void StartOnScore() { Start({score_.string()}); }

  std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
  RawResponse Send(const std::string& method, const std::string& target, const std::string& headers,
                   const std::string& body = "") {
    std::string request = method + " " + target + " HTTP/1.1\r\n" + Host() + headers + "Connection: close\r\n";
    if (method == "PUT") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return RawExchange(port_, request + "\r\n" + body);
  }
  std::string TokenHeader() const { return "X-Orvate-Token: " + token_ + "\r\n"; }
  RawResponse Api(const std::string& target) { return Send("GET", target, TokenHeader()); }
  std::string Version() { return Json::parse(Api("/api/score").body, nullptr, false).value("version", ""); }
  RawResponse Put(const std::string& ifMatchLines, const std::string& text) {
    return Send("PUT", "/api/score", TokenHeader() + ifMatchLines, "{\"text\":" + Json(text).dump() + "}");
  }

  TempDir t_;
  fs::path score_;
  int port_ = -1;
  std::string token_;
  std::unique_ptr<StudioProcess> server_;
};

// Every byte of the token counts, wherever it differs.
TEST_F(StudioHardening, EveryByteOfTheTokenCounts) {
  StartOnScore();
  for (std::size_t i = 0; i < token_.size(); ++i) {
    std::string wrong = token_;
    wrong[i] = wrong[i] == 'a' ? 'b' : 'a';
    EXPECT_EQ(Send("GET", "/api/score", "X-Orvate-Token: " + wrong + "\r\n").status, 403) << i;
    EXPECT_EQ(Send("GET", "/api/score?token=" + wrong, "").status, 403) << i;
  }
  EXPECT_EQ(Send("GET", "/api/score", "X-Orvate-Token: " + token_ + "0\r\n").status, 403);
  EXPECT_EQ(Api("/api/score").status, 200);
}

// /proc files say they are empty and never end; a read stops at 16 MiB and the server lives on.
TEST_F(StudioHardening, ReadsStopAtTheCap) {
  const fs::path link = t_ / "tree/proc.mml";
  fs::create_symlink("/proc/self/pagemap", link);
  WriteFile(t_ / "tree/named.mml", "#instlib \"/proc/self\"\n#instrument \"pagemap\"\n");
  // A sparse score of 16 MiB and one byte.
  const fs::path large = t_ / "tree/large.mml";
  WriteFile(large, "");
  fs::resize_file(large, (std::uintmax_t(16) << 20) + 1);
  Start({link.string()});
  RawResponse r = Api("/api/score");
  EXPECT_EQ(r.status, 413) << r.body;
  EXPECT_EQ(Json::parse(r.body, nullptr, false)["error"], "the score is too large");
  const std::string refused[] = {
      "name=pagemap&instlib=%2Fproc%2Fself", "name=%2Fproc%2Fself%2Fpagemap", "name=..%2F..%2F..%2Fproc%2Fself%2Fmaps",
      "name=large.mml",  // inside the tree, over the cap
      "name=zero&instlib=%2Fdev", "name=null&instlib=%2Fdev",
  };
  for (const std::string& q : refused) {
    r = Api("/api/file?" + q);
    EXPECT_TRUE(r.status == 404 || r.status == 413) << q << " " << r.status;
    EXPECT_TRUE(r.body.size() < 100) << q;
  }
  EXPECT_EQ(Api("/api/file?name=large.mml").status, 413);
  // The watcher is still there: the score's link turned to a real file is announced.
  WriteFile(t_ / "tree/real.mml", "c\n");
  const int stream = Connect(port_);
  ASSERT_GE(stream, 0);
  ASSERT_TRUE(SendAll(stream, "GET /api/events?token=" + token_ + " HTTP/1.1\r\n" + Host() + "\r\n"));
  std::string text = ReadUntil(stream, Clock::now() + milliseconds(500), false);
  fs::remove(link);
  fs::create_symlink(t_ / "tree/real.mml", link);
  const auto deadline = Clock::now() + seconds(3);
  while (text.find("event: score") == std::string::npos && Clock::now() < deadline) {
    text += ReadUntil(stream, std::min(deadline, Clock::now() + milliseconds(100)), false);
  }
  ::close(stream);
  EXPECT_NE(text.find("event: score\ndata: {\"version\":\""), std::string::npos) << text;
  EXPECT_EQ(Json::parse(Api("/api/score").body, nullptr, false)["text"], "c\n");
  const long peak = PeakKiB(server_->Pid());
  std::printf("peak resident memory after the capped reads: %ld KiB\n", peak);
  EXPECT_GT(peak, 0);
  // The sanitizer's shadow memory and quarantine come on top of the reads.
#ifdef __SANITIZE_ADDRESS__
  EXPECT_LT(peak, 512 * 1024);
#else
  EXPECT_LT(peak, 160 * 1024);
#endif
}

// Libraries are the folders the score on disk names (#instlib, read by the compiler); a sibling
// whose name starts like the tree is not inside it; a link out of a tree is refused.
TEST_F(StudioHardening, InstrumentsOnlyFromTheTreeAndNamedLibraries) {
  WriteFile(t_ / "tree/in.xi", "IN");
  WriteFile(t_ / "tree-evil/x.xi", "EVIL");
  WriteFile(t_ / "lib/named.xi", "LIB");
  WriteFile(t_ / "lib-evil/x.xi", "EVIL");
  WriteFile(t_ / "other/named.xi", "OTHER");
  WriteFile(t_ / "lib/sub/deep.xi", "DEEP");
  WriteFile(t_ / "tree/inlib/typed.xi", "TYPED");
  fs::create_symlink(t_ / "lib-evil/x.xi", t_ / "lib/out.xi");
  const std::string lib = (t_ / "lib").string();
  // Only named.xi is asked for in lib; the comment names nothing.
  WriteFile(score_, "#instlib \"" + lib + "\"\n#instrument \"named.xi\"\n/* #instlib \"" + (t_ / "other").string() +
                        "\" */\n#instlib \"/proc/self\"\n#instrument \"status\"\n");
  StartOnScore();
  const struct {
    std::string query;
    int status;
    std::string body;
  } cases[] = {
      {"name=in.xi", 200, "IN"},
      {"name=named.xi&instlib=" + lib, 200, "LIB"},
      {"name=named.xi&instlib=" + lib + "%2F", 200, "LIB"},  // the very file the compiler asks for
      {"name=named.xi", 404, ""},                         // not in the tree
      {"name=named.xi&instlib=" + (t_ / "other").string(), 404, ""},
      {"name=out.xi&instlib=" + lib, 404, ""},
      {"name=x.xi&instlib=" + (t_ / "lib-evil").string(), 404, ""},
      {"name=..%2Ftree-evil%2Fx.xi", 404, ""},
      {"name=..%2Flib-evil%2Fx.xi&instlib=" + lib, 404, ""},
      {"name=..%2Flib%2Fsub%2Fdeep.xi", 404, ""},
      {"name=shadow&instlib=%2Fetc", 404, ""},
      {"name=passwd&instlib=%2Fetc", 404, ""},
      {"name=status&instlib=%2Fproc%2Fself", 404, ""},  // named, but the kernel's tree
      // A library inside the score's tree needs no naming on disk: the page may type it first.
      {"name=typed.xi&instlib=inlib", 200, "TYPED"},
      {"name=x.xi&instlib=inlib%2F..%2F..%2Ftree-evil", 404, ""},
      {"name=x.xi&instlib=..%2Flib-evil", 404, ""},
  };
  for (const auto& c : cases) {
    const RawResponse r = Api("/api/file?" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    if (c.status == 200) EXPECT_EQ(r.body, c.body) << c.query;
    EXPECT_EQ(r.body.find("EVIL"), std::string::npos) << c.query;
    EXPECT_EQ(r.body.find("OTHER"), std::string::npos) << c.query;
  }
  // Saved with another library, the score names that one instead.
  WriteFile(score_, "#instlib \"" + (t_ / "other").string() + "\"\n#instrument \"named.xi\"\n");
  EXPECT_EQ(Api("/api/file?name=named.xi&instlib=" + (t_ / "other").string()).body, "OTHER");
  EXPECT_EQ(Api("/api/file?name=named.xi&instlib=" + lib).status, 404);
}

TEST_F(StudioHardening, SaveNeedsOneNonEmptyIfMatch) {
  StartOnScore();
  const std::string version = Version();
  const std::string before = ReadBytes(score_);
  const std::string refused[] = {"", "If-Match: \r\n", "If-Match: \"\"\r\n", "If-Match: " + version + "\r\nIf-Match: " + version + "\r\n"};
  for (const std::string& lines : refused) {
    const RawResponse r = Put(lines, "x\n");
    EXPECT_EQ(r.status, 428) << lines;
  }
  EXPECT_EQ(ReadBytes(score_), before);
  EXPECT_EQ(Names(t_ / "tree"), std::vector<std::string>{"song.mml"});
  EXPECT_EQ(Put("If-Match: " + version + "\r\n", "x\n").status, 200);
  EXPECT_EQ(ReadBytes(score_), "x\n");
}

// The server runs as root in CI, where access() allows everything: the mode bits decide.
TEST_F(StudioHardening, ReadOnlyScoreIsNotReplaced) {
  StartOnScore();
  const std::string version = Version();
  fs::permissions(score_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const RawResponse r = Put("If-Match: " + version + "\r\n", "x\n");
  EXPECT_EQ(r.status, 403);
  const Json body = Json::parse(r.body, nullptr, false);
  EXPECT_EQ(body["error"], "read-only");
  EXPECT_EQ(body["message"], "song.mml is read-only on disk: nothing was written.");
  EXPECT_EQ(ReadBytes(score_), "c d e\n");
  EXPECT_EQ(fs::status(score_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(Names(t_ / "tree"), std::vector<std::string>{"song.mml"});
  // Owned by another user: root passes access(), and the owner's bits are not root's; with no
  // write bit at all the file stays.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(score_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Put("If-Match: " + version + "\r\n", "x\n").status, 403);
    EXPECT_EQ(ReadBytes(score_), "c d e\n");
    ASSERT_EQ(::chown(score_.c_str(), 0, 0), 0);
  }
  fs::permissions(score_, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(Put("If-Match: " + version + "\r\n", "x\n").status, 200);
}

// A score named at start that does not exist yet reads as empty; the first save creates it,
// only if nothing has taken its name meanwhile.
TEST_F(StudioHardening, NewScoreIsCreatedByTheFirstSave) {
  const fs::path fresh = t_ / "tree/new.mml";
  Start({fresh.string()});
  const Json got = Json::parse(Api("/api/score").body, nullptr, false);
  EXPECT_EQ(got, Json({{"name", "new.mml"}, {"text", ""}, {"encoding", "utf-8"}, {"eol", "lf"},
                       {"version", "absent"}, {"lossy", false}}));
  const std::string text = "#title \"\xE6\x9B\xB2\"\nc d e\n";
  // A version the file never had: nothing is created.
  RawResponse r = Put("If-Match: 0000000000000000-1\r\n", text);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, R"({"error":"changed","version":"absent"})");
  EXPECT_EQ(Names(t_ / "tree"), std::vector<std::string>{"song.mml"});

  const mode_t mask = ::umask(022);
  ::umask(mask);
  r = Put("If-Match: absent\r\n", text);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(ReadBytes(fresh), text);
  EXPECT_EQ(static_cast<mode_t>(fs::status(fresh).permissions() & fs::perms::all), 0666 & ~mask);
  EXPECT_EQ(Names(t_ / "tree"), (std::vector<std::string>{"new.mml", "song.mml"}));
  const Json saved = Json::parse(Api("/api/score").body, nullptr, false);
  EXPECT_EQ(Json::parse(r.body, nullptr, false)["version"], saved["version"]);
  EXPECT_EQ(saved["encoding"], "utf-8");
  EXPECT_EQ(saved["text"], text);
  // The page that still believes the file absent cannot create it twice.
  r = Put("If-Match: absent\r\n", "x\n");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(Json::parse(r.body, nullptr, false)["version"], saved["version"]);
  EXPECT_EQ(ReadBytes(fresh), text);
  // Deleted on disk: the score reads as absent again and the page may create it anew.
  fs::remove(fresh);
  EXPECT_EQ(Version(), "absent");
  EXPECT_EQ(Put("If-Match: absent\r\n", "d\n").status, 200);
  EXPECT_EQ(ReadBytes(fresh), "d\n");
}

// Between the page's read and its first save, something takes the new score's name: a file, a
// link to a file, a link to nothing. The save is refused, and nothing is written anywhere.
TEST_F(StudioHardening, FirstSaveNeverOverwritesWhatAppeared) {
  WriteFile(t_ / "outside/target", "T");
  const fs::path fresh = t_ / "tree/new.mml";
  // A link to nothing is no score that can be read: 404, as for any unreadable score.
  const struct {
    std::function<void()> appear;
    int status;
    const char* error;
  } cases[] = {
      {[&] { WriteFile(fresh, "theirs\n"); }, 409, "changed"},
      {[&] { fs::create_symlink(t_ / "outside/target", fresh); }, 409, "changed"},
      {[&] { fs::create_symlink(t_ / "outside/nothing", fresh); }, 404, "the score cannot be read"},
  };
  Start({fresh.string()});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(Version(), "absent") << i;
    cases[i].appear();
    const RawResponse r = Put("If-Match: absent\r\n", "mine\n");
    EXPECT_EQ(r.status, cases[i].status) << i << r.body;
    EXPECT_EQ(Json::parse(r.body, nullptr, false)["error"], cases[i].error) << i;
    EXPECT_EQ(fs::is_symlink(fresh), i > 0) << i;
    if (i == 0) {
      EXPECT_EQ(ReadBytes(fresh), "theirs\n");
    }
    EXPECT_EQ(ReadBytes(t_ / "outside/target"), "T") << i;
    EXPECT_FALSE(fs::exists(t_ / "outside/nothing")) << i;
    EXPECT_EQ(Names(t_ / "tree"), (std::vector<std::string>{"new.mml", "song.mml"})) << i;
    EXPECT_EQ(Names(t_ / "outside"), std::vector<std::string>{"target"}) << i;
    fs::remove(fresh);
  }
}

// A folder the server may not write in: refused, nothing created. Root writes anywhere.
TEST_F(StudioHardening, NewScoreInReadOnlyFolderIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write in any folder";
  const fs::path fresh = t_ / "locked/new.mml";
  fs::create_directories(fresh.parent_path());
  Start({fresh.string()});
  fs::permissions(fresh.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  const RawResponse r = Put("If-Match: absent\r\n", "x\n");
  fs::permissions(fresh.parent_path(), fs::perms::owner_all);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"error":"read-only","message":"The folder of new.mml is read-only on disk: nothing was written."})");
  EXPECT_TRUE(Names(fresh.parent_path()).empty());
}

TEST_F(StudioHardening, StaleTemporariesOfTheScoreAreRemoved) {
  WriteFile(t_ / "outside/target", "T");
  const std::string kept[] = {".song.mml.orvate-AbC12", ".song.mml.orvate-AbC1234", ".song.mml.orvate-Ab.123",
                              ".other.mml.orvate-AbC123", "song.mml.orvate-AbC123", ".song.mml.orvatX-AbC123"};
  for (const std::string& name : kept) WriteFile(t_ / "tree" / name, "K");
  fs::create_directory(t_ / "tree/.song.mml.orvate-dir123");
  fs::create_symlink(t_ / "outside/target", t_ / "tree/.song.mml.orvate-lnk123");
  WriteFile(t_ / "tree/.song.mml.orvate-AbC123", "stale");
  WriteFile(t_ / "tree/.song.mml.orvate-x9Z0q1", "stale");
  StartOnScore();
  std::vector<std::string> expected(std::begin(kept), std::end(kept));
  for (const char* name : {".song.mml.orvate-dir123", ".song.mml.orvate-lnk123", "song.mml"}) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(t_ / "tree"), expected);
  EXPECT_EQ(ReadBytes(t_ / "outside/target"), "T");
}

// A Range header never makes an answer larger than its file.
TEST_F(StudioHardening, RangesAreIgnored) {
  std::string bytes(1000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  WriteFile(t_ / "page/f.bin", bytes);
  StartOnScore();
  for (const int n : {1, 2, 20, 200}) {
    std::string ranges = "bytes=";
    for (int i = 0; i < n; ++i) ranges += (i ? ",0-" : "0-");
    for (const std::string& target : {std::string("/f.bin"), std::string("/api/score")}) {
      const RawResponse r = Send("GET", target, TokenHeader() + "Range: " + ranges + "\r\n");
      EXPECT_EQ(r.status, 200) << n << " " << target;
      if (target == "/f.bin") EXPECT_TRUE(r.body == bytes) << n << " ranges: " << r.body.size() << " bytes";
      std::printf("%d ranges on %s: %zu bytes\n", n, target.c_str(), r.body.size());
    }
  }
  EXPECT_EQ(Send("GET", "/f.bin", "Range: bytes=10-19\r\n").body, bytes);
}

// Fifty clients that send one header line every 3 s hold their own threads, not the page's.
TEST_F(StudioHardening, SlowClientsDoNotHoldThePage) {
  StartOnScore();
  std::vector<int> slow;
  for (int i = 0; i < 50; ++i) {
    const int sock = Connect(port_);
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(SendAll(sock, "GET / HTTP/1.1\r\n"));
    slow.push_back(sock);
  }
  long worst = 0;
  for (int round = 0; round < 2; ++round) {
    std::this_thread::sleep_for(milliseconds(300));
    for (const std::string& target : {std::string("/"), std::string("/api/score")}) {
      const auto before = Clock::now();
      const RawResponse r = Api(target);
      const long ms = std::chrono::duration_cast<milliseconds>(Clock::now() - before).count();
      worst = std::max(worst, ms);
      EXPECT_EQ(r.status, 200) << target;
      EXPECT_LT(ms, 1000) << target;
    }
    std::this_thread::sleep_for(milliseconds(2700));
    for (const int sock : slow) SendAll(sock, "X-Slow: " + std::to_string(round) + "\r\n");
  }
  for (const int sock : slow) ::close(sock);
  std::printf("slowest answer with 50 slow clients open: %ld ms\n", worst);
}

// A page that leaves frees its slot at once: 32 listeners, all gone, and 32 new ones fit.
TEST_F(StudioHardening, GoneListenersFreeTheirSlots) {
  StartOnScore();
  const auto open = [&] {
    const int sock = Connect(port_);
    if (sock < 0 || !SendAll(sock, "GET /api/events?token=" + token_ + " HTTP/1.1\r\n" + Host() + "\r\n")) return -1;
    const std::string head = ReadUntil(sock, Clock::now() + seconds(2), true);
    if (head.rfind("HTTP/1.1 200", 0) != 0) {
      ::close(sock);
      return -1;
    }
    return sock;
  };
  std::vector<int> streams;
  for (int i = 0; i < kMaxListeners; ++i) {
    streams.push_back(open());
    ASSERT_GE(streams.back(), 0) << i;
  }
  const int extra = open();
  EXPECT_LT(extra, 0);
  for (const int sock : streams) ::close(sock);
  const auto left = Clock::now();
  streams.clear();
  // Within 2 s of their leaving, every slot is free again.
  std::this_thread::sleep_for(milliseconds(1500));
  for (int i = 0; i < kMaxListeners && Clock::now() - left < seconds(3); ++i) {
    const int sock = open();
    EXPECT_GE(sock, 0) << i << " after "
                       << std::chrono::duration_cast<milliseconds>(Clock::now() - left).count() << " ms";
    if (sock >= 0) streams.push_back(sock);
  }
  EXPECT_EQ(streams.size(), static_cast<std::size_t>(kMaxListeners));
  for (const int sock : streams) ::close(sock);
}

// What every answer carries, and what none does.
TEST_F(StudioHardening, EveryAnswerCarriesThePolicy) {
  StartOnScore();
  const RawResponse answers[] = {
      Send("GET", "/", ""),           Send("GET", "/missing.js", ""),  Api("/api/score"),
      Send("GET", "/api/score", ""),  Api("/api/file?name=none"),      Send("DELETE", "/", ""),
      Send("GET", "/", "Host: elsewhere\r\n"),
      RawExchange(port_, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nRange: bytes=x\r\n\r\n"),
  };
  for (const RawResponse& r : answers) {
    EXPECT_TRUE(r.HasHeader(std::string("Content-Security-Policy: ") + kContentSecurityPolicy)) << r.head;
    EXPECT_EQ(r.head.find("EXCEPTION_WHAT"), std::string::npos) << r.head;
  }
  const std::string policy = kContentSecurityPolicy;
  for (const char* part : {"script-src 'self' 'wasm-unsafe-eval';", "frame-ancestors 'none'", "default-src 'self';"}) {
    EXPECT_NE(policy.find(part), std::string::npos) << part;
  }
}

// A second request on a kept-alive connection does not wait for a delayed ACK (about 40 ms).
TEST_F(StudioHardening, KeptAliveAnswersComeAtOnce) {
  StartOnScore();
  long best = 1000000;
  for (int round = 0; round < 5; ++round) {
    const int sock = Connect(port_);
    ASSERT_GE(sock, 0);
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string request = "GET /index.html HTTP/1.1\r\n" + Host() + "\r\n";
    long micros = 0;
    for (int i = 0; i < 2; ++i) {
      const auto before = Clock::now();
      ASSERT_TRUE(SendAll(sock, request));
      std::string got;
      while (got.find("<title>page</title>") == std::string::npos) {
        pollfd p{sock, POLLIN, 0};
        char buf[4096];
        if (::poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      micros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before).count();
    }
    best = std::min(best, micros);
    ::close(sock);
  }
  std::printf("second request on a kept-alive connection: best of 5 %ld us\n", best);
  EXPECT_LT(best, 20000);
}

// The order of a save's steps, and a score swapped for another file between the check and the
// rename: watched through the file operations the save makes.
class RecordingOps : public FileOps {
 public:
  std::vector<std::string> calls;
  std::function<void()> beforeSecondLookup;
  int MakeTemp(std::string& pattern) override { return Note("MakeTemp", FileOps::MakeTemp(pattern)); }
  bool WriteAll(int fd, const std::string& bytes) override {
    calls.push_back("WriteAll");
    return FileOps::WriteAll(fd, bytes);
  }
  int Fchmod(int fd, mode_t mode) override { return Note("Fchmod", FileOps::Fchmod(fd, mode)); }
  int Fchown(int fd, uid_t uid, gid_t gid) override { return Note("Fchown", FileOps::Fchown(fd, uid, gid)); }
  int Fsync(int fd) override { return Note("Fsync", FileOps::Fsync(fd)); }
  int Close(int fd) override { return Note("Close", FileOps::Close(fd)); }
  std::optional<std::string> RealPath(const std::string& path) override {
    calls.push_back("RealPath");
    if (std::count(calls.begin(), calls.end(), "RealPath") == 2 && beforeSecondLookup) beforeSecondLookup();
    return FileOps::RealPath(path);
  }
  int Lstat(const std::string& path, struct stat& st) override { return Note("Lstat", FileOps::Lstat(path, st)); }
  int Rename(const std::string& from, const std::string& to) override { return Note("Rename", FileOps::Rename(from, to)); }
  std::function<void()> beforeLink;
  int Link(const std::string& from, const std::string& to) override {
    calls.push_back("Link");
    if (beforeLink) beforeLink();
    return FileOps::Link(from, to);
  }
  int Unlink(const std::string& path) override { return Note("Unlink", FileOps::Unlink(path)); }
  void SyncDirectory(const std::string& dir) override {
    calls.push_back("SyncDirectory");
    FileOps::SyncDirectory(dir);
  }

 private:
  int Note(const char* name, int result) {
    calls.push_back(name);
    return result;
  }
};

TEST(StudioSave, StepsInOrderAndOnlyOverTheFileChecked) {
  TempDir t;
  WriteFile(t / "a/song.mml", "A\n");
  WriteFile(t / "b/other.mml", "B\n");
  const fs::path link = t / "link.mml";
  fs::create_symlink(t / "a/song.mml", link);
  const ScoreRead read = ReadScoreFile(link, 1 << 20);
  ASSERT_EQ(read.outcome, ScoreRead::kOk);
  EXPECT_EQ(read.bytes, "A\n");

  RecordingOps ops;
  std::string error;
  ASSERT_EQ(ReplaceFileAtomically(link, "A2\n", read.identity, error, ops), SaveOutcome::kSaved) << error;
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"RealPath", "Lstat", "MakeTemp", "WriteAll", "Fchmod", "Fchown",
                                                 "Fsync", "Close", "RealPath", "Lstat", "Rename", "SyncDirectory"}));
  EXPECT_EQ(ReadBytes(t / "a/song.mml"), "A2\n");

  // The link turned to another file after the check: nothing is written anywhere.
  const ScoreRead again = ReadScoreFile(link, 1 << 20);
  RecordingOps swapping;
  swapping.beforeSecondLookup = [&] {
    fs::remove(link);
    fs::create_symlink(t / "b/other.mml", link);
  };
  EXPECT_EQ(ReplaceFileAtomically(link, "X\n", again.identity, error, swapping), SaveOutcome::kChanged);
  EXPECT_EQ(ReadBytes(t / "a/song.mml"), "A2\n");
  EXPECT_EQ(ReadBytes(t / "b/other.mml"), "B\n");
  EXPECT_EQ(Names(t / "a"), std::vector<std::string>{"song.mml"});
  EXPECT_EQ(Names(t / "b"), std::vector<std::string>{"other.mml"});
  EXPECT_EQ(swapping.calls.back(), "Unlink");

  // The same path, but another file put in its place (same bytes): refused as well.
  fs::remove(link);
  fs::create_symlink(t / "a/song.mml", link);
  const ScoreRead third = ReadScoreFile(link, 1 << 20);
  RecordingOps replacing;
  replacing.beforeSecondLookup = [&] {
    fs::rename(t / "a/song.mml", t / "b/moved.mml");
    WriteFile(t / "a/song.mml", "A2\n");
  };
  EXPECT_EQ(ReplaceFileAtomically(link, "Y\n", third.identity, error, replacing), SaveOutcome::kChanged);
  EXPECT_EQ(ReadBytes(t / "a/song.mml"), "A2\n");
  EXPECT_EQ(ReadBytes(t / "b/moved.mml"), "A2\n");
  EXPECT_EQ(Names(t / "a"), std::vector<std::string>{"song.mml"});
}

// A new score: created where nothing has its name, and never over what takes the name between
// the look and the link.
TEST(StudioSave, NewFileIsCreatedOnlyWhereNothingIs) {
  TempDir t;
  fs::create_directories(t / "a");
  std::string error;
  RecordingOps ops;
  ASSERT_EQ(CreateFileExclusively(t / "a/new.mml", "N\n", error, ops), SaveOutcome::kSaved) << error;
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"Lstat", "RealPath", "MakeTemp", "WriteAll", "Fchmod", "Fsync",
                                                 "Close", "Link", "Unlink", "SyncDirectory"}));
  EXPECT_EQ(ReadBytes(t / "a/new.mml"), "N\n");
  EXPECT_EQ(Names(t / "a"), std::vector<std::string>{"new.mml"});

  RecordingOps there;
  EXPECT_EQ(CreateFileExclusively(t / "a/new.mml", "X\n", error, there), SaveOutcome::kChanged);
  EXPECT_EQ(there.calls, std::vector<std::string>{"Lstat"});
  EXPECT_EQ(ReadBytes(t / "a/new.mml"), "N\n");

  const fs::path late = t / "a/late.mml";
  const std::function<void()> appear[] = {
      [&] { WriteFile(late, "theirs\n"); },
      [&] { fs::create_symlink(t / "outside", late); },
  };
  for (std::size_t i = 0; i < std::size(appear); ++i) {
    RecordingOps racing;
    racing.beforeLink = appear[i];
    EXPECT_EQ(CreateFileExclusively(late, "mine\n", error, racing), SaveOutcome::kChanged) << i;
    EXPECT_EQ(racing.calls.back(), "Unlink") << i;
    EXPECT_EQ(Names(t / "a"), (std::vector<std::string>{"late.mml", "new.mml"})) << i;
    EXPECT_EQ(fs::is_symlink(late), i == 1) << i;
    if (i == 0) {
      EXPECT_EQ(ReadBytes(late), "theirs\n");
    }
    EXPECT_FALSE(fs::exists(t / "outside")) << i;
    fs::remove(late);
  }
}

TEST(StudioSave, ReadsAreBoundedAndRegularOnly) {
  TempDir t;
  WriteFile(t / "s.mml", std::string(100, 'c'));
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  const struct {
    fs::path path;
    std::size_t cap;
    ScoreRead::Outcome outcome;
  } cases[] = {
      {t / "s.mml", 100, ScoreRead::kOk},       {t / "s.mml", 99, ScoreRead::kTooLarge},
      {"/proc/self/pagemap", 1 << 20, ScoreRead::kTooLarge}, {t / "fifo", 100, ScoreRead::kNotRegular},
      {t.path(), 100, ScoreRead::kNotRegular}, {t / "missing", 100, ScoreRead::kMissing},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadScoreFile(c.path, c.cap).outcome, c.outcome) << c.path << " " << c.cap;
}

// A handler that throws: the answer is a plain 500 with the policy, and the exception's text
// goes nowhere. The routes never throw by design; this is the server's net under them.
TEST(StudioServerSetup, AThrowingHandlerAnswersAPlain500) {
  ::signal(SIGPIPE, SIG_IGN);
  httplib::Server server;
  ConfigureStudioServer(server);
  server.Get("/throws", [](const httplib::Request&, httplib::Response&) { throw std::runtime_error("secret detail"); });
  server.Get("/throws-int", [](const httplib::Request&, httplib::Response&) { throw 7; });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread loop([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(milliseconds(5));
  for (const char* target : {"/throws", "/throws-int"}) {
    const RawResponse r = RawExchange(port, Get(target, "Host: 127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(r.status, 500) << target;
    EXPECT_EQ(r.body, "500 Internal Server Error\n") << target;
    EXPECT_EQ(r.head.find("EXCEPTION_WHAT"), std::string::npos) << r.head;
    EXPECT_EQ(r.head.find("secret"), std::string::npos) << r.head;
    EXPECT_TRUE(r.HasHeader(std::string("Content-Security-Policy: ") + kContentSecurityPolicy)) << r.head;
  }
  server.stop();
  loop.join();
}

}  // namespace
}  // namespace orvate::studio
