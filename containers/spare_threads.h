// Threads with nothing of their own to do, lent to running work that can take more threads: a
// transform posts itself as a job, says at each pass how many more threads its passes could
// use, and lent threads join it until it ends. The results of a job must not depend on how many
// threads joined it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tort {

class SpareThreads {
 public:
  // Work that lent threads may join.
  class Job {
   public:
    // A lent thread joins the job holding the fewest lent threads, of two the lower rank; one
    // with a bound joins only jobs ranked below it.
    explicit Job(int rank) : rank_(rank) {}
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    // Runs on a lent thread until the job has no more use for it; false when it could not
    // take the thread at all (it is then asked for no more threads than it holds).
    virtual bool Help() noexcept = 0;

   protected:
    ~Job() = default;

   private:
    friend class SpareThreads;
    int rank_;
    int want_ = 0;   // lent threads it could use, those in it included
    int taken_ = 0;  // lent threads in Help
    bool posted_ = false;
    Job* prev_ = nullptr;
    Job* next_ = nullptr;
  };

  // The work on the calling thread, for the jobs it starts: where they find lent threads, their
  // rank, and the most threads one of them may hold in all (its own included).
  struct Binding {
    SpareThreads* spare = nullptr;
    int rank = 0;
    int mostThreads = 1;
  };
  // Binds the calling thread for its lifetime, and restores the binding before it after.
  class Scope {
   public:
    explicit Scope(Binding binding);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Binding before_;
  };
  // The calling thread's binding; no `spare` when none.
  static Binding Current();

  SpareThreads() = default;
  SpareThreads(const SpareThreads&) = delete;
  SpareThreads& operator=(const SpareThreads&) = delete;

  void Post(Job& job);
  // The job could use `threads` lent threads from now on (0: no more join it).
  void Want(Job& job, int threads);
  // No thread joins the job any more; returns once those in it have left.
  void Withdraw(Job& job);

  // Changes at each Wake(): a thread that found nothing of its own to do reads it first, then
  // lends itself until it changes, so that no change in between is missed.
  std::uint64_t Epoch() const;
  // Lends the calling thread to the posted jobs ranked below `bound` until the epoch is no
  // longer `seen` (it returns between two jobs, never inside one) or the threads are closed.
  void Lend(int bound, std::uint64_t seen);
  // The lent threads' own work may have changed: each returns once it is out of its job.
  void Wake();
  // Every lent thread returns, now and from now on.
  void Close();
  // The times a lent thread joined a job so far.
  std::int64_t Helped() const;

 private:
  template <typename Done>
  void LendUntil(int bound, Done done);
  Job* Wanting(int bound) const;  // under mutex_

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // jobs wanting, the epoch, closing
  std::condition_variable left_;     // a lent thread left a job
  Job* first_ = nullptr;
  std::uint64_t epoch_ = 0;
  bool closed_ = false;
  std::int64_t helped_ = 0;

  friend class LentThreads;
};

// `count` threads that do nothing but lend themselves to `spare` until the object ends (which
// closes `spare`); threads the system refuses are left out.
class LentThreads {
 public:
  LentThreads(SpareThreads& spare, int count);
  ~LentThreads();
  LentThreads(const LentThreads&) = delete;
  LentThreads& operator=(const LentThreads&) = delete;

 private:
  SpareThreads& spare_;
  std::vector<std::thread> threads_;
};

}  // namespace tort
