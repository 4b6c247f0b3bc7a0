// Row-wise raster passes. A voxel takes the minimum of its own value and its 13 candidates, and
// rounding is monotonic, so that minimum does not depend on how the candidates are grouped or
// ordered: candidates of one step class are reduced before their weight is added, and only rows
// and columns that a lowered neighbour can affect are recomputed.
#include "distance/raster_transform.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "containers/spare_threads.h"
#include "distance/chamfer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// An AVX2 build of the passes next to the baseline one, chosen at run time (GCC and Clang on
// x86-64).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TORT_RASTER_AVX2 1
#else
#define TORT_RASTER_AVX2 0
#endif

namespace tort::detail {
namespace {

constexpr ChamferWeights<int> kIntegerSets[kGeodesicSets] = {{29, 41, 50}, {1, 2, 3}, {1, 1, 1},
                                                             {1, 2, 2},    {3, 4, 5}, {3, 5, 7},
                                                             {5, 7, 11},   {5, 7, 9}, {7, 9, 11}};
constexpr std::string_view kIntegerSetNames[kGeodesicSets] = {"294150", "123",  "111", "122", "345",
                                                              "357",    "5711", "579", "7911"};

enum class Step : unsigned char { kFace, kEdge, kVertex };

struct Offset {
  int dx, dy, dz;
  Step step;
};

// The 13 neighbours preceding a voxel in forward raster order; the backward pass mirrors them.
constexpr Offset kForwardHalfMask[13] = {
    {0, 0, -1, Step::kFace},   {-1, 0, -1, Step::kEdge},   {-1, -1, -1, Step::kVertex},
    {0, -1, -1, Step::kEdge},  {1, -1, -1, Step::kVertex}, {1, 0, -1, Step::kEdge},
    {1, 1, -1, Step::kVertex}, {0, 1, -1, Step::kEdge},    {-1, 1, -1, Step::kVertex},
    {-1, 0, 0, Step::kFace},   {-1, -1, 0, Step::kEdge},   {0, -1, 0, Step::kFace},
    {1, -1, 0, Step::kEdge}};

template <typename T>
constexpr T kMarker = std::is_same_v<T, int> ? T(kUnreachedInt) : T(kUnreachedReal);

template <typename T>
T Min(T a, T b) {
  return b < a ? b : a;
}

template <typename T>
T Max(T a, T b) {
  return a < b ? b : a;
}

// The half-mask regrouped by row: the in-row step, and the four neighbour rows (the previous
// plane's three and the previous row of the plane) in two pairs whose columns x - 1, x, x + 1 have
// the same step classes. Rounding is monotonic, so min(a, b) + w equals min(a + w, b + w): each
// pair is merged into one row, and all candidates of one step class are reduced before their
// weight is added, which leaves three additions per voxel instead of thirteen.
struct RowPairs {
  // Offsets [pair][row] in the forward pass; the backward pass negates them.
  int dy[2][2], dz[2][2];
  Step side[2], centre[2];
  Step in_row;
};

constexpr RowPairs GroupHalfMask() {
  struct Row {
    int dy = 0, dz = 0;
    Step step[3] = {};
  };
  Row rows[4];
  int count = 0;
  RowPairs grouped{};
  for (const Offset& o : kForwardHalfMask) {
    if (o.dy == 0 && o.dz == 0) {
      grouped.in_row = o.step;
      continue;
    }
    int g = 0;
    while (g < count && (rows[g].dy != o.dy || rows[g].dz != o.dz))
      ++g;
    if (g == count) rows[count++] = {o.dy, o.dz, {}};
    rows[g].step[o.dx + 1] = o.step;
  }
  bool used[4] = {};
  for (int g = 0; g < 4; ++g) {
    if (used[g]) continue;
    int h = g + 1;
    while (rows[h].step[0] != rows[g].step[0] || rows[h].step[1] != rows[g].step[1])
      ++h;
    used[g] = used[h] = true;
    // The pair centred on a face step first.
    const int p = rows[g].step[1] == Step::kFace ? 0 : 1;
    grouped.dy[p][0] = rows[g].dy, grouped.dy[p][1] = rows[h].dy;
    grouped.dz[p][0] = rows[g].dz, grouped.dz[p][1] = rows[h].dz;
    grouped.side[p] = rows[g].step[0];
    grouped.centre[p] = rows[g].step[1];
  }
  return grouped;
}

inline constexpr RowPairs kRowPairs = GroupHalfMask();
// The kernel reduces the classes as face {pair 0 centre, in-row}, edge {pair 0 sides, pair 1
// centre}, vertex {pair 1 sides}.
static_assert(kRowPairs.centre[0] == Step::kFace && kRowPairs.side[0] == Step::kEdge &&
              kRowPairs.centre[1] == Step::kEdge && kRowPairs.side[1] == Step::kVertex &&
              kRowPairs.in_row == Step::kFace);

// Columns [lo, hi] of a row; empty when lo > hi. The empty value survives widening by one.
struct Span {
  int lo = kEmptyLo, hi = kEmptyHi;
  static constexpr int kEmptyLo = 1 << 30, kEmptyHi = -(1 << 30);
  bool Empty() const { return lo > hi; }
  void Add(Span o) {
    lo = o.lo < lo ? o.lo : lo;
    hi = o.hi > hi ? o.hi : hi;
  }
};

// Ends a run update at column x, the first one past the recomputed columns in visiting order.
// Beyond them the other candidates are unchanged since the voxel's last visit in this direction,
// so the in-row step from `prev` goes on, up to `limit`, only while it lowers. Returns the
// columns lowered, from `first` and `last` (visiting order; `last` < 0 when none) and the step's.
template <int kStep, typename T>
Span ContinueInRowStep(T* own, int own_lo, T face, int x, int limit, T prev, int first, int last) {
  for (; x != limit + kStep; x += kStep) {
    const T v = prev + face;
    if (!(v < own[x - own_lo])) break;
    own[x - own_lo] = v;
    prev = v;
    first = last < 0 ? x : first;
    last = x;
  }
  if (last < 0) return Span{};
  return kStep > 0 ? Span{first, last} : Span{last, first};
}

// Updates the voxels [a, b] of one run of a row in pass direction `kStep`, in visiting order.
// Each voxel takes the minimum of its value, the candidates of the four neighbour rows (merged
// pairwise, over a window of columns x - 1, x, x + 1 that slides with x) and the step from its
// in-row predecessor's new value; a neighbour row outside the grid is a row of markers. Past
// [a, b] the other candidates are unchanged since the voxel's last visit in this direction, so
// the in-row step goes on, up to `limit`, only while it lowers. The voxels' own row is read and
// written as own[x - own_lo] at the columns [own_lo, own_hi] (the whole row of the dense map, or
// one run of the compact map), the marker beyond them. Returns the columns lowered.
template <int kStep, typename T>
Span UpdateRun(T* own, int own_lo, int own_hi, const T* const* nb, ChamferWeights<T> weights, int W,
               int a, int b, int limit) {
  const T* const p0 = nb[0];
  const T* const p1 = nb[1];
  const T* const p2 = nb[2];
  const T* const p3 = nb[3];
  const T face = weights.face, edge = weights.edge, vertex = weights.vertex;
  const int first_x = kStep > 0 ? a : b, last_x = kStep > 0 ? b : a;
  const int behind = first_x - kStep;
  const bool behind_in_grid = behind >= 0 && behind < W;
  T m0_behind = behind_in_grid ? Min(p0[behind], p1[behind]) : kMarker<T>;
  T m1_behind = behind_in_grid ? Min(p2[behind], p3[behind]) : kMarker<T>;
  T m0 = Min(p0[first_x], p1[first_x]);
  T m1 = Min(p2[first_x], p3[first_x]);
  T prev = behind >= own_lo && behind <= own_hi ? own[behind - own_lo] : kMarker<T>;
  // `first` follows x until a voxel is lowered (`last` is set), then stays: no branch on the data.
  int first = -1, last = -1;
  auto visit = [&](int x, T m0_ahead, T m1_ahead) {
    const T old = own[x - own_lo];
    const T by_edge = Min(Min(m0_behind, m0_ahead), m1) + edge;
    const T by_vertex = Min(m1_behind, m1_ahead) + vertex;
    const T others = Min(Min(old, m0 + face), Min(by_edge, by_vertex));
    // The in-row step last: it is the serial part, each voxel waiting for its predecessor.
    const T v = Min(others, prev + face);
    const bool lowered = v < old;
    first = last < 0 ? x : first;
    last = lowered ? x : last;
    own[x - own_lo] = v;
    prev = v;
    m0_behind = m0;
    m1_behind = m1;
    m0 = m0_ahead;
    m1 = m1_ahead;
  };
  // The row's last column in visiting order has no column ahead: it is visited on its own, so
  // the loop reads no column past the grid.
  const int row_end = kStep > 0 ? W - 1 : 0;
  const int stop = last_x == row_end ? row_end : last_x + kStep;
  int x = first_x;
  for (; x != stop; x += kStep) {
    const int ahead = x + kStep;
    visit(x, Min(p0[ahead], p1[ahead]), Min(p2[ahead], p3[ahead]));
  }
  if (last_x == row_end) {
    visit(x, kMarker<T>, kMarker<T>);
    x += kStep;
  }
  return ContinueInRowStep<kStep>(own, own_lo, face, x, limit, prev, first, last);
}

// Runs of kLongRun columns and more go to UpdateLongRun, in blocks of 32 bytes of values.
inline constexpr int kLongRun = 32;
template <typename T>
inline constexpr int kLongRunBlock = 32 / static_cast<int>(sizeof(T));

// UpdateRun for long runs: the candidates other than the in-row step do not depend on the order
// within the row, so they are gathered for blocks of columns at once, in a loop the compiler
// vectorises, while the in-row chain of the block before is still in flight. The extra code
// around the blocks costs more than it saves on short runs.
template <int kStep, typename T>
Span UpdateLongRun(T* own, int own_lo, int own_hi, const T* const* nb, ChamferWeights<T> weights,
                   int W, int a, int b, int limit) {
  constexpr int kBlock = kLongRunBlock<T>;
  const T* const p0 = nb[0];
  const T* const p1 = nb[1];
  const T* const p2 = nb[2];
  const T* const p3 = nb[3];
  const T face = weights.face, edge = weights.edge, vertex = weights.vertex;
  auto gather = [&](int x, T m0_left, T m1_left, T m0_right, T m1_right) {
    const T m0 = Min(p0[x], p1[x]), m1 = Min(p2[x], p3[x]);
    const T by_edge = Min(Min(m0_left, m0_right), m1) + edge;
    const T by_vertex = Min(m1_left, m1_right) + vertex;
    return Min(Min(own[x - own_lo], m0 + face), Min(by_edge, by_vertex));
  };
  auto interior = [&](int x) {
    return gather(x, Min(p0[x - 1], p1[x - 1]), Min(p2[x - 1], p3[x - 1]),
                  Min(p0[x + 1], p1[x + 1]), Min(p2[x + 1], p3[x + 1]));
  };
  auto m0_at = [&](int x) { return x >= 0 && x < W ? Min(p0[x], p1[x]) : kMarker<T>; };
  auto m1_at = [&](int x) { return x >= 0 && x < W ? Min(p2[x], p3[x]) : kMarker<T>; };
  auto border = [&](int x) {
    return gather(x, m0_at(x - 1), m1_at(x - 1), m0_at(x + 1), m1_at(x + 1));
  };

  const int first_x = kStep > 0 ? a : b, last_x = kStep > 0 ? b : a;
  const int behind = first_x - kStep;
  T prev = behind >= own_lo && behind <= own_hi ? own[behind - own_lo] : kMarker<T>;
  // `first` follows x until a voxel is lowered (`last` is set), then stays: no branch on the data.
  int first = -1, last = -1;
  auto chain = [&](int x, T gathered) {
    const T old = own[x - own_lo];
    // The in-row step last: it is the serial part, each voxel waiting for its predecessor.
    const T v = Min(gathered, prev + face);
    first = last < 0 ? x : first;
    last = v < old ? x : last;
    own[x - own_lo] = v;
    prev = v;
  };
  // Columns 0 and W - 1 have a neighbour column outside the grid; the others need no test.
  const int inner_first = kStep > 0 ? Max(first_x, 1) : Min(first_x, W - 2);
  const int inner_last = kStep > 0 ? Min(last_x, W - 2) : Max(last_x, 1);
  int x = first_x;
  if (x != inner_first && x != last_x + kStep) {
    chain(x, border(x));
    x += kStep;
  }
  if ((inner_last - inner_first) * kStep >= 0) {
    for (; (inner_last - x) * kStep + 1 >= kBlock; x += kStep * kBlock) {
      const int lo = kStep > 0 ? x : x - kBlock + 1;
      T block[kBlock];
      for (int j = 0; j < kBlock; ++j)
        block[j] = interior(lo + j);
      for (int j = 0; j < kBlock; ++j)
        chain(x + kStep * j, block[kStep > 0 ? j : kBlock - 1 - j]);
    }
    for (; x != inner_last + kStep; x += kStep)
      chain(x, interior(x));
  }
  if (x == last_x) {
    chain(x, border(x));
    x += kStep;
  }
  return ContinueInRowStep<kStep>(own, own_lo, face, x, limit, prev, first, last);
}

// Bit i set where d[i] is non-zero, for the n <= 64 bytes at d.
inline std::uint64_t NonZeroBytes(const unsigned char* d, int n) {
  std::uint64_t in = 0;
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
    in |= std::uint64_t{~zeros & 0xFFFFu} << i;
  }
#endif
  for (; i < n; ++i)
    in |= std::uint64_t{d[i] != 0} << i;
  return in;
}

// The runs of consecutive domain voxels of every row, as inclusive column pairs: only these are
// ever updated, and a run's in-row chain starts afresh from the fixed voxel before it.
// Each thread of a transform lists the rows of its own planes, rows [first_row, first_row + rows).
struct DomainRuns {
  std::unique_ptr<int[]> bounds;  // lo, hi of each run, rows in order
  // Index in `bounds` of each row's first run (row r at r - first_row), and the end.
  std::vector<std::int64_t> row_start;
  std::int64_t first_row = 0;

