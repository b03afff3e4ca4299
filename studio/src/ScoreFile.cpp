/*
 * Reads the score from disk and writes it back without ever leaving a half-written file in its
 * place. A read records the device and inode of the file it opened. A save to an existing score
 * writes a temporary beside the real target, flushes it, and renames it over the target only if
 * the path still leads to that same identity. A first save links the temporary to the name
 * instead, so anything already there wins. Every system call a save makes goes through FileOps,
 * whose Real() instance calls the system directly, and temporaries left by an interrupted save
 * follow a fixed name pattern that RemoveStaleTemporaries sweeps away.
 */
#include "ScoreFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "PageFiles.h"

namespace orvate::studio {

namespace {

constexpr const char* kTempInfix = ".orvate-";
constexpr std::size_t kTempRandom = 6;  // mkostemp's XXXXXX

FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// mkostemp fills in the trailing XXXXXX in place. For example, dir /s and name a.mml give
// /s/.a.mml.orvate-XXXXXX, hidden by its leading dot.
std::string TempPattern(const std::string& dir, const std::string& name) {
  return dir + "/." + name + kTempInfix + "XXXXXX";
}

// Accepts exactly the names TempPattern yields once mkostemp has filled them in: the prefix, then
// six letters or digits. A name with five of them, or with seven, is left alone.
bool IsTempOf(const std::string& entry, const std::string& name) {
  const std::string prefix = "." + name + kTempInfix;
  if (entry.size() != prefix.size() + kTempRandom || entry.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
    const char c = entry[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Write permission as the mode grants it to this process; root passes access() for any file.
bool MayWrite(const std::string& path, const struct stat& st) {
  // access() must agree first. The mode bits then decide: the owner needs the owner write bit, and
  // root needs at least one write bit anywhere, since access() alone would let root through.
  if (::access(path.c_str(), W_OK) != 0) return false;
  const uid_t uid = ::geteuid();
  if (uid == st.st_uid) return (st.st_mode & S_IWUSR) != 0;
  if (uid == 0) return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  return true;
}

// The process's umask without changing it (umask() would race with other threads).
mode_t CurrentUmask() {
  // Reads the Umask line of /proc/self/status. When the file cannot be opened or has no such line,
  // 022 is assumed.
  FILE* f = std::fopen("/proc/self/status", "re");
  mode_t mask = 022;
  if (f == nullptr) return mask;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      // Only the permission bits are kept; a line "Umask: 0027" gives 027.
      mask = static_cast<mode_t>(value & 0777);
      break;
    }
  }
  std::fclose(f);
  return mask;
}

}  // namespace

// A path stat cannot reach gives exists false and zeros elsewhere, so two such signatures compare
// equal. stat follows links, so this is the signature of the file a link leads to.
FileSignature SignatureOf(const std::filesystem::path& path) {
  FileSignature sig;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return sig;
  sig.exists = true;
  sig.size = static_cast<std::uint64_t>(st.st_size);
  sig.inode = static_cast<std::uint64_t>(st.st_ino);
  // Seconds and nanoseconds are folded into one count: 5 s and 7 ns give 5000000007.
  sig.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  sig.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return sig;
}

// Opens once, then checks the type, records the identity and reads, all through that one
// descriptor. The identity and the bytes therefore come from the same file even if the path is
// swapped meanwhile. Each return after the open closes the descriptor first.
ScoreRead ReadScoreFile(const std::filesystem::path& path, std::size_t maxBytes) {
  ScoreRead read;
  // O_NONBLOCK: a FIFO in the score's place must not hang the server.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // Missing only when nothing has the name: a link to nothing is there, and unreadable.
    struct stat link {};
    // open also fails with ENOENT for a link to nothing. lstat still finds the link, so that case
    // is kUnreadable; kMissing needs open and lstat both to fail.
    read.outcome = errno == ENOENT && ::lstat(path.c_str(), &link) != 0 ? ScoreRead::kMissing : ScoreRead::kUnreadable;
    return read;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    read.outcome = ScoreRead::kNotRegular;
    return read;
  }
  read.identity = IdentityOf(st);
  bool large = false;
  auto bytes = ReadOpenFile(fd, maxBytes, &large);
  ::close(fd);
  if (!bytes) {
    // ReadOpenFile reports the cap through large; any other failure counts as unreadable.
    read.outcome = large ? ScoreRead::kTooLarge : ScoreRead::kUnreadable;
    return read;
  }
  read.outcome = ScoreRead::kOk;
  read.bytes = std::move(*bytes);
  return read;
}

int FileOps::MakeTemp(std::string& pattern) { return ::mkostemp(pattern.data(), O_CLOEXEC); }

// Loops because write may take fewer bytes than asked. EINTR retries, and a return of 0 counts as
// failure, so the loop cannot spin.
bool FileOps::WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int FileOps::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileOps::Fchown(int fd, uid_t uid, gid_t gid) { return ::fchown(fd, uid, gid); }
int FileOps::Fsync(int fd) { return ::fsync(fd); }
int FileOps::Close(int fd) { return ::close(fd); }

std::optional<std::string> FileOps::RealPath(const std::string& path) {
  // realpath with a null buffer allocates its result; the unique_ptr frees it on both return
  // paths.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

int FileOps::Lstat(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st); }
int FileOps::Rename(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }
int FileOps::Link(const std::string& from, const std::string& to) { return ::link(from.c_str(), to.c_str()); }
int FileOps::Unlink(const std::string& path) { return ::unlink(path.c_str()); }

// A failure to open or sync the directory is ignored. Both callers reach this only after the new
// content has been fsynced.
void FileOps::SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// One process-wide instance, used as the default argument of the save functions; a test passes its
// own subclass instead.
FileOps& FileOps::Real() {
  static FileOps ops;
  return ops;
}

SaveOutcome ReplaceFileAtomically(const std::filesystem::path& path, const std::string& bytes,
                                  const FileIdentity& expected, std::string& error, FileOps& ops) {
  // Through a link to the file it names: the link itself stays as it is.
  const auto real = ops.RealPath(path.string());
  if (!real) {
    error = std::string("cannot find the score: ") + std::strerror(errno);
    return SaveOutcome::kChanged;
  }
  const std::filesystem::path target = *real;
  struct stat st {};
  // lstat on the resolved path looks at the file itself. A device or inode other than the one the
  // read recorded means the score was replaced, and nothing is written.
  if (ops.Lstat(target.string(), st) != 0 || !S_ISREG(st.st_mode) || !(IdentityOf(st) == expected)) {
    error = "the score is no longer the file that was read";
    return SaveOutcome::kChanged;
  }
  if (!MayWrite(target.string(), st)) {
    error = "the score is read-only";
    return SaveOutcome::kReadOnly;
  }
  // The temporary is made in the target's own directory, so the rename below stays within one file
  // system.
  std::string tmp = TempPattern(target.parent_path().string(), target.filename().string());
  const int fd = ops.MakeTemp(tmp);
  if (fd < 0) {
    error = std::string("cannot create a file beside the score: ") + std::strerror(errno);
    return SaveOutcome::kFailed;
  }
  // 07777 keeps the setuid, setgid and sticky bits along with the permissions, so the replacement
  // gets the old file's whole mode.
  bool ok = ops.WriteAll(fd, bytes) && ops.Fchmod(fd, st.st_mode & 07777) == 0;
  if (ok) {
    // Keeping the owner only works for root; a failure leaves the writer as owner.
    [[maybe_unused]] const int ignored = ops.Fchown(fd, st.st_uid, st.st_gid);
    ok = ops.Fsync(fd) == 0;
  }
  // errno is saved before Close, so a failure in writing, chmod or fsync is what gets reported.
  // When nothing failed before, the error from Close is used instead.
  int saved = errno;
  // Close comes first in the && so it runs even after an earlier failure, and a failed close also
  // fails the save.
  ok = ops.Close(fd) == 0 && ok;
  if (!ok) {
    error = std::string("cannot write the score: ") + std::strerror(saved ? saved : errno);
    ops.Unlink(tmp);
    return SaveOutcome::kFailed;
  }
  // Right before the rename: the path must still lead to the very file that was checked.
  const auto now = ops.RealPath(path.string());
  struct stat again {};
  if (!now || *now != *real || ops.Lstat(*now, again) != 0 || !S_ISREG(again.st_mode) ||
      !(IdentityOf(again) == expected)) {
    error = "the score is no longer the file that was read";
    ops.Unlink(tmp);
    return SaveOutcome::kChanged;
  }
  // rename replaces the target in one step. The temporary is unlinked here only because the rename
  // failed; after a successful rename its name no longer exists.
  if (ops.Rename(tmp, target.string()) != 0) {
    saved = errno;
    error = std::string("cannot write the score: ") + std::strerror(saved);
    ops.Unlink(tmp);
    return SaveOutcome::kFailed;
  }
  // The rename itself reaches the disk with the directory.
  ops.SyncDirectory(target.parent_path().string());
  return SaveOutcome::kSaved;
}

SaveOutcome CreateFileExclusively(const std::filesystem::path& path, const std::string& bytes, std::string& error,
                                  FileOps& ops) {
  struct stat st {};
  // lstat, so a dangling link at the name counts as taken too. This early check only spares work;
  // the link() below is what decides.
  if (ops.Lstat(path.string(), st) == 0) {
    error = "a file appeared in the score's place";
    return SaveOutcome::kChanged;
  }
  const auto dir = ops.RealPath(path.parent_path().string());
  if (!dir) {
    error = std::string("cannot find the score's folder: ") + std::strerror(errno);
    return SaveOutcome::kFailed;
  }
  // Adding an entry needs write permission on the folder, and reaching it needs search permission.
  if (::access(dir->c_str(), W_OK | X_OK) != 0) {
    error = "the score's folder is read-only";
    return SaveOutcome::kReadOnly;
  }
  const std::string name = path.filename().string();
  std::string tmp = TempPattern(*dir, name);
  const int fd = ops.MakeTemp(tmp);
  if (fd < 0) {
    const int err = errno;
    error = std::string("cannot create a file beside the score: ") + std::strerror(err);
    // EACCES or EROFS while creating the temporary also means the folder cannot be written.
    return err == EACCES || err == EROFS ? SaveOutcome::kReadOnly : SaveOutcome::kFailed;
  }
  // A new file's usual mode is 0666 less the umask; umask 022 gives 0644. The fchmod is needed
  // because mkostemp creates the file with mode 0600.
  bool ok = ops.WriteAll(fd, bytes) && ops.Fchmod(fd, 0666 & ~CurrentUmask()) == 0 && ops.Fsync(fd) == 0;
  int saved = errno;
  ok = ops.Close(fd) == 0 && ok;
  if (!ok) {
    error = std::string("cannot write the score: ") + std::strerror(saved ? saved : errno);
    ops.Unlink(tmp);
    return SaveOutcome::kFailed;
  }
  // link() never replaces: whatever took the name meanwhile stays, and this save is refused.
  const std::string target = *dir + "/" + name;
  if (ops.Link(tmp, target) != 0) {
    saved = errno;
    ops.Unlink(tmp);
    if (saved == EEXIST) {
      error = "a file appeared in the score's place";
      return SaveOutcome::kChanged;
    }
    error = std::string("cannot write the score: ") + std::strerror(saved);
    return SaveOutcome::kFailed;
  }
  // After the link, the name and the temporary are two names for one file; removing the temporary
  // leaves only the score's name.
  ops.Unlink(tmp);
  ops.SyncDirectory(*dir);
  return SaveOutcome::kSaved;
}

int RemoveStaleTemporaries(const std::filesystem::path& path) {
  // A score not yet created: its temporaries lie in its folder all the same.
  auto real = FileOps::Real().RealPath(path.string());
  if (!real) {
    const auto dir = FileOps::Real().RealPath(path.parent_path().string());
    if (!dir) return 0;
    real = *dir + "/" + path.filename().string();
  }
  // The pattern is built from the resolved name. A score reached through a link therefore finds
  // the temporaries beside the file it leads to, where ReplaceFileAtomically creates them.
  const std::filesystem::path target = *real;
  const std::string dir = target.parent_path().string();
  const std::string name = target.filename().string();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(d)) {
    const std::string entryName = entry->d_name;
    if (!IsTempOf(entryName, name)) continue;
    struct stat st {};
    // lstat: a link or anything else by that name is not ours.
    if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // Removes through the already open directory handle, the same one fstatat looked in, so the
    // entry checked and the entry removed are found in the same directory.
    if (::unlinkat(::dirfd(d), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace orvate::studio
