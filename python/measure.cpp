// tortuosity.measure: NumPy arrays in, the library's Measurement out as columns of NumPy arrays.
// The run releases the GIL; the observer takes it back only to call `progress` and to look for
// signals, each at most a few times a second.
#include "python/measure.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "imagefile/integer_values.h"
#include "measurement/measure.h"
#include "measurement/result_tables.h"
#include "measurement/summary.h"
#include "measurement/volume_checks.h"
#include "python/arrays.h"
#include "python/transforms.h"

namespace tort::python {
namespace {

using namespace pybind11::literals;

// A volume of the caller as the library reads it, and the array that holds its voxels: the
// caller's own when it is C-contiguous with a native dtype, else a copy; none (a view of the
// dimensions alone) when its shape is refused.
struct HeldVolume {
  // Keeps the buffer behind `view.data` alive. Copying a HeldVolume copies this reference and not
  // the voxels, so the pointer stays valid in every copy, but a view taken out on its own must not
  // outlive them all.
  py::array array;
  VolumeView view;
  Grid grid;
};

// `T` says how the array is converted and `type` how the library will read the bytes. Nothing here
// compares the two, so each call has to pass a matching pair.
template <typename T>
HeldVolume Hold(const py::array& a, VoxelType type, const Grid& grid) {
  // Copies only when the array is not C-contiguous or not in the machine's byte order.
  auto contiguous = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(a);
  if (!contiguous) throw py::error_already_set();
  HeldVolume held{contiguous, {}, grid};
  held.view.data = contiguous.data();
  held.view.type = type;
  held.view.W = grid.W;
  held.view.H = grid.H;
  held.view.Z = grid.Z;
  return held;
}

// The library's type of an array of `dtype`; TypeError naming `what` for any other dtype.
VoxelType VoxelTypeOf(const py::dtype& dtype, const char* what) {
  const char kind = dtype.kind();
  const py::ssize_t size = dtype.itemsize();
  // bool is one byte holding 0 or 1: an 8-bit volume whose phase is True.
  if (kind == 'b' || (kind == 'u' && size == 1)) return VoxelType::kUint8;
  if (kind == 'u' && size == 2) return VoxelType::kUint16;
  if (kind == 'u' && size == 4) return VoxelType::kUint32;
  if (kind == 'u' && size == 8) return VoxelType::kUint64;
  if (kind == 'i' && size == 1) return VoxelType::kInt8;
  if (kind == 'i' && size == 2) return VoxelType::kInt16;
  if (kind == 'i' && size == 4) return VoxelType::kInt32;
  if (kind == 'i' && size == 8) return VoxelType::kInt64;
  throw py::type_error(std::string(what) +
                       " must be an array of bool or of integers (int8 to int64, uint8 to "
                       "uint64), not " +
                       dtype.attr("name").cast<std::string>());
}

// The caller's array as the library reads it. Only the shape is looked at when the size rule
// refuses it (the library then refuses the view without data) or when `shapeOf` is given and
// differs (a second volume of other dimensions): no copy of what is refused.
HeldVolume HoldVolume(const py::object& like, const char* what, const Grid* shapeOf = nullptr) {
  const py::array a = AsArray(like);
  const Grid grid = GridOf(a, what);
  const VoxelType type = VoxelTypeOf(a.dtype(), what);
  const bool refused = ExceedsVoxelLimit(grid.W, grid.H, grid.Z) ||
                       (shapeOf != nullptr &&
                        (shapeOf->W != grid.W || shapeOf->H != grid.H || shapeOf->Z != grid.Z));
  if (refused) return HeldVolume{a, VolumeView{nullptr, type, grid.W, grid.H, grid.Z}, grid};
  const bool isBool = a.dtype().kind() == 'b';
  switch (type) {
    case VoxelType::kUint8:
      return isBool ? Hold<bool>(a, type, grid) : Hold<std::uint8_t>(a, type, grid);
    case VoxelType::kUint16:
      return Hold<std::uint16_t>(a, type, grid);
    case VoxelType::kInt32:
      return Hold<std::int32_t>(a, type, grid);
    case VoxelType::kUint32:
      return Hold<std::uint32_t>(a, type, grid);
    case VoxelType::kInt8:
      return Hold<std::int8_t>(a, type, grid);
    case VoxelType::kInt16:
      return Hold<std::int16_t>(a, type, grid);
    case VoxelType::kInt64:
      return Hold<std::int64_t>(a, type, grid);
    case VoxelType::kUint64:
      return Hold<std::uint64_t>(a, type, grid);
  }
  throw std::logic_error("a voxel type without its array type");
}

// The values of a held volume, as the program's census of a file's values.
IntegerValues ValuesOf(const HeldVolume& held) {
  IntegerValues values;
  if (held.view.data == nullptr) return values;
  const std::size_t n = std::size_t(held.grid.W) * std::size_t(held.grid.H) * held.grid.Z;
  WithVoxels(held.view, [&](const auto* data) {
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(data)>>;
    for (std::size_t i = 0; i < n; ++i) {
      if constexpr (std::is_same_v<T, std::uint64_t>) {
        // Past the int64 range: counted as its largest value.
        values.Add(static_cast<std::int64_t>(
            std::min<std::uint64_t>(data[i], std::numeric_limits<std::int64_t>::max())));
      } else {
        values.Add(static_cast<std::int64_t>(data[i]));
      }
    }
  });
  return values;
}

// What the program's error stream adds to the refusal of values outside 0..255: the values of
// the volume that holds them and how to convert them, as for an input file.
std::string OutOfRangeDetail(const HeldVolume& volume, const std::optional<HeldVolume>& second) {
  IntegerValues values = ValuesOf(volume);
  if (values.min >= 0 && values.max <= 255 && second) values = ValuesOf(*second);
  std::string detail = OutOfRangeExplanation(values);
  if (!detail.empty() && detail.back() == '\n') detail.pop_back();
  return detail;
}

using Clock = std::chrono::steady_clock;
// Progress calls and signal checks: a few times a second keeps Ctrl-C prompt and the GIL free.
constexpr Clock::duration kPythonInterval = std::chrono::milliseconds(200);

// Whether `progress` takes the total as a second argument: inspect.signature binds two.
bool TakesTotal(const py::object& progress) {
  try {
    py::module_::import("inspect").attr("signature")(progress).attr("bind")(0, 0);
    return true;
  } catch (py::error_already_set&) {
    return false;  // no signature, or one that takes a single argument
  }
}

// Counts the points done and, on the calling thread, takes the GIL at most every
// kPythonInterval to hand the count to `progress` and to run Python's signal handlers. A
// handler's exception (KeyboardInterrupt), one of `progress`, or a warning the filters turn
// into an error stops the run and is kept.
class PythonObserver : public MeasureObserver {
 public:
  PythonObserver(py::object progress, py::handle warningCategory)
      : progress_(std::move(progress)),
        takesTotal_(!progress_.is_none() && TakesTotal(progress_)),
        warningCategory_(warningCategory) {}

