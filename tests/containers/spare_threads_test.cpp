// Lent threads: how many join a job, which jobs a bounded lender joins, and when lenders return.
#include "containers/spare_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

namespace tort {
namespace {

// A job whose lent threads stay until it is released, counting them.
class HeldJob final : public SpareThreads::Job {
 public:
  explicit HeldJob(int rank, bool takes = true) : Job(rank), takes_(takes) {}
  bool Help() noexcept override {
    if (!takes_) {
      ++refused;
      return false;
    }
    const int now = ++inside;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    ++helped;
    while (!released.load())
      std::this_thread::yield();
    --inside;
    return true;
  }
  std::atomic<int> inside{0}, most{0}, helped{0}, refused{0};
  std::atomic<bool> released{false};

 private:
  bool takes_;
};

// Polls `ready` for up to ten seconds: the lent threads run on their own schedule.
template <typename Ready>
bool Eventually(Ready ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(SpareThreads, AJobGetsTheThreadsItWantsAndNoMore) {
  SpareThreads spare;
  HeldJob job(0);
  spare.Post(job);
  LentThreads lent(spare, 4);
  // Posted without a want: nobody joins.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(job.inside.load(), 0);
  spare.Want(job, 2);
  ASSERT_TRUE(Eventually([&] { return job.inside.load() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(job.most.load(), 2);
  spare.Want(job, 3);
  ASSERT_TRUE(Eventually([&] { return job.inside.load() == 3; }));
  job.released = true;
  spare.Withdraw(job);
  // Withdraw returns once every lent thread has left the job.
  EXPECT_EQ(job.inside.load(), 0);
  EXPECT_EQ(job.most.load(), 3);
}

TEST(SpareThreads, LentThreadsSpreadOverTheJobsAndABoundKeepsThemBelowIt) {
  SpareThreads spare;
  HeldJob low(1), high(5);
  spare.Post(low);
  spare.Post(high);
  spare.Want(low, 3);
  spare.Want(high, 3);
  // Bounded at 5: only the job ranked 1 is joined.
  std::vector<std::thread> bounded;
  for (int k = 0; k < 2; ++k)
    bounded.emplace_back([&] { spare.Lend(5, spare.Epoch()); });
  ASSERT_TRUE(Eventually([&] { return low.inside.load() == 2; }));
  EXPECT_EQ(high.inside.load(), 0);
  // Unbounded lenders go to the job holding fewer: one to low, then high, then ...
  std::vector<std::thread> free;
  for (int k = 0; k < 3; ++k)
    free.emplace_back([&] { spare.Lend(INT_MAX, spare.Epoch()); });
  ASSERT_TRUE(Eventually([&] { return low.inside.load() + high.inside.load() == 5; }));
  EXPECT_EQ(low.inside.load(), 3);
  EXPECT_EQ(high.inside.load(), 2);
  // Out of their jobs, the lenders return on the epoch's change.
  spare.Wake();
  low.released = true;
  high.released = true;
  for (std::thread& t : bounded)
    t.join();
  for (std::thread& t : free)
    t.join();
  spare.Withdraw(low);
  spare.Withdraw(high);
}

TEST(SpareThreads, LendersReturnOnTheEpochOrWhenClosedAndNotBefore) {
  SpareThreads spare;
  std::atomic<bool> back{false};
  const std::uint64_t seen = spare.Epoch();
  std::thread lender([&] {
    spare.Lend(INT_MAX, seen);
    back = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(back.load());
  spare.Wake();
  lender.join();
  EXPECT_TRUE(back.load());
  // An epoch already moved on returns at once.
  spare.Lend(INT_MAX, seen);
  spare.Close();
  spare.Lend(INT_MAX, spare.Epoch());
}

TEST(SpareThreads, AJobThatTakesNoThreadIsAskedForNoMore) {
  SpareThreads spare;
  HeldJob job(0, false);
  spare.Post(job);
  LentThreads lent(spare, 3);
  spare.Want(job, 3);
  ASSERT_TRUE(Eventually([&] { return job.refused.load() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Each lent thread was refused once at most before the want fell to what the job holds.
  EXPECT_LE(job.refused.load(), 3);
  spare.Withdraw(job);
}

TEST(SpareThreads, AScopeBindsTheCallingThreadOnly) {
  SpareThreads spare;
  EXPECT_EQ(SpareThreads::Current().spare, nullptr);
  {
    const SpareThreads::Scope outer({&spare, 7, 4});
    EXPECT_EQ(SpareThreads::Current().spare, &spare);
    EXPECT_EQ(SpareThreads::Current().rank, 7);
    EXPECT_EQ(SpareThreads::Current().mostThreads, 4);
    std::thread other([] { EXPECT_EQ(SpareThreads::Current().spare, nullptr); });
    other.join();
    {
      const SpareThreads::Scope inner({nullptr, 0, 1});
      EXPECT_EQ(SpareThreads::Current().spare, nullptr);
    }
    EXPECT_EQ(SpareThreads::Current().rank, 7);
  }
  EXPECT_EQ(SpareThreads::Current().spare, nullptr);
}

}  // namespace
}  // namespace tort
