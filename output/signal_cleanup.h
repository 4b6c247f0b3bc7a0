// Files a signal must not leave behind (hidden temporary images, lock files): registered while
// they exist, removed by RemoveRegisteredFiles from a signal handler.
#pragma once

#include <string>

namespace tort {

// Registers `path` for removal; the returned slot unregisters it. -1 when every slot is taken
// or the path is too long: the file is then only left behind by a signal, as before.
int RegisterForRemoval(const std::string& path);
void UnregisterForRemoval(int slot);

// Removes every registered file. Async-signal-safe: only unlink and atomic loads.
void RemoveRegisteredFiles();

// Registration for one scope.
class RemovalOnSignal {
 public:
  explicit RemovalOnSignal(const std::string& path) : slot_(RegisterForRemoval(path)) {}
  ~RemovalOnSignal() { UnregisterForRemoval(slot_); }
  RemovalOnSignal(const RemovalOnSignal&) = delete;
  RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;

 private:
  int slot_;
};

}  // namespace tort