  DomainRuns(const unsigned char* domain, std::int64_t first, std::int64_t rows, int W)
      : row_start(rows + 1), first_row(first) {
    // Room for one run per row and one per 16 voxels; left uninitialised, so the pages never
    // written are never touched.
    Grow(static_cast<std::size_t>(2 * rows + rows * W / 8) + kSlack);
    for (std::int64_t r = 0; r < rows; ++r) {
      row_start[r] = static_cast<std::int64_t>(size_);
      if (domain == nullptr) {
        bounds[size_++] = 0;
        bounds[size_++] = W - 1;
      } else {
        AddRow(domain + (first + r) * W, W);
      }
    }
    row_start[rows] = static_cast<std::int64_t>(size_);
  }

  // The runs of row r: `count` pairs from `first`.
  const int* First(std::int64_t r) const { return bounds.get() + row_start[r - first_row]; }
  std::int64_t Count(std::int64_t r) const {
    return (row_start[r - first_row + 1] - row_start[r - first_row]) / 2;
  }

 private:
  static constexpr std::size_t kSlack = 32;
  std::size_t size_ = 0, capacity_ = 0;

  void Grow(std::size_t capacity) {
    std::unique_ptr<int[]> grown(new int[capacity]);
    std::copy(bounds.get(), bounds.get() + size_, grown.get());
    bounds = std::move(grown);
    capacity_ = capacity;
  }

