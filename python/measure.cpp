// tortuosity.measure: NumPy arrays in, the library's Measurement out as columns of NumPy arrays.
// The run releases the GIL; the observer takes it back only to call `progress` and to look for
// signals, each at most a few times a second.
#include "python/measure.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "measurement/measure.h"
#include "measurement/result_tables.h"
#include "python/arrays.h"

namespace tort::python {
namespace {

using namespace pybind11::literals;

// A volume of the caller as the library reads it, and the array that holds its voxels: the
// caller's own when it is C-contiguous with a native dtype, else a copy.
struct HeldVolume {
  py::array array;
  VolumeView view;
  Grid grid;
};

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

HeldVolume HoldVolume(const py::object& like, const char* what) {
  const py::array a = AsArray(like);
  const Grid grid = GridOf(a, what);
  const py::dtype dtype = a.dtype();
  const char kind = dtype.kind();
  const py::ssize_t size = dtype.itemsize();
  // bool is one byte holding 0 or 1: an 8-bit volume whose phase is True.
  if (kind == 'b') return Hold<bool>(a, VoxelType::kUint8, grid);
  if (kind == 'u' && size == 1) return Hold<std::uint8_t>(a, VoxelType::kUint8, grid);
  if (kind == 'u' && size == 2) return Hold<std::uint16_t>(a, VoxelType::kUint16, grid);
  if (kind == 'i' && size == 4) return Hold<std::int32_t>(a, VoxelType::kInt32, grid);
  if (kind == 'u' && size == 4) return Hold<std::uint32_t>(a, VoxelType::kUint32, grid);
  throw py::type_error(std::string(what) + " must be an array of bool, uint8, uint16, int32 or " +
                       "uint32, not " + dtype.attr("name").cast<std::string>());
}

using Clock = std::chrono::steady_clock;
// Progress calls and signal checks: a few times a second keeps Ctrl-C prompt and the GIL free.
constexpr Clock::duration kPythonInterval = std::chrono::milliseconds(200);

// Counts the points done and, on the calling thread, takes the GIL at most every
// kPythonInterval to hand the count to `progress` and to run Python's signal handlers. A
// handler's exception (KeyboardInterrupt) or one of `progress` stops the run and is kept.
class PythonObserver : public MeasureObserver {
 public:
  explicit PythonObserver(py::object progress) : progress_(std::move(progress)) {}

  void PointDone(const PointEvent&) override {
    ++pending_;
    Poll();
  }
  bool StopRequested() override {
    Poll();
    return error_ != nullptr;
  }

  // After the run, with the GIL held: the points not yet reported.
  void Flush() {
    if (error_ == nullptr) CallProgress();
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
    CallProgress();
  }
  void CallProgress() {
    if (progress_.is_none() || pending_ == 0) return;
    const std::int64_t done = std::exchange(pending_, 0);
    try {
      progress_(done);
    } catch (py::error_already_set& e) {
      error_ = std::make_unique<py::error_already_set>(std::move(e));
    }
  }

  py::object progress_;
  std::int64_t pending_ = 0;
  Clock::time_point next_ = Clock::now();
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
  for (std::size_t k = 0; k < rows.size(); ++k)
    texts.append(std::get<std::string>(cell(k)));
  const std::string dtype = "<U" + std::to_string(column.textWidth);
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
  py::array_t<double> meanMap;
  py::tuple meanMapOffset;
  std::uint32_t seed = 0;
  bool seedDrawn = false;
  double phaseFraction = 0.0;
  std::int64_t phaseVoxels = 0;
  bool maskMode = false;
  int maxRadius = 0;
  bool cancelled = false;
  int threads = 0, workers = 0;
};

Result ResultOf(Measurement& m) {
  Result r;
  r.radii = Columns(RadiusTable(), RadiusRows(m));
  r.points = Columns(PointTable(), PointRows(m));
  r.startingPoints = Columns(StartingPointTable(), StartingPointRows(m));
  r.directions = Columns(DirectionTable(), DirectionRows(m));
  r.profiles = Columns(ProfileTable(), ProfileRows(m));
  F3DTModel<double>& map = m.meanMap;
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
  return r;
}

std::optional<std::uint32_t> SeedOf(const std::optional<std::int64_t>& seed) {
  if (!seed) return std::nullopt;
  if (*seed < 0 || *seed > 0xFFFFFFFFLL) {
    throw py::value_error("seed must be in [0, 2**32), not " + std::to_string(*seed));
  }
  return static_cast<std::uint32_t>(*seed);
}

py::object Measure(const py::object& volume, const py::object& second, const std::string& sampling,
                   int points, std::optional<std::int64_t> seed, std::optional<int> iterations,
                   int threads, std::optional<std::int64_t> memoryLimit, py::object progress,
                   const std::string& directions) {
  if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
    throw py::type_error("progress must be callable or None");
  }
  MeasureOptions options;
  options.sampling = SamplingMethodNamed(sampling);
  options.points = points;
  options.seed = SeedOf(seed);
  options.iterations = iterations ? *iterations : 0;
  options.threads = threads;
  options.memoryLimitBytes = memoryLimit ? *memoryLimit : 0;
  options.directions = AxesNamed(directions);

  const HeldVolume held = HoldVolume(volume, "volume");
  std::optional<HeldVolume> heldSecond;
  if (!second.is_none()) heldSecond = HoldVolume(second, "second");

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

