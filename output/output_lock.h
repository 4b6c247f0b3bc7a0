// One run per set of outputs: an advisory lock on each output, held for the whole run, so a
// second run writing any of the same files is refused before it writes anything.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tort {

// The lock file of an output: ".<name>.lock" beside the file the path names (symbolic links
// followed), so the spellings of one file share it.
std::string LockFilePath(const std::string& output);

// The first line of every lock file of this program: the lock files are told apart from the
// user's files by it, followed by the process number of the run that made them.
inline constexpr const char* kLockMarker = "tortuosity output lock, process ";

// What stands at the lock path of `output` when it is not a lock file of this program: "a
// directory", "a symbolic link", "a FIFO", ..., "a regular file that is not a lock of this
// program". None when nothing or a lock of ours is there, or when the output takes no lock
// (empty path, something other than a regular file at it). Nothing is created or changed.
[[nodiscard]] std::optional<std::string> LockPathProblem(const std::string& output);

// The line that ends a run for LockPathProblem's `what`.
std::string LockPathRefusal(const std::string& output, const std::string& what);

// Locks taken with flock on lock files this program made (created under a fresh name, then
// linked into place, so no file at the path is ever truncated or replaced). The kernel drops a
// lock with its process, so a lock file left by a run that died blocks nothing and is taken
// over; a run that ends removes its lock files, and a run ended by SIGINT, SIGTERM or SIGHUP too.
class OutputLocks {
 public:
  OutputLocks() = default;
  ~OutputLocks() { Release(); }
  OutputLocks(const OutputLocks&) = delete;
  OutputLocks& operator=(const OutputLocks&) = delete;

  // Locks every output that can take one: empty paths, paths where something other than a
  // regular file stands and paths whose directory takes no lock file (missing, read-only) are
  // left to the checks of their writers. A refusal when another run holds one of them (naming the
  // output and that run's process), or when something that is not a lock of ours stands at a
  // lock path; no lock is kept then.
  [[nodiscard]] std::optional<std::string> Acquire(const std::vector<std::string>& outputs);
  // Removes the lock files (those still at their paths) and drops the locks.
  void Release();

 private:
  struct Held {
    std::string path;
    int fd;
    int removalSlot;
  };
  std::vector<Held> held_;
};

}  // namespace tort
