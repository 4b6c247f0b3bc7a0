// Face-to-face tortuosity through Measure: the fixtures of known chamfer length in both modes,
// a channel closing at a known radius, the faces of a crop and of a mask, the events, the
// refusals, and the point results left as they were.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "measurement/measure.h"
#include "tools/sample_volume.h"
#include "tools/validation_fixtures.h"

namespace tort {
namespace {

MeasureOptions Options(int points, std::string directions) {
  MeasureOptions o;
  o.sampling = SamplingMethod::kStratified;
  o.points = points;
  o.seed = 5;
  o.threads = 2;
  o.directions = AxesNamed(directions);
  return o;
}

MeasureOutcome MeasureVolume(const F3DTModel<unsigned char>& v, const MeasureOptions& o,
                             MeasureObserver& observer) {
  MeasureInput in;
  in.volume.view = VolumeView{v.Data, VoxelType::kUint8, v.W, v.H, v.Z};
  return Measure(std::move(in), o, observer);
}

Measurement Completed(const F3DTModel<unsigned char>& v, const MeasureOptions& o) {
  MeasureObserver quiet;
  MeasureOutcome outcome = MeasureVolume(v, o, quiet);
  if (const MeasureError* e = std::get_if<MeasureError>(&outcome)) {
    ADD_FAILURE() << "refused: " << e->message;
    return {};
  }
  return std::get<Measurement>(std::move(outcome));
}

const DirectionResult* Find(const Measurement& m, int r, int axis) {
  for (const DirectionResult& d : m.directions)
    if (d.r == r && d.axis == axis) return &d;
  return nullptr;
}

// The run's own budget (Iterations absent) reaches every fixture's outlet by its shortest path.
TEST(Directions, FixturesGiveTheirExactChamferTortuosityFaceToFace) {
  for (const ValidationFixture& f : ValidationFixtures()) {
    SCOPED_TRACE(f.name);
    const Measurement m = Completed(f.volume, Options(0, std::string(1, char('x' + f.axis))));
    const DirectionResult* d = Find(m, 0, f.axis);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->status, DirectionStatus::kPercolates);
    EXPECT_NEAR(d->meanTortuosity, f.chamferTortuosity, 1e-12);
    EXPECT_NEAR(d->minTortuosity, f.chamferTortuosity, 1e-12);
    EXPECT_EQ(d->reachedFraction, 1.0);
    EXPECT_EQ(d->outletReached, d->outletVoxels);
    EXPECT_TRUE(m.sampled.points.empty());
  }
}

// Their point tortuosities are exactly 1: the reference is the same chamfer metric, and every
// geodesic is the unobstructed path.
TEST(Directions, FixturesGiveOneFromPointsWhereEveryGeodesicIsStraight) {
  for (const ValidationFixture& f : ValidationFixtures()) {
    if (!f.pointsExact) continue;
    SCOPED_TRACE(f.name);
    const Measurement m = Completed(f.volume, Options(16, ""));
    ASSERT_FALSE(m.radii.empty());
    const RadiusResult& r0 = m.radii.front();
    ASSERT_GE(r0.reported.size(), 4u);
    for (std::size_t i = 0; i < r0.reported.size(); ++i)
      EXPECT_NEAR(r0.reported[i], 1.0, 1e-12) << i;
    EXPECT_NEAR(r0.mScalar, 1.0, 1e-12);
    EXPECT_TRUE(m.directions.empty());
  }
}

// Slopes between the lattice directions: face to face the staircase's chamfer length is longer
// than the ideal line by a known factor, which the point mode does not see.
TEST(Directions, MetricAnisotropyIsTheChamferOverEuclideanRatio) {
  for (const ValidationFixture& f : ValidationFixtures()) {
    if (f.name.find("slope") == std::string::npos) continue;
    SCOPED_TRACE(f.name);
    EXPECT_GT(f.chamferTortuosity, f.euclideanTortuosity * 1.07);
    const Measurement m = Completed(f.volume, Options(0, "x"));
    ASSERT_FALSE(m.directions.empty());
    ASSERT_EQ(m.directions[0].r, 0);
    EXPECT_NEAR(m.directions[0].meanTortuosity / f.euclideanTortuosity,
                f.chamferTortuosity / f.euclideanTortuosity, 1e-12);
  }
}

TEST(Directions, ConstrictedChannelClosesAtItsRadiusAndCostsNothingAfter) {
  F3DTModel<unsigned char> v;
  ConstrictedChannel(v);
  // With points the sweep goes on past the closing (each side's points still reach each other).
  const Measurement m = Completed(v, Options(8, "x"));
  ASSERT_GE(int(m.radii.size()), kConstrictionClosingRadius + 2);
  ASSERT_EQ(m.directions.size(), m.radii.size());
  for (const DirectionResult& d : m.directions) {
    SCOPED_TRACE(d.r);
    EXPECT_EQ(d.axis, 0);
    EXPECT_EQ(d.planes, 21);
    if (d.r < kConstrictionClosingRadius) {
      ASSERT_EQ(d.status, DirectionStatus::kPercolates);
      EXPECT_NEAR(d.minTortuosity, 1.0, 1e-12);  // the centre line, straight
      EXPECT_GT(d.meanTortuosity, 1.0);
      EXPECT_EQ(d.profile.size(), 20u);
    } else if (d.r == kConstrictionClosingRadius) {
      EXPECT_EQ(d.status, DirectionStatus::kBlocked);
      EXPECT_GT(d.inletVoxels, 0);
      EXPECT_GT(d.outletVoxels, 0);
      EXPECT_EQ(d.outletReached, 0);
    } else {
      EXPECT_EQ(d.status, DirectionStatus::kClosed);
      EXPECT_TRUE(d.profile.empty());
      EXPECT_EQ(d.inletVoxels, 0);
    }
  }
  // Directions alone: the sweep ends with the last axis that percolated.
  const Measurement alone = Completed(v, Options(0, "x"));
  EXPECT_EQ(int(alone.radii.size()), kConstrictionClosingRadius + 1);
  ASSERT_EQ(alone.directions.size(), alone.radii.size());
  for (std::size_t k = 0; k < alone.directions.size(); ++k) {
    const DirectionResult& a = alone.directions[k];
    const DirectionResult& b = m.directions[k];
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.meanTortuosity),
              std::bit_cast<std::uint64_t>(b.meanTortuosity));
    EXPECT_EQ(a.profileReached, b.profileReached);
  }
}

