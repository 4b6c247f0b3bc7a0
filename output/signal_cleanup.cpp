// A fixed table of paths, so the signal handler neither allocates nor locks.
#include "output/signal_cleanup.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

namespace tort {

namespace {

constexpr int kSlots = 64;
constexpr std::size_t kPathBytes = 4096;

enum : int { kFree = 0, kFilling = 1, kReady = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  char path[kPathBytes] = {};
};

// Constant-initialised, so a handler running before any registration finds it ready.
std::array<Slot, kSlots> slots;

std::array<Slot, kSlots>& Slots() {
  return slots;
}

}  // namespace

int RegisterForRemoval(const std::string& path) {
  if (path.empty() || path.size() >= kPathBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = Slots()[std::size_t(i)];
    int expected = kFree;
    if (!s.state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(s.path, path.c_str(), path.size() + 1);
    s.state.store(kReady, std::memory_order_release);
    return i;
  }
  return -1;
}

void UnregisterForRemoval(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  Slots()[std::size_t(slot)].state.store(kFree, std::memory_order_release);
}

void RemoveRegisteredFiles() {
  for (Slot& s : Slots()) {
    if (s.state.load(std::memory_order_acquire) == kReady) ::unlink(s.path);
  }
}

}  // namespace tort
