// The ordered pipeline: points handed out in order to free workers, committed in order.
#include "tortuosity/ordered_pipeline.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace tort {

void RunOrdered(Handout initial, int workers, const std::function<void(int, int)>& compute,
                const std::function<Handout(int, int)>& commit,
                const std::function<void()>& onAbort) {
  Handout handout = initial;
  if (workers <= 1) {
    for (int i = 0; i < handout.end && i < handout.open; ++i) {
      compute(i, 0);
      const Handout next = commit(i, 0);
      handout.open = std::max(handout.open, next.open);
      handout.end = std::min(handout.end, next.end);
    }
    return;
  }

  std::mutex mutex;
  std::condition_variable changed;
  int next = 0;                // next point to hand out
  std::vector<int> freeSlots;  // slots whose point has been committed
  std::vector<int> slotOf;     // by point, once its compute has finished
  std::exception_ptr failure;
  bool stop = false;
  for (int s = workers - 1; s >= 0; --s)
    freeSlots.push_back(s);

  auto fail = [&](std::exception_ptr e) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failure) failure = e;
      stop = true;
    }
    changed.notify_all();
    if (onAbort) onAbort();
  };

  auto work = [&] {
    for (;;) {
      int i = 0;
      int slot = 0;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] {
          return stop || next >= handout.end || (next < handout.open && !freeSlots.empty());
        });
        if (stop || next >= handout.end) return;
        i = next++;
        slot = freeSlots.back();
        freeSlots.pop_back();
        if (slotOf.size() <= std::size_t(i)) slotOf.resize(std::size_t(i) + 1, -1);
      }
      try {
        compute(i, slot);
      } catch (...) {
        fail(std::current_exception());
        return;
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        slotOf[std::size_t(i)] = slot;
      }
      changed.notify_all();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(std::size_t(workers));
  try {
    for (int w = 0; w < workers; ++w)
      threads.emplace_back(work);
  } catch (...) {
    fail(std::current_exception());
  }

  for (int i = 0;; ++i) {
    int slot = 0;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (i >= handout.end) break;
      changed.wait(lock, [&] {
        return stop || (slotOf.size() > std::size_t(i) && slotOf[std::size_t(i)] >= 0);
      });
      if (stop) break;
      slot = slotOf[std::size_t(i)];
    }
    Handout after;
    try {
      after = commit(i, slot);
    } catch (...) {
      fail(std::current_exception());
      break;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      freeSlots.push_back(slot);
      handout.open = std::max(handout.open, after.open);
      handout.end = std::min(handout.end, after.end);
    }
    changed.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  changed.notify_all();

  for (std::thread& t : threads)
    t.join();
  if (failure) std::rethrow_exception(failure);
}

void RunOrdered(int count, int workers, const std::function<void(int, int)>& compute,
                const std::function<void(int, int)>& commit, const std::function<void()>& onAbort) {
  const Handout all{count, count};
  RunOrdered(
      all, workers, compute,
      [&commit, all](int i, int slot) {
        commit(i, slot);
        return all;
      },
      onAbort);
}

OrderedRanges::OrderedRanges(std::int64_t voxels, int ranges)
    : voxels_(std::max<std::int64_t>(voxels, 0)) {
  const std::int64_t count =
      std::clamp<std::int64_t>(ranges, 1, std::max<std::int64_t>(voxels_, 1));
  step_ = std::max<std::int64_t>(1, (voxels_ + count - 1) / count);
  next_.assign(std::size_t((voxels_ + step_ - 1) / step_), 0);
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
