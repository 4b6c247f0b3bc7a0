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

// Locks taken with flock on hidden lock files. The kernel drops a lock with its process, so a
// lock file left by a run that died blocks nothing; a run that ends removes its lock files, and
// a run ended by SIGINT, SIGTERM or SIGHUP too.
class OutputLocks {
 public:
  OutputLocks() = default;
  ~OutputLocks() { Release(); }
  OutputLocks(const OutputLocks&) = delete;
  OutputLocks& operator=(const OutputLocks&) = delete;

  // Locks every output that can take one: empty paths, paths where something other than a
  // regular file stands and paths whose directory takes no lock file (missing, read-only) are
  // left to the checks of their writers. When another run holds one of them, the refusal names
  // the output and that run's process, and no lock is kept.
  [[nodiscard]] std::optional<std::string> Acquire(const std::vector<std::string>& outputs);
  // Removes the lock files and drops the locks.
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
