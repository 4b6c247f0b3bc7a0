// The replaced operator new of the allocation fault test: the k-th counted allocation fails.
#pragma once

#include <atomic>
#include <cstddef>

namespace allocation_hook {

// Which allocations count: from this size on (the volumes, the per-point maps and tables, the
// slots), or every one made on a thread other than the one that started the run (the workers'
// bookkeeping as well).
extern std::atomic<std::size_t> minBytes;
extern std::atomic<bool> workersOnly;
extern thread_local bool startingThread;

extern std::atomic<long> largeAllocations;  // counted so far
extern std::atomic<long> failAt;            // 0: none fails
extern std::atomic<bool> fired;

// Bytes held through operator new now, and the most held at once since the last reset.
extern std::atomic<long long> liveBytes;
extern std::atomic<long long> peakBytes;

}  // namespace allocation_hook
