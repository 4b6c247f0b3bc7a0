// Pre-processing on several threads: the same volumes as on one, to the byte. Run under
// ThreadSanitizer too (label concurrency).
#include "measurement/preprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "tests/app/run_fixture.h"

namespace tort {
namespace {

// The erosion distances' transform on several threads: the same volumes, to the byte.
TEST(Preprocess, EveryThreadCountGivesTheSameVolumes) {
  for (const std::uint32_t seed : {3u, 8u}) {
    SCOPED_TRACE(seed);
    CroppedVolumes serial;
    {
      InputVolumes v;
      v.I = testing::PorousFixture(23, 19, 17, seed);
      ASSERT_EQ(TestInputVolume(v, false, false), std::nullopt);
      UseVolumeAsSecond(v);
      Preprocess(v, serial, 1);
    }
    for (const int threads : {2, 5, 17}) {
      SCOPED_TRACE(threads);
      InputVolumes v;
      v.I = testing::PorousFixture(23, 19, 17, seed);
      ASSERT_EQ(TestInputVolume(v, false, false), std::nullopt);
      UseVolumeAsSecond(v);
      CroppedVolumes c;
      Preprocess(v, c, threads);
      EXPECT_EQ(c.R, serial.R);
      ASSERT_EQ(c.erosionDistance.Size(), serial.erosionDistance.Size());
      EXPECT_TRUE(std::equal(c.erosionDistance.Data,
                             c.erosionDistance.Data + c.erosionDistance.Size(),
                             serial.erosionDistance.Data));
      EXPECT_TRUE(std::equal(c.I.Data, c.I.Data + c.I.Size(), serial.I.Data));
      EXPECT_TRUE(std::equal(c.samplingImage.Data, c.samplingImage.Data + c.samplingImage.Size(),
                             serial.samplingImage.Data));
    }
  }
}

// Voxels that are not cubic: the Euclidean erosion distances on several threads, in parts of
// planes and of rows (the volume holds more than two parts' voxels), to the byte.
TEST(Preprocess, EveryThreadCountGivesTheSameEuclideanDistances) {
  for (const VoxelSize size : {VoxelSize{1, 0.5, 1}, VoxelSize{0.4, 1, 1.7}}) {
    SCOPED_TRACE(size.y);
    auto preprocessed = [&](int threads) {
      InputVolumes v;
      v.I = testing::PorousFixture(131, 128, 129, 5);
      EXPECT_EQ(TestInputVolume(v, false, false), std::nullopt);
      UseVolumeAsSecond(v);
      CroppedVolumes c;
      Preprocess(v, c, threads, size);
      return c;
    };
    const CroppedVolumes serial = preprocessed(1);
    ASSERT_GT(serial.R, 1);
    for (const int threads : {2, 5}) {
      SCOPED_TRACE(threads);
      const CroppedVolumes c = preprocessed(threads);
      EXPECT_EQ(c.R, serial.R);
      ASSERT_EQ(c.erosionDistance.Size(), serial.erosionDistance.Size());
      EXPECT_TRUE(std::equal(c.erosionDistance.Data,
                             c.erosionDistance.Data + c.erosionDistance.Size(),
                             serial.erosionDistance.Data));
    }
  }
}

}  // namespace
}  // namespace tort
