// Packing and unpacking of the MPI program's messages.
#include "app/mpi_messages.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace tort {

namespace {

// Signed values travel in two's complement.
std::uint64_t Word(std::int64_t v) {
  return static_cast<std::uint64_t>(v);
}

// Undoes Word: the conversion is modulo 2^64 in both directions, so -1 travels as a word of all
// ones and comes back as -1.
std::int64_t Int64(std::uint64_t w) {
  return static_cast<std::int64_t>(w);
}

// There is no range check: the value is exact only if it fitted an int when it was packed.
int Int(std::uint64_t w) {
  return static_cast<int>(Int64(w));
}

// No count is written with the values, so the receiver has to learn it from elsewhere in the
// message or the run.
void AppendReals(const std::vector<double>& values, Words& words) {
  for (const double v : values)
    words.push_back(std::bit_cast<std::uint64_t>(v));
}

// Does no bounds check of its own; the caller must have made sure that `at + count` stays within
// `words`. Both unpackers do so by comparing the whole message length first.
void ReadReals(std::span<const std::uint64_t> words, std::size_t at, std::size_t count,
               std::vector<double>& values) {
  values.resize(count);
  for (std::size_t k = 0; k < count; ++k)
    values[k] = std::bit_cast<double>(words[at + k]);
}

// On false `failure` is left as it was.
bool ReadFailure(std::span<const std::uint64_t> words, std::string& failure) {
  if (words.size() < 2) return false;
  const std::uint64_t bytes = words[1];
  // The size test above keeps the subtraction from wrapping, and this bound comes before the text
  // is allocated. A text of 10 bytes needs two words after the two header words: 10 <= (4 - 2) *
  // 8.
  if (bytes > (words.size() - 2) * 8) return false;
  failure.assign(static_cast<std::size_t>(bytes), '\0');
  std::memcpy(failure.data(), words.data() + 2, static_cast<std::size_t>(bytes));
  return true;
}

}  // namespace

// The position of each value is the format: UnpackJob reads by index, so a new field means
// changing both functions and kJobWords together.
Words PackJob(const JobHeader& job) {
  return {static_cast<std::uint64_t>(job.kind),
          Word(job.W),
          Word(job.H),
          Word(job.Z),
          Word(job.n),
          Word(job.R),
          job.maskMode ? 1u : 0u,
          Word(job.radiiInFlight),
          Word(job.Threads),
          Word(job.MemoryLimit),
          Word(job.iterations),
          Word(job.phaseVoxels),
          Word(job.phaseRuns),
          Word(job.maskVoxels),
          Word(job.maskRuns),
          static_cast<std::uint64_t>(job.metric.neighbourhood),
          std::bit_cast<std::uint64_t>(job.metric.voxel.x),
          std::bit_cast<std::uint64_t>(job.metric.voxel.y),
          std::bit_cast<std::uint64_t>(job.metric.voxel.z)};
}

bool UnpackJob(std::span<const std::uint64_t> words, JobHeader& job) {
  // The two enumerations are range-checked as raw words, before the casts below turn them into
  // enumerators.
  if (words.size() != kJobWords || words[0] > 1 || words[15] > 1) return false;
  job.kind = static_cast<JobKind>(words[0]);
  job.W = Int(words[1]);
  job.H = Int(words[2]);
  job.Z = Int(words[3]);
  job.n = Int(words[4]);
  job.R = Int(words[5]);
  job.maskMode = words[6] != 0;
  job.radiiInFlight = Int(words[7]);
  job.Threads = Int(words[8]);
  job.MemoryLimit = Int64(words[9]);
  job.iterations = Int(words[10]);
  job.phaseVoxels = Int64(words[11]);
  job.phaseRuns = Int64(words[12]);
  job.maskVoxels = Int64(words[13]);
  job.maskRuns = Int64(words[14]);
  job.metric.neighbourhood = static_cast<Metric>(words[15]);
  job.metric.voxel = {std::bit_cast<double>(words[16]), std::bit_cast<double>(words[17]),
                      std::bit_cast<double>(words[18])};
  // A NaN would already fail the comparison with zero; isfinite is what keeps infinity out.
  const VoxelSize& v = job.metric.voxel;
  const bool voxel = std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && v.x > 0 &&
                     v.y > 0 && v.z > 0;
  // A quit header needs nothing but its kind. By now `job` has been filled even if the answer is
  // false, so callers must test the result before using it.
  return job.kind == JobKind::kQuit || (job.W > 0 && job.H > 0 && job.Z > 0 && job.n >= 0 && voxel);
}