  // Finds the run boundaries of a row as the changes between zero and non-zero bytes, 64 bytes
  // at a time, without a branch per byte or per boundary.
  void AddRow(const unsigned char* d, int W) {
    if (size_ + static_cast<std::size_t>(W) + kSlack > capacity_) {
      Grow(2 * capacity_ + static_cast<std::size_t>(W) + kSlack);
    }
    std::uint64_t inside = 0;  // 1 when the column before x is a domain voxel
    for (int x = 0; x < W; x += 64) {
      const int n = W - x < 64 ? W - x : 64;
      const std::uint64_t in = NonZeroBytes(d + x, n);
      // Bit i is set where column x + i differs from the column before it. Changes alternate
      // between run starts and run ends; an end is recorded as the column before the change.
      std::uint64_t changes = (in ^ (in << 1 | inside)) & (~std::uint64_t{0} >> (64 - n));
      const int count = std::popcount(changes);
      int* const out = bounds.get() + size_;
      // The first eight are written whatever their count (the slack holds the extra ones).
      for (int j = 0; j < 8; ++j) {
        out[j] = x + std::countr_zero(changes) - static_cast<int>(inside ^ (j & 1u));
        changes &= changes - 1;
      }
      for (int j = 8; j < count; ++j) {
        out[j] = x + std::countr_zero(changes) - static_cast<int>(inside ^ (j & 1u));
        changes &= changes - 1;
      }
      size_ += static_cast<std::size_t>(count);
      inside = (in >> (n - 1)) & 1u;
    }
    if (inside != 0) bounds[size_++] = W - 1;
  }
};

// The runs of a block of rows as a pass reads them: a thread's own DomainRuns, or the phase's
// shared runs for the compact transform.
struct RowRuns {
  const int* bounds = nullptr;
  const std::int64_t* row_start = nullptr;  // row r at r - first_row
  std::int64_t first_row = 0;

  const int* First(std::int64_t r) const { return bounds + row_start[r - first_row]; }
  std::int64_t Count(std::int64_t r) const {
    return (row_start[r - first_row + 1] - row_start[r - first_row]) / 2;
  }
};

inline RowRuns ViewOf(const DomainRuns& runs) {
  return {runs.bounds.get(), runs.row_start.data(), runs.first_row};
}

// Passes alternate forward and backward. A voxel is at most the sum of any neighbour of its
// half-mask and the step weight as they stood at its last visit in the same direction; only a
// neighbour lowered since can lower it. So each row records the columns lowered in the last two
// passes, and a row is recomputed only around the columns its neighbour rows (or itself, for the
// in-row step) lowered since its previous visit in this direction. The sources count as lowered
// before the first pass, which confines the first passes to what a source can reach. The
// starting values are 0 at the sources and the marker elsewhere. The sources are the non-zero
// voxels of `start`, or, with `start` null, the one voxel `source`.
//
// Several threads share a pass: a row reads only the row before it in its plane and three rows of
// the plane visited before, so thread t takes the planes t, t + T, ... of the visiting order and
// starts a row once the plane before has finished the rows up to the one after it. Every row then
// reads exactly what the serial order gives it, and the maps, the recorded columns and the
// iteration count are the serial ones.

inline void Pause() {
#if defined(__SSE2__)
  _mm_pause();
#endif
}

// Polls until `poll` holds, for about kSpinTime, and returns whether it did. A thread that sleeps
// instead hands its core back, and on a virtual machine waking it can take far longer than the
// wait (the system may have parked the core); past the first polls the core is yielded every few
// polls, so that where threads outnumber cores the thread being waited for can run.
inline constexpr std::chrono::microseconds kSpinTime{2000};

template <typename Poll>
bool SpinFor(Poll poll) {
  for (int i = 0; i < 2000; ++i) {
    if (poll()) return true;
    Pause();
  }
  const auto end = std::chrono::steady_clock::now() + kSpinTime;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (poll()) return true;
      Pause();
    }
    std::this_thread::yield();
    if (std::chrono::steady_clock::now() > end) return poll();
  }
}

// Waits until `ready` holds for the value of `word`, spinning before it sleeps; writers of the
// word call notify_all after each store. For the rare events of a transform.
template <typename Word, typename Ready>
void WaitForWord(const std::atomic<Word>& word, Ready ready) {
  if (SpinFor([&] { return ready(word.load(std::memory_order_acquire)); })) return;
  for (;;) {
    const Word seen = word.load(std::memory_order_acquire);
    if (ready(seen)) return;
    word.wait(seen, std::memory_order_acquire);
  }
}

template <typename Word>
void PublishWord(std::atomic<Word>& word, Word value) {
  word.store(value, std::memory_order_release);
  word.notify_all();
}

// The threads of one transform meet here after setting up their planes; the last to arrive runs
// `last` before any leaves, and everything written before the barrier is visible after it.
struct PassBarrier {
  int count = 1;
  std::atomic<int> arrived{0};
  std::atomic<std::uint32_t> generation{0};

  template <typename Last>
  void ArriveAndWait(Last last) {
    const std::uint32_t g = generation.load(std::memory_order_acquire);
    if (arrived.fetch_add(1, std::memory_order_acq_rel) == count - 1) {
      last();
      arrived.store(0, std::memory_order_relaxed);
      PublishWord(generation, std::uint32_t(g + 1));
      return;
    }
    WaitForWord(generation, [g](std::uint32_t now) { return now != g; });
  }
};

// The rows of a plane done in the current pass, as pass * (H + 1) + rows modulo 2^32: no reset
// between passes, and differences of stamps stay far below 2^31. A line of its own, as its
// writer and its reader run on different cores.
struct alignas(64) PlaneProgress {
  std::atomic<std::uint32_t> stamp{0};
  std::atomic<std::uint32_t> sleepers{0};  // readers asleep on `stamp`
};

// Rows are published in groups, as each publication costs the writer the line the reader polls:
// groups of 4 rows where they did work, so the next plane can soon start on the rows after them
// (one row at a time was 10 % slower on 15 threads), of 8 where they needed nothing.
inline constexpr int kWorkedRowsPerPublication = 4;
inline constexpr int kRowsPerPublication = 8;

// The store is seen by a reader that goes to sleep, or the reader is seen asleep and woken.
inline void Publish(PlaneProgress& progress, std::uint32_t stamp) {
  progress.stamp.store(stamp, std::memory_order_seq_cst);
  if (progress.sleepers.load(std::memory_order_seq_cst) != 0) progress.stamp.notify_all();
}

