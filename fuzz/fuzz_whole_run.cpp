// Fuzzes a whole measurement in memory on tiny volumes: the first bytes choose the options and
// the voxel type, the rest is the volume. No file is read or written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "measurement/measure.h"

namespace {

constexpr const char* kTypes[] = {"1D", "Stratified", "other"};

// Checks what the events promise: radii in order, every point of a radius between its start and
// its end, previews only when asked for, each radius's axes in order before its end.
class Checker : public tort::MeasureObserver {
 public:
  Checker(int Plan3D, int Axe3D, bool previews, int axes)
      : request_{Plan3D, Axe3D}, previews_(previews), axes_(axes) {}

  void PointsSampled(const tort::SampledPoints& sampled) override {
    n_ = static_cast<int>(sampled.points.size());
  }
  void RadiusStarted(int r, int) override {
    if (r != radius_ + 1 || inRadius_) __builtin_trap();
    radius_ = r;
    inRadius_ = true;
    next_ = 0;
  }
  void PointDone(const tort::PointEvent& e) override {
    if (!inRadius_ || e.r != radius_ || e.i != next_ || e.n != n_) __builtin_trap();
    ++next_;
  }
  std::optional<tort::PreviewRequest> PreviewWanted() override {
    if (!previews_) return std::nullopt;
    return request_;
  }
  void PreviewReady(const tort::PointEvent&, tort::F2DTModel<double>& slice) override {
    if (!previews_ || slice.Size() == 0) __builtin_trap();
  }
  void DirectionDone(const tort::DirectionResult& d) override {
    if (!inRadius_ || d.r != radius_ || d.axis <= lastAxis_ || d.planes < 2) __builtin_trap();
    if (!d.profile.empty() && d.profile.size() != static_cast<std::size_t>(d.planes - 1)) {
      __builtin_trap();
    }
    if (d.outletReached > d.outletVoxels || (d.Percolates() && d.minTortuosity < 1.0)) {
      __builtin_trap();
    }
    lastAxis_ = d.axis;
    ++axesDone_;
  }
  void RadiusDone(const tort::RadiusResult& result) override {
    if (axesDone_ != axes_) __builtin_trap();
    axesDone_ = 0;
    lastAxis_ = -1;
    if (!inRadius_ || result.r != radius_ || next_ != n_ ||
        result.status.size() != static_cast<std::size_t>(n_) ||
        result.mCoefficients.size() != result.status.size()) {
      __builtin_trap();
    }
    inRadius_ = false;
    ++done_;
  }
  int Done() const { return done_; }

 private:
  tort::PreviewRequest request_;
  bool previews_;
  int axes_;
  int axesDone_ = 0;
  int lastAxis_ = -1;
  int n_ = 0;
  int radius_ = -1;
  bool inRadius_ = false;
  int next_ = 0;
  int done_ = 0;
};

// The voxel bytes cycled over the volume in the chosen type; wider types scale the bytes so
// that some values fall outside 0..255.
template <typename T>
std::vector<T> Voxels(const std::uint8_t* bytes, std::size_t available, std::size_t voxels,
                      T scale) {
  std::vector<T> v(voxels, T(0));
  for (std::size_t i = 0; i < voxels && available > 0; ++i)
    v[i] = static_cast<T>(bytes[i % available] * scale);
  return v;
}

}  // namespace

// Input: [type, points, withSke + axis + voxel type, plane, W + directions, H, Z, then the voxel
// bytes (cycled when short)].
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  const int W = 1 + data[4] % 8, H = 1 + data[5] % 8, Z = 1 + data[6] % 4;
  const std::size_t voxels = std::size_t(W) * H * Z;
  const std::uint8_t* bytes = data + 7;
  const std::size_t available = size - 7;
  const int type = (data[2] >> 3) % 4;
  const std::vector<std::uint8_t> u8 = Voxels<std::uint8_t>(bytes, available, voxels, 1);
  const std::vector<std::uint16_t> u16 = Voxels<std::uint16_t>(bytes, available, voxels, 257);
  const std::vector<std::int32_t> i32 = Voxels<std::int32_t>(bytes, available, voxels, -1);
  const std::vector<std::uint32_t> u32 = Voxels<std::uint32_t>(bytes, available, voxels, 1);
  const tort::VolumeView views[] = {
      {u8.data(), tort::VoxelType::kUint8, W, H, Z},
      {u16.data(), tort::VoxelType::kUint16, W, H, Z},
      {i32.data(), tort::VoxelType::kInt32, W, H, Z},
      {u32.data(), tort::VoxelType::kUint32, W, H, Z},
  };
  tort::MeasureInput input;
  input.volume.view = views[type];
  input.twoD = Z == 1 && (data[6] & 0x80) != 0;
  input.withSke = (data[2] & 1) != 0;
  // The second volume is the first one again: a volume of the right size, taken again.
  input.second = [&views, type]() -> tort::SecondVolume {
    tort::InputVolume second;
    second.view = views[type];
    return second;
  };
  tort::MeasureOptions options;
  options.sampling = tort::SamplingMethodNamed(kTypes[data[0] % 3]);
  options.points = int(data[1] % 12) - 1;
  options.seed = 1;
  options.threads = 1;
  // A limit of its own, so that no run asks the machine for its memory.
  options.memoryLimitBytes = std::int64_t(1) << 30;
  // Bits 3 to 5 of the width's byte: the axes measured face to face.
  int axes = 0;
  std::string letters;
  for (int a = 0; a < 3; ++a) {
    if ((data[4] >> (3 + a) & 1) == 0) continue;
    letters += static_cast<char>('x' + a);
    ++axes;
  }
  options.directions = tort::AxesNamed(letters);
  Checker checker(int(data[3] % 10) - 1, (data[2] >> 1) % 4, (data[3] & 0x80) == 0, axes);
  const tort::MeasureOutcome outcome = tort::Measure(std::move(input), options, checker);
  if (const tort::Measurement* m = std::get_if<tort::Measurement>(&outcome)) {
    // Every radius the events finished is in the result, and the loop ends with radius R or a
    // radius in which no point reaches another.
    if (static_cast<int>(m->radii.size()) != checker.Done() || m->radii.empty()) __builtin_trap();
    const tort::RadiusResult& last = m->radii.back();
    if (m->directions.size() != m->radii.size() * static_cast<std::size_t>(axes)) __builtin_trap();
    if (options.points == 0 && axes > 0) {
      // Directions alone: the sweep ends with radius R or when no axis percolates any more.
      for (std::size_t k = m->directions.size() - axes; k < m->directions.size(); ++k)
        if (last.r != m->R && m->directions[k].Percolates()) __builtin_trap();
    } else if (last.r != m->R && !(last.mScalar == 0.0)) {
      __builtin_trap();
    }
  } else if (std::get<tort::MeasureError>(outcome).message.empty()) {
    __builtin_trap();  // a refusal always says why
  }
  return 0;
}
