// Operator new and delete over malloc and free, counting allocations and the bytes held; in a
// translation unit of their own, so no caller sees the pair inlined.
#include "tests/app/allocation_hook.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace allocation_hook {

// Scalar and array operator new, throwing or not, go through Allocate, which numbers the requests
// that count, refuses the one numbered failAt and adds the others to the byte totals. The delete
// forms go through Free, which subtracts the same size. The shared state is atomic because threads
// allocate concurrently.
std::atomic<std::size_t> minBytes{256};
std::atomic<bool> workersOnly{false};
// Starts false on each new thread, so workers count without registering.
thread_local bool startingThread = false;
std::atomic<long> largeAllocations{0};
std::atomic<long> failAt{0};
std::atomic<bool> fired{false};
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

namespace {

void* Allocate(std::size_t bytes) {
  if (bytes >= minBytes.load(std::memory_order_relaxed) &&
      !(workersOnly.load(std::memory_order_relaxed) && startingThread)) {
    // Numbers start at 1, so failAt 0 matches none; with failAt 3 the third request fails and the
    // fourth succeeds.
    const long k = ++largeAllocations;
    if (k == failAt.load(std::memory_order_relaxed)) {
      fired = true;
      return nullptr;
    }
  }
  // malloc(0) may return null, which would look like exhaustion.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p != nullptr) {
    // Usable size rather than `bytes`, because Free has only the pointer to measure by.
    const long long now = liveBytes += static_cast<long long>(::malloc_usable_size(p));
    long long peak = peakBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads `peak`, so the loop ends once another thread has stored a higher
    // one.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
  }
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  // Must precede free, after which the block cannot be measured.
  liveBytes -= static_cast<long long>(::malloc_usable_size(p));
  std::free(p);
}

}  // namespace
}  // namespace allocation_hook

void* operator new(std::size_t bytes) {
  if (void* p = allocation_hook::Allocate(bytes)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) {
  if (void* p = allocation_hook::Allocate(bytes)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return allocation_hook::Allocate(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return allocation_hook::Allocate(bytes);
}
void operator delete(void* p) noexcept {
  allocation_hook::Free(p);
}
void operator delete[](void* p) noexcept {
  allocation_hook::Free(p);
}
// The size is ignored, since Free measures the block itself.
void operator delete(void* p, std::size_t) noexcept {
  allocation_hook::Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  allocation_hook::Free(p);
}