  void PointsSampled(const SampledPoints& sampled) override {
    points_ = static_cast<std::int64_t>(sampled.points.size());
  }
  void LoopPlanned(const LoopPlan& plan) override { total_ = points_ * plan.radii; }
  void PointDone(const PointEvent&) override {
    ++pending_;
    Poll();
  }
  bool StopRequested() override {
    Poll();
    return error_ != nullptr;
  }
  // The program's warning as a Python warning, at once: a filter may print it, record it or
  // raise it (`-W error`), which stops the run.
  void Warned(const RunWarning& warning) override {
    if (error_ != nullptr) return;
    py::gil_scoped_acquire gil;
    if (PyErr_WarnEx(warningCategory_.ptr(), warning.text.c_str(), 1) != 0) {
      error_ = std::make_unique<py::error_already_set>();
    }
  }

  // After the run, with the GIL held: the points not yet reported, with the total they came to.
  void Flush() {
    if (error_ != nullptr) return;
    total_ = done_ + pending_;
    // A callable of two arguments always hears the final total, even with nothing left.
    if (pending_ > 0 || takesTotal_) CallProgress(true);
  }
  // The exception that stopped the run, or null.
  py::error_already_set* error() const { return error_.get(); }

 private:
  void Poll() {
    if (error_ != nullptr) return;
    const Clock::time_point now = Clock::now();
    if (now < next_) return;
    next_ = now + kPythonInterval;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
      error_ = std::make_unique<py::error_already_set>();
      return;
    }
    CallProgress(false);
  }
  void CallProgress(bool last) {
    if (progress_.is_none() || (pending_ == 0 && !last)) return;
    const std::int64_t done = std::exchange(pending_, 0);
    done_ += done;
    // The forecast is an upper bound; the count itself if the run passes it.
    total_ = std::max(total_, done_);
    try {
      if (takesTotal_) {
        progress_(done, total_);
      } else {
        progress_(done);
      }
    } catch (py::error_already_set& e) {
      error_ = std::make_unique<py::error_already_set>(std::move(e));
    }
  }

