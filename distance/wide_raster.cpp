// Raster passes over a step table, row by row: the steps from other rows read rows the pass has
// finished, so each is one loop over the row's columns that the compiler vectorises; only the
// in-row step is a serial chain.
#include "distance/wide_raster.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "distance/chamfer.h"

namespace tort::detail {
namespace {

// A step of one pass as offsets of linear indices, with its rows' reach.
struct PassStep {
  int dx = 0, dy = 0, dz = 0;
  double length = 0.0;
  int crossedCount = 0;
  std::int64_t neighbour = 0;  // linear offset of the neighbour the candidate comes from
  std::int64_t crossed[MetricStep::kMaxCrossed] = {};
};

struct Pass {
  int sign = 1;  // +1 forward with the table's offsets, -1 backward with the mirrored ones
  std::vector<PassStep> steps;  // the steps from other rows
  int reachY = 0;               // how many rows ahead of the visiting order a step reads
};

Pass MakePass(Metric metric, int sign, int W, int H) {
  Pass pass;
  pass.sign = sign;
  const std::int64_t Wl = W, plane = std::int64_t(W) * H;
  for (const MetricStep& m : ForwardSteps(metric)) {
    if (m.dy == 0 && m.dz == 0) {
      // The chain below is the one in-row step both tables have.
      if (m.dx != -1 || m.length != 1.0) throw std::logic_error("unexpected in-row step");
      continue;
    }
    PassStep s;
    s.dx = sign * m.dx, s.dy = sign * m.dy, s.dz = sign * m.dz;
    s.length = m.length;
    s.neighbour = s.dx + Wl * s.dy + plane * s.dz;
    s.crossedCount = m.crossedCount;
    for (int c = 0; c < m.crossedCount; ++c) {
      const auto& v = m.crossed[static_cast<std::size_t>(c)];
      s.crossed[c] = sign * (v[0] + Wl * v[1] + plane * v[2]);
    }
    // A neighbour row of a plane before this one may lie ahead of the row in visiting order.
    if (s.dz != 0) pass.reachY = std::max(pass.reachY, sign * s.dy);
    pass.steps.push_back(s);
  }
  return pass;
}

// Lowers row[x] for x in [lo, hi] to the candidate of step s where the step is open.
template <int kCrossed>
void ApplyStep(const PassStep& s, const unsigned char* dom, double* row, int lo, int hi) {
  const double* const nb = row + s.neighbour;
  const double len = s.length;
  if (dom == nullptr) {
    for (int x = lo; x <= hi; ++x) {
      const double c = nb[x] + len;
      row[x] = c < row[x] ? c : row[x];
    }
    return;
  }
  const unsigned char* c0 = dom + (kCrossed > 0 ? s.crossed[0] : 0);
  const unsigned char* c1 = dom + (kCrossed > 1 ? s.crossed[1] : 0);
  for (int x = lo; x <= hi; ++x) {
    const bool open = (dom[x] != 0) & (c0[x] != 0) & (c1[x] != 0);
    const double c = nb[x] + len;
    row[x] = open && c < row[x] ? c : row[x];
  }
}

void ApplyStepAnyCrossing(const PassStep& s, const unsigned char* dom, double* row, int lo,
                          int hi) {
  for (int x = lo; x <= hi; ++x) {
    bool open = dom == nullptr || dom[x] != 0;
    for (int c = 0; c < s.crossedCount && dom != nullptr; ++c)
      open = open && dom[x + s.crossed[c]] != 0;
    const double c = row[x + s.neighbour] + s.length;
    if (open && c < row[x]) row[x] = c;
  }
}

struct Grid {
  const unsigned char* domain;
  double* dist;
  int W, H, Z;
};

// Visits row (y, z) in the pass; `old` is scratch for W values. True when a voxel was lowered.
bool VisitRow(const Grid& g, const Pass& pass, int y, int z, double* old) {
  const int W = g.W;
  const std::int64_t base = (std::int64_t(z) * g.H + y) * W;
  double* const row = g.dist + base;
  const unsigned char* const dom = g.domain == nullptr ? nullptr : g.domain + base;
  std::copy(row, row + W, old);
  for (const PassStep& s : pass.steps) {
    const int ny = y + s.dy, nz = z + s.dz;
    if (ny < 0 || ny >= g.H || nz < 0 || nz >= g.Z) continue;
    const int lo = std::max(0, -s.dx), hi = std::min(W - 1, W - 1 - s.dx);
    if (lo > hi) continue;
    if (dom == nullptr || s.crossedCount == 0) {
      ApplyStep<0>(s, dom, row, lo, hi);
    } else if (s.crossedCount == 2) {
      ApplyStep<2>(s, dom, row, lo, hi);
    } else if (s.crossedCount == 1) {
      ApplyStep<1>(s, dom, row, lo, hi);
    } else {
      ApplyStepAnyCrossing(s, dom, row, lo, hi);
    }
  }
  // The in-row step: each voxel waits for its predecessor's new value.
  if (pass.sign > 0) {
    for (int x = 1; x < W; ++x) {
      const double c = row[x - 1] + 1.0;
      if ((dom == nullptr || dom[x] != 0) && c < row[x]) row[x] = c;
    }
  } else {
    for (int x = W - 2; x >= 0; --x) {
      const double c = row[x + 1] + 1.0;
      if ((dom == nullptr || dom[x] != 0) && c < row[x]) row[x] = c;
    }
  }
  bool lowered = false;
  for (int x = 0; x < W; ++x)
    lowered |= row[x] < old[x];
  return lowered;
}

// One pass on `threads` threads: thread t takes the planes t, t + threads, ... of the visiting
// order, and a plane visits its row j once the plane before it has finished the rows its steps
// read. Every row reads only rows the pass has finished, so the map does not depend on the count.
bool RunPass(const Grid& g, const Pass& pass, int threads) {
  const int H = g.H, Z = g.Z;
  std::vector<std::atomic<int>> done(static_cast<std::size_t>(Z));
  for (auto& d : done)
    d.store(0, std::memory_order_relaxed);
  std::atomic<bool> lowered{false};
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(threads));
  auto work = [&](int t, int granted) {
    try {
      std::vector<double> old(static_cast<std::size_t>(g.W));
      bool any = false;
      for (int p = t; p < Z; p += granted) {
        const int z = pass.sign > 0 ? p : Z - 1 - p;
        for (int j = 0; j < H; ++j) {
          if (p > 0) {
            // Rows up to j + reach (in visiting order) of the plane before, and, through its own
            // waits, of the plane before that.
            const int need = std::min(H, j + pass.reachY + 1);
            std::atomic<int>& before = done[static_cast<std::size_t>(p - 1)];
            for (int seen = before.load(std::memory_order_acquire); seen < need;
                 seen = before.load(std::memory_order_acquire))
              before.wait(seen, std::memory_order_acquire);
          }
          const int y = pass.sign > 0 ? j : H - 1 - j;
          any |= VisitRow(g, pass, y, z, old.data());
          done[static_cast<std::size_t>(p)].store(j + 1, std::memory_order_release);
          if (granted > 1) done[static_cast<std::size_t>(p)].notify_all();
        }
      }
      if (any) lowered.store(true, std::memory_order_relaxed);
    } catch (...) {
      failures[static_cast<std::size_t>(t)] = std::current_exception();
      // Let the planes after this thread's go on: the failure is thrown once all are done.
      for (int p = t; p < Z; p += granted) {
        done[static_cast<std::size_t>(p)].store(H, std::memory_order_release);
        done[static_cast<std::size_t>(p)].notify_all();
      }
    }
  };
  {
    // The planes are dealt out only once the threads the system grants are known.
    std::atomic<int> go{0};
    auto start = [&](int t) {
      go.wait(0, std::memory_order_acquire);
      if (t < go.load(std::memory_order_acquire)) work(t, go.load(std::memory_order_relaxed));
    };
    std::vector<std::jthread> pool;
    for (int t = 1; t < threads; ++t) {
      try {
        pool.emplace_back(start, t);
      } catch (const std::system_error&) {
        break;
      }
    }
    const int granted = static_cast<int>(pool.size()) + 1;
    go.store(granted, std::memory_order_release);
    go.notify_all();
    work(0, granted);
  }
  for (const std::exception_ptr& e : failures)
    if (e) std::rethrow_exception(e);
  return lowered.load(std::memory_order_relaxed);
}

}  // namespace

