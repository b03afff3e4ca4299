#pragma once
// The score on disk: its bytes, a cheap signature to notice changes, and the one way it
// is ever written.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvate::studio {

// What stat tells without reading the file; a different signature means "read it again".
struct FileSignature {
  bool exists = false;
  std::uint64_t size = 0, inode = 0;
  std::int64_t mtimeNs = 0, ctimeNs = 0;
  bool operator==(const FileSignature&) const = default;
};

FileSignature SignatureOf(const std::filesystem::path& path);

// Which file a read saw: a save writes only over that same file.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct ScoreRead {
  enum Outcome { kOk, kMissing, kNotRegular, kTooLarge, kUnreadable } outcome = kMissing;
  std::string bytes;
  FileIdentity identity;
};

// The score's bytes (a link followed), read from one open file whose identity is kept;
// at most maxBytes, whatever stat says.
ScoreRead ReadScoreFile(const std::filesystem::path& path, std::size_t maxBytes);

// The system calls a save makes, in one place so that a test can watch their order or
// change the disk between them.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int MakeTemp(std::string& pattern);
  virtual bool WriteAll(int fd, const std::string& bytes);
  virtual int Fchmod(int fd, mode_t mode);
  virtual int Fchown(int fd, uid_t uid, gid_t gid);
  virtual int Fsync(int fd);
  virtual int Close(int fd);
  // The file the score's path names now (links followed), and what lstat says of it.
  virtual std::optional<std::string> RealPath(const std::string& path);
  virtual int Lstat(const std::string& path, struct stat& st);
  virtual int Rename(const std::string& from, const std::string& to);
  // Fails with EEXIST when to exists in any form (a dangling link too).
  virtual int Link(const std::string& from, const std::string& to);
  virtual int Unlink(const std::string& path);
  virtual void SyncDirectory(const std::string& dir);
  static FileOps& Real();
};

enum class SaveOutcome { kSaved, kChanged, kReadOnly, kFailed };

// Replaces the file path names (the file a link points to, when it is a link) with bytes:
// a temporary file beside it, flushed to disk, given the old file's mode and renamed over
// it, so that a reader sees the old or the new content, never a mix. Only the file whose
// identity is expected is replaced: when the path leads elsewhere by the time of the rename,
// kChanged and nothing is written. A file without write permission for this process (by its
// mode bits too: root may write anything) gives kReadOnly. error says why on failure.
SaveOutcome ReplaceFileAtomically(const std::filesystem::path& path, const std::string& bytes,
                                  const FileIdentity& expected, std::string& error, FileOps& ops = FileOps::Real());

// Creates the file path names with bytes, only when nothing has that name: a temporary file
// beside it, flushed to disk, then linked to the name, which fails when a file (or a link)
// appeared there meanwhile (kChanged, nothing written). A folder this process may not write
// in gives kReadOnly. The file gets the mode a new file gets (0666 less the umask).
SaveOutcome CreateFileExclusively(const std::filesystem::path& path, const std::string& bytes, std::string& error,
                                  FileOps& ops = FileOps::Real());

// Temporary files of an interrupted save of the score at path (".NAME.orvate-XXXXXX" beside the
// file the path leads to): regular files only. Returns how many were removed.
int RemoveStaleTemporaries(const std::filesystem::path& path);

}  // namespace orvate::studio