// A tube along x that starts at x = 3 of the input: its crop box starts there, but the input's
// face x = 0 holds no phase. Its sides are off the box too.
TEST(Directions, FacesOffThePhaseHaveNoInletOrNoOutlet) {
  F3DTModel<unsigned char> v(16, 9, 9);
  for (int z = 0; z < 9; ++z)
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 16; ++x)
        v.Data[(z * 9 + y) * 16 + x] = std::abs(y - 4) <= 1 && std::abs(z - 4) <= 1 && x >= 3;
  const Measurement m = Completed(v, Options(0, "xyz"));
  ASSERT_EQ(m.x0, 3);
  ASSERT_EQ(m.directions.size(), 3u);
  for (const DirectionResult& d : m.directions) {
    EXPECT_EQ(d.status, DirectionStatus::kNoInlet) << d.axis;
    EXPECT_EQ(d.inletVoxels, 0);
  }
  // Reversed, the tube ends at x = 12 of 16: an inlet, no outlet, and a profile up to x = 12.
  F3DTModel<unsigned char> w(16, 9, 9);
  for (std::size_t i = 0; i < v.Size(); ++i)
    w.Data[i] = v.Data[(i / 16) * 16 + (15 - i % 16)];
  const Measurement n = Completed(w, Options(0, "x"));
  ASSERT_EQ(n.directions.size(), 1u);
  const DirectionResult& d = n.directions[0];
  EXPECT_EQ(d.status, DirectionStatus::kNoOutlet);
  EXPECT_EQ(d.inletVoxels, 9);
  ASSERT_EQ(d.profile.size(), 15u);
  for (int k = 1; k < 16; ++k) {
    EXPECT_EQ(d.profileReached[std::size_t(k - 1)], k <= 12 ? 9 : 0) << k;
    if (k <= 12) {
      EXPECT_GE(d.profile[std::size_t(k - 1)], 1.0);
      EXPECT_NEAR(d.profile[std::size_t(k - 1)], 1.0, 0.45 / k) << k;
    }
  }
}

