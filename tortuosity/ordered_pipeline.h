// Work on several threads whose results are committed on the calling thread in one fixed order,
// so every output is the same whatever the number of threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "containers/spare_threads.h"

namespace tort {

// A worker thread the system would not start; its message is the run's error line.
struct WorkerThreadFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Which points may be computed: those below `open` are handed out to free workers, and the run
// ends once every point below `end` has been committed.
struct Handout {
  int open = 0;
  int end = 0;
};

// How the workers of RunOrdered are handed points beyond the plain window.
struct HandoutOptions {
  // Of the points past the last committed one, at most `held` for which holds(i): those whose
  // results wait for their commit (no bound without `holds`). The others are handed out within
  // the window alone.
  std::function<bool(int)> holds;
  int held = 0;
  // While no point can be handed to them, the first `lenders` workers lend themselves to `spare`
  // until one can; the others wait.
  SpareThreads* spare = nullptr;
  int lenders = 0;
};

// Runs compute(i, worker) on `workers` threads and commit(i) on the calling thread in increasing
// i, from the points `initial` opens; each commit returns the handout from then on (`open` may
// only grow, `end` only shrink, and the commit of i must open i + 1 unless it ends the run
// there). `worker` (0 .. workers - 1) names the thread, so scratch data of its own needs no lock.
// At most `ahead` points past the last committed one are handed out, which bounds what the
// computed points keep for their commits (at least `workers`); points at or past `end` that were
// computed already are dropped. With `workers` <= 1 both run on the calling thread, point after
// point. The first exception of either function stops the handout and is rethrown once every
// thread has ended; `onAbort` is called first, so a compute waiting on another point can stop.
void RunOrdered(Handout initial, int workers, int ahead,
                const std::function<void(int, int)>& compute,
                const std::function<Handout(int)>& commit,
                const std::function<void()>& onAbort = {}, const HandoutOptions& options = {});

// The same for a fixed number of points, with `ahead` twice the workers.
void RunOrdered(int count, int workers, const std::function<void(int, int)>& compute,
                const std::function<void(int)>& commit, const std::function<void()>& onAbort = {});

// Voxel ranges [Begin(k), End(k)) to which points add their values in point order while several
// points are being added at once: point i takes its turn on a range after point i - 1 has
// passed it, so every voxel sees the sums in the serial order.
class OrderedRanges {
 public:
  OrderedRanges(std::int64_t voxels, int ranges);
  int Count() const { return static_cast<int>(next_.size()); }
  std::int64_t Begin(int k) const { return std::int64_t(k) * step_; }
  std::int64_t End(int k) const { return std::min(voxels_, std::int64_t(k + 1) * step_); }
  // Waits until every point before i has passed range k; false once aborted.
  bool WaitTurn(int k, int i);
  // Point i is done with range k.
  void Pass(int k, int i);
  // Wakes every waiter for good (a point will never pass: its compute failed).
  void Abort();

 private:
  std::int64_t voxels_;
  std::int64_t step_;
  std::mutex mutex_;
  std::condition_variable turn_;
  std::vector<int> next_;  // per range, the point whose turn it is
  bool aborted_ = false;
};

}  // namespace tort
