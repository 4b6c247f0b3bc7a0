// Rank 0 sends the loop's input once, then one request per point to a worker of another rank and
// waits for its reply on a slot thread of the loop; the other ranks serve their workers' requests
// on their own threads. Waits poll with a short sleep, so a slot thread costs no CPU while the
// other side computes.
#include "app/mpi_run.h"

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/driver.h"
#include "app/mpi_messages.h"
#include "containers/units.h"
#include "distance/reference_table.h"
#include "measurement/measure.h"
#include "measurement/resources.h"
#include "output/console.h"
#include "output/text_format.h"
#include "tortuosity/erosion_loop.h"
#include "tortuosity/remote_points.h"

namespace tort {

namespace {

// MPI counts are int: the input goes in pieces well below 2^31 bytes.
constexpr std::size_t kBroadcastPiece = std::size_t(1) << 28;

// A poll of MPI, then a sleep that grows to a millisecond: replies take a transform's time, so
// the delay is noise while the polling thread leaves its CPU to the workers.
class Backoff {
 public:
  void Wait() {
    std::this_thread::sleep_for(pause_);
    pause_ = std::min(pause_ * 2, std::chrono::microseconds(1000));
  }

 private:
  std::chrono::microseconds pause_{20};
};

void Await(MPI_Request& request) {
  Backoff backoff;
  for (;;) {
    int done = 0;
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (done != 0) return;
    backoff.Wait();
  }
}

void SendWords(const Words& words, int rank, int tag) {
  MPI_Request request;
  MPI_Isend(words.data(), static_cast<int>(words.size()), MPI_UINT64_T, rank, tag, MPI_COMM_WORLD,
            &request);
  Await(request);
}

void ReceiveWords(int rank, int tag, Words& words) {
  MPI_Message message;
  MPI_Status status;
  Backoff backoff;
  for (;;) {
    int found = 0;
    MPI_Improbe(rank, tag, MPI_COMM_WORLD, &found, &message, &status);
    if (found != 0) break;
    backoff.Wait();
  }
  int count = 0;
  MPI_Get_count(&status, MPI_UINT64_T, &count);
  words.resize(static_cast<std::size_t>(count));
  MPI_Request request;
  MPI_Imrecv(words.data(), count, MPI_UINT64_T, &message, &request);
  Await(request);
}

// The root's buffer is only read; the others' is written.
void Broadcast(const void* data, std::size_t bytes) {
  char* at = static_cast<char*>(const_cast<void*>(data));
  for (std::size_t done = 0; done < bytes; done += kBroadcastPiece) {
    const std::size_t piece = std::min(kBroadcastPiece, bytes - done);
    MPI_Bcast(at + done, static_cast<int>(piece), MPI_BYTE, 0, MPI_COMM_WORLD);
  }
}

// The input of the loop, rank 0 to all, in this order; the mask only in mask mode.
// The erosion distances take ErosionDistanceBytes(R) per voxel.
void BroadcastInput(const JobHeader& job, const unsigned char* I, const unsigned char* mask,
                    const void* erosionDistance, const int* Index) {
  const std::size_t N = std::size_t(job.W) * std::size_t(job.H) * std::size_t(job.Z);
  Broadcast(I, N);
  if (job.maskMode) Broadcast(mask, N);
  Broadcast(erosionDistance, N * std::size_t(ErosionDistanceBytes(job.R)));
  Broadcast(Index, std::size_t(job.n) * sizeof(int));
}

std::string MiB(std::int64_t bytes) {
  return FormatInt(MiBRoundedUp(bytes));
}

// A rank's own plan: its threads and memory, the estimate of the plain program's loop.
RankPlan PlanRank(const JobHeader& job) {
  RankPlan plan;
  plan.threads = job.Threads > 0 ? job.Threads : UsableCpuCount();
  plan.limitBytes = job.MemoryLimit > 0 ? job.MemoryLimit * kMiB : UsableMemoryBytes();
  LoopShape shape;
  shape.W = job.W;
  shape.H = job.H;
  shape.Z = job.Z;
  shape.phaseVoxels = job.phaseVoxels;
  shape.phaseRuns = job.phaseRuns;
  shape.maskVoxels = job.maskVoxels;
  shape.maskRuns = job.maskRuns;
  shape.n = job.n;
  shape.R = job.R;
  shape.maskMode = job.maskMode;
  shape.metric = job.metric;
  shape.spreadMeanMap = false;  // rank 0 writes OUT from the compact map, as the plain program
  // As the plain program plans: the table counts only where it is known to serve the budget.
  shape.referenceTable =
      !job.maskMode && ReferenceTableKnownExact(job.W, job.H, job.Z, job.iterations, job.metric);
  const WorkerPlan workers = PlanWorkers(plan.threads, plan.limitBytes, shape);
  plan.workers = workers.workers;
  plan.peakBytes = workers.peakBytes;
  return plan;
}

// Rank 0's side of the helpers: the job, the plans, and one slot per worker of another rank.
class Coordinator {
 public:
  explicit Coordinator(int ranks) : ranks_(ranks) {}

