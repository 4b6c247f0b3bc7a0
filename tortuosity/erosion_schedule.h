// The erosion sweep's radii in flight: the phase of every radius, made by one erosion step from
// the phase of the radius before it, and when each radius opens for its measurement. The loop
// of starting points and any other measurement of the eroded phases run on it.
#pragma once

#include <functional>
#include <vector>

#include "containers/image.h"
#include "tortuosity/erosion_step.h"

namespace tort {

// The phases of K consecutive radii, radius r in slot r % K; slot 0 is the caller's volume of
// radius 0.
class PhaseRing {
 public:
  PhaseRing(F3DTModel<unsigned char>& radius0, ErosionDistances erosion, int K);
  PhaseRing(const PhaseRing&) = delete;
  PhaseRing& operator=(const PhaseRing&) = delete;

  int Slots() const { return static_cast<int>(slots_.size()); }
  // The radii whose phase was made: 0 .. Made() - 1.
  int Made() const { return made_; }
  // Makes the phase of radius Made() from the one before it, in the slot of radius
  // Made() - K, which nothing may read any more, on up to `threads` threads; returns the phase
  // voxels it left.
  int MakeNext(int threads = 1);
  F3DTModel<unsigned char>& Phase(int r) const { return *slots_[std::size_t(r % Slots())]; }
  // Leaves the phase of radius r in the volume of radius 0 and gives the other slots back.
  void Keep(int r);

 private:
  std::vector<F3DTModel<unsigned char>> spare_;
  std::vector<F3DTModel<unsigned char>*> slots_;
  ErosionDistances erosion_;
  int made_ = 1;
};

// When the radii 0 .. R of a sweep open and their erosion steps run. Radius 0 opens first; the
// next ones open ahead as far as the ring allows, and one more each time a radius starts to be
// committed (the radius before it is then over and its slot free). `open(r)` readies radius r
// for its measurement, on the phase Phase(r).
class ErosionSchedule {
 public:
  ErosionSchedule(F3DTModel<unsigned char>& radius0, ErosionDistances erosion, int R,
                  int radiiInFlight, std::function<void(int r)> open);

  void OpenFirst();
  // Opens the radii after radius 0 that the ring holds beside it.
  void OpenAhead();
  // Radius r starts to be committed: the erosion step after radius r + K - 2 and the radius
  // after it. True when a radius was opened.
  bool Advance(int r);

  int Opened() const { return opened_; }  // radii opened: 0 .. Opened() - 1
  // The threads the erosion steps from now on may use (the phases are the same for any count).
  void SetStepThreads(int threads) { stepThreads_ = threads; }
  int VolumeAfter(int r) const { return volumes_[std::size_t(r)]; }  // left by the step after r
  F3DTModel<unsigned char>& Phase(int r) const { return ring_.Phase(r); }
  // After radius `last`: leaves the phase the step after it made in the volume of radius 0.
  void Finish(int last);

 private:
  void ErodeAfter(int r);

  PhaseRing ring_;
  int R_;
  std::function<void(int)> open_;
  std::vector<int> volumes_;
  int opened_ = 0;
  int stepThreads_ = 1;
};

}  // namespace tort
