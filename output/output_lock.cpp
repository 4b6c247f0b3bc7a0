// Lock files: created beside the output, locked without waiting, checked to still be the file
// at their path (a run that ends removes its own), and removed while still locked.
#include "output/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "output/signal_cleanup.h"
#include "output/text_format.h"

namespace tort {

namespace fs = std::filesystem;

namespace {

// A run that released its lock between our open and our flock removed the file we hold; a few
// tries find the one at the path.
constexpr int kTries = 8;

bool SameInode(int fd, const std::string& path) {
  struct stat mine {};
  struct stat there {};
  return ::fstat(fd, &mine) == 0 && ::stat(path.c_str(), &there) == 0 &&
         mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

std::string HolderOf(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  std::string pid(text, n > 0 ? std::size_t(n) : 0);
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r'))
    pid.pop_back();
  return pid.empty() ? std::string("unknown") : pid;
}

bool OutputMayBeLocked(const std::string& path) {
  if (path.empty()) return false;
  struct stat s {};
  return ::stat(path.c_str(), &s) != 0 || S_ISREG(s.st_mode);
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

std::optional<std::string> OutputLocks::Acquire(const std::vector<std::string>& outputs) {
  for (const std::string& output : outputs) {
    if (!OutputMayBeLocked(output)) continue;
    const std::string path = LockFilePath(output);
    for (int attempt = 0; attempt < kTries; ++attempt) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
      // No lock file can be made there: the writer's own checks decide about the output.
      if (fd < 0) break;
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        const std::string holder = busy ? HolderOf(fd) : std::string();
        ::close(fd);
        if (!busy) break;
        Release();
        return Substitute(
            "ERROR: output '{0}' is being written by another run (process {1}); this run writes "
            "nothing",
            {output, holder});
      }
      if (!SameInode(fd, path)) {
        ::close(fd);
        continue;
      }
      const std::string pid = std::to_string(::getpid()) + "\n";
      if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The lock holds without the process number; only the message of a second run loses it.
      }
      held_.push_back(Held{path, fd, RegisterForRemoval(path)});
      break;
    }
  }
  return std::nullopt;
}

void OutputLocks::Release() {
  // Removed before the lock is dropped: a run that opened the file meanwhile finds on locking
  // it that it is no longer the file at the path, and tries again.
  for (const Held& h : held_) {
    UnregisterForRemoval(h.removalSlot);
    ::unlink(h.path.c_str());
    ::close(h.fd);
  }
  held_.clear();
}

}  // namespace tort
