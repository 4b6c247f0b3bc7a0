// The ordered pipeline: commits in point order on the calling thread, a worker's scratch never
// used by two points at once, a bounded window, commits that open points and end the run,
// failures stopping the run; ordered ranges summing in point order.
#include "tortuosity/ordered_pipeline.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tort {
namespace {

// Each worker number is used by one thread at a time, commits come in point order on the calling
// thread, and no point runs more than `ahead` past the last commit, whatever the pauses.
TEST(RunOrdered, CommitsInPointOrderWithinTheWindow) {
  for (int workers : {1, 2, 3, 8, 40}) {
    for (int ahead : {1, 3, 64}) {
      SCOPED_TRACE(::testing::Message() << workers << " workers, ahead " << ahead);
      const int count = 37;
      const std::thread::id caller = std::this_thread::get_id();
      std::vector<std::atomic<int>> busy(std::size_t(std::max(workers, 1)));
      for (auto& b : busy)
        b = 0;
      std::atomic<bool> workerShared{false};
      std::atomic<int> committed{0};
      std::atomic<int> farthest{0};  // largest distance of a started point from the commits
      std::vector<int> order;
      std::vector<std::atomic<int>> computed(count);
      for (auto& c : computed)
        c = 0;
      std::mt19937 rng(std::uint32_t(workers * 100 + ahead));
      std::vector<int> pause(count);
      for (int& p : pause)
        p = int(rng() % 3);

      RunOrdered(
          Handout{count, count}, workers, ahead,
          [&](int i, int worker) {
            if (busy[std::size_t(worker)].fetch_add(1) != 0) workerShared = true;
            int distance = i - committed.load();
            int seen = farthest.load();
            while (distance > seen && !farthest.compare_exchange_weak(seen, distance)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pause[std::size_t(i)]));
            computed[std::size_t(i)] += 1;
            busy[std::size_t(worker)].fetch_sub(1);
          },
          [&](int i) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            EXPECT_EQ(computed[std::size_t(i)].load(), 1);
            order.push_back(i);
            committed = i + 1;
            return Handout{count, count};
          });

      EXPECT_FALSE(workerShared);
      EXPECT_LT(farthest.load(), std::max(ahead, workers));
      ASSERT_EQ(order.size(), std::size_t(count));
      for (int i = 0; i < count; ++i)
        EXPECT_EQ(order[std::size_t(i)], i);
    }
  }
}

// Points are opened and the run is ended by the commits, as the radii of the loop are.
TEST(RunOrdered, CommitsOpenMorePointsAndEndTheRun) {
  for (int workers : {1, 4}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    std::atomic<int> maxComputed{-1};
    std::vector<int> order;
    RunOrdered(
        Handout{5, 100}, workers, 8,
        [&](int i, int) {
          int seen = maxComputed.load();
          while (i > seen && !maxComputed.compare_exchange_weak(seen, i)) {
          }
        },
        [&](int i) {
          order.push_back(i);
          // Every commit opens three more points; the commit of 20 ends the run after it.
          return Handout{i + 1 + 5 + 3, i == 20 ? 21 : 100};
        });
    ASSERT_EQ(order.size(), 21u);
    EXPECT_EQ(order.back(), 20);
    // Nothing beyond what was open could start.
    EXPECT_LE(maxComputed.load(), 20 + 5 + 3);
  }
}

// Only the points that hold results count against `held`; the others run on within the window.
// Idle workers lent to a job meanwhile come back for the points opened after.
TEST(RunOrdered, HeldResultsBoundTheirPointsAndIdleWorkersLendThemselves) {
  for (int workers : {2, 5}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    const int count = 60, held = 2, ahead = 30;
    auto holds = [](int i) { return i % 5 == 0; };
    std::atomic<int> committed{0};
    std::atomic<int> mostHeld{0}, farthest{0};
    std::atomic<int> heldNow{0};
    SpareThreads spare;
    // A job that lent workers join while point 0 keeps the commits waiting.
    struct Wait final : SpareThreads::Job {
      Wait() : Job(0) {}
      bool Help() noexcept override {
        ++joined;
        while (!over.load())
          std::this_thread::yield();
        return true;
      }
      std::atomic<int> joined{0};
      std::atomic<bool> over{false};
    } job;
    spare.Post(job);
    spare.Want(job, workers);
    HandoutOptions options;
    options.holds = holds;
    options.held = held;
    options.spare = &spare;
    options.lenders = workers;
    RunOrdered(
        Handout{count / 2, count}, workers, ahead,
        [&](int i, int) {
          if (holds(i)) {
            const int now = ++heldNow;
            for (int seen = mostHeld.load();
                 now > seen && !mostHeld.compare_exchange_weak(seen, now);) {
            }
          }
          for (int d = i - committed.load(), seen = farthest.load();
               d > seen && !farthest.compare_exchange_weak(seen, d);) {
          }
          // The first point of each half waits until every other worker is lent.
          if (i == 0) {
            while (job.joined.load() < workers - 1)
              std::this_thread::yield();
            job.over = true;
          }
        },
        [&](int i) {
          if (holds(i)) --heldNow;
          committed = i + 1;
          return Handout{i + 1 < count / 2 ? count / 2 : count, count};
        },
        {}, options);
    spare.Withdraw(job);
    EXPECT_LE(mostHeld.load(), held);
    EXPECT_LT(farthest.load(), ahead);
    EXPECT_EQ(committed.load(), count);
    EXPECT_GE(job.joined.load(), workers - 1);
  }
}

