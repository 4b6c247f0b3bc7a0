// Lent threads and the jobs they join.
#include "containers/spare_threads.h"

#include <climits>

namespace tort {

namespace {

// Lends idle threads to posted jobs. Jobs sit in a linked list that mutex_ guards together with
// their counters; a lent thread loops in LendUntil, picks a job through Wanting, runs its Help
// with the mutex released, then looks again or sleeps on changed_. A job has to be posted before
// Want has an effect, and withdrawn before it is destroyed, because the list points at the job
// itself.
thread_local SpareThreads::Binding t_binding;

}  // namespace

SpareThreads::Scope::Scope(Binding binding) : before_(t_binding) {
  t_binding = binding;
}

SpareThreads::Scope::~Scope() {
  t_binding = before_;
}

SpareThreads::Binding SpareThreads::Current() {
  return t_binding;
}

void SpareThreads::Post(Job& job) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A list through the jobs themselves: posting allocates nothing.
  job.prev_ = nullptr;
  job.next_ = first_;
  if (first_ != nullptr) first_->prev_ = &job;
  first_ = &job;
  job.posted_ = true;
}

void SpareThreads::Want(Job& job, int threads) {
  bool more = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!job.posted_) return;
    // Sleepers are woken only when the request rises above both the threads inside and the earlier
    // request: with taken_ 1 and want_ 3, asking for 2 wakes nobody.
    more = threads > job.taken_ && threads > job.want_;
    job.want_ = threads;
  }
  if (more) changed_.notify_all();
}

void SpareThreads::Withdraw(Job& job) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (job.posted_) {
    if (job.prev_ != nullptr) job.prev_->next_ = job.next_;
    if (job.next_ != nullptr) job.next_->prev_ = job.prev_;
    if (first_ == &job) first_ = job.next_;
    job.posted_ = false;
    job.want_ = 0;
  }
  // Once unlinked the job can't be picked again, so taken_ only falls; returning sooner would let
  // the owner destroy a job still running Help.
  left_.wait(lock, [&] { return job.taken_ == 0; });
}

std::uint64_t SpareThreads::Epoch() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return epoch_;
}

SpareThreads::Job* SpareThreads::Wanting(int bound) const {
  // Of the jobs short of threads, the one holding the fewest, and of two the lower rank: a pass
  // gains less from each thread it adds.
  Job* best = nullptr;
  for (Job* job = first_; job != nullptr; job = job->next_) {
    if (job->rank_ >= bound || job->want_ <= job->taken_) continue;
    if (best == nullptr || job->taken_ < best->taken_ ||
        (job->taken_ == best->taken_ && job->rank_ < best->rank_)) {
      best = job;
    }
  }
  return best;
}

template <typename Done>
void SpareThreads::LendUntil(int bound, Done done) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (closed_ || done()) return;
    Job* const job = Wanting(bound);
    if (job == nullptr) {
      changed_.wait(lock);
      continue;
    }
    // Counted before the mutex is released, so that Withdraw waits for this thread and Wanting
    // sees the place as filled.
    ++job->taken_;
    lock.unlock();
    const bool helped = job->Help();
    lock.lock();
    --job->taken_;
    helped_ += helped ? 1 : 0;
    // Without lowering the request, this loop would pick the same job again at once and spin. With
    // want_ 4 and 2 other threads inside, it drops to 2 until Want raises it.
    if (!helped && job->want_ > job->taken_) job->want_ = job->taken_;
    if (job->taken_ == 0) left_.notify_all();
  }
}

void SpareThreads::Lend(int bound, std::uint64_t seen) {
  LendUntil(bound, [&] { return epoch_ != seen; });
}

void SpareThreads::Wake() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Raised under the mutex, so a thread can't test the old epoch and then fall asleep past the
    // notification.
    ++epoch_;
  }
  changed_.notify_all();
}

void SpareThreads::Close() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::int64_t SpareThreads::Helped() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return helped_;
}

LentThreads::LentThreads(SpareThreads& spare, int count) : spare_(spare) {
  threads_.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  for (int k = 0; k < count; ++k) {
    // Whatever keeps a thread from starting leaves it out: the ones started are joined as usual.
    try {
      // The predicate never ends the loop, so only Close does.
      threads_.emplace_back([this] { spare_.LendUntil(INT_MAX, [] { return false; }); });
    } catch (...) {
      break;
    }
  }
}

LentThreads::~LentThreads() {
  // Must come before the joins, which would otherwise wait for threads that never return.
  spare_.Close();
  for (std::thread& t : threads_)
    t.join();
}

}  // namespace tort