// Waits until `ready` holds for the stamp: spins while the writer is likely to be close, then
// sleeps (the machine may run more threads than it has cores).
template <typename Ready>
void WaitFor(PlaneProgress& progress, Ready ready) {
  if (SpinFor([&] { return ready(progress.stamp.load(std::memory_order_acquire)); })) return;
  for (;;) {
    progress.sleepers.fetch_add(1, std::memory_order_seq_cst);
    const std::uint32_t seen = progress.stamp.load(std::memory_order_seq_cst);
    const bool done = ready(seen);
    if (!done) progress.stamp.wait(seen, std::memory_order_acquire);
    progress.sleepers.fetch_sub(1, std::memory_order_relaxed);
    if (done || ready(progress.stamp.load(std::memory_order_acquire))) return;
  }
}

// What the threads of one transform share.
template <typename T>
struct Sweep {
  const unsigned char* domain;
  const unsigned char* start;
  std::int64_t source;
  T* dist;
  int W, H, Z, nbIt;
  ChamferWeights<T> weights;
  int threads;
  std::vector<T> outside;  // a row of markers, one column of border each side
  // lowered[p % 2][s]: columns lowered in pass p (or, before pass 0, the sources) in the row
  // whose slot is s. The slots have a border of rows that stay empty, so a row's neighbour slots
  // need no bounds test.
  std::int64_t slot_stride;
  std::vector<Span> lowered[2];
  // plane_lowered[p % 2][z + 1]: whether a row of plane z holds lowered columns in
  // lowered[p % 2]; a plane whose rows and neighbour rows hold none is passed over whole.
  std::vector<unsigned char> plane_lowered[2];
  std::int64_t neighbour_slot[4];
  std::vector<std::optional<DomainRuns>> runs;  // those of thread t's planes
  std::vector<RowRuns> plane_runs;              // those holding plane z's rows
  // The compact transform: `dist` holds one value per phase voxel of `compact`, the source's
  // element is `source_element`, and every thread expands the rows a visit reads into a scratch
  // of W values each.
  const PhaseRuns* compact = nullptr;
  std::int64_t source_element = 0;
  std::unique_ptr<PlaneProgress[]> progress;
  std::vector<std::exception_ptr> failures;  // of the threads' set-up
  PassBarrier barrier;
  std::atomic<std::uint32_t> go{0};  // 1: the thread count is final
  // What the pass going on has found so far: whether its iteration lowered a voxel, and the rows
  // that needed work.
  std::atomic<bool> any_lowered{false};
  std::atomic<std::int64_t> worked_rows{0};
  // The pass to run and the threads that share it (the first `active` ones), or the end, written
  // by the last thread to finish a pass; threads left out of a pass sleep on it.
  std::atomic<std::uint64_t> schedule{0};
  std::atomic<int> arrived{0};  // threads done with the pass going on
  // Threads in the transform: the `threads` that set it up, then those lent to it while it
  // runs (at most one per plane). A pass takes the first `active` of them.
  std::atomic<int> members{0};
  // Where lent threads come from, the job they join through, the most threads the transform
  // may hold, and the lent threads last asked for (by the last thread of a pass only).
  SpareThreads* spare = nullptr;
  SpareThreads::Job* job = nullptr;
  int most_threads = 1;
  int lent_wanted = 0;
  int count = 0;
  bool converged = false;  // the last iteration lowered nothing

  Sweep(const unsigned char* domain_, const unsigned char* start_, std::int64_t source_, T* dist_,
        int W_, int H_, int Z_, int nbIt_, ChamferWeights<T> weights_, int threads_)
      : domain(domain_),
        start(start_),
        source(source_),
        dist(dist_),
        W(W_),
        H(H_),
        Z(Z_),
        nbIt(nbIt_),
        weights(weights_),
        threads(threads_),
        outside(static_cast<std::size_t>(W_) + 2, kMarker<T>),
        slot_stride(std::int64_t(H_) + 2),
        lowered{std::vector<Span>(static_cast<std::size_t>(slot_stride * (std::int64_t(Z_) + 2))),
                std::vector<Span>(static_cast<std::size_t>(slot_stride * (std::int64_t(Z_) + 2)))},
        plane_lowered{std::vector<unsigned char>(static_cast<std::size_t>(Z_) + 2),
                      std::vector<unsigned char>(static_cast<std::size_t>(Z_) + 2)},
        runs(static_cast<std::size_t>(threads_)),
        plane_runs(static_cast<std::size_t>(Z_)),
        progress(new PlaneProgress[static_cast<std::size_t>(Z_)]),
        failures(static_cast<std::size_t>(threads_)) {
    for (int g = 0; g < 4; ++g)
      neighbour_slot[g] = kRowPairs.dz[g / 2][g % 2] * slot_stride + kRowPairs.dy[g / 2][g % 2];
  }

  std::int64_t Slot(int y, int z) const { return (std::int64_t(z) + 1) * slot_stride + y + 1; }
  // Thread t's planes for the set-up and the final markers: [PlaneBegin(t), PlaneBegin(t + 1)).
  int PlaneBegin(int t) const { return static_cast<int>(std::int64_t(Z) * t / threads); }
};

struct RowVisit {
  bool worked = false;   // the row had columns to recompute
  bool lowered = false;  // and lowered one
};

// Compact transform: the neighbour rows a thread's visits read, as the dense map holds them
// (indexed by column, the marker between the runs); a visit updates the runs of its own row in
// place in the compact map (copying the row in and the lowered columns back took a tenth of the
// transform). A visit of row r = y + H * z reads rows r - 1, r - H - 1, r - H and r - H + 1 in
// the forward pass (and the mirrored ones backward). A row is copied once per pass, when a visit
// first reads it after its own visit, and the later visits read it from there. (Copying the
// columns the five rows of each visit read, afresh at every visit, made the transform 1.3 to 1.7
// times slower than the dense one.) On one thread a row's last reader comes H + 1 rows after its
// first, so a ring of H + 2 rows in visiting order holds them: row r in slot r mod (H + 2), half
// the memory of two whole planes, which at 256^3 no longer fit the core's own cache (3 to 8 %
// slower). With more threads the plane before is another thread's, so four rows per plane are
// kept, row (y, z) in slot (y % 4, z % 2): two planes of rows for each of 15 threads at 512^3
// were 60 MB and made the transform 3.6 to 4.9 times slower than the dense one. Whatever the
// slot, its tag says which row of which pass it holds.
template <typename T>
class RowCache {
 public:
  static constexpr int kSharedRing = 4;
  RowCache(int W_, int H_, int threads)
      : W(W_),
        H(H_),
        shared(threads > 1 && H_ > kSharedRing),
        slots(shared ? 2 * kSharedRing : H_ + 2),
        rows(new T[static_cast<std::size_t>(slots) * static_cast<std::size_t>(W_)]),
        kept(new Kept[static_cast<std::size_t>(slots)]) {}

  // Row r = y + H * z as the dense map holds it: nullptr when the slot holds another row or a
  // row of another pass, which the caller copies into Claim's slot.
  T* Row(int y, int z, std::int64_t r) {
    const std::int64_t i = Slot(y, z);
    last_ = i;
    const Kept& k = kept[i];
    return k.row == r && k.pass == pass ? rows.get() + i * W : nullptr;
  }
  // The slot of the row Row last asked for, now tagged as holding it.
  T* Claim(std::int64_t r) {
    kept[last_] = {r, pass};
    return rows.get() + last_ * W;
  }
  void Forget() { ++pass; }