  py::object progress_;
  bool takesTotal_ = false;
  py::handle warningCategory_;
  std::int64_t points_ = 0;
  std::int64_t total_ = 0;  // points the run will have measured, as forecast
  std::int64_t done_ = 0;   // points reported
  std::int64_t pending_ = 0;
  // Starts at the time of construction, so the first poll goes through without waiting an
  // interval.
  Clock::time_point next_ = Clock::now();
  // Set at most once: Poll returns early and Flush does nothing when it is already there, so the
  // first exception is the one reported.
  std::unique_ptr<py::error_already_set> error_;
};

// A column of `n` values read from `value(k)`.
template <typename T, typename F>
py::array_t<T> Filled(std::size_t n, F value) {
  py::array_t<T> column(static_cast<py::ssize_t>(n));
  T* out = column.mutable_data();
  for (std::size_t k = 0; k < n; ++k)
    out[k] = value(k);
  return column;
}

// One column of a table as a NumPy array: int64, float64 (NaN where a row has no value), bool,
// or fixed-width text.
template <typename Row>
py::array ColumnArray(const Column<Row>& column, const std::vector<Row>& rows) {
  const auto cell = [&](std::size_t k) { return column.read(rows[k]); };
  switch (column.type) {
    case ColumnType::kInteger:
      return Filled<std::int64_t>(rows.size(),
                                  [&](std::size_t k) { return std::get<std::int64_t>(cell(k)); });
    case ColumnType::kReal:
      return Filled<double>(rows.size(), [&](std::size_t k) {
        const Cell value = cell(k);
        const double* real = std::get_if<double>(&value);
        return real != nullptr ? *real : std::numeric_limits<double>::quiet_NaN();
      });
    case ColumnType::kFlag:
      return Filled<bool>(rows.size(), [&](std::size_t k) { return std::get<bool>(cell(k)); });
    case ColumnType::kText:
      break;
  }
  py::list texts;
  std::size_t width = static_cast<std::size_t>(column.textWidth);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::string text = std::get<std::string>(cell(k));
    // Characters of the UTF-8 text: every byte that does not continue one.
    width = std::max<std::size_t>(
        width, std::size_t(std::count_if(text.begin(), text.end(),
                                         [](char c) { return (c & 0xC0) != 0x80; })));
    texts.append(text);
  }
  const std::string dtype = "<U" + std::to_string(width);
  return py::module_::import("numpy").attr("array")(texts, "dtype"_a = dtype);
}

// The columns of a table, in its order: what the program writes as a CSV table.
template <typename Row>
py::dict Columns(const Table<Row>& table, const std::vector<Row>& rows) {
  py::dict t;
  for (const Column<Row>& column : table.columns)
    t[py::str(column.name.data(), column.name.size())] = ColumnArray(column, rows);
  return t;
}

// A table's column names and its JSON members (key, column names), for the tests that hold the
// program's files and measure()'s dicts to the same order.
template <typename Row>
py::dict Layout(const Table<Row>& table) {
  py::list columns, json;
  for (const Column<Row>& column : table.columns)
    columns.append(std::string(column.name));
  for (const JsonMember& member : JsonMembers(table)) {
    py::list of;
    for (const std::size_t c : member.columns)
      of.append(std::string(table.columns[c].name));
    json.append(py::make_tuple(std::string(member.key), of));
  }
  py::dict layout;
  layout["columns"] = columns;
  layout["json"] = json;
  return layout;
}

// What measure() returns: plain Python values, built once.
struct Result {
  py::dict radii, points, startingPoints, directions, profiles;
  py::array meanMap;
  py::tuple meanMapOffset;
  std::uint32_t seed = 0;
  bool seedDrawn = false;
  double phaseFraction = 0.0;
  std::int64_t phaseVoxels = 0;
  bool maskMode = false;
  int maxRadius = 0;
  bool cancelled = false;
  int threads = 0, workers = 0;
  std::vector<std::string> summary;  // the program's summary lines
  py::tuple spacing;                 // the voxel's edges in the array's axis order
  std::string unit = "voxel";
  py::object voxelSizeSource = py::none();  // "spacing", or None when none was given
};