  PythonObserver observer(std::move(progress));
  MeasureOutcome outcome;
  {
    py::gil_scoped_release release;
    outcome = tort::Measure(std::move(input), options, observer);
  }
  if (auto* error = std::get_if<MeasureError>(&outcome)) {
    if (observer.error() != nullptr) throw std::move(*observer.error());
    if (error->kind == MeasureErrorKind::kNotEnoughMemory) {
      PyErr_SetString(PyExc_MemoryError, error->message.c_str());
      throw py::error_already_set();
    }
    throw py::value_error(error->message);
  }
  observer.Flush();
  py::object result = py::cast(ResultOf(std::get<Measurement>(outcome)));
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
  py::class_<Result>(m, "Measurement", R"doc(The outcome of measure().

radii: per radius, the columns of the program's radius table (radius, points, points_out,
  m_scalar, half_length, volume, seed, connected_points, connected_tortuosity, connected_low,
  connected_high, m_scalar_low, m_scalar_high, unconverged_maps), as a dict of NumPy arrays:
  pandas.DataFrame(r.radii). unconverged_maps counts the distance maps whose `iterations`
  budget ended before they were final; iterations=0 converges them.
points: per radius and starting point (radius-major, point from 1), the columns of the
  program's point table (radius, point, x, y, z, distance_from_centre, status "in" or "out",
  tortuosity, m_coefficient, seed). A point (x, y, z) is volume[z, y, x].
starting_points: the sampled points once (point, x, y, z, distance_from_centre).
directions: with `directions`, per radius and axis the columns of the program's directions
  table (radius, axis, planes, status, percolates, inlet_voxels, outlet_voxels, outlet_reached,
  reached_fraction, tortuosity, min_tortuosity, converged); empty columns without.
profiles: per radius, axis and plane the columns of the program's profiles table (radius, axis,
  plane, reached_voxels, tortuosity).
mean_map: the mean tortuosity map of radius 0 as float64, over the crop box of the phase (a
  1 x 1 x 1 map when no radius finished); 2-D for a 2-D volume.
mean_map_offset: the crop box's first voxel in the volume, in axis order ((z, y, x), or (y, x)
  for a 2-D volume): mean_map[k] is volume[offset + k].
seed, seed_drawn: the sampling seed, and whether it was drawn from the clock (seed=None).
phase_fraction, phase_voxels: of the volume (of the mask's voxels in mask mode).
mask_mode, max_radius, cancelled, threads, workers: as planned and run.)doc")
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
      .def("__repr__", [](const Result& r) {
        return "<tortuosity.Measurement: " + std::to_string(py::len(r.radii["radius"])) +
               " radii of " + std::to_string(py::len(r.startingPoints["point"])) +
               " points, seed " + std::to_string(r.seed) + (r.cancelled ? ", cancelled>" : ">");
      });

  m.def("_tables", [] {
    py::dict tables;
    tables["radii"] = Layout(RadiusTable());
    tables["points"] = Layout(PointTable());
    tables["starting_points"] = Layout(StartingPointTable());
    tables["directions"] = Layout(DirectionTable());
    tables["profiles"] = Layout(ProfileTable());
    return tables;
  });

  m.def("measure", &Measure, "volume"_a, py::kw_only(), "second"_a = py::none(),
        "sampling"_a = "Stratified", "points"_a = MeasureOptions{}.points, "seed"_a = py::none(),
        "iterations"_a = MeasureOptions{}.iterations, "threads"_a = MeasureOptions{}.threads,
        "memory_limit"_a = py::none(), "progress"_a = py::none(), "directions"_a = "",
        R"doc(Measures the tortuosity of the phase of `volume` under growing erosion.

volume: a 2-D (y, x) or 3-D (z, y, x) NumPy array (the axis order of a TIFF stack read with
  tifffile: x is the last axis) of bool, uint8, uint16, int32 or uint32, in any memory order
  (a C-contiguous copy is made only when needed). A bool array is the common case,
  `image > threshold`: True is the phase. Other values follow the program's rules for its
  input files: values in 0..255; two values: the non-zero voxels are the phase; three or four:
  mask mode, the mask is the non-zero voxels and the phase those neither 0 nor 255.
second: an array of the volume's shape whose phase is eroded (the program's IN2 with
  withSke); `volume` must then be binary.
sampling: "Stratified" or "1D"; points: the target number of starting points.
seed: the sampling seed, or None to draw one from the clock (reported as `seed`).
iterations: the budget of each distance transform; 0 or None: until converged.
threads: 0 for every CPU the process may use; the numbers do not depend on it.
memory_limit: bytes the run may use, None for the memory the process can use.
progress: a callable given the number of points finished since its last call, at most a few
  times a second and with the GIL held: a tqdm bar's `update` fits it.
directions: axes measured face to face at every radius, any of "x", "y", "z" ("xyz"): the
  program's Directions key, with x the last array axis. With points=0 the axes alone.

Returns a Measurement. The GIL is released during the run, so other Python threads go on.
Raises ValueError with the program's message for a refused input or option, MemoryError when
the memory limit cannot hold the run. Ctrl-C stops the run between points and raises
KeyboardInterrupt; its attribute `result` holds the Measurement of the radii finished
(cancelled True).)doc");
}

}  // namespace tort::python