 private:
  int W = 0, H = 0;
  bool shared = false;  // the layout of several threads
  int slots = 0;
  std::unique_ptr<T[]> rows;
  struct Kept {
    std::int64_t row = -1;
    std::uint32_t pass = 0;
  };
  std::unique_ptr<Kept[]> kept;
  std::uint32_t pass = 1;  // slots of other passes are out of date
  std::int64_t last_ = 0;
  // (z * H) mod slots for the last two planes asked for (by the parity of z): a visit asks for
  // rows of its plane and of one neighbour plane, and a division per row costs.
  int base_z[2] = {-1, -1};
  std::int64_t base[2] = {0, 0};

  std::int64_t Slot(int y, int z) {
    if (shared) {
      return std::int64_t(z & 1) * kSharedRing + (y & (kSharedRing - 1));
    }
    const int parity = z & 1;
    if (base_z[parity] != z) {
      base_z[parity] = z;
      base[parity] = std::int64_t(z) * H % slots;
    }
    const std::int64_t i = base[parity] + y;
    return i >= slots ? i - slots : i;
  }
};

// Copies the n >= 1 values at `from` to `to` inline: runs are short (about 11 voxels in the pores
// of the benchmark sample), and a call of memmove per run took a fifth of the transform. Up to 16
// values are copied as four groups of four (three single values below four) at offsets clamped
// to the run, some copied twice: a branch on the run's length, which the processor cannot
// foresee, cost more than the copies.
template <typename T>
inline void CopyRun(const T* from, int n, T* to) {
  auto copy = [&]<int kWidth>(int i) {
    T v[kWidth];
    for (int j = 0; j < kWidth; ++j)
      v[j] = from[i + j];
    for (int j = 0; j < kWidth; ++j)
      to[i + j] = v[j];
  };
  if (n < 4) {
    for (int j = 0; j < 3; ++j)
      copy.template operator()<1>(j < n - 1 ? j : n - 1);
    return;
  }
  for (int j = 0; j < 16; j += 4)
    copy.template operator()<4>(j < n - 4 ? j : n - 4);
  for (int i = 16; i < n - 4; i += 4)
    copy.template operator()<4>(i);
  copy.template operator()<4>(n - 4);
}

// Row r = y + H * z as the dense map holds it.
template <typename T>
const T* KeptRow(const Sweep<T>& s, RowCache<T>& cache, int y, int z, std::int64_t r) {
  const PhaseRuns& p = *s.compact;
  const int* run = p.bounds.data() + p.row_start[r];
  const int* const end = p.bounds.data() + p.row_start[r + 1];
  // A row without a phase voxel reads as the row of markers outside the grid.
  if (run == end) return s.outside.data() + 1;
  if (T* const kept = cache.Row(y, z, r)) return kept;
  T* const slot = cache.Claim(r);
  std::fill(slot, slot + s.W, kMarker<T>);
  const T* values = s.dist + p.row_first[r];
  for (; run != end; run += 2) {
    const int n = run[1] - run[0] + 1;
    CopyRun(values, n, slot + run[0]);
    values += n;
  }
  return slot;
}

template <typename T, bool kCompact>
RowVisit VisitRow(Sweep<T>& s, int pass, int y, int z, RowCache<T>* cache) {
  const int W = s.W, H = s.H, Z = s.Z;
  const int dir = pass % 2;
  const int sign = dir == 0 ? 1 : -1;
  std::vector<Span>& now = s.lowered[dir];
  const std::vector<Span>& before = s.lowered[1 - dir];
  const std::int64_t r = std::int64_t(z) * H + y;
  const std::int64_t slot = s.Slot(y, z);
  Span need = before[slot];
  for (int g = 0; g < 4; ++g) {
    const std::int64_t d = slot + sign * s.neighbour_slot[g];
    need.Add(before[d]);
    need.Add(now[d]);
  }
  // Most visits need nothing: they end here, before any address of a neighbour row is formed.
  if (need.Empty()) {
    now[slot] = Span{};
    return {};
  }
  // The sources stay recorded through pass 1, whose rows had no backward visit before.
  Span changed = pass == 0 ? before[slot] : Span{};
  const int a = need.lo - 1 < 0 ? 0 : need.lo - 1;
  const int b = need.hi + 1 > W - 1 ? W - 1 : need.hi + 1;
  const T* nb[4];
  T* row = nullptr;
  // The element after the last value of the run ahead in visiting order (compact transform).
  T* values = nullptr;
  if constexpr (kCompact) {
    for (int g = 0; g < 4; ++g) {
      const int ny = y + sign * kRowPairs.dy[g / 2][g % 2];
      const int nz = z + sign * kRowPairs.dz[g / 2][g % 2];
      const bool in_grid = ny >= 0 && ny < H && nz >= 0 && nz < Z;
      nb[g] =
          in_grid ? KeptRow(s, *cache, ny, nz, std::int64_t(nz) * H + ny) : s.outside.data() + 1;
    }
    values = s.dist + s.compact->row_first[dir == 0 ? r : r + 1];
  } else {
    for (int g = 0; g < 4; ++g) {
      const int ny = y + sign * kRowPairs.dy[g / 2][g % 2];
      const int nz = z + sign * kRowPairs.dz[g / 2][g % 2];
      const bool in_grid = ny >= 0 && ny < H && nz >= 0 && nz < Z;
      nb[g] = in_grid ? s.dist + (std::int64_t(nz) * H + ny) * W : s.outside.data() + 1;
    }
    row = s.dist + r * W;
  }
  const RowRuns& runs = s.plane_runs[z];
  const int* const first_run = runs.First(r);
  const std::int64_t run_count = runs.Count(r);
  bool any_lowered = false;
  for (std::int64_t k = 0; k < run_count; ++k) {
    const int* run = first_run + 2 * (dir == 0 ? k : run_count - 1 - k);
    // The voxels of the run: the whole row of the dense map, or the run's values in the compact
    // map, updated in place.
    T* own = row;
    int own_lo = 0, own_hi = W - 1;
    if constexpr (kCompact) {
      own = dir == 0 ? values : values - (run[1] - run[0] + 1);
      values = dir == 0 ? values + (run[1] - run[0] + 1) : own;
      own_lo = run[0], own_hi = run[1];
    }
    const int lo = run[0] > a ? run[0] : a, hi = run[1] < b ? run[1] : b;
    if (lo > hi) continue;
    const bool long_run = hi - lo >= kLongRun - 1;
    const Span run_lowered =
        dir == 0
            ? (long_run ? UpdateLongRun<+1>(own, own_lo, own_hi, nb, s.weights, W, lo, hi, run[1])
                        : UpdateRun<+1>(own, own_lo, own_hi, nb, s.weights, W, lo, hi, run[1]))
            : (long_run ? UpdateLongRun<-1>(own, own_lo, own_hi, nb, s.weights, W, lo, hi, run[0])
                        : UpdateRun<-1>(own, own_lo, own_hi, nb, s.weights, W, lo, hi, run[0]));
    any_lowered |= !run_lowered.Empty();
    changed.Add(run_lowered);
  }
  now[slot] = changed;
  return {true, any_lowered};
}

// The neighbour rows of a plane's rows lie in the plane itself and in the plane visited before.
static_assert(kRowPairs.dz[0][0] >= -1 && kRowPairs.dz[0][1] >= -1 && kRowPairs.dz[1][0] >= -1 &&
              kRowPairs.dz[1][1] >= -1 && kRowPairs.dz[0][0] <= 0 && kRowPairs.dz[0][1] <= 0 &&
              kRowPairs.dz[1][0] <= 0 && kRowPairs.dz[1][1] <= 0);