Result ResultOf(Measurement& m, int iterations) {
  Result r;
  r.radii = Columns(RadiusTable(VoxelSizeGiven(m)), RadiusRows(m));
  r.points = Columns(PointTable(), PointRows(m));
  r.startingPoints = Columns(StartingPointTable(), StartingPointRows(m));
  r.directions = Columns(DirectionTable(VoxelSizeGiven(m)), DirectionRows(m));
  r.profiles = Columns(ProfileTable(), ProfileRows(m));
  r.summary = SummaryLines(m, iterations);
  F3DTModel<double>& map = m.meanMap;
  // The program's map holds 0.0 where no point reached (the solid among them); no tortuosity is
  // 0, so those voxels are NaN here, out of an image's colour scale and of np.nanmean.
  for (std::size_t v = 0; v < map.Size(); ++v)
    if (map.Data[v] == 0.0) map.Data[v] = std::numeric_limits<double>::quiet_NaN();
  std::vector<py::ssize_t> shape{map.Z, map.H, map.W};
  if (m.twoD) {
    shape.erase(shape.begin());
    r.meanMapOffset = py::make_tuple(m.y0, m.x0);
  } else {
    r.meanMapOffset = py::make_tuple(m.z0, m.y0, m.x0);
  }
  r.meanMap = OwningArray(std::move(map), shape);
  r.seed = m.sampled.seed;
  r.seedDrawn = m.sampled.seedDrawn;
  r.phaseFraction = m.phaseFraction;
  r.phaseVoxels = m.phaseVoxels;
  r.maskMode = m.maskMode;
  r.maxRadius = m.R;
  r.cancelled = m.cancelled;
  r.threads = m.plan.threads;
  r.workers = m.plan.workers;
  const VoxelSize& edges = m.voxelSize;
  r.spacing = m.twoD ? py::make_tuple(edges.y, edges.x) : py::make_tuple(edges.z, edges.y, edges.x);
  r.unit = m.unit;
  if (VoxelSizeGiven(m)) r.voxelSizeSource = py::str(m.voxelSizeSource);
  return r;
}

// Two arrays of the same dtype and shape with the same bytes: NaN equals the same NaN.
bool SameArray(const py::array& a, const py::array& b) {
  if (!a.dtype().equal(b.dtype()) || a.ndim() != b.ndim()) return false;
  for (py::ssize_t k = 0; k < a.ndim(); ++k)
    if (a.shape(k) != b.shape(k)) return false;
  const auto contiguous = [](const py::array& x) {
    return py::array::ensure(py::module_::import("numpy").attr("ascontiguousarray")(x));
  };
  const py::array x = contiguous(a), y = contiguous(b);
  return x.nbytes() == y.nbytes() &&
         (x.nbytes() == 0 || std::memcmp(x.data(), y.data(), std::size_t(x.nbytes())) == 0);
}

// The same columns, in the same order, each the same array.
bool SameTable(const py::dict& a, const py::dict& b) {
  if (py::len(a) != py::len(b)) return false;
  auto i = a.begin();
  auto j = b.begin();
  for (; i != a.end(); ++i, ++j) {
    if (!i->first.equal(j->first)) return false;
    if (!SameArray(py::reinterpret_borrow<py::array>(i->second),
                   py::reinterpret_borrow<py::array>(j->second))) {
      return false;
    }
  }
  return true;
}

bool SameResult(const Result& a, const Result& b) {
  return SameTable(a.radii, b.radii) && SameTable(a.points, b.points) &&
         SameTable(a.startingPoints, b.startingPoints) && SameTable(a.directions, b.directions) &&
         SameTable(a.profiles, b.profiles) && SameArray(a.meanMap, b.meanMap) &&
         a.meanMapOffset.equal(b.meanMapOffset) && a.seed == b.seed && a.seedDrawn == b.seedDrawn &&
         std::memcmp(&a.phaseFraction, &b.phaseFraction, sizeof(double)) == 0 &&
         a.phaseVoxels == b.phaseVoxels && a.maskMode == b.maskMode && a.maxRadius == b.maxRadius &&
         a.cancelled == b.cancelled && a.threads == b.threads && a.workers == b.workers &&
         a.summary == b.summary && a.spacing.equal(b.spacing) && a.unit == b.unit &&
         a.voxelSizeSource.equal(b.voxelSizeSource);
}

// The pickled state: every attribute by name.
py::dict StateOf(const Result& r) {
  py::dict state;
  state["radii"] = r.radii;
  state["points"] = r.points;
  state["starting_points"] = r.startingPoints;
  state["directions"] = r.directions;
  state["profiles"] = r.profiles;
  state["mean_map"] = r.meanMap;
  state["mean_map_offset"] = r.meanMapOffset;
  state["seed"] = r.seed;
  state["seed_drawn"] = r.seedDrawn;
  state["phase_fraction"] = r.phaseFraction;
  state["phase_voxels"] = r.phaseVoxels;
  state["mask_mode"] = r.maskMode;
  state["max_radius"] = r.maxRadius;
  state["cancelled"] = r.cancelled;
  state["threads"] = r.threads;
  state["workers"] = r.workers;
  state["summary"] = r.summary;
  state["spacing"] = r.spacing;
  state["unit"] = r.unit;
  state["voxel_size_source"] = r.voxelSizeSource;
  return state;
}

