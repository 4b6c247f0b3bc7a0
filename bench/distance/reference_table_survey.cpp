// Survey of the corner reference table over box shapes of the accepted range: whether the corner
// map folds, the folded table's entries per voxel, the most iterations a corner source needs and
// whether every corner agrees with the folded table.
// Usage: reference_table_survey [max voxels (default 10^9)] [threads (default 1)]
//        [first shape of the list (default 0)]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "distance/reference_table.h"

namespace {

struct Shape {
  int W, H, Z;
};

// Cubes, then flat boxes, then long thin ones, each within 1000^3 voxels.
constexpr Shape kShapes[] = {
    {40, 40, 40},       {64, 64, 64},       {100, 100, 100},    {128, 128, 128},
    {200, 200, 200},    {256, 256, 256},    {400, 400, 400},    {512, 512, 512},
    {700, 700, 700},    {1000, 1000, 1000}, {1000, 1000, 40},   {1000, 1000, 2},
    {1000, 1000, 1},    {4000, 4000, 1},    {20000, 20000, 1},  {31622, 31622, 1},
    {1, 20000, 20000},  {1, 5000, 5000},    {20000, 1, 20000},  {64, 64, 2},
    {120, 90, 1},       {100000, 100, 1},   {100000, 100, 100}, {100, 100000, 100},
    {1000000, 10, 1},   {1000000, 10, 10},  {1000000, 1000, 1}, {1000, 1, 1000000},
    {10, 10, 1000000},  {2, 2, 25000000},   {1000000, 1, 1},    {1, 1, 1000000},
    {1000000000, 1, 1}, {100000000, 1, 1},  {1, 1000000000, 1}, {1, 100000000, 1},
    {1, 1, 100000000},  {300, 2, 1},        {1, 1, 500},        {1, 1, 1},
};

// Bytes the system can still give, from /proc/meminfo (0 if unknown).
std::int64_t AvailableBytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::int64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit)
    if (key == "MemAvailable:") return kib * 1024;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t max_voxels = argc > 1 ? std::atoll(argv[1]) : 1000000000LL;
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  const std::size_t first = argc > 3 ? static_cast<std::size_t>(std::atoll(argv[3])) : 0;
  // Headroom left to the rest of the machine.
  constexpr std::int64_t kSpare = std::int64_t(4) << 30;
  std::printf(
      "| box | voxels | folds | folded entries per voxel | most iterations over the corners "
      "(budget %d) | all corners agree | seconds |\n|---|---:|---|---:|---:|---|---:|\n",
      tort::kDistanceIterations + 1);
  std::fflush(stdout);
  for (std::size_t k = first; k < std::size(kShapes); ++k) {
    const Shape& s = kShapes[k];
    const std::int64_t N = std::int64_t(s.W) * s.H * s.Z;
    const std::vector<int> corners = tort::DistinctCorners(s.W, s.H, s.Z);
    // The folded table stays during the checks, and each corner's transform takes 9 bytes per
    // voxel, about 40 per row and 8 per column (the passes' bookkeeping): as many corners run at
    // once as memory allows. The build needs the unfolded map (8 per voxel) beside the folded one.
    const std::int64_t transform_bytes =
        9 * N + 40 * std::int64_t(s.H) * s.Z + 8 * std::int64_t(s.W);
    const std::int64_t folded_bytes = tort::FoldedTableBytes(s.W, s.H, s.Z);
    const std::int64_t spare_bytes = AvailableBytes() - kSpare - folded_bytes;
    const int fit = static_cast<int>(std::min<std::int64_t>(8, spare_bytes / transform_bytes));
    const int workers = std::min({threads, static_cast<int>(corners.size()), fit});
    if (N > max_voxels) {
      std::printf("| %dx%dx%d | %lld | skipped (above the voxel limit) | | | | |\n", s.W, s.H, s.Z,
                  static_cast<long long>(N));
      std::fflush(stdout);
      continue;
    }
    if (workers < 1 || spare_bytes < 8 * N) {
      const std::int64_t need = folded_bytes + std::max(transform_bytes, 8 * N);
      std::printf("| %dx%dx%d | %lld | skipped (needs %.1f GB) | | | | |\n", s.W, s.H, s.Z,
                  static_cast<long long>(N), static_cast<double>(need) / 1e9);
      std::fflush(stdout);
      continue;
    }
    const auto t0 = std::chrono::steady_clock::now();
    tort::FoldedReferenceTable table;
    const bool folds = tort::FoldedCornerReferenceTable(s.W, s.H, s.Z, table);
    const double per_voxel =
        static_cast<double>(tort::FoldedTableEntries(s.W, s.H, s.Z)) / static_cast<double>(N);
    if (!folds) {
      std::printf("| %dx%dx%d | %lld | NO | %.3f | | | |\n", s.W, s.H, s.Z,
                  static_cast<long long>(N), per_voxel);
      std::fflush(stdout);
      continue;
    }
    int most = 0;
    bool agree = true;
    std::mutex m;
    std::size_t next = 0;
    auto work = [&] {
      for (;;) {
        std::size_t k;
        {
          std::lock_guard<std::mutex> lock(m);
          if (next == corners.size()) return;
          k = next++;
        }
        const tort::CornerCheck c =
            tort::CheckCorner(table, corners[k], tort::kDistanceIterations + 1);
        std::lock_guard<std::mutex> lock(m);
        most = std::max(most, c.iterations);
        agree = agree && c.matches && c.iterations <= tort::kDistanceIterations;
      }
    };
    std::vector<std::thread> pool;
    for (int w = 1; w < workers; ++w)
      pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
      t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("| %dx%dx%d | %lld | yes | %.3f | %d | %s | %.1f |\n", s.W, s.H, s.Z,
                static_cast<long long>(N), per_voxel, most, agree ? "yes" : "NO", seconds);
    std::fflush(stdout);
  }
  return 0;
}