// Visits the rows of plane z in pass `pass`, each once the plane visited before has finished the
// rows it reads, and publishes the rows done.
template <typename T, bool kCompact>
bool VisitPlane(Sweep<T>& s, int pass, int z, std::int64_t& worked_rows, RowCache<T>* cache) {
  const int H = s.H;
  const int dir = pass % 2;
  const int sign = dir == 0 ? 1 : -1;
  std::vector<unsigned char>& now = s.plane_lowered[dir];
  const std::vector<unsigned char>& before = s.plane_lowered[1 - dir];
  const int p = z + 1, q = z + 1 - sign;
  const int prev = z - sign;
  PlaneProgress* const prev_progress = prev < 0 || prev >= s.Z ? nullptr : &s.progress[prev];
  PlaneProgress& progress = s.progress[z];
  const std::uint32_t base = static_cast<std::uint32_t>(pass) * static_cast<std::uint32_t>(H + 1);
  // Rows of the plane before done in this pass (negative while it is still in the pass before).
  auto done = [base](std::uint32_t seen) { return static_cast<std::int32_t>(seen - base); };
  std::int32_t prev_done =
      prev_progress == nullptr ? H : done(prev_progress->stamp.load(std::memory_order_acquire));
  // Passing over the plane leaves what visiting its rows would: every row needs nothing. Its
  // test reads the plane before's flag, known once that plane is done; until then the rows are
  // visited, each one ending early.
  if (before[p] == 0 && before[q] == 0 && prev_done >= H && now[q] == 0) {
    if (now[p] != 0) {
      std::fill_n(s.lowered[dir].begin() + s.Slot(0, z), H, Span{});
      now[p] = 0;
    }
    Publish(progress, base + static_cast<std::uint32_t>(H));
    return false;
  }
  bool any_lowered = false;
  unsigned char kept = 0;
  for (int i = 0; i < H; ++i) {
    const std::int32_t needed = i + 2 < H ? i + 2 : H;
    if (prev_done < needed) {
      WaitFor(*prev_progress, [&](std::uint32_t seen) {
        prev_done = done(seen);
        return prev_done >= needed;
      });
    }
    const int y = dir == 0 ? i : H - 1 - i;
    const RowVisit visit = VisitRow<T, kCompact>(s, pass, y, z, cache);
    any_lowered |= visit.lowered;
    worked_rows += visit.worked ? 1 : 0;
    kept |= s.lowered[dir][s.Slot(y, z)].Empty() ? 0 : 1;
    const int group = visit.worked ? kWorkedRowsPerPublication : kRowsPerPublication;
    if ((i + 1) % group == 0 && i + 1 < H) {
      Publish(progress, base + static_cast<std::uint32_t>(i + 1));
    }
  }
  now[p] = kept;
  Publish(progress, base + static_cast<std::uint32_t>(H));
  return any_lowered;
}

// A light pass loses more in the waits of the pipeline than it gains: a pass gets one thread per
// this many planes' worth of rows that needed work in the pass before it (at least one thread).
inline constexpr int kWorkedPlanesPerThread = 4;

struct Schedule {
  std::uint32_t pass = 0;
  int active = 1;
  bool finished = false;
};

inline std::uint64_t Pack(Schedule s) {
  return std::uint64_t{s.pass} | std::uint64_t(s.active) << 32 | std::uint64_t{s.finished} << 62;
}

inline Schedule Unpack(std::uint64_t word) {
  return {static_cast<std::uint32_t>(word), static_cast<int>((word >> 32) & 0x3FFFFFFF),
          (word >> 62) != 0};
}

inline int ActiveThreads(std::int64_t worked_rows, int H, int threads) {
  const std::int64_t by_work = worked_rows / (std::int64_t(kWorkedPlanesPerThread) * H);
  return by_work < 1 ? 1 : by_work > threads ? threads : static_cast<int>(by_work);
}

// Thread t's starting values and domain runs of planes [z0, z1).
template <typename T>
void SetUpPlanes(Sweep<T>& s, int t, int z0, int z1) {
  const int W = s.W, H = s.H;
  const std::int64_t Wl = W;
  const std::int64_t r0 = std::int64_t(z0) * H, r1 = std::int64_t(z1) * H;
  if (s.compact != nullptr) {
    const PhaseRuns& p = *s.compact;
    for (int z = z0; z < z1; ++z)
      s.plane_runs[z] = RowRuns{p.bounds.data(), p.row_start.data(), 0};
    std::fill(s.dist + p.row_first[r0], s.dist + p.row_first[r1], kMarker<T>);
    const std::int64_t r = s.source / Wl;
    if (r < r0 || r >= r1) return;
    const int x = static_cast<int>(s.source - r * Wl);
    s.dist[s.source_element] = T(0);
    s.lowered[1][s.Slot(static_cast<int>(r % H), static_cast<int>(r / H))] = Span{x, x};
    s.plane_lowered[1][r / H + 1] = 1;
    return;
  }
  s.runs[t].emplace(s.domain, r0, r1 - r0, W);
  for (int z = z0; z < z1; ++z)
    s.plane_runs[z] = ViewOf(*s.runs[t]);
  if (s.start == nullptr) {
    std::fill(s.dist + r0 * Wl, s.dist + r1 * Wl, kMarker<T>);
    const std::int64_t r = s.source / Wl;
    if (r < r0 || r >= r1) return;
    const int x = static_cast<int>(s.source - r * Wl);
    s.dist[s.source] = T(0);
    s.lowered[1][s.Slot(static_cast<int>(r % H), static_cast<int>(r / H))] = Span{x, x};
    s.plane_lowered[1][r / H + 1] = 1;
    return;
  }
  // Sources start at 0 and the other voxels at the marker, row by row while the rows holding
  // sources are found.
  for (std::int64_t r = r0; r < r1; ++r) {
    const unsigned char* st = s.start + r * Wl;
    T* const d = s.dist + r * Wl;
    unsigned char any = 0;
    for (int x = 0; x < W; ++x) {
      d[x] = st[x] != 0 ? T(0) : kMarker<T>;
      any |= st[x];
    }
    if (any == 0) continue;
    int lo = 0, hi = W - 1;
    while (st[lo] == 0)
      ++lo;
    while (st[hi] == 0)
      --hi;
    s.lowered[1][s.Slot(static_cast<int>(r % H), static_cast<int>(r / H))] = Span{lo, hi};
    s.plane_lowered[1][r / H + 1] = 1;
  }
}

// The threads a pass asks for from those lent, once the last thread of the pass before has
// found how many its work takes: the transform's own threads need none.
template <typename T>
void AskForThreads(Sweep<T>& s, int wanted, bool finished) {
  if (s.spare == nullptr) return;
  const int lent = finished ? 0 : std::max(0, std::min(wanted, s.most_threads) - s.threads);
  if (lent == s.lent_wanted) return;
  s.lent_wanted = lent;
  s.spare->Want(*s.job, lent);
}