Result ResultFromState(const py::dict& state) {
  const auto get = [&state](const char* key) -> py::object {
    if (!state.contains(key)) {
      throw py::value_error(std::string("not the state of a Measurement: no '") + key + "'");
    }
    return state[key];
  };
  Result r;
  r.radii = get("radii").cast<py::dict>();
  r.points = get("points").cast<py::dict>();
  r.startingPoints = get("starting_points").cast<py::dict>();
  r.directions = get("directions").cast<py::dict>();
  r.profiles = get("profiles").cast<py::dict>();
  r.meanMap = get("mean_map").cast<py::array>();
  r.meanMapOffset = get("mean_map_offset").cast<py::tuple>();
  r.seed = get("seed").cast<std::uint32_t>();
  r.seedDrawn = get("seed_drawn").cast<bool>();
  r.phaseFraction = get("phase_fraction").cast<double>();
  r.phaseVoxels = get("phase_voxels").cast<std::int64_t>();
  r.maskMode = get("mask_mode").cast<bool>();
  r.maxRadius = get("max_radius").cast<int>();
  r.cancelled = get("cancelled").cast<bool>();
  r.threads = get("threads").cast<int>();
  r.workers = get("workers").cast<int>();
  r.summary = get("summary").cast<std::vector<std::string>>();
  // Absent from the pickles of earlier versions, whose runs had unit voxels.
  const bool twoD = r.meanMap.ndim() == 2;
  r.spacing = state.contains("spacing") ? state["spacing"].cast<py::tuple>()
              : twoD                    ? py::make_tuple(1.0, 1.0)
                                        : py::make_tuple(1.0, 1.0, 1.0);
  if (state.contains("unit")) r.unit = state["unit"].cast<std::string>();
  if (state.contains("voxel_size_source")) r.voxelSizeSource = state["voxel_size_source"];
  return r;
}

std::optional<std::uint32_t> SeedOf(const py::object& seed) {
  if (seed.is_none()) return std::nullopt;
  return static_cast<std::uint32_t>(
      IntegerArgument(seed, "seed", 0, 0xFFFFFFFFLL, "in [0, 2**32)"));
}

// The program's Threshold key as an argument: None, a finite real number (NumPy's too), or the
// string "otsu". A bool is refused: True as the level 1 would be a slip, not a choice.
std::optional<Threshold> ThresholdOf(const py::object& threshold) {
  if (threshold.is_none()) return std::nullopt;
  const std::string range = "threshold must be a finite number or 'otsu', not ";
  if (py::isinstance<py::str>(threshold)) {
    if (threshold.cast<std::string>() == "otsu") return Threshold{true, 0.0};
    throw py::value_error(range + py::repr(threshold).cast<std::string>());
  }
  const bool real = !py::isinstance<py::bool_>(threshold) &&
                    py::isinstance(threshold, py::module_::import("numbers").attr("Real"));
  if (!real) {
    throw py::type_error(
        "threshold must be a number or 'otsu', not " +
        py::str(py::type::handle_of(threshold).attr("__name__")).cast<std::string>());
  }
  const double level = PyFloat_AsDouble(threshold.ptr());
  if (level == -1.0 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    throw py::value_error(range + "an integer past the range of a float");
  }
  // NaN and the infinities name no level.
  if (!std::isfinite(level)) throw py::value_error(range + py::str(threshold).cast<std::string>());
  return Threshold{false, level};
}

// The program's explanation of a refusal, with the Python argument where it names its key.
std::string PythonDetail(std::string detail) {
  const std::size_t at = detail.find(kThresholdKeyHint);
  if (at != std::string::npos) {
    detail.replace(at, kThresholdKeyHint.size(), "threshold= (a number, or 'otsu')");
  }
  return detail;
}

