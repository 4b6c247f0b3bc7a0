// Whole runs with a voxel size: cubic voxels of any size measure as the unit cube does, and a
// volume turned about an axis, with its voxel size turned alike, measures its axes alike.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "measurement/measure.h"
#include "tools/sample_volume.h"

namespace tort {
namespace {

MeasureOptions Options(int points, Metric metric, VoxelSize voxel) {
  MeasureOptions o;
  o.sampling = SamplingMethod::kStratified;
  o.points = points;
  o.seed = 9;
  o.threads = 3;
  o.directions = AxesNamed("xyz");
  o.metric = metric;
  o.voxelSize = voxel;
  return o;
}

Measurement Completed(const F3DTModel<unsigned char>& v, const MeasureOptions& o) {
  MeasureInput in;
  in.volume.view = VolumeView{v.Data, VoxelType::kUint8, v.W, v.H, v.Z};
  MeasureObserver quiet;
  MeasureOutcome outcome = Measure(std::move(in), o, quiet);
  if (const MeasureError* e = std::get_if<MeasureError>(&outcome)) {
    ADD_FAILURE() << "refused: " << e->message;
    return {};
  }
  return std::get<Measurement>(std::move(outcome));
}

std::vector<std::uint64_t> Bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> bits;
  for (const double v : values)
    bits.push_back(std::bit_cast<std::uint64_t>(v));
  return bits;
}

// The tortuosities of a run: every point's, the M-scalar and every axis's, radius by radius.
std::vector<double> Tortuosities(const Measurement& m) {
  std::vector<double> out;
  for (const RadiusResult& r : m.radii) {
    out.insert(out.end(), r.mCoefficients.begin(), r.mCoefficients.end());
    out.push_back(r.mScalar);
  }
  for (const DirectionResult& d : m.directions) {
    out.push_back(d.meanTortuosity);
    out.push_back(d.minTortuosity);
    out.insert(out.end(), d.profile.begin(), d.profile.end());
  }
  return out;
}

TEST(VoxelSizeRuns, CubicVoxelsOfAnySizeGiveTheUnitRun) {
  const F3DTModel<unsigned char> v = PorousSample(16, 14, 12, 5, 2, 4);
  for (Metric metric : {Metric::k3x3x3, Metric::k5x5x5}) {
    SCOPED_TRACE(std::string(MetricName(metric)));
    const Measurement unit = Completed(v, Options(12, metric, {}));
    const Measurement sized = Completed(v, Options(12, metric, {2.5, 2.5, 2.5}));
    ASSERT_FALSE(unit.radii.empty());
    EXPECT_EQ(Bits(Tortuosities(unit)), Bits(Tortuosities(sized)));
    const std::vector<double> a(unit.meanMap.Data, unit.meanMap.Data + unit.meanMap.Size());
    const std::vector<double> b(sized.meanMap.Data, sized.meanMap.Data + sized.meanMap.Size());
    EXPECT_EQ(Bits(a), Bits(b));
  }
}

// x and z swapped in the volume and in the voxel size: each axis measures as its image.
TEST(VoxelSizeRuns, TurnedVolumeWithTurnedVoxelsMeasuresItsAxesAlike) {
  const F3DTModel<unsigned char> v = PorousSample(14, 12, 10, 8, 2, 3);
  F3DTModel<unsigned char> turned;
  Resize(turned, v.Z, v.H, v.W);
  for (int z = 0; z < v.Z; ++z)
    for (int y = 0; y < v.H; ++y)
      for (int x = 0; x < v.W; ++x)
        turned.Data[z + std::int64_t(v.Z) * (y + std::int64_t(v.H) * x)] =
            v.Data[x + std::int64_t(v.W) * (y + std::int64_t(v.H) * z)];
  for (Metric metric : {Metric::k3x3x3, Metric::k5x5x5}) {
    SCOPED_TRACE(std::string(MetricName(metric)));
    const Measurement a = Completed(v, Options(0, metric, {1, 1, 0.5}));
    const Measurement b = Completed(turned, Options(0, metric, {0.5, 1, 1}));
    const Measurement cubic = Completed(v, Options(0, metric, {}));
    ASSERT_EQ(a.directions.size(), b.directions.size());
    ASSERT_FALSE(a.directions.empty());
    bool changed = false;
    for (std::size_t k = 0; k < a.directions.size(); ++k) {
      const DirectionResult& d = a.directions[k];
      const DirectionResult* image = nullptr;
      for (const DirectionResult& e : b.directions)
        if (e.r == d.r && e.axis == 2 - d.axis) image = &e;
      ASSERT_NE(image, nullptr);
      SCOPED_TRACE("r " + std::to_string(d.r) + " axis " + std::to_string(d.axis));
      EXPECT_EQ(d.status, image->status);
      EXPECT_NEAR(d.meanTortuosity, image->meanTortuosity, 1e-12);
      EXPECT_NEAR(d.minTortuosity, image->minTortuosity, 1e-12);
      changed |= d.meanTortuosity != cubic.directions[k].meanTortuosity;
    }
    EXPECT_TRUE(changed);  // the voxel size was not ignored
  }
}

}  // namespace
}  // namespace tort