// A cylinder core along z: the mask reaches neither x face nor y face.
TEST(Directions, MaskModeFacesTheMaskDoesNotReachHaveNoInlet) {
  for (const ValidationFixture& f : ValidationFixtures()) {
    if (f.name.find("mask") == std::string::npos) continue;
    const Measurement m = Completed(f.volume, Options(0, "xyz"));
    EXPECT_TRUE(m.maskMode);
    ASSERT_GE(m.directions.size(), 3u);
    EXPECT_EQ(m.directions[0].status, DirectionStatus::kNoInlet);
    EXPECT_EQ(m.directions[1].status, DirectionStatus::kNoInlet);
    EXPECT_EQ(m.directions[2].status, DirectionStatus::kPercolates);
    EXPECT_EQ(m.directions[2].inletVoxels, 9);
  }
}

// withSke: the phase of the first volume, cropped to the second's box and eroded by its
// distances. A 5 x 5 tube along x, eroded as the 3 x 3 tube inside it: the centre line is left
// at radius 1, nothing at radius 2.
TEST(Directions, WithSkeTheAxesSeeThePhaseErodedAsThePointsDo) {
  auto tube = [](int half) {
    F3DTModel<unsigned char> v(15, 9, 9);
    for (int z = 0; z < 9; ++z)
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 15; ++x)
          v.Data[(z * 9 + y) * 15 + x] =
              std::abs(y - 4) <= half && std::abs(z - 4) <= half ? 255 : 0;
    return v;
  };
  const F3DTModel<unsigned char> phase = tube(2);
  const F3DTModel<unsigned char> eroded = tube(1);
  MeasureInput in;
  in.volume.view = VolumeView{phase.Data, VoxelType::kUint8, phase.W, phase.H, phase.Z};
  in.withSke = true;
  in.second = [&eroded]() -> SecondVolume {
    InputVolume v;
    v.view = VolumeView{eroded.Data, VoxelType::kUint8, eroded.W, eroded.H, eroded.Z};
    return v;
  };
  MeasureObserver quiet;
  const MeasureOutcome outcome = Measure(std::move(in), Options(0, "x"), quiet);
  ASSERT_TRUE(std::holds_alternative<Measurement>(outcome));
  const Measurement& m = std::get<Measurement>(outcome);
  ASSERT_EQ(m.directions.size(), 3u);
  const std::int64_t inlets[] = {9, 1, 0};
  for (const DirectionResult& d : m.directions) {
    SCOPED_TRACE(d.r);
    EXPECT_EQ(d.inletVoxels, inlets[d.r]);
    if (d.r < 2) {
      ASSERT_EQ(d.status, DirectionStatus::kPercolates);
      EXPECT_EQ(d.minTortuosity, 1.0);
      EXPECT_EQ(d.outletReached, inlets[d.r]);
    } else {
      EXPECT_EQ(d.status, DirectionStatus::kNoInlet);
    }
  }
}

// Every axis of a radius, in order, then the radius.
class Order : public MeasureObserver {
 public:
  std::vector<std::string> events;
  void DirectionDone(const DirectionResult& d) override {
    events.push_back(std::to_string(d.r) + AxisName(d.axis));
  }
  void RadiusDone(const RadiusResult& r) override { events.push_back(std::to_string(r.r)); }
};

F3DTModel<unsigned char> Porous(int size, std::uint32_t seed) {
  return PorousSample(size, size, size, seed, 2, 4);
}

TEST(Directions, EachRadiusReportsItsAxesBeforeItEnds) {
  const F3DTModel<unsigned char> v = Porous(24, 2);
  Order order;
  const MeasureOutcome outcome = MeasureVolume(v, Options(6, "zx"), order);
  const Measurement& m = std::get<Measurement>(outcome);
  std::vector<std::string> expected;
  for (const RadiusResult& r : m.radii) {
    expected.push_back(std::to_string(r.r) + "x");
    expected.push_back(std::to_string(r.r) + "z");
    expected.push_back(std::to_string(r.r));
  }
  EXPECT_EQ(order.events, expected);
}

