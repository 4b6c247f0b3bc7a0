// Lock files: made under a fresh name with the marker and the lock already in place, then linked
// to their path (which fails rather than replace anything), checked to still be the file at their
// path, and removed while still locked.
#include "output/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "output/signal_cleanup.h"
#include "output/text_format.h"
#include "output/text_output.h"

namespace tort {

namespace fs = std::filesystem;

namespace {

// A run that released its lock between our open and our flock removed the file we hold; a few
// tries find the one at the path.
constexpr int kTries = 8;

constexpr const char* kForeignFile = "a regular file that is not a lock of this program";

bool SameInode(int fd, const std::string& path) {
  struct stat mine {};
  struct stat there {};
  return ::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &there) == 0 &&
         mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

std::string KindOf(mode_t mode) {
  return FileKindName(mode).value_or("something that is not a regular file");
}

std::string Marker() {
  return kLockMarker + std::to_string(::getpid()) + "\n";
}

// The process number a lock file of ours names; empty when the file is not one.
std::string MarkedPid(int fd) {
  char text[96] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  const std::string_view content(text, n > 0 ? std::size_t(n) : 0);
  const std::string_view marker(kLockMarker);
  if (content.substr(0, marker.size()) != marker || content.back() != '\n') return std::string();
  const std::string_view pid = content.substr(marker.size(), content.size() - marker.size() - 1);
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos)
    return std::string();
  return std::string(pid);
}

bool OutputMayBeLocked(const std::string& path) {
  if (path.empty()) return false;
  struct stat s {};
  return ::stat(path.c_str(), &s) != 0 || S_ISREG(s.st_mode);
}

enum class AtLock { kNothing, kOurs, kForeign };

// What stands at `lock`, links not followed. kOurs leaves `fd` open on it; kForeign sets `what`.
AtLock Inspect(const std::string& lock, int& fd, std::string& what) {
  fd = -1;
  struct stat s {};
  if (::lstat(lock.c_str(), &s) != 0) return AtLock::kNothing;
  if (!S_ISREG(s.st_mode)) {
    what = KindOf(s.st_mode);
    return AtLock::kForeign;
  }
  // A regular file is opened only to read it: O_NONBLOCK and O_NOFOLLOW keep a FIFO or a link
  // swapped in since from blocking or leading elsewhere, and fstat confirms the file.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // Read-only when it cannot be written (another user's lock, a read-only file system).
  fd = ::open(lock.c_str(), O_RDWR | kFlags);
  if (fd < 0 && errno != ENOENT) fd = ::open(lock.c_str(), O_RDONLY | kFlags);
  if (fd < 0 && errno == ENOENT) return AtLock::kNothing;
  struct stat opened {};
  if (fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && !MarkedPid(fd).empty()) {
    return AtLock::kOurs;
  }
  if (fd >= 0) ::close(fd);
  fd = -1;
  what = kForeignFile;
  return AtLock::kForeign;
}

bool WriteMarker(int fd) {
  const std::string marker = Marker();
  return ::ftruncate(fd, 0) == 0 &&
         ::pwrite(fd, marker.data(), marker.size(), 0) == static_cast<ssize_t>(marker.size());
}

// A new lock file at `lock`, locked and marked, or -1 with errno (EEXIST when something came to
// stand at the path meanwhile).
int CreateLock(const std::string& lock) {
  static std::atomic<unsigned> counter{0};
  const std::string fresh =
      lock + ".new" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  {
    const RemovalOnSignal removal(fresh);
    int fd = ::open(fresh.c_str(), kFlags, 0644);
    if (fd < 0) {
      // A fresh name that exists is no reason to try again.
      if (errno == EEXIST) errno = EACCES;
      return -1;
    }
    if (!WriteMarker(fd)) {
      const int error = errno;
      ::unlink(fresh.c_str());
      ::close(fd);
      errno = error;
      return -1;
    }
    ::flock(fd, LOCK_EX | LOCK_NB);
    if (::link(fresh.c_str(), lock.c_str()) == 0) {
      ::unlink(fresh.c_str());
      return fd;
    }
    const int error = errno;
    ::unlink(fresh.c_str());
    ::close(fd);
    if (error == EEXIST) {
      errno = error;
      return -1;
    }
  }
  // No hard links on this file system: the path created exclusively, marked once locked. A run
  // that looks in between finds a file without the marker and is refused, nothing is lost.
  const int fd = ::open(lock.c_str(), kFlags, 0644);
  if (fd < 0) return -1;
  ::flock(fd, LOCK_EX | LOCK_NB);
  WriteMarker(fd);
  return fd;
}

}  // namespace

std::string LockFilePath(const std::string& output) {
  std::error_code ec;
  fs::path target = fs::weakly_canonical(fs::absolute(output, ec), ec);
  if (ec) target = fs::path(output);
  std::string name = ".";
  name += target.filename().string();
  name += ".lock";
  return (target.parent_path() / name).string();
}

std::optional<std::string> LockPathProblem(const std::string& output) {
  if (!OutputMayBeLocked(output)) return std::nullopt;
  int fd = -1;
  std::string what;
  const AtLock at = Inspect(LockFilePath(output), fd, what);
  if (fd >= 0) ::close(fd);
  if (at != AtLock::kForeign) return std::nullopt;
  return what;
}

std::string LockPathRefusal(const std::string& output, const std::string& what) {
  return Substitute(
      "ERROR: the lock file '{0}' of output '{1}' cannot be made: {2} stands there; this run "
      "writes nothing",
      {LockFilePath(output), output, what});
}

std::optional<std::string> OutputLocks::Acquire(const std::vector<std::string>& outputs) {
  for (const std::string& output : outputs) {
    if (!OutputMayBeLocked(output)) continue;
    const std::string path = LockFilePath(output);
    for (int attempt = 0; attempt < kTries; ++attempt) {
      int fd = -1;
      std::string what;
      const AtLock at = Inspect(path, fd, what);
      if (at == AtLock::kForeign) {
        Release();
        return LockPathRefusal(output, what);
      }
      if (at == AtLock::kNothing) {
        fd = CreateLock(path);
        if (fd < 0 && errno == EEXIST) continue;
        // No lock file can be made there: the writer's own checks decide about the output.
        if (fd < 0) break;
      } else {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
          const bool busy = errno == EWOULDBLOCK;
          const std::string holder = busy ? MarkedPid(fd) : std::string();
          ::close(fd);
          if (!busy) break;
          Release();
          return Substitute(
              "ERROR: output '{0}' is being written by another run (process {1}); this run "
              "writes nothing",
              {output, holder.empty() ? std::string("unknown") : holder});
        }
        if (!SameInode(fd, path)) {
          ::close(fd);
          continue;
        }
        // A lock of ours that no process holds: left by a run that was killed, taken over.
        WriteMarker(fd);
      }
      held_.push_back(Held{path, fd, RegisterForRemoval(path)});
      break;
    }
  }
  return std::nullopt;
}

void OutputLocks::Release() {
  // Removed before the lock is dropped: a run that opened the file meanwhile finds on locking
  // it that it is no longer the file at the path, and tries again. Only the file we hold is
  // removed, never one that came to stand at the path since.
  for (const Held& h : held_) {
    UnregisterForRemoval(h.removalSlot);
    if (SameInode(h.fd, h.path)) ::unlink(h.path.c_str());
    ::close(h.fd);
  }
  held_.clear();
}

}  // namespace tort
