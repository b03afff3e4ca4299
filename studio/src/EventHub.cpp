/*
 * Polls the score and each watched instrument file, and turns a change in a file's version into a
 * server-sent event kept in a short shared log. Start runs a poller thread that calls PollOnce
 * each kPollInterval until Stop. PollOnce reads files without mutex_ held and publishes under it.
 * A listener takes Position, then calls Next to copy every event after its position. One condition
 * variable wakes both the poller on stop and listeners on a new event or stop.
 */
#include "EventHub.h"

#include <nlohmann/json.hpp>

#include "PageFiles.h"
#include "ScoreText.h"

namespace orvate::studio {

namespace {

// Listeners further behind than this miss events (they still get the next ones).
constexpr std::size_t kKeptEvents = 256;

// The version of the file now, or "" when it cannot be read.
std::string VersionOf(const std::filesystem::path& path, const FileSignature& sig) {
  // A file larger than kMaxReadBytes is not read: its version comes from its mtime, so touching it
  // still counts as a change.
  if (!sig.exists || sig.size > kMaxReadBytes) return sig.exists ? "large-" + std::to_string(sig.mtimeNs) : "";
  // Bounded whatever the size said: /proc files say 0.
  const auto bytes = ReadRegularFile(path, kMaxReadBytes);
  return bytes ? ScoreVersion(*bytes) : "";
}

// Invalid UTF-8 in value becomes replacement characters rather than a throw from dump.
std::string Event(const char* type, const char* key, const std::string& value) {
  nlohmann::json data = {{key, value}};
  return std::string("event: ") + type + "\ndata: " +
         data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
}

}  // namespace

// Reading the version here keeps the first poll from announcing the score as it already was.
EventHub::EventHub(std::filesystem::path score) : score_(std::move(score)) {
  if (!score_.empty()) {
    scoreState_.path = score_;
    scoreState_.signature = SignatureOf(score_);
    scoreState_.version = VersionOf(score_, scoreState_.signature);
  }
}

EventHub::~EventHub() { Stop(); }

void EventHub::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second Start, or a Start after Stop, does nothing: a stopped hub stays stopped.
  if (poller_.joinable() || stopping_) return;
  poller_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      // Publish's notify also wakes this wait, but the predicate sends it back to sleep until the
      // interval ends.
      changed_.wait_for(lock, kPollInterval, [this] { return stopping_; });
      if (stopping_) break;
      // PollOnce takes mutex_ itself, so it must run unlocked.
      lock.unlock();
      // The watcher outlives any file it cannot read.
      try {
        PollOnce();
      } catch (...) {
      }
      lock.lock();
    }
  });
}

void EventHub::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Joining from the poller thread itself would throw.
  if (poller_.joinable() && poller_.get_id() != std::this_thread::get_id()) poller_.join();
}

bool EventHub::Stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

void EventHub::Watch(const std::string& name, const std::filesystem::path& path) {
  const FileSignature sig = SignatureOf(path);
  std::string version = VersionOf(path, sig);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(name);
  if (it == files_.end()) {
    // New names past the limit go unwatched; names already watched are still updated.
    if (files_.size() >= kMaxWatchedFiles) return;
    files_.emplace(name, Watched{path, sig, std::move(version)});
  } else {
    it->second = Watched{path, sig, std::move(version)};
  }
}

std::uint64_t EventHub::Position() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_;
}

bool EventHub::Next(std::uint64_t& position, std::string& out, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return stopping_ || position < next_; });
  if (stopping_) return false;
  if (position >= next_) {
    out += ": keep-alive\n\n";
    return true;
  }
  // Example: next_ 300 with 256 kept gives first 44, so a listener at 10 skips to 44 and misses 10
  // to 43.
  const std::uint64_t first = next_ - events_.size();
  if (position < first) position = first;
  for (; position < next_; ++position) out += events_[position - first];
  return true;
}

std::string EventHub::ScoreVersionSeen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scoreState_.version;
}

void EventHub::PollOnce() {
  // Files are read without the lock held; only what changed is written back under it.
  if (!score_.empty()) {
    const FileSignature sig = SignatureOf(score_);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!(sig == scoreState_.signature)) {
      lock.unlock();
      const std::string version = VersionOf(score_, sig);
      lock.lock();
      // The signature is stored even when the version is unchanged, so the same bytes under a new
      // mtime are not read again.
      scoreState_.signature = sig;
      if (version != scoreState_.version) {
        scoreState_.version = version;
        // A score that cannot be read now says nothing; its next version will.
        if (!version.empty()) Publish(Event("score", "version", version));
      }
    }
  }
  // A copy lets each file be read without the lock.
  std::map<std::string, Watched> files;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    files = files_;
  }
  for (auto& [name, watched] : files) {
    const FileSignature sig = SignatureOf(watched.path);
    if (sig == watched.signature) continue;
    const std::string version = VersionOf(watched.path, sig);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(name);
    // A Watch that moved this name to another path meanwhile makes the version just read stale.
    if (it == files_.end() || it->second.path != watched.path) continue;
    it->second.signature = sig;
    if (version == it->second.version) continue;
    it->second.version = version;
    Publish(Event("file", "name", name));
  }
}

void EventHub::Publish(std::string event) {
  // Called with mutex_ held.
  events_.push_back(std::move(event));
  // next_ keeps counting after old events drop, so positions stay absolute.
  if (events_.size() > kKeptEvents) events_.pop_front();
  ++next_;
  changed_.notify_all();
}

}  // namespace orvate::studio