py::object Measure(const py::object& volume, const py::object& second, const py::object& sampling,
                   const py::object& points, const py::object& seed, const py::object& iterations,
                   const py::object& threads, const py::object& memoryLimit,
                   const py::object& progress, const py::object& directions,
                   const py::object& metric, const py::object& threshold, const py::object& sample,
                   const py::object& spacing, const py::object& unit, const py::object& maxRadius,
                   const py::object& warningCategory) {
  if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
    throw py::type_error("progress must be callable or None");
  }
  MeasureOptions options;
  options.sampling = SamplingMethodNamed(TextArgument(sampling, "sampling"));
  // A negative count is the library's refusal, in the order of the program's stages.
  const std::int64_t pointCount = IntegerArgument(points, "points", INT_MIN, LLONG_MAX,
                                                  "an integer from 0 to the volume's voxels");
  options.seed = SeedOf(seed);
  options.iterations =
      iterations.is_none()
          ? 0
          : int(IntegerArgument(iterations, "iterations", 0, INT_MAX,
                                "0 (until converged) or a positive number of pass pairs"));
  options.threads =
      int(IntegerArgument(threads, "threads", INT_MIN, INT_MAX, "an int (0: every CPU)"));
  options.memoryLimitBytes =
      memoryLimit.is_none()
          ? 0
          : IntegerArgument(memoryLimit, "memory_limit", LLONG_MIN, LLONG_MAX, "a number of bytes");
  options.directions = AxesNamed(TextArgument(directions, "directions"));
  options.metric = MetricOf(TextArgument(metric, "metric"));
  options.threshold = ThresholdOf(threshold);
  const std::string sampleName = TextArgument(sample, "sample");
  if (!maxRadius.is_none()) {
    options.maxRadius =
        int(IntegerArgument(maxRadius, "max_radius", 0, INT_MAX, "0 or more (None: every radius)"));
  }

  const HeldVolume held = HoldVolume(volume, "volume");
  if (const std::optional<VoxelSize> edges = SpacingOf(spacing, held.grid.shape.size())) {
    options.voxelSize = *edges;
    options.voxelSizeSource = "spacing";
    if (!unit.is_none()) options.unit = TextArgument(unit, "unit");
  } else if (!unit.is_none()) {
    throw py::value_error("unit names the unit of spacing, and no spacing is given");
  }
  const std::int64_t voxels = std::int64_t(held.grid.W) * held.grid.H * held.grid.Z;
  if (pointCount > voxels) {
    throw py::value_error("points must be at most the volume's " + std::to_string(voxels) +
                          " voxels, not " + std::to_string(pointCount));
  }
  options.points = static_cast<int>(pointCount);
  std::optional<HeldVolume> heldSecond;
  if (!second.is_none()) heldSecond = HoldVolume(second, "second", &held.grid);

  MeasureInput input;
  input.volume.view = held.view;
  input.twoD = held.grid.shape.size() == 2;
  input.withSke = heldSecond.has_value();
  if (heldSecond) {
    input.second = [&heldSecond]() -> SecondVolume {
      InputVolume v;
      v.view = heldSecond->view;
      return v;
    };
  }

  PythonObserver observer(progress, warningCategory);
  MeasureOutcome outcome;
  {
    py::gil_scoped_release release;
    outcome = tort::Measure(std::move(input), options, observer);
  }
  if (auto* error = std::get_if<MeasureError>(&outcome)) {
    if (observer.error() != nullptr) throw std::move(*observer.error());
    if (error->message == kNotIntegersRefusal && error->detail.empty()) {
      error->detail = OutOfRangeDetail(held, heldSecond);
    }
    error->detail = PythonDetail(std::move(error->detail));
    // The program's whole explanation: its line, and what its error stream adds.
    const std::string message =
        error->detail.empty() ? error->message : error->message + "\n" + error->detail;
    if (error->kind == MeasureErrorKind::kNotEnoughMemory) {
      PyErr_SetString(PyExc_MemoryError, message.c_str());
      throw py::error_already_set();
    }
    throw py::value_error(message);
  }
  observer.Flush();
  Measurement& measured = std::get<Measurement>(outcome);
  measured.sample = sampleName;
  py::object result = py::cast(ResultOf(measured, options.iterations));
  if (py::error_already_set* error = observer.error()) {
    // The radii finished before the interruption, on the exception: `except KeyboardInterrupt
    // as e: e.result`.
    py::setattr(error->value(), "result", result);
    throw std::move(*error);
  }
  return result;
}

}  // namespace

void DefineMeasure(py::module_& m) {
  // The category of the program's warnings, so that filters and `-W error` tell them apart.
  const py::object warning = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "tortuosity.TortuosityWarning",
      "A warning of the program: the run's numbers may mean nothing (too few starting points, no "
      "point reaching another). The message is the program's line.",
      PyExc_UserWarning, nullptr));
  if (!warning) throw py::error_already_set();
  m.attr("TortuosityWarning") = warning;

  py::class_<Result>(m, "Measurement", R"doc(The outcome of measure().

radii: per radius, the columns of the program's radius table (radius, points, points_out,
  m_scalar, half_length, volume, seed, connected_points, connected_tortuosity, connected_low,
  connected_high, m_scalar_low, m_scalar_high, few_connected, unconverged_maps, sample), as a
  dict of NumPy arrays: pandas.DataFrame(r.radii). A value that does not exist is NaN: the
  M-scalar and connected tortuosity of a radius without a connected point, an undefined interval
  bound. unconverged_maps counts the distance maps whose `iterations` budget ended before they
  were final; iterations=0 converges them.
points: per radius and starting point (radius-major, point from 1), the columns of the
  program's point table (radius, point, x, y, z, distance_from_centre, status "in" or "out",
  tortuosity, m_coefficient, seed); tortuosity NaN for a point reaching no other. A point
  (x, y, z) is volume[z, y, x].
