// The ordered pipeline: points handed out in order to free workers, committed in order.
#include "tortuosity/ordered_pipeline.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

namespace tort {

void RunOrdered(Handout initial, int workers, int ahead,
                const std::function<void(int, int)>& compute,
                const std::function<Handout(int)>& commit, const std::function<void()>& onAbort,
                const HandoutOptions& options) {
  Handout handout = initial;
  if (workers <= 1) {
    for (int i = 0; i < handout.end && i < handout.open; ++i) {
      compute(i, 0);
      const Handout next = commit(i);
      handout.open = std::max(handout.open, next.open);
      handout.end = std::min(handout.end, next.end);
    }
    return;
  }
  ahead = std::max(ahead, workers);

  std::mutex mutex;
  std::condition_variable changed;   // what the workers wait for: a commit, the end
  std::condition_variable computed;  // what the commits wait for: a point computed, the end
  int next = 0;                      // next point to hand out
  int committed = 0;                 // points committed
  std::vector<char> done;            // by point, once its compute has finished
  std::vector<char> held;            // by point, whether it counts in `holding`
  int holding = 0;                   // points handed out and not committed whose results wait
  std::exception_ptr failure;
  bool stop = false;

  // Every change a waiting worker looks for, told to the lent ones too.
  auto notify = [&] {
    changed.notify_all();
    if (options.spare != nullptr) options.spare->Wake();
  };
  auto notifyAll = [&] {
    notify();
    computed.notify_all();
  };
  auto holds = [&](int i) { return options.holds && options.holds(i); };
  auto fail = [&](std::exception_ptr e) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failure) failure = e;
      stop = true;
    }
    notifyAll();
    if (onAbort) onAbort();
  };

  // Everything a worker does, the bookkeeping under the lock included, is inside the try: an
  // exception that left the thread's function would end the process.
  auto work = [&](int worker) {
    try {
      for (;;) {
        int i = 0;
        {
          std::unique_lock<std::mutex> lock(mutex);
          auto ready = [&] {
            return stop || next >= handout.end ||
                   (next < handout.open && next < committed + ahead &&
                    (holding < std::max(options.held, 1) || !holds(next)));
          };
          if (worker < options.lenders && options.spare != nullptr) {
            // The epoch is read before the lock is let go: a change after it moves it on.
            while (!ready()) {
              const std::uint64_t seen = options.spare->Epoch();
              lock.unlock();
              options.spare->Lend(std::numeric_limits<int>::max(), seen);
              lock.lock();
            }
          }
          changed.wait(lock, ready);
          if (stop || next >= handout.end) return;
          i = next++;
          if (done.size() <= std::size_t(i)) {
            done.resize(std::size_t(i) + 1, 0);
            held.resize(std::size_t(i) + 1, 0);
          }
          held[std::size_t(i)] = holds(i) ? 1 : 0;
          holding += held[std::size_t(i)];
        }
        compute(i, worker);
        {
          std::lock_guard<std::mutex> lock(mutex);
          done[std::size_t(i)] = 1;
        }
        // Only the commits wait for a point's end: waking every worker too would only send them
        // back to sleep.
        computed.notify_one();
      }
    } catch (...) {
      fail(std::current_exception());
    }
  };

  bool cannotStart = false;
  std::vector<std::thread> threads;
  threads.reserve(std::size_t(workers));
  try {
    for (int w = 0; w < workers; ++w)
      threads.emplace_back(work, w);
  } catch (const std::system_error&) {
    // Nothing here may throw while threads run; the failure is made once they have ended.
    cannotStart = true;
    fail(nullptr);
  } catch (...) {
    fail(std::current_exception());
  }

  for (int i = 0;; ++i) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (i >= handout.end) break;
      computed.wait(lock, [&] {
        return stop || (done.size() > std::size_t(i) && done[std::size_t(i)] != 0);
      });
      if (stop) break;
    }
    Handout after;
    try {
      after = commit(i);
    } catch (...) {
      fail(std::current_exception());
      break;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      committed = i + 1;
      holding -= held[std::size_t(i)];
      handout.open = std::max(handout.open, after.open);
      handout.end = std::min(handout.end, after.end);
    }
    notify();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  notifyAll();

  for (std::thread& t : threads)
    t.join();
  if (failure) std::rethrow_exception(failure);
  if (cannotStart) throw WorkerThreadFailure("cannot start a worker thread");
}

void RunOrdered(int count, int workers, const std::function<void(int, int)>& compute,
                const std::function<void(int)>& commit, const std::function<void()>& onAbort) {
  const Handout all{count, count};
  RunOrdered(
      all, workers, 2 * workers, compute,
      [&commit, all](int i) {
        commit(i);
        return all;
      },
      onAbort);
}

OrderedRanges::OrderedRanges(std::int64_t voxels, int ranges)
    : voxels_(std::max<std::int64_t>(voxels, 0)) {
  const std::int64_t count =
      std::clamp<std::int64_t>(ranges, 1, std::max<std::int64_t>(voxels_, 1));
  // Rounding up can give fewer ranges than asked: 9 voxels in 6 ranges make steps of 2 and 5
  // ranges, the last with one voxel.
  step_ = std::max<std::int64_t>(1, (voxels_ + count - 1) / count);
  next_.assign(std::size_t((voxels_ + step_ - 1) / step_), 0);
  // A volume without voxels still gets one empty range, so Count() is at least 1.
  if (next_.empty()) next_.assign(1, 0);
}

bool OrderedRanges::WaitTurn(int k, int i) {
  std::unique_lock<std::mutex> lock(mutex_);
  turn_.wait(lock, [&] { return aborted_ || next_[std::size_t(k)] == i; });
  return !aborted_;
}

void OrderedRanges::Pass(int k, int i) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    next_[std::size_t(k)] = i + 1;
  }
  // Waiters for all ranges share one condition variable, so waking a single one could pick a point
  // whose turn has not come.
  turn_.notify_all();
}

void OrderedRanges::Abort() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
  }
  turn_.notify_all();
}

}  // namespace tort
