// The ordered pipeline: commits in point order on the calling thread, slots never shared by two
// points at once, failures stopping the run; ordered ranges summing in point order.
#include "tortuosity/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tort {
namespace {

TEST(RunOrdered, CommitsInPointOrderWithSlotsHeldUntilTheCommit) {
  for (int workers : {1, 2, 3, 8, 40}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    const int count = 37;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::atomic<int>> holder(std::size_t(std::max(workers, 1)));
    for (auto& h : holder) h = -1;
    std::vector<int> committed;
    std::vector<int> computed(count, 0);
    std::atomic<bool> slotShared{false};
    std::mt19937 rng(workers);
    std::vector<int> pause(count);
    for (int& p : pause) p = int(rng() % 3);

    RunOrdered(
        count, workers,
        [&](int i, int slot) {
          int expected = -1;
          if (!holder[std::size_t(slot)].compare_exchange_strong(expected, i)) slotShared = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(pause[std::size_t(i)]));
          computed[std::size_t(i)] += 1;
        },
        [&](int i, int slot) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          EXPECT_EQ(holder[std::size_t(slot)].load(), i);
          EXPECT_EQ(computed[std::size_t(i)], 1);
          holder[std::size_t(slot)] = -1;
          committed.push_back(i);
        });

    EXPECT_FALSE(slotShared);
    ASSERT_EQ(committed.size(), std::size_t(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(committed[std::size_t(i)], i);
  }
}

TEST(RunOrdered, NoPointsCallsNothing) {
  int calls = 0;
  RunOrdered(
      0, 4, [&](int, int) { ++calls; }, [&](int, int) { ++calls; });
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
            [&](int i, int) {
              if (inCommit && i == 5) throw std::runtime_error("commit failed");
              committed.push_back(i);
            },
            [&] { ++aborted; });
      };
      EXPECT_THROW(run(), std::runtime_error);
      // Nothing is committed past the failed point.
      ASSERT_LE(committed.size(), 5u);
      for (std::size_t k = 0; k < committed.size(); ++k) EXPECT_EQ(committed[k], int(k));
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
    for (double& v : row) v = value(rng) * (rng() % 2 ? 1e-9 : 1.0);
  std::vector<double> serial(voxels, 0.0);
  for (int i = 0; i < points; ++i)
    for (std::int64_t v = 0; v < voxels; ++v) serial[std::size_t(v)] += values[i][std::size_t(v)];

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
        [](int, int) {}, [&] { order.Abort(); });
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
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(released.load(), 3);
}

}  // namespace
}  // namespace tort