// The axes change nothing the points report, and neither the thread count nor the radii in
// flight change the axes.
TEST(Directions, PointsUnchangedAndSameBitsForEveryThreadCount) {
  const F3DTModel<unsigned char> v = Porous(28, 9);
  const Measurement plain = Completed(v, Options(5, ""));
  MeasureOptions o = Options(5, "xyz");
  o.threads = 1;
  const Measurement serial = Completed(v, o);
  ASSERT_EQ(plain.radii.size(), serial.radii.size());
  for (std::size_t k = 0; k < plain.radii.size(); ++k) {
    EXPECT_EQ(plain.radii[k].status, serial.radii[k].status);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(plain.radii[k].mScalar),
              std::bit_cast<std::uint64_t>(serial.radii[k].mScalar));
  }
  ASSERT_EQ(serial.directions.size(), 3 * serial.radii.size());
  for (const int threads : {3, 7}) {
    for (const int inFlight : {0, 4}) {
      o.threads = threads;
      o.radiiInFlight = inFlight;
      const Measurement many = Completed(v, o);
      ASSERT_EQ(many.directions.size(), serial.directions.size());
      for (std::size_t k = 0; k < many.directions.size(); ++k) {
        const DirectionResult& a = serial.directions[k];
        const DirectionResult& b = many.directions[k];
        EXPECT_EQ(a.status, b.status) << k;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(a.meanTortuosity),
                  std::bit_cast<std::uint64_t>(b.meanTortuosity));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(a.minTortuosity),
                  std::bit_cast<std::uint64_t>(b.minTortuosity));
        EXPECT_EQ(a.outletReached, b.outletReached);
        EXPECT_EQ(a.profileReached, b.profileReached);
      }
    }
  }
}

// MaxRadius ends the sweep of the points and of the axes, with points and without: the radii it
// measured are the full sweep's first ones, bit for bit, for any threads and radii in flight.
TEST(Directions, MaxRadiusEndsBothSweepsWithTheFullSweepsFirstRadii) {
  const F3DTModel<unsigned char> v = Porous(28, 9);
  for (const int points : {27, 0}) {
    SCOPED_TRACE(points);
    const Measurement full = Completed(v, Options(points, "xyz"));
    ASSERT_GT(full.radii.size(), 2u);
    for (const int maxRadius : {0, 1}) {
      for (const int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "MaxRadius " << maxRadius << ", threads " << threads);
        MeasureOptions o = Options(points, "xyz");
        o.maxRadius = maxRadius;
        o.threads = threads;
        o.radiiInFlight = threads == 1 ? 0 : 4;
        const Measurement cut = Completed(v, o);
        EXPECT_EQ(cut.R, full.R);
        ASSERT_EQ(cut.radii.size(), std::size_t(maxRadius) + 1);
        for (std::size_t k = 0; k < cut.radii.size(); ++k) {
          EXPECT_EQ(cut.radii[k].status, full.radii[k].status);
          EXPECT_EQ(cut.radii[k].volume, full.radii[k].volume);
          EXPECT_EQ(std::bit_cast<std::uint64_t>(cut.radii[k].mScalar),
                    std::bit_cast<std::uint64_t>(full.radii[k].mScalar));
        }
        ASSERT_EQ(cut.directions.size(), 3 * cut.radii.size());
        for (std::size_t k = 0; k < cut.directions.size(); ++k) {
          const DirectionResult& a = full.directions[k];
          const DirectionResult& b = cut.directions[k];
          EXPECT_EQ(a.r, b.r);
          EXPECT_EQ(a.status, b.status) << k;
          EXPECT_EQ(std::bit_cast<std::uint64_t>(a.meanTortuosity),
                    std::bit_cast<std::uint64_t>(b.meanTortuosity));
          EXPECT_EQ(a.outletReached, b.outletReached);
        }
      }
    }
  }
}

TEST(Directions, RefusedForUnknownAxesAndForASinglePlane) {
  const F3DTModel<unsigned char> v = Porous(12, 1);
  MeasureObserver quiet;
  const MeasureOutcome bad = MeasureVolume(v, Options(4, "xw"), quiet);
  ASSERT_TRUE(std::holds_alternative<MeasureError>(bad));
  EXPECT_EQ(std::get<MeasureError>(bad).message,
            "ERROR DIRECTIONS: 'xw' IS NOT A SET OF THE AXES x, y, z");
  F3DTModel<unsigned char> flat(12, 12, 1);
  for (std::size_t i = 0; i < flat.Size(); ++i)
    flat.Data[i] = (i % 5) != 0 ? 255 : 0;
  const MeasureOutcome single = MeasureVolume(flat, Options(4, "xz"), quiet);
  ASSERT_TRUE(std::holds_alternative<MeasureError>(single));
  EXPECT_EQ(std::get<MeasureError>(single).message, "ERROR DIRECTIONS: AXIS z HAS A SINGLE PLANE");
  const Measurement m = Completed(flat, Options(4, "xy"));
  EXPECT_EQ(m.directions.size(), 2 * m.radii.size());
}

}  // namespace
}  // namespace tort
