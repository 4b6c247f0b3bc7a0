// The messages between rank 0 and the other ranks of the MPI program, as arrays of 64-bit
// words (MPI_UINT64_T); reals travel as their bit patterns, so every value arrives to the bit.
//
// Once per run, rank 0 to all (broadcast), then all to rank 0 (gather), then rank 0 to all:
//   job header   kJobWords: kind (kQuit, kJob), W, H, Z, n, R, maskMode, radiiInFlight,
//                Threads, MemoryLimit (MiB), the transforms' budget, phase voxels of radius 0
//   plan         kPlanWords: threads, workers (0: none fits), peak bytes, limit bytes
//   go           1 word: 1 when every rank takes part, 0 when the run ends there
//   the input    broadcast as it is: phase (N bytes), mask (N bytes, mask mode only), erosion
//                distances (N bytes, 2N from R = 255 on), starting points (n 32-bit integers)
// Per point, on tag w between rank 0 and worker w of a rank:
//   request      kRequestWords: r (-1: stop), i, plane axis, plane P, flags (kReuseReference,
//                kReferenceTable, kReferenceSlice), range count, range step
//   reply        kind (kIn, kOut), geodesic slice count g, reference slice count q, then
//                geoRow (n), euclRow (n), geodesic slice (g), reference slice (q)
//   part         radius 0, a point in, one per range in range order: kind kPart, then
//                ceil(length / 64) words of counted bits, one per phase voxel of radius 0 in
//                the range, then one value per bit set
//   failure      instead of a reply or a part: kind kFailed, byte count, the text's bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "distance/iterations.h"
#include "tortuosity/remote_points.h"
#include "tortuosity/tortuosity_maps.h"

namespace tort {

using Words = std::vector<std::uint64_t>;

enum class JobKind : std::uint64_t { kQuit = 0, kJob = 1 };

struct JobHeader {
  JobKind kind = JobKind::kQuit;
  int W = 1, H = 1, Z = 1;
  int n = 0;
  int R = 0;
  bool maskMode = false;
  int radiiInFlight = 3;
  int Threads = 0;
  std::int64_t MemoryLimit = 0;
  int iterations = kDistanceIterations;  // the budget of the per-point transforms
  std::int64_t phaseVoxels = 0;          // of radius 0, for the ranks' memory estimates
  std::int64_t phaseRuns = -1;           // and its runs, the mask's voxels and runs (LoopShape)
  std::int64_t maskVoxels = -1;
  std::int64_t maskRuns = -1;
  DistanceMetric metric{};  // the steps of the per-point transforms, over the run's voxels
};
inline constexpr std::size_t kJobWords = 19;
Words PackJob(const JobHeader& job);
bool UnpackJob(std::span<const std::uint64_t> words, JobHeader& job);

struct RankPlan {
  int threads = 0;
  int workers = 0;
  std::int64_t peakBytes = 0;
  std::int64_t limitBytes = 0;
};
inline constexpr std::size_t kPlanWords = 4;
void PackPlan(const RankPlan& plan, std::uint64_t* words);
RankPlan UnpackPlan(const std::uint64_t* words);

inline constexpr std::size_t kRequestWords = 7;
inline constexpr std::uint64_t kReuseReference = 1, kReferenceTable = 2, kReferenceSlice = 4;
Words PackRequest(const RemoteRequest& request);
Words PackStop();
// False for words that are no request; `stop` tells the end of the run.
bool UnpackRequest(std::span<const std::uint64_t> words, RemoteRequest& request, bool& stop);

// First word of every message of the other ranks.
enum class ReplyKind : std::uint64_t { kIn = 0, kOut = 1, kFailed = 2, kPart = 3 };

// A reply opens with its kind, the lengths of its two slices and its unconverged maps.
inline constexpr std::size_t kReplyHeader = 4;
void PackReply(const RemoteReply& reply, Words& words);
void PackFailure(const std::string& text, Words& words);
void PackPart(const MeanMapTerms& terms, Words& words);

enum class Unpacked { kDone, kFailed, kMalformed };
// A reply for a run of n points; kFailed leaves the other side's text in `failure`.
Unpacked UnpackReply(std::span<const std::uint64_t> words, int n, RemoteReply& reply,
                     std::string& failure);
// A part of a range of `length` phase voxels of radius 0.
Unpacked UnpackPart(std::span<const std::uint64_t> words, std::int64_t length, MeanMapTerms& terms,
                    std::string& failure);

}  // namespace tort
