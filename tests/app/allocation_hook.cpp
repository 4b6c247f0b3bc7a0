// Operator new and delete over malloc and free, counting allocations; in a translation unit of
// their own, so no caller sees the pair inlined.
#include "tests/app/allocation_hook.h"

#include <cstdlib>
#include <new>

namespace allocation_hook {

std::atomic<std::size_t> minBytes{256};
std::atomic<bool> workersOnly{false};
thread_local bool startingThread = false;
std::atomic<long> largeAllocations{0};
std::atomic<long> failAt{0};
std::atomic<bool> fired{false};

namespace {

void* Allocate(std::size_t bytes) {
  if (bytes >= minBytes.load(std::memory_order_relaxed) &&
      !(workersOnly.load(std::memory_order_relaxed) && startingThread)) {
    const long k = ++largeAllocations;
    if (k == failAt.load(std::memory_order_relaxed)) {
      fired = true;
      return nullptr;
    }
  }
  return std::malloc(bytes == 0 ? 1 : bytes);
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
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
