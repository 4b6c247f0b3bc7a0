// The ring of phases of the radii in flight and the order in which they open.
#include "tortuosity/erosion_schedule.h"

#include <algorithm>
#include <utility>

namespace tort {

// At least two slots, so a step's source and target are different volumes; `spare_` is never
// resized, which keeps the pointers valid.
PhaseRing::PhaseRing(F3DTModel<unsigned char>& radius0, ErosionDistances erosion, int K)
    : spare_(std::size_t(std::max(K, 2) - 1)), erosion_(erosion) {
  slots_.push_back(&radius0);
  for (F3DTModel<unsigned char>& phase : spare_)
    slots_.push_back(&phase);
}

int PhaseRing::MakeNext(int threads) {
  // The steps run in order of the radius, each from the phase of the radius before it.
  const F3DTModel<unsigned char>& before = Phase(made_ - 1);
  F3DTModel<unsigned char>& next = Phase(made_);
  ++made_;
  return erosion_.StepInto(before, next, threads);
}

void PhaseRing::Keep(int r) {
  F3DTModel<unsigned char>& kept = Phase(r);
  // Swaps the contents, because the caller holds this volume; when r is a multiple of K the phase
  // is already there.
  if (&kept != slots_[0]) std::swap(*slots_[0], kept);
  for (F3DTModel<unsigned char>& phase : spare_)
    Release(phase);
}

ErosionSchedule::ErosionSchedule(F3DTModel<unsigned char>& radius0, ErosionDistances erosion, int R,
                                 int radiiInFlight, std::function<void(int)> open)
    : ring_(radius0, erosion, std::max(2, radiiInFlight)),
      R_(R),
      open_(std::move(open)),
      volumes_(std::size_t(std::max(R, 0) + 1), 0) {}

void ErosionSchedule::ErodeAfter(int r) {
  volumes_[std::size_t(r)] = ring_.MakeNext(stepThreads_);
}

void ErosionSchedule::OpenFirst() {
  open_(0);
  opened_ = 1;
}

void ErosionSchedule::OpenAhead() {
  const int K = ring_.Slots();
  // q = R still erodes, which fills in the volume left after the last radius, but opens nothing.
  for (int q = 0; q + 1 < K && q <= R_; ++q) {
    if (ring_.Made() == q + 1) ErodeAfter(q);
    if (q + 1 <= R_ && opened_ == q + 1) {
      open_(q + 1);
      opened_ = q + 2;
    }
  }
}

bool ErosionSchedule::Advance(int r) {
  // With K = 3, r = 1 gives q = 2: the phase of radius 3 overwrites slot 0, so radius 0 must be
  // over.
  const int q = r + ring_.Slots() - 2;
  if (q <= R_ && ring_.Made() == q + 1) ErodeAfter(q);
  if (q + 1 <= R_ && opened_ == q + 1 && ring_.Made() == q + 2) {
    open_(q + 1);
    opened_ = q + 2;
    return true;
  }
  return false;
}

void ErosionSchedule::Finish(int last) {
  // Falls back on the newest phase made if the step after `last` has not run.
  ring_.Keep(std::min(last + 1, ring_.Made() - 1));
}

}  // namespace tort