int MetricRaster(const unsigned char* domain, const unsigned char* start, std::int64_t source,
                 int W, int H, int Z, double* dist, int nbIt, Metric metric, int threads) {
  const std::int64_t N = std::int64_t(W) * H * Z;
  if (N == 0) return 1;
  for (std::int64_t i = 0; i < N; ++i)
    dist[i] = start != nullptr && start[i] != 0 ? 0.0 : kUnreachedReal;
  if (start == nullptr) dist[source] = 0.0;
  const Grid g{domain, dist, W, H, Z};
  const Pass passes[2] = {MakePass(metric, +1, W, H), MakePass(metric, -1, W, H)};
  const int use = std::clamp(threads, 1, Z);
  int count = 0;
  for (;;) {
    bool lowered = false;
    for (const Pass& pass : passes)
      lowered |= RunPass(g, pass, use);
    ++count;
    if (!lowered || count >= nbIt) break;
  }
  for (std::int64_t i = 0; i < N; ++i)
    dist[i] = dist[i] == kUnreachedReal ? 0.0 : dist[i];
  return count;
}

int MetricRasterCompact(const PhaseRuns& runs, std::int64_t source, double* values, int nbIt,
                        Metric metric, int threads) {
  const int W = runs.W, H = runs.H, Z = runs.Z;
  const std::int64_t rows = runs.Rows();
  if (rows * W == 0) return 1;
  // The dense transform over the phase, read back at the phase voxels: the same values by
  // construction, at the cost of a dense map and domain during the call.
  std::vector<unsigned char> domain(static_cast<std::size_t>(rows * W), 0);
  for (std::int64_t r = 0; r < rows; ++r) {
    const int* run = runs.bounds.data() + runs.row_start[static_cast<std::size_t>(r)];
    const int* const end = runs.bounds.data() + runs.row_start[static_cast<std::size_t>(r + 1)];
    for (; run != end; run += 2)
      std::fill(domain.begin() + r * W + run[0], domain.begin() + r * W + run[1] + 1, 1);
  }
  std::vector<double> dense(static_cast<std::size_t>(rows * W));
  const int count =
      MetricRaster(domain.data(), nullptr, source, W, H, Z, dense.data(), nbIt, metric, threads);
  std::int64_t k = 0;
  for (std::int64_t r = 0; r < rows; ++r) {
    const int* run = runs.bounds.data() + runs.row_start[static_cast<std::size_t>(r)];
    const int* const end = runs.bounds.data() + runs.row_start[static_cast<std::size_t>(r + 1)];
    for (; run != end; run += 2)
      for (int x = run[0]; x <= run[1]; ++x)
        values[k++] = dense[static_cast<std::size_t>(r * W + x)];
  }
  return count;
}

}  // namespace tort::detail