// `words` must have room for kPlanWords values. The raw pointer lets UnpackPlan, its counterpart,
// read one rank's stretch out of the gathered array.
void PackPlan(const RankPlan& plan, std::uint64_t* words) {
  words[0] = Word(plan.threads);
  words[1] = Word(plan.workers);
  words[2] = Word(plan.peakBytes);
  words[3] = Word(plan.limitBytes);
}

RankPlan UnpackPlan(const std::uint64_t* words) {
  return RankPlan{Int(words[0]), Int(words[1]), Int64(words[2]), Int64(words[3])};
}

Words PackRequest(const RemoteRequest& request) {
  // One bit per flag: reusing the reference and asking for its slice gives 1 | 4 = 5.
  const std::uint64_t flags = (request.reuseReference ? kReuseReference : 0) |
                              (request.referenceTable ? kReferenceTable : 0) |
                              (request.referenceSlice ? kReferenceSlice : 0);
  return {Word(request.r),        Word(request.i), Word(request.plane.axis),
          Word(request.plane.P),  flags,           Word(request.rangeCount),
          Word(request.rangeStep)};
}

// The zeros only pad the message to kRequestWords, without which UnpackRequest would reject it
// before looking at the radius.
Words PackStop() {
  return Words{Word(-1), 0, 0, 0, 0, 0, 0};
}

// With a wrong word count `stop` is not written, so callers set it to false beforehand.
bool UnpackRequest(std::span<const std::uint64_t> words, RemoteRequest& request, bool& stop) {
  if (words.size() != kRequestWords) return false;
  stop = Int64(words[0]) < 0;
  request.r = Int(words[0]);
  request.i = Int(words[1]);
  request.plane = SlicePlane{Int(words[2]), Int(words[3])};
  request.reuseReference = (words[4] & kReuseReference) != 0;
  request.referenceTable = (words[4] & kReferenceTable) != 0;
  request.referenceSlice = (words[4] & kReferenceSlice) != 0;
  request.rangeCount = Int(words[5]);
  request.rangeStep = Int64(words[6]);
  // A stop is valid whatever its range fields hold. Otherwise a step must be positive, but only
  // when there are ranges to step through.
  return stop || (request.rangeCount >= 0 && (request.rangeCount == 0 || request.rangeStep > 0));
}

// `words` is cleared and refilled, so a worker can reuse one buffer. The lengths of geoRow and
// euclRow are not sent: each must hold exactly the run's n values, or UnpackReply finds the total
// length wrong.
void PackReply(const RemoteReply& reply, Words& words) {
  words.clear();
  words.reserve(kReplyHeader + reply.geoRow.size() + reply.euclRow.size() + reply.geodesic.size() +
                reply.reference.size());
  words.push_back(static_cast<std::uint64_t>(reply.status == PointStatus::kIn ? ReplyKind::kIn
                                                                              : ReplyKind::kOut));
  words.push_back(reply.geodesic.size());
  words.push_back(reply.reference.size());
  words.push_back(static_cast<std::uint64_t>(reply.unconvergedMaps));
  AppendReals(reply.geoRow, words);
  AppendReals(reply.euclRow, words);
  AppendReals(reply.geodesic, words);
  AppendReals(reply.reference, words);
}

void PackFailure(const std::string& text, Words& words) {
  // Rounds the byte count up to whole words, zero-filled: 10 bytes take (10 + 7) / 8 = 2 words, 4
  // with the header. An empty text still sends the two header words.
  words.assign(2 + (text.size() + 7) / 8, 0);
  words[0] = static_cast<std::uint64_t>(ReplyKind::kFailed);
  words[1] = text.size();
  std::memcpy(words.data() + 2, text.data(), text.size());
}