  bool Start(const ErosionLoopInput& in, const MeasureOptions& o, ErosionLoopOptions& options) {
    JobHeader job;
    job.kind = JobKind::kJob;
    job.W = in.I.GetW();
    job.H = in.I.GetH();
    job.Z = in.I.GetZ();
    job.n = in.Index.GetW();
    job.R = in.R;
    job.maskMode = in.maskMode;
    // The ring of phases on the other ranks must be at least as long as the loop's.
    job.radiiInFlight = std::max(options.radiiInFlight, 3);
    job.iterations = options.iterations;
    job.metric = options.metric;
    const LoopShape shape = LoopShapeOf(in.I, job.n, job.R, job.maskMode, &in.mask);
    job.phaseVoxels = shape.phaseVoxels;
    job.phaseRuns = shape.phaseRuns;
    job.maskVoxels = shape.maskVoxels;
    job.maskRuns = shape.maskRuns;
    job.Threads = o.threads;
    job.MemoryLimit = o.memoryLimitBytes > 0 ? o.memoryLimitBytes / kMiB : 0;
    Words header = PackJob(job);
    state_ = State::kBroken;
    MPI_Bcast(header.data(), static_cast<int>(kJobWords), MPI_UINT64_T, 0, MPI_COMM_WORLD);
    Words plans(kPlanWords * std::size_t(ranks_), 0);
    Words mine(kPlanWords, 0);
    MPI_Gather(mine.data(), static_cast<int>(kPlanWords), MPI_UINT64_T, plans.data(),
               static_cast<int>(kPlanWords), MPI_UINT64_T, 0, MPI_COMM_WORLD);
    std::uint64_t go = 1;
    for (int rank = 1; rank < ranks_; ++rank) {
      const RankPlan plan = UnpackPlan(plans.data() + kPlanWords * std::size_t(rank));
      if (plan.workers == 0) {
        ErrorStreamLine(Substitute(
            "ERROR: not enough memory on rank {0}: measuring one point at a time needs an "
            "estimated {1} MiB, the limit is {2} MiB",
            {FormatInt(rank), MiB(plan.peakBytes), FormatInt(plan.limitBytes / kMiB)}));
        go = 0;
        continue;
      }
      ErrorStreamLine(Substitute(
          "Rank {0}: Threads: {1}, workers: {2}, estimated peak memory: {3} MiB (limit {4} MiB)",
          {FormatInt(rank), FormatInt(plan.threads), FormatInt(plan.workers), MiB(plan.peakBytes),
           FormatInt(plan.limitBytes / kMiB)}));
      for (int w = 0; w < plan.workers; ++w) {
        Slot& slot = slots_.emplace_back();
        slot.rank = rank;
        slot.tag = w;
      }
    }
    MPI_Bcast(&go, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    if (go == 0) {
      state_ = State::kDeclined;
      return false;
    }
    BroadcastInput(job, in.I.Data, in.mask.Data, in.erosionDistance.Data(), in.Index.Data);
    n_ = job.n;
    remote_.slots = static_cast<int>(slots_.size());
    remote_.point = [this](int slot, const RemoteRequest& request, RemoteReply& reply) {
      Point(slots_[std::size_t(slot)], request, reply);
    };
    remote_.meanMapPart = [this](int slot, int, std::int64_t phaseVoxels, MeanMapTerms& terms) {
      Part(slots_[std::size_t(slot)], phaseVoxels, terms);
    };
    options.remote = &remote_;
    state_ = State::kRunning;
    return true;
  }

  // After the measurement: ends the other ranks. False when a point was still out there (the
  // loop ended while a rank measured or sent), so only an abort ends the job.
  bool Finish() {
    switch (state_) {
      case State::kIdle: {
        Words header = PackJob(JobHeader{});
        MPI_Bcast(header.data(), static_cast<int>(kJobWords), MPI_UINT64_T, 0, MPI_COMM_WORLD);
        return true;
      }
      case State::kDeclined:
        return true;
      case State::kBroken:
        return false;
      case State::kRunning:
        break;
    }
    for (const Slot& slot : slots_) {
      if (slot.busy) return false;
    }
    const Words stop = PackStop();
    for (const Slot& slot : slots_)
      SendWords(stop, slot.rank, slot.tag);
    return true;
  }

 private:
  // One worker of another rank; used by one slot thread of the loop at a time.
  struct Slot {
    int rank = 0;
    int tag = 0;
    bool busy = false;  // a request whose reply or parts have not all arrived
    int partsLeft = 0;
    Words words;
  };
  enum class State { kIdle, kBroken, kDeclined, kRunning };

  [[noreturn]] static void Failed(const Slot& slot, const std::string& what) {
    throw std::runtime_error(Substitute("rank {0}: {1}", {FormatInt(slot.rank), what}));
  }

  void Point(Slot& slot, const RemoteRequest& request, RemoteReply& reply) {
    slot.busy = true;
    slot.partsLeft = 0;
    SendWords(PackRequest(request), slot.rank, slot.tag);
    ReceiveWords(slot.rank, slot.tag, slot.words);
    std::string failure;
    const Unpacked unpacked = UnpackReply(slot.words, n_, reply, failure);
    if (unpacked == Unpacked::kFailed) Failed(slot, failure);
    if (unpacked == Unpacked::kMalformed) Failed(slot, "a reply that does not fit the run");
    if (request.r == 0 && reply.status == PointStatus::kIn) slot.partsLeft = request.rangeCount;
    slot.busy = slot.partsLeft > 0;
  }

  // The terms of a range holding `phaseVoxels` phase voxels of radius 0.
  void Part(Slot& slot, std::int64_t phaseVoxels, MeanMapTerms& terms) {
    ReceiveWords(slot.rank, slot.tag, slot.words);
    std::string failure;
    const Unpacked unpacked = UnpackPart(slot.words, phaseVoxels, terms, failure);
    if (unpacked == Unpacked::kFailed) Failed(slot, failure);
    if (unpacked == Unpacked::kMalformed || slot.partsLeft <= 0) {
      Failed(slot, "mean-map terms that do not fit the run");
    }
    slot.busy = --slot.partsLeft > 0;
  }

  int ranks_;
  State state_ = State::kIdle;
  std::vector<Slot> slots_;
  RemotePoints remote_;
  int n_ = 0;
};

// One worker of a rank other than 0: requests on its tag until the stop. A failure is sent in
// place of the reply or part it interrupts; rank 0 then ends the job.
void ServeWorker(PointServer& server, int tag) {
  CompactPointMaps volumes;
  RemoteReply reply;
  MeanMapTerms terms;
  RemoteRequest request;
  Words words;
  for (;;) {
    ReceiveWords(0, tag, words);
    bool stop = false;
    if (!UnpackRequest(words, request, stop)) {
      PackFailure("a request that does not fit the run", words);
      SendWords(words, 0, tag);
      continue;
    }
    if (stop) return;
    try {
      server.Measure(request, volumes, reply);
      PackReply(reply, words);
      SendWords(words, 0, tag);
      if (request.r != 0 || reply.status != PointStatus::kIn) continue;
      for (int k = 0; k < request.rangeCount; ++k) {
        server.MeanMapPart(request, volumes, k, terms);
        PackPart(terms, words);
        SendWords(words, 0, tag);
      }
    } catch (const std::bad_alloc&) {
      ReleaseCompactPointMaps(volumes);
      PackFailure("out of memory", words);
      SendWords(words, 0, tag);
    } catch (const std::exception& e) {
      PackFailure(e.what(), words);
      SendWords(words, 0, tag);
    }
  }
}

// Answers every request on the tags [from, to) with `failure` until each has had its stop.
void FailRequests(int from, int to, const std::string& failure) {
  std::vector<char> stopped(std::size_t(to - from), 0);
  int left = to - from;
  Words words;
  Backoff backoff;
  while (left > 0) {
    bool any = false;
    for (int tag = from; tag < to; ++tag) {
      if (stopped[std::size_t(tag - from)] != 0) continue;
      int found = 0;
      MPI_Iprobe(0, tag, MPI_COMM_WORLD, &found, MPI_STATUS_IGNORE);
      if (found == 0) continue;
      any = true;
      ReceiveWords(0, tag, words);
      RemoteRequest request;
      bool stop = false;
      if (UnpackRequest(words, request, stop) && stop) {
        stopped[std::size_t(tag - from)] = 1;
        --left;
        continue;
      }
      PackFailure(failure, words);
      SendWords(words, 0, tag);
    }
    if (!any) backoff.Wait();
  }
}

// A rank other than 0: the job, its plan, the input, then its workers until rank 0 stops them.
void Serve() {
  Words header(kJobWords, 0);
  MPI_Bcast(header.data(), static_cast<int>(kJobWords), MPI_UINT64_T, 0, MPI_COMM_WORLD);
  JobHeader job;
  if (!UnpackJob(header, job) || job.kind == JobKind::kQuit) return;
  RankPlan plan = PlanRank(job);
  HelperInput in;
  if (plan.workers > 0) {
    try {
      Resize(in.I, job.W, job.H, job.Z);
      if (ErosionDistanceBytes(job.R) == 1) {
        Resize(in.erosionDistance, job.W, job.H, job.Z);
      } else {
        Resize(in.wideErosionDistance, job.W, job.H, job.Z);
      }
      if (job.maskMode) Resize(in.mask, job.W, job.H, job.Z);
      Resize(in.Index, std::max(job.n, 1));
    } catch (const std::bad_alloc&) {
      plan.workers = 0;
    }
  }
  Words planWords(kPlanWords, 0);
  PackPlan(plan, planWords.data());
  MPI_Gather(planWords.data(), static_cast<int>(kPlanWords), MPI_UINT64_T, nullptr, 0, MPI_UINT64_T,
             0, MPI_COMM_WORLD);
  std::uint64_t go = 0;
  MPI_Bcast(&go, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  if (go == 0) return;
  BroadcastInput(job, in.I.Data, in.mask.Data,
                 ErosionDistanceBytes(job.R) == 1
                     ? static_cast<const void*>(in.erosionDistance.Data)
                     : static_cast<const void*>(in.wideErosionDistance.Data),
                 in.Index.Data);
  in.maskMode = job.maskMode;
  in.iterations = job.iterations;
  in.metric = job.metric;
  // As the plain program: a rank with fewer workers than threads shares them in each transform.
  {
    ErosionLoopOptions share;
    share.threads = plan.threads;
    const int workers = std::max(plan.workers, 1);
    in.transformThreads =
        workers < plan.threads
            ? TransformThreads(share, workers, std::int64_t(job.W) * job.H * job.Z)
            : 1;
  }
  in.R = job.R;
  in.radiiInFlight = job.radiiInFlight;
  PointServer server(in);
  if (!job.maskMode) {
    // A table that does not fit now fails the first request that needs it, which rank 0 reports.
    try {
      server.PrepareTable();
    } catch (const std::bad_alloc&) {
    }
  }
  std::vector<std::thread> workers;
  workers.reserve(std::size_t(plan.workers));
  std::string failure;
  for (int w = 0; w < plan.workers && failure.empty(); ++w) {
    try {
      workers.emplace_back(ServeWorker, std::ref(server), w);
    } catch (const std::exception& e) {
      failure = std::string("cannot start a worker: ") + e.what();
    }
  }
  // Rank 0 expects every planned worker: the ones that did not start answer with the failure.
  if (!failure.empty()) FailRequests(int(workers.size()), plan.workers, failure);
  for (std::thread& worker : workers)
    worker.join();
}

}  // namespace

int RunMpiProgram(int argc, char** argv) {
  int provided = MPI_THREAD_SINGLE;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
  int rank = 0;
  int ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  if (ranks > 1 && provided < MPI_THREAD_MULTIPLE) {
    if (rank == 0) {
      ErrorStreamLine(
          "ERROR: the MPI library does not let several threads communicate "
          "(MPI_THREAD_MULTIPLE), which a run on several ranks needs");
    }
    MPI_Abort(MPI_COMM_WORLD, static_cast<int>(ExitCode::kUnexpected));
  }
  if (rank != 0) {
    Serve();
    MPI_Finalize();
    return 0;
  }
  Coordinator coordinator(ranks);
  const LoopHelpers helpers{
      [&coordinator](const ErosionLoopInput& in, const MeasureOptions& o,
                     ErosionLoopOptions& options) { return coordinator.Start(in, o, options); }};
  const ExitCode code = RunMeasurement(argc, argv, ranks > 1 ? &helpers : nullptr);
  if (ranks > 1 && !coordinator.Finish()) {
    // Some rank is still measuring or sending for a loop that ended: only an abort stops it.
    std::fflush(stdout);
    std::fflush(stderr);
    const int status = code == ExitCode::kCompleted ? static_cast<int>(ExitCode::kUnexpected)
                                                    : static_cast<int>(code) & 255;
    MPI_Abort(MPI_COMM_WORLD, status);
  }
  MPI_Finalize();
  return static_cast<int>(code);
}

}  // namespace tort
