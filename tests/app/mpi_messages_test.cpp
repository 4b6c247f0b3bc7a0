// The MPI program's messages: what is packed is unpacked to the bit, and words that do not fit
// the run are told apart from a reply, a part or a failure.
#include "app/mpi_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tort {
namespace {

std::vector<std::uint64_t> Bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> bits;
  for (const double v : values)
    bits.push_back(std::bit_cast<std::uint64_t>(v));
  return bits;
}

TEST(MpiMessages, JobPlanAndRequestRoundTrip) {
  JobHeader job;
  job.kind = JobKind::kJob;
  job.W = 1000;
  job.H = 999;
  job.Z = 1;
  job.n = 256;
  job.R = 41;
  job.maskMode = true;
  job.radiiInFlight = 4;
  job.Threads = -3;
  job.MemoryLimit = 2147483647;
  job.metric = Metric::k5x5x5;
  const Words words = PackJob(job);
  ASSERT_EQ(words.size(), kJobWords);
  JobHeader back;
  ASSERT_TRUE(UnpackJob(words, back));
  EXPECT_EQ(PackJob(back), words);
  EXPECT_EQ(back.Threads, -3);
  EXPECT_EQ(back.metric, Metric::k5x5x5);
  Words unknown = words;
  unknown[15] = 2;  // no such metric
  EXPECT_FALSE(UnpackJob(unknown, back));
  EXPECT_TRUE(back.maskMode);
  // The voxel size goes to the bit; one that no run has is refused.
  job.metric.voxel = {0.7, 1.0 / 3.0, 2.5e-6};
  ASSERT_TRUE(UnpackJob(PackJob(job), back));
  EXPECT_EQ(back.metric, job.metric);
  for (const double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
    JobHeader odd = job;
    odd.metric.voxel.y = bad;
    EXPECT_FALSE(UnpackJob(PackJob(odd), back)) << bad;
  }
  JobHeader quit;
  ASSERT_TRUE(UnpackJob(PackJob(JobHeader{}), quit));
  EXPECT_EQ(quit.kind, JobKind::kQuit);
  EXPECT_FALSE(UnpackJob(std::vector<std::uint64_t>(words.begin(), words.end() - 1), back));

  const RankPlan plan{12, 5, std::int64_t(39) << 30, std::int64_t(22) << 30};
  std::uint64_t planWords[kPlanWords];
  PackPlan(plan, planWords);
  const RankPlan planBack = UnpackPlan(planWords);
  EXPECT_EQ(planBack.threads, 12);
  EXPECT_EQ(planBack.workers, 5);
  EXPECT_EQ(planBack.peakBytes, plan.peakBytes);
  EXPECT_EQ(planBack.limitBytes, plan.limitBytes);

  // Every flag alone and together, a plane of no axis (-1) and one of a real axis.
  for (int flags = 0; flags < 8; ++flags) {
    RemoteRequest request;
    request.r = 3;
    request.i = 255;
    request.plane = flags % 2 == 0 ? SlicePlane{} : SlicePlane{2, 999};
    request.reuseReference = (flags & 1) != 0;
    request.referenceTable = (flags & 2) != 0;
    request.referenceSlice = (flags & 4) != 0;
    request.rangeCount = flags;
    request.rangeStep = flags == 0 ? 0 : std::int64_t(1) << 33;
    const Words packed = PackRequest(request);
    ASSERT_EQ(packed.size(), kRequestWords);
    RemoteRequest got;
    bool stop = true;
    ASSERT_TRUE(UnpackRequest(packed, got, stop));
    EXPECT_FALSE(stop);
    EXPECT_EQ(PackRequest(got), packed);
    EXPECT_EQ(got.plane, request.plane);
  }
  RemoteRequest got;
  bool stop = false;
  ASSERT_TRUE(UnpackRequest(PackStop(), got, stop));
  EXPECT_TRUE(stop);
  Words ranged = PackRequest(RemoteRequest{0, 1, SlicePlane{0, 0}, false, false, false, 4, 0});
  EXPECT_FALSE(UnpackRequest(ranged, got, stop)) << "parts of no voxel";
}