// `terms.values` must hold one value per bit set in `terms.counted`, because the receiver derives
// the number of values from those bits.
void PackPart(const MeanMapTerms& terms, Words& words) {
  words.clear();
  words.reserve(1 + terms.counted.size() + terms.values.size());
  words.push_back(static_cast<std::uint64_t>(ReplyKind::kPart));
  words.insert(words.end(), terms.counted.begin(), terms.counted.end());
  AppendReals(terms.values, words);
}

Unpacked UnpackReply(std::span<const std::uint64_t> words, int n, RemoteReply& reply,
                     std::string& failure) {
  if (words.empty()) return Unpacked::kMalformed;
  // Failures are handled before the length test below, since a short failure text can make a
  // message smaller than kReplyHeader.
  if (words[0] == static_cast<std::uint64_t>(ReplyKind::kFailed)) {
    return ReadFailure(words, failure) ? Unpacked::kFailed : Unpacked::kMalformed;
  }
  if (words.size() < kReplyHeader || n < 0 ||
      words[0] > static_cast<std::uint64_t>(ReplyKind::kOut)) {
    return Unpacked::kMalformed;
  }
  const std::size_t rows = static_cast<std::size_t>(n);
  // Both lengths come from the message, so each is first compared with its size; that keeps the
  // sum in the exact length test from wrapping. With n = 3, g = 4 and q = 0 the message must have
  // 4 + 6 + 4 + 0 = 14 words.
  const std::uint64_t g = words[1];
  const std::uint64_t q = words[2];
  // A point runs two maps at most: its geodesic map and its reference map.
  if (g > words.size() || q > words.size() || words[3] > 2 ||
      words.size() != kReplyHeader + 2 * rows + g + q) {
    return Unpacked::kMalformed;
  }
  reply.status =
      words[0] == static_cast<std::uint64_t>(ReplyKind::kIn) ? PointStatus::kIn : PointStatus::kOut;
  reply.unconvergedMaps = static_cast<int>(words[3]);
  // The offsets follow PackReply's order: for n = 3 and g = 4, geoRow starts at word 4, euclRow at
  // 7, the geodesic slice at 10 and the reference slice at 14.
  constexpr std::size_t h = kReplyHeader;
  ReadReals(words, h, rows, reply.geoRow);
  ReadReals(words, h + rows, rows, reply.euclRow);
  ReadReals(words, h + 2 * rows, std::size_t(g), reply.geodesic);
  ReadReals(words, h + 2 * rows + std::size_t(g), std::size_t(q), reply.reference);
  return Unpacked::kDone;
}

Unpacked UnpackPart(std::span<const std::uint64_t> words, std::int64_t length, MeanMapTerms& terms,
                    std::string& failure) {
  if (words.empty() || length < 0) return Unpacked::kMalformed;
  if (words[0] == static_cast<std::uint64_t>(ReplyKind::kFailed)) {
    return ReadFailure(words, failure) ? Unpacked::kFailed : Unpacked::kMalformed;
  }
  // Rounds up to whole words: a length of 130 takes (130 + 63) / 64 = 3, the last using only its
  // two lowest bits. A length of 0 takes none.
  const std::size_t bitWords = static_cast<std::size_t>((length + 63) / 64);
  if (words[0] != static_cast<std::uint64_t>(ReplyKind::kPart) || words.size() < 1 + bitWords) {
    return Unpacked::kMalformed;
  }
  // `terms` is overwritten before the remaining checks, so after kMalformed its contents are not
  // to be used.
  terms.counted.assign(words.begin() + 1, words.begin() + 1 + std::ptrdiff_t(bitWords));
  std::size_t set = 0;
  for (const std::uint64_t w : terms.counted)
    set += static_cast<std::size_t>(std::popcount(w));
  // Bits past the range's end belong to no voxel.
  if (length % 64 != 0 && bitWords > 0 && (terms.counted.back() >> (length % 64)) != 0) {
    return Unpacked::kMalformed;
  }
  // The set bits fix how many values must follow; requiring the exact total also keeps the read
  // below within the message.
  if (words.size() != 1 + bitWords + set) return Unpacked::kMalformed;
  ReadReals(words, 1 + bitWords, set, terms.values);
  return Unpacked::kDone;
}

}  // namespace tort