// Member t's passes: in every pass where it is one of the active threads, its planes of the
// visiting order, until the transform ends.
template <typename T, bool kCompact>
void RunPasses(Sweep<T>& s, int t, RowCache<T>* cache) {
  const int Z = s.Z;
  for (std::uint64_t word = s.schedule.load(std::memory_order_acquire);;) {
    const Schedule now = Unpack(word);
    if (now.finished) break;
    if (t < now.active) {
      const int pass = static_cast<int>(now.pass);
      bool lowered = false;
      std::int64_t worked = 0;
      RowCache<T>* kept = nullptr;
      if constexpr (kCompact) {
        kept = cache;
        kept->Forget();
      }
      for (int k = t; k < Z; k += now.active)
        lowered |= VisitPlane<T, kCompact>(s, pass, pass % 2 == 0 ? k : Z - 1 - k, worked, kept);
      s.worked_rows.fetch_add(worked, std::memory_order_relaxed);
      if (lowered) s.any_lowered.store(true, std::memory_order_relaxed);
      if (s.arrived.fetch_add(1, std::memory_order_acq_rel) == now.active - 1) {
        // The last thread of the pass: every other one has published what it found. Threads
        // lent from now on are in the passes after the next one.
        const int wanted = ActiveThreads(s.worked_rows.exchange(0), s.H, s.Z);
        Schedule next{now.pass + 1, std::min(wanted, s.members.load(std::memory_order_acquire)),
                      false};
        if (pass % 2 == 1) {
          s.count = (pass + 1) / 2;
          s.converged = !s.any_lowered.exchange(false);
          next.finished = s.converged || s.count >= s.nbIt;
        }
        AskForThreads(s, wanted, next.finished);
        s.arrived.store(0, std::memory_order_relaxed);
        PublishWord(s.schedule, Pack(next));
      }
    }
    const std::uint64_t seen = word;
    if (t >= s.threads && t >= now.active) {
      // A lent thread left out of a pass sleeps through it: its core may have other work, and
      // the pass it is needed in is published with a wake-up.
      s.schedule.wait(seen, std::memory_order_acquire);
      word = s.schedule.load(std::memory_order_acquire);
      continue;
    }
    WaitForWord(s.schedule, [&](std::uint64_t w) {
      word = w;
      return w != seen;
    });
  }
}

// Thread t's share of the transform: the set-up and final markers of its block of planes, and in
// every pass its planes of the visiting order.
template <typename T, bool kCompact>
void SweepWorker(Sweep<T>& s, int t) {
  WaitForWord(s.go, [](std::uint32_t go) { return go != 0; });
  const int z0 = s.PlaneBegin(t), z1 = s.PlaneBegin(t + 1);
  std::unique_ptr<RowCache<T>> cache;
  try {
    if (kCompact) cache = std::make_unique<RowCache<T>>(s.W, s.H, s.threads);
    SetUpPlanes(s, t, z0, z1);
  } catch (...) {
    s.failures[t] = std::current_exception();
  }
  s.barrier.ArriveAndWait([] {});
  for (const std::exception_ptr& e : s.failures)
    if (e) return;
  RunPasses<T, kCompact>(s, t, cache.get());
  const std::int64_t begin =
      kCompact ? s.compact->row_first[std::int64_t(z0) * s.H] : std::int64_t(z0) * s.H * s.W;
  const std::int64_t end =
      kCompact ? s.compact->row_first[std::int64_t(z1) * s.H] : std::int64_t(z1) * s.H * s.W;
  for (std::int64_t i = begin; i < end; ++i)
    s.dist[i] = s.dist[i] == kMarker<T> ? T(0) : s.dist[i];
}

// A lent thread's share: a member's passes from the next pass on, once it has its scratch rows
// (those of a thread whose plane before is another's). The set-up and final markers stay with
// the transform's own threads.
template <typename T, bool kCompact>
bool JoinSweep(Sweep<T>& s) noexcept {
  std::unique_ptr<RowCache<T>> cache;
  if constexpr (kCompact) {
    try {
      cache = std::make_unique<RowCache<T>>(s.W, s.H, 2);
    } catch (...) {
      return false;
    }
  }
  int t = s.members.load(std::memory_order_relaxed);
  do {
    if (t >= s.Z) return false;
  } while (!s.members.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel));
  RunPasses<T, kCompact>(s, t, cache.get());
  return true;
}

template <typename T>
struct SweepJob final : SpareThreads::Job {
  SweepJob(Sweep<T>& sweep_, bool (*join_)(Sweep<T>&) noexcept, int rank)
      : Job(rank), sweep(sweep_), join(join_) {}
  bool Help() noexcept override { return join(sweep); }
  Sweep<T>& sweep;
  bool (*join)(Sweep<T>&) noexcept;
};

}  // namespace

const ChamferWeights<int>* FindIntegerWeights(std::string_view choice, int accepted) {
  for (int s = 0; s < accepted; ++s) {
    if (kIntegerSetNames[s] == choice) return &kIntegerSets[s];
  }
  return nullptr;
}

namespace {

#if TORT_RASTER_AVX2
// The same code compiled for AVX2, everything it calls inlined into it: the row kernels and the
// marker loops use 256-bit vectors, and no out-of-line copy of a shared function is built for
// AVX2 (the linker could hand that copy to the baseline code).
template <typename T, bool kCompact>
__attribute__((target("avx2,popcnt"), flatten)) void SweepWorkerAvx2(Sweep<T>& s, int t) {
  SweepWorker<T, kCompact>(s, t);
}
template <typename T, bool kCompact>
__attribute__((target("avx2,popcnt"), flatten)) bool JoinSweepAvx2(Sweep<T>& s) noexcept {
  return JoinSweep<T, kCompact>(s);
}
#endif

// The one switch of the library's state: tests and benchmarks set it to compare the kernels,
// runs never do, and both engines give the same bits, so no result depends on it.
std::atomic<int> g_engine{-1};

RasterEngine ActiveEngine() {
  int engine = g_engine.load(std::memory_order_relaxed);
  if (engine < 0) {
    engine = static_cast<int>(RasterEngineSupported(RasterEngine::kAvx2) ? RasterEngine::kAvx2
                                                                         : RasterEngine::kBaseline);
    g_engine.store(engine, std::memory_order_relaxed);
  }
  return static_cast<RasterEngine>(engine);
}

}  // namespace

bool RasterEngineSupported(RasterEngine engine) {
  switch (engine) {
    case RasterEngine::kBaseline:
      return true;
    case RasterEngine::kAvx2:
#if TORT_RASTER_AVX2
      return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
#else
      return false;
#endif
  }
  return false;
}

bool UseRasterEngine(RasterEngine engine) {
  if (!RasterEngineSupported(engine)) return false;
  g_engine.store(static_cast<int>(engine), std::memory_order_relaxed);
  return true;
}

namespace {

// Runs the passes into `dist` (W * H * Z values, or with `compact` one per phase voxel).
template <typename T>
TransformCount Run(const unsigned char* domain, const unsigned char* start, std::int64_t source,
                   const PhaseRuns* compact, std::int64_t source_element, T* dist, int W, int H,
                   int Z, int nbIt, ChamferWeights<T> weights, int threads) {
  // A plane's rows are serial, so planes bound the threads.
  const int requested = threads < 1 ? 1 : threads > Z ? Z : threads;
  Sweep<T> s(domain, start, source, dist, W, H, Z, nbIt, weights, requested);
  s.compact = compact;
  s.source_element = source_element;
  void (*work)(Sweep<T>&, int) =
      compact != nullptr ? &SweepWorker<T, true> : &SweepWorker<T, false>;
  bool (*join)(Sweep<T>&) noexcept =
      compact != nullptr ? &JoinSweep<T, true> : &JoinSweep<T, false>;
#if TORT_RASTER_AVX2
  if (ActiveEngine() == RasterEngine::kAvx2) {
    work = compact != nullptr ? &SweepWorkerAvx2<T, true> : &SweepWorkerAvx2<T, false>;
    join = compact != nullptr ? &JoinSweepAvx2<T, true> : &JoinSweepAvx2<T, false>;
  }
#endif
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(requested - 1));
  // Threads the system refuses leave their planes to the others: the workers wait for the
  // final count.
  for (int t = 1; t < requested; ++t) {
    try {
      pool.emplace_back(work, std::ref(s), t);
    } catch (const std::system_error&) {
      break;
    }
  }
  s.threads = static_cast<int>(pool.size()) + 1;
  s.members.store(s.threads, std::memory_order_relaxed);
  s.schedule.store(Pack({0, s.threads, false}), std::memory_order_relaxed);
  s.barrier.count = s.threads;
  // Threads lent while the transform runs join the passes its work can share.
  const SpareThreads::Binding lender = SpareThreads::Current();
  std::optional<SweepJob<T>> job;
  if (lender.spare != nullptr && lender.mostThreads > s.threads && Z > s.threads) {
    job.emplace(s, join, lender.rank);
    s.spare = lender.spare;
    s.job = &*job;
    s.most_threads = lender.mostThreads;
    s.spare->Post(*job);
  }
  PublishWord(s.go, std::uint32_t{1});
  work(s, 0);
  for (std::thread& worker : pool)
    worker.join();
  if (job) {
    // A set-up that failed ends the passes before they start: lent threads leave on it.
    PublishWord(s.schedule, Pack({0, 0, true}));
    s.spare->Withdraw(*job);
  }
  for (const std::exception_ptr& e : s.failures)
    if (e) std::rethrow_exception(e);
  return {s.count, s.converged};
}