starting_points: the sampled points once (point, x, y, z, distance_from_centre).
directions: with `directions`, per radius and axis the columns of the program's directions
  table (radius, axis, planes, status, percolates, inlet_voxels, outlet_voxels, outlet_reached,
  reached_fraction, tortuosity, min_tortuosity, converged, sample); empty columns without. The
  tortuosities are NaN on an axis that does not percolate.
profiles: per radius, axis and plane the columns of the program's profiles table (radius, axis,
  plane, reached_voxels, tortuosity); tortuosity NaN on a plane no voxel of which was reached.
mean_map: the mean tortuosity map of radius 0 as float64, over the crop box of the phase (a
  1 x 1 x 1 map when no radius finished); 2-D for a 2-D volume. NaN on the solid and on the
  phase voxels no starting point reached (the program's OUT image holds 0 there).
mean_map_offset: the crop box's first voxel in the volume, in axis order ((z, y, x), or (y, x)
  for a 2-D volume): mean_map[k] is volume[offset + k].
seed, seed_drawn: the sampling seed, and whether it was drawn from the clock (seed=None).
phase_fraction, phase_voxels: of the volume (of the mask's voxels in mask mode).
mask_mode, max_radius, cancelled, threads, workers: as planned and run.
spacing, unit, voxel_size_source: the voxel's edges in the array's axis order (all 1.0 without
  spacing=), their unit ("voxel" without) and "spacing" when spacing= was given, else None.
summary(): the program's summary lines.

A Measurement pickles (a process pool over seeds returns it) and compares equal to another
with the same tables and values bit for bit.)doc")
      .def_readonly("radii", &Result::radii)
      .def_readonly("points", &Result::points)
      .def_readonly("starting_points", &Result::startingPoints)
      .def_readonly("directions", &Result::directions)
      .def_readonly("profiles", &Result::profiles)
      .def_readonly("mean_map", &Result::meanMap)
      .def_readonly("mean_map_offset", &Result::meanMapOffset)
      .def_readonly("seed", &Result::seed)
      .def_readonly("seed_drawn", &Result::seedDrawn)
      .def_readonly("phase_fraction", &Result::phaseFraction)
      .def_readonly("phase_voxels", &Result::phaseVoxels)
      .def_readonly("mask_mode", &Result::maskMode)
      .def_readonly("max_radius", &Result::maxRadius)
      .def_readonly("cancelled", &Result::cancelled)
      .def_readonly("threads", &Result::threads)
      .def_readonly("workers", &Result::workers)
      .def_readonly("spacing", &Result::spacing)
      .def_readonly("unit", &Result::unit)
      .def_readonly("voxel_size_source", &Result::voxelSizeSource)
      .def(
          "summary", [](const Result& r) { return r.summary; },
          R"doc(summary(self)
--

The lines the program writes at the end of the run for the same volume and keys: the phase
fraction, points, seed and Iterations, the tortuosity of radius 0 with its interval beside the
M-scalar, each axis measured, and the radius from which fewer than half of the points stay
connected. A list of str, one a line, without line ends.)doc")
      .def(
          "__eq__",
          [](const Result& a, const py::object& b) -> py::object {
            if (!py::isinstance<Result>(b))
              return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return py::bool_(SameResult(a, b.cast<const Result&>()));
          },
          py::is_operator())
      .def(py::pickle([](const Result& r) { return StateOf(r); },
                      [](const py::dict& state) { return ResultFromState(state); }))
      .def("__repr__", [](const Result& r) {
        return "<tortuosity.Measurement: " + std::to_string(py::len(r.radii["radius"])) +
               " radii of " + std::to_string(py::len(r.startingPoints["point"])) +
               " points, seed " + std::to_string(r.seed) + (r.cancelled ? ", cancelled>" : ">");
      });
  // Named where users import it, so that pickles name the package rather than its extension.
  m.attr("Measurement").attr("__module__") = "tortuosity";

  m.def("_tables", [] {
    py::dict tables;
    tables["radii"] = Layout(RadiusTable());
    tables["points"] = Layout(PointTable());
    tables["starting_points"] = Layout(StartingPointTable());
    tables["directions"] = Layout(DirectionTable());
    tables["profiles"] = Layout(ProfileTable());
    return tables;
  });

  // The docstring opens with the signature inspect.signature reads (__text_signature__).
  static const std::string doc =
      "measure(volume, *, second=None, sampling='Stratified', points=" +
      std::to_string(MeasureOptions{}.points) +
      ", seed=None, iterations=" + std::to_string(MeasureOptions{}.iterations) +
      ", threads=0, memory_limit=None, progress=None, directions='', metric='3x3x3', "
      "threshold=None, sample='', spacing=None, unit=None, max_radius=None)\n--\n\n" +
      R"doc(Measures the tortuosity of the phase of `volume` under growing erosion.