TEST(RunOrdered, NoPointsCallsNothing) {
  int calls = 0;
  RunOrdered(
      0, 4, [&](int, int) { ++calls; }, [&](int) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(RunOrdered, AFailureStopsTheRunAndIsRethrown) {
  for (int workers : {1, 4}) {
    for (bool inCommit : {false, true}) {
      SCOPED_TRACE(::testing::Message() << workers << " workers, in commit " << inCommit);
      std::vector<int> committed;
      std::atomic<int> aborted{0};
      auto run = [&] {
        RunOrdered(
            50, workers,
            [&](int i, int) {
              if (!inCommit && i == 5) throw std::runtime_error("compute failed");
            },
            [&](int i) {
              if (inCommit && i == 5) throw std::runtime_error("commit failed");
              committed.push_back(i);
            },
            [&] { ++aborted; });
      };
      EXPECT_THROW(run(), std::runtime_error);
      // Nothing is committed past the failed point.
      ASSERT_LE(committed.size(), 5u);
      for (std::size_t k = 0; k < committed.size(); ++k)
        EXPECT_EQ(committed[k], int(k));
      if (workers > 1) {
        EXPECT_GE(aborted.load(), 1);
      }
    }
  }
}

// Points add pseudo-random values to every voxel of the ranges they pass; the sums must be
// the ones of the serial order to the bit, whatever the interleaving.
TEST(OrderedRanges, SumsInPointOrder) {
  const std::int64_t voxels = 1003;
  const int points = 24;
  std::vector<std::vector<double>> values(points, std::vector<double>(voxels));
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> value(-1e3, 1e3);
  for (auto& row : values)
    for (double& v : row)
      v = value(rng) * (rng() % 2 ? 1e-9 : 1.0);
  std::vector<double> serial(voxels, 0.0);
  for (int i = 0; i < points; ++i)
    for (std::int64_t v = 0; v < voxels; ++v)
      serial[std::size_t(v)] += values[i][std::size_t(v)];

  for (int ranges : {1, 7, 64, 5000}) {
    SCOPED_TRACE(::testing::Message() << ranges << " ranges");
    OrderedRanges order(voxels, ranges);
    EXPECT_EQ(order.Begin(0), 0);
    EXPECT_EQ(order.End(order.Count() - 1), voxels);
    std::vector<double> sums(voxels, 0.0);
    RunOrdered(
        points, 6,
        [&](int i, int) {
          for (int k = 0; k < order.Count(); ++k) {
            ASSERT_TRUE(order.WaitTurn(k, i));
            for (std::int64_t v = order.Begin(k); v < order.End(k); ++v)
              sums[std::size_t(v)] += values[i][std::size_t(v)];
            order.Pass(k, i);
          }
        },
        [](int) {}, [&] { order.Abort(); });
    EXPECT_EQ(sums, serial);
  }
}

TEST(OrderedRanges, AbortReleasesEveryWaiter) {
  OrderedRanges order(100, 4);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 1; i <= 3; ++i) {
    waiters.emplace_back([&, i] {
      if (!order.WaitTurn(0, i)) ++released;
    });
  }
  order.Abort();
  for (std::thread& t : waiters)
    t.join();
  EXPECT_EQ(released.load(), 3);
}

// Address space for nothing more than this process has: the threads' stacks cannot be mapped.
// In a child, so the limit ends with it; the sanitizers need address space of their own.
TEST(RunOrdered, ThreadsThatCannotStartEndTheRunWithOneMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit leaves";
#else
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (2 << 20);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(4);
    try {
      RunOrdered(
          8, 4, [](int, int) {}, [](int) {});
      ::_exit(1);
    } catch (const WorkerThreadFailure& e) {
      ::_exit(std::string(e.what()) == "cannot start a worker thread" ? 0 : 2);
    } catch (...) {
      ::_exit(3);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 1: every thread started after all, which a machine may allow; then nothing is checked.
  if (WEXITSTATUS(status) == 1) GTEST_SKIP() << "the threads started under the limit";
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace tort
