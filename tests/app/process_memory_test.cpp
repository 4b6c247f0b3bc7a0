// The programs' allocation thresholds: a large block that is freed leaves the process, every
// time, so that what the loop gives back does not stay resident.
#include "app/process_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tort {
namespace {

std::int64_t ResidentKiB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  std::int64_t kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtoll(line + 6, nullptr, 10);
  }
  std::fclose(f);
  return kib;
}

TEST(ReturnFreedBlocksToTheSystem, AFreedLargeBlockLeavesTheProcessEveryTime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers have allocators of their own";
#endif
  ReturnFreedBlocksToTheSystem();
  ASSERT_GT(ResidentKiB(), 0);
  constexpr std::size_t kBytes = std::size_t(16) << 20;
  // Left to itself, the C library raises its threshold after the first block is freed, and keeps
  // the second one in its heap.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::int64_t before = ResidentKiB();
    volatile char* block = static_cast<volatile char*>(std::malloc(kBytes));
    ASSERT_NE(block, nullptr);
    for (std::size_t i = 0; i < kBytes; i += 4096)
      block[i] = 1;
    EXPECT_GE(ResidentKiB() - before, 12 << 10);
    std::free(const_cast<char*>(block));
    EXPECT_LT(ResidentKiB() - before, 4 << 10);
  }
}

}  // namespace
}  // namespace tort
