// The sweep's schedule: which radii open when, and the phase of every radius in its ring slot.
#include "tortuosity/erosion_schedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "test_support.h"

namespace tort {
namespace {

using testing::Elements;
using testing::Volume;

// Four voxels that leave the phase after radii 0, 1, 2 and 3; R = 4.
struct Sweep {
  F3DTModel<unsigned char> I = Volume<unsigned char>(5, 1, 1, 255);
  F3DTModel<std::uint8_t> dist = Volume<std::uint8_t>(5, 1, 1, {1, 2, 3, 4, 0});
};

// The phase of radius r by r erosion steps on a copy: what every ring slot must hold.
std::vector<unsigned char> PhaseAfterSteps(int r) {
  Sweep s;
  for (int k = 0; k < r; ++k)
    ErosionStep(s.I, s.dist);
  return Elements(s.I.Data, s.I.Size());
}

TEST(ErosionSchedule, RadiiOpenAheadAsFarAsTheRingHoldsAndOneMorePerCommittedRadius) {
  for (const int K : {2, 3, 4}) {
    SCOPED_TRACE(K);
    Sweep s;
    const int R = 4;
    std::vector<int> opened;
    ErosionSchedule schedule(s.I, s.dist, R, K, [&](int r) {
      opened.push_back(r);
      EXPECT_EQ(Elements(schedule.Phase(r).Data, 5), PhaseAfterSteps(r)) << "radius " << r;
    });
    schedule.OpenFirst();
    schedule.OpenAhead();
    std::vector<int> expected;
    for (int r = 0; r < K && r <= R; ++r)
      expected.push_back(r);
    EXPECT_EQ(opened, expected);
    // Radius r starting its commits frees the slot of radius r - 1 for radius r + K - 1.
    for (int r = 1; r <= R; ++r) {
      const bool added = schedule.Advance(r);
      EXPECT_EQ(added, r + K - 1 <= R) << "radius " << r;
      if (added) expected.push_back(r + K - 1);
      EXPECT_EQ(opened, expected);
    }
    EXPECT_EQ(schedule.Opened(), R + 1);
    // Every step counted the voxels with a positive distance before it: 4, 3, 2, 1, 0.
    const std::vector<int> volumes = {4, 3, 2, 1, 0};
    for (int r = 0; r <= R; ++r)
      EXPECT_EQ(schedule.VolumeAfter(r), volumes[std::size_t(r)]) << "radius " << r;
    schedule.Finish(R);
    EXPECT_EQ(Elements(s.I.Data, 5), PhaseAfterSteps(R + 1));
  }
}

TEST(ErosionSchedule, OpeningAheadAfterRadiusZeroGivesTheSameRadii) {
  // One worker opens the next radii only at the end of radius 0.
  Sweep s;
  std::vector<int> opened;
  ErosionSchedule schedule(s.I, s.dist, 4, 2, [&](int r) { opened.push_back(r); });
  schedule.OpenFirst();
  EXPECT_EQ(opened, std::vector<int>{0});
  schedule.OpenAhead();
  EXPECT_EQ(opened, (std::vector<int>{0, 1}));
  EXPECT_EQ(Elements(schedule.Phase(1).Data, 5), PhaseAfterSteps(1));
}

TEST(PhaseRing, MadeOnDemandInOrderAndKeptInItsSlot) {
  Sweep s;
  PhaseRing ring(s.I, s.dist, 3);
  EXPECT_EQ(ring.Made(), 1);
  for (int r = 1; r <= 4; ++r) {
    ring.MakeNext();
    EXPECT_EQ(ring.Made(), r + 1);
    EXPECT_EQ(Elements(ring.Phase(r).Data, 5), PhaseAfterSteps(r));
  }
  // Radius 2's slot now holds radius 2 + 3 = 5's place: only the last three are kept.
  EXPECT_EQ(Elements(ring.Phase(3).Data, 5), PhaseAfterSteps(3));
  ring.Keep(3);
  EXPECT_EQ(Elements(s.I.Data, 5), PhaseAfterSteps(3));
}

}  // namespace
}  // namespace tort