TEST(MpiMessages, RepliesArriveToTheBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  RemoteReply reply;
  reply.status = PointStatus::kIn;
  reply.geoRow = {0.0, -0.0, 1.0 / 3.0, nan};
  reply.euclRow = {std::numeric_limits<double>::infinity(), 5e-324, 2.0, 0.1};
  reply.geodesic = {1.5, 0.0, 7.25};
  reply.reference = {};
  reply.unconvergedMaps = 2;
  Words words;
  PackReply(reply, words);
  EXPECT_EQ(words.size(), kReplyHeader + 2 * 4 + 3u);
  RemoteReply back;
  std::string failure;
  ASSERT_EQ(UnpackReply(words, 4, back, failure), Unpacked::kDone);
  EXPECT_EQ(back.status, PointStatus::kIn);
  EXPECT_EQ(Bits(back.geoRow), Bits(reply.geoRow));
  EXPECT_EQ(Bits(back.euclRow), Bits(reply.euclRow));
  EXPECT_EQ(Bits(back.geodesic), Bits(reply.geodesic));
  EXPECT_TRUE(back.reference.empty());
  EXPECT_EQ(back.unconvergedMaps, 2);
  // A point has two maps: a third unconverged one is no reply.
  Words third = words;
  third[3] = 3;
  EXPECT_EQ(UnpackReply(third, 4, back, failure), Unpacked::kMalformed);
  // A reply for another number of points, or cut short, is not taken for one.
  EXPECT_EQ(UnpackReply(words, 5, back, failure), Unpacked::kMalformed);
  Words cut(words.begin(), words.end() - 1);
  EXPECT_EQ(UnpackReply(cut, 4, back, failure), Unpacked::kMalformed);

  RemoteReply out;
  out.geoRow.assign(2, 0.0);
  out.euclRow.assign(2, 0.0);
  PackReply(out, words);
  ASSERT_EQ(UnpackReply(words, 2, back, failure), Unpacked::kDone);
  EXPECT_EQ(back.status, PointStatus::kOut);
  EXPECT_TRUE(back.geodesic.empty());
  EXPECT_EQ(back.unconvergedMaps, 0);
}

TEST(MpiMessages, PartsAndFailures) {
  MeanMapTerms terms;
  // A 70-voxel range: voxels 0 to 63, 64 and 66 counted.
  terms.counted = {~std::uint64_t(0), 0b101};
  // One value for each counted bit: 64 from the first word and 2 from 0b101.
  terms.values.resize(66);
  for (std::size_t k = 0; k < terms.values.size(); ++k)
    terms.values[k] = 1.0 + double(k) / 7.0;
  Words words;
  PackPart(terms, words);
  MeanMapTerms back;
  std::string failure;
  ASSERT_EQ(UnpackPart(words, 70, back, failure), Unpacked::kDone);
  EXPECT_EQ(back.counted, terms.counted);
  EXPECT_EQ(Bits(back.values), Bits(terms.values));
  // The same words for a range of another length: a bit past its end, or a word too many.
  EXPECT_EQ(UnpackPart(words, 65, back, failure), Unpacked::kMalformed);
  // For 65 voxels there are still two counted words, but bit 2 of the second stands for voxel 66.
  // For 200 voxels there would be four, so the same words divide up differently.
  EXPECT_EQ(UnpackPart(words, 200, back, failure), Unpacked::kMalformed);

  // Lengths of 0, 13, 8 and 1000 characters: nothing, a partly filled last word, exactly one word
  // and 125 full ones.
  for (const std::string& text : {std::string(), std::string("out of memory"),
                                  std::string("eight ch"), std::string(1000, 'x')}) {
    PackFailure(text, words);
    RemoteReply reply;
    failure.clear();
    ASSERT_EQ(UnpackReply(words, 3, reply, failure), Unpacked::kFailed);
    EXPECT_EQ(failure, text);
    failure.clear();
    ASSERT_EQ(UnpackPart(words, 70, back, failure), Unpacked::kFailed);
    EXPECT_EQ(failure, text);
  }
  // Nine characters need more than one 64-bit word. A failure that lost its last word must count
  // as malformed, not as a failure with a shorter text.
  PackFailure("truncated", words);
  words.pop_back();
  RemoteReply reply;
  EXPECT_EQ(UnpackReply(words, 3, reply, failure), Unpacked::kMalformed);
}

}  // namespace
}  // namespace tort