template <typename T>
TransformCount Dispatch(const unsigned char* domain, const unsigned char* start,
                        std::int64_t source, F3DTModel<T>& Dist, int W, int H, int Z, int nbIt,
                        ChamferWeights<T> weights, int threads) {
  Resize(Dist, W, H, Z);
  if (Dist.Size() == 0) return {1, true};
  return Run<T>(domain, start, source, nullptr, 0, Dist.Data, W, H, Z, nbIt, weights, threads);
}

}  // namespace

template <typename T>
TransformCount RasterTransformCompact(const PhaseRuns& runs, std::int64_t source,
                                      std::int64_t element, T* values, int nbIt,
                                      ChamferWeights<T> weights, int threads) {
  if (runs.Rows() * runs.W == 0) return {1, true};
  return Run<T>(nullptr, nullptr, source, &runs, element, values, runs.W, runs.H, runs.Z, nbIt,
                weights, threads);
}

template TransformCount RasterTransformCompact<int>(const PhaseRuns&, std::int64_t, std::int64_t,
                                                    int*, int, ChamferWeights<int>, int);
template TransformCount RasterTransformCompact<double>(const PhaseRuns&, std::int64_t, std::int64_t,
                                                       double*, int, ChamferWeights<double>, int);

// Each thread lists the runs of a block of planes as a transform's thread does, and the blocks
// are joined in plane order.
void ListPhaseRuns(const unsigned char* domain, int W, int H, int Z, PhaseRuns& runs, int threads) {
  runs.W = W, runs.H = H, runs.Z = Z;
  const std::int64_t rows = std::int64_t(H) * Z;
  runs.bounds.clear();
  runs.row_start.assign(static_cast<std::size_t>(rows + 1), 0);
  runs.row_first.assign(static_cast<std::size_t>(rows + 1), 0);
  if (rows * W == 0) return;
  const int blocks = threads < 1 ? 1 : threads > Z ? Z : threads;
  std::vector<std::optional<DomainRuns>> parts(static_cast<std::size_t>(blocks));
  // A block that runs out of memory fails the listing, on the caller's thread.
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(blocks));
  auto list = [&](int t) {
    const std::int64_t r0 = std::int64_t(Z) * t / blocks * H;
    const std::int64_t r1 = std::int64_t(Z) * (t + 1) / blocks * H;
    try {
      parts[static_cast<std::size_t>(t)].emplace(domain, r0, r1 - r0, W);
    } catch (...) {
      failures[static_cast<std::size_t>(t)] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> pool;
    for (int t = 1; t < blocks; ++t) {
      try {
        pool.emplace_back(list, t);
      } catch (const std::system_error&) {
        list(t);  // a thread refused: this one lists the block
      }
    }
    list(0);
  }
  for (const std::exception_ptr& e : failures)
    if (e) std::rethrow_exception(e);
  std::int64_t size = 0;
  for (const auto& part : parts)
    size += part->row_start.back();
  runs.bounds.resize(static_cast<std::size_t>(size));
  std::int64_t offset = 0, row = 0, voxels = 0;
  for (const auto& part : parts) {
    const std::int64_t n = part->row_start.back();
    std::copy(part->bounds.get(), part->bounds.get() + n, runs.bounds.begin() + offset);
    for (std::size_t r = 0; r + 1 < part->row_start.size(); ++r, ++row) {
      runs.row_start[static_cast<std::size_t>(row)] = offset + part->row_start[r];
      runs.row_first[static_cast<std::size_t>(row)] = voxels;
      for (std::int64_t k = part->row_start[r]; k < part->row_start[r + 1]; k += 2)
        voxels += part->bounds[static_cast<std::size_t>(k + 1)] -
                  part->bounds[static_cast<std::size_t>(k)] + 1;
    }
    offset += n;
  }
  runs.row_start[static_cast<std::size_t>(rows)] = offset;
  runs.row_first[static_cast<std::size_t>(rows)] = voxels;
}

template <typename T>
TransformCount RasterTransform(const unsigned char* domain, const F3DTModel<unsigned char>& Start,
                               F3DTModel<T>& Dist, int nbIt, ChamferWeights<T> weights,
                               int threads) {
  return Dispatch<T>(domain, Start.Data, -1, Dist, Start.W, Start.H, Start.Z, nbIt, weights,
                     threads);
}

template <typename T>
TransformCount RasterTransformFrom(const unsigned char* domain, int W, int H, int Z,
                                   std::int64_t source, F3DTModel<T>& Dist, int nbIt,
                                   ChamferWeights<T> weights, int threads) {
  return Dispatch<T>(domain, nullptr, source, Dist, W, H, Z, nbIt, weights, threads);
}

template TransformCount RasterTransform<int>(const unsigned char*, const F3DTModel<unsigned char>&,
                                             F3DTModel<int>&, int, ChamferWeights<int>, int);
template TransformCount RasterTransform<double>(const unsigned char*,
                                                const F3DTModel<unsigned char>&, F3DTModel<double>&,
                                                int, ChamferWeights<double>, int);
template TransformCount RasterTransformFrom<int>(const unsigned char*, int, int, int, std::int64_t,
                                                 F3DTModel<int>&, int, ChamferWeights<int>, int);
template TransformCount RasterTransformFrom<double>(const unsigned char*, int, int, int,
                                                    std::int64_t, F3DTModel<double>&, int,
                                                    ChamferWeights<double>, int);

std::optional<std::string> RealChoiceRefusal(std::string_view choice) {
  if (choice == "Euclidean" || choice == "EuclideanApprox") return std::nullopt;
  return "ERROR: Choice " + std::string(choice) +
         " does not correspond to any weights (choice = Euclidean, EuclideanApprox)";
}

ChamferWeights<double> EuclideanWeights() {
  return {1.0, std::sqrt(2.0), std::sqrt(3.0)};
}

void ToVoxelUnits(const F3DTModel<int>& integer, F3DTModel<double>& Dist) {
  const std::size_t N = Dist.Size();
  const int* const v = integer.Data;
  double* const out = Dist.Data;
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = v[i] == 0 || v[i] == kUnreachedInt ? 0.0 : static_cast<double>(v[i]) / 29.0;
  }
}

}  // namespace tort::detail