volume: a 2-D (y, x) or 3-D (z, y, x) NumPy array (the axis order of a TIFF stack read with
  tifffile: x is the last axis) of bool or integers (int8 to int64, uint8 to uint64), in any
  memory order (a C-contiguous copy is made only when needed; the size rule, at most 1000^3
  voxels, is applied from the shape before any copy). A bool array is the common case,
  `image > level`: True is the phase. Other values follow the program's rules for its input
  files: values in 0..255; two values: the non-zero voxels are the phase; three or four: mask
  mode, the mask is the non-zero voxels and the phase those neither 0 nor 255; more: refused,
  unless `threshold` is given.
second: an array of the volume's shape whose phase is eroded (the program's IN2 with
  withSke); `volume` must then be binary.
sampling: "Stratified" or "1D"; points: the target number of starting points, at most the
  volume's voxels.
seed: the sampling seed, or None to draw one from the clock (reported as `seed`).
iterations: the budget of each distance transform, 0 or more; 0 or None: until converged.
threads: 0 for every CPU the process may use; the numbers do not depend on it.
memory_limit: bytes the run may use, None for the memory the process can use.
progress: a callable, called at most a few times a second with the GIL held, given the number
  of points finished since its last call and, when it takes two arguments, the total number of
  points the run will have measured (a forecast, exact at the last call): a tqdm bar's
  `update` fits the first form, `lambda done, total: (setattr(bar, "total", total),
  bar.update(done))` the second.
directions: axes measured face to face at every radius, any of "x", "y", "z" ("xyz"): the
  program's Directions key, with x the last array axis. With points=0 the axes alone.
metric: the program's Metric key, "3x3x3" (the 26 neighbours) or "5x5x5" (the finer steps of
  the 5 x 5 x 5 cube): the steps of every distance map but the erosion's.
threshold: the program's Threshold key, for a grayscale volume: a number (the phase is the
  voxels whose value is above it, the others solid; no mask mode) or "otsu" (the level of
  Otsu's rule on the volume's histogram). It applies to the values in 0..255; None: the values
  decide as above.
sample: the text of the `sample` column of `radii` and `directions` (the program's FileName),
  so that the tables of several samples concatenate; "" by default.
spacing: the voxel's edge lengths in the array's axis order, (dz, dy, dx) ((dy, dx) for a 2-D
  array), or one number for every axis, as SciPy's `sampling`: the program's VoxelSize key
  (x y z). Each a positive finite number. With it, `radii` and `directions` have the column
  radius_length (the radius times the shortest edge) after radius, and the summary names it.
  None: unit voxels, the tables as without it.
unit: the unit of `spacing` (the program's Unit key), free text such as "µm"; "voxel" when
  spacing is given without it. Only with spacing.
max_radius: the program's MaxRadius key: the sweep ends after this radius, 0 measures the phase
  as it is; None: every radius, up to the volume's largest (the result's `max_radius`, which
  stays the volume's).

Returns a Measurement. The GIL is released during the run, so other Python threads go on.
The program's warnings (fewer than two starting points, no point reaching another, voxels whose
longest edge passes 4 times their shortest) are Python
warnings of category TortuosityWarning with the program's text; a filter that makes them
errors stops the run and raises.
Raises ValueError with the program's message (and the lines its error stream adds) for a
refused input or option, or with a sentence for an option out of range; TypeError for a wrong
type; MemoryError when the memory limit cannot hold the run. Ctrl-C stops the run between
points and raises KeyboardInterrupt; its attribute `result` holds the Measurement of the radii
finished (cancelled True).)doc";
  m.def(
      "measure",
      [warning](const py::object& volume, const py::object& second, const py::object& sampling,
                const py::object& points, const py::object& seed, const py::object& iterations,
                const py::object& threads, const py::object& memoryLimit,
                const py::object& progress, const py::object& directions, const py::object& metric,
                const py::object& threshold, const py::object& sample, const py::object& spacing,
                const py::object& unit, const py::object& maxRadius) {
        return Measure(volume, second, sampling, points, seed, iterations, threads, memoryLimit,
                       progress, directions, metric, threshold, sample, spacing, unit, maxRadius,
                       warning);
      },
      "volume"_a, py::kw_only(), "second"_a = py::none(), "sampling"_a = "Stratified",
      "points"_a = MeasureOptions{}.points, "seed"_a = py::none(),
      "iterations"_a = MeasureOptions{}.iterations, "threads"_a = MeasureOptions{}.threads,
      "memory_limit"_a = py::none(), "progress"_a = py::none(), "directions"_a = "",
      "metric"_a = "3x3x3", "threshold"_a = py::none(), "sample"_a = "", "spacing"_a = py::none(),
      "unit"_a = py::none(), "max_radius"_a = py::none(), doc.c_str());
}

}  // namespace tort::python
