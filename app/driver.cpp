// The driver runs the measurement in named stages; each either succeeds or ends the run with its
// message and exit code. It owns every volume of the run and the result file.
#include "app/driver.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "app/check_run.h"
#include "app/command_line.h"
#include "app/direction_tables.h"
#include "app/input.h"
#include "app/input_notes.h"
#include "app/json_output.h"
#include "app/loop_text.h"
#include "app/progress.h"
#include "app/result_outputs.h"
#include "app/tables.h"
#include "app/voxel_size_choice.h"
#include "config/parameter_file.h"
#include "containers/units.h"
#include "imagefile/image_file.h"
#include "measurement/measure.h"
#include "measurement/run_warnings.h"
#include "measurement/summary.h"
#include "output/console.h"
#include "output/output_lock.h"
#include "output/output_paths.h"
#include "output/result_file.h"
#include "output/text_format.h"
#include "output/text_output.h"

namespace tort {

namespace {

// Run constant: how long an error message stays alone on the console before the run ends.
constexpr std::uint32_t kErrorPauseMs = 0;

std::int64_t NowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Run {
  Parameters parameters;
  std::string parameterFile;
  std::int64_t parameterBytes = 0;  // its size when the parameters were read
  ResultFile result;
  CsvTables tables;                 // only with ExportCSV
  DirectionTables directionTables;  // only with ExportCSV and Directions
  // OUT, written while the later radii run and put into place where the run always wrote it.
  ResultImageWriter resultImage;
  std::int64_t startMs = 0;
  const LoopHelpers* helpers = nullptr;
  // What the error stream adds to the refusal of the last volume loaded, when anything.
  std::string refusalDetail;
  bool strict = false;  // --strict: a warning of the run refuses it
  bool quiet = false;   // --quiet: no console lines per point
  // Plan3D or Axe3D given by --set: they stay as given, whatever the file holds during the run.
  bool displayKeysSet = false;
  RunVoxelSize voxel;
};

// The notes of the input's calibration and the line of the voxel size used, on the error stream.
void SayVoxelSize(const RunVoxelSize& voxel) {
  for (const std::string& note : voxel.notes)
    ErrorStreamLine(note);
  if (const std::optional<std::string> line = VoxelSizeLine(voxel)) ErrorStreamLine(*line);
}

// One radius in the run's unit when a voxel size was given: the tables then carry its length.
std::optional<double> RadiusStep(const RunVoxelSize& voxel) {
  if (voxel.source.empty()) return std::nullopt;
  return voxel.size.Smallest();
}

// A warning of the run under --strict: the run ends there with exit code 1; the result file
// keeps what it has.
struct StrictWarning {};

// A write to the result file that did not reach it; thrown from the loop's flush callback so
// the run ends at the radius where it happened.
struct ResultFileFailure {};

std::string ResultFileFailed(const ResultFile& result) {
  return Substitute("ERROR: cannot write the result file '{0}': {1}",
                    {result.Path(), result.Problem()});
}

// One refused input: its message (and on the error stream what explains it, when known), the
// error pause, the result file closed; volumes are released as the stages' locals go out of scope.
ExitCode Refuse(Run& run, const std::string& message) {
  ConsoleLine(message);
  if (!run.refusalDetail.empty()) ErrorStreamLine(run.refusalDetail);
  sleep(kErrorPauseMs);
  if (!run.result.Close()) ErrorStreamLine(ResultFileFailed(run.result));
  run.tables.Close();
  return ExitCode::kRefusedInput;
}

// Every output of the run with its key in the messages; empty paths for those not written.
struct NamedOutput {
  std::string_view key;
  std::string path;
};

std::vector<NamedOutput> RunOutputs(const Parameters& p) {
  const bool tables = !p.ExportCSV.empty();
  const bool directionTables = tables && !p.Directions.empty();
  return {{"Export", p.Export},
          {"OUT", p.OUT},
          {"OUTPREV", p.OUTPREV},
          {"ExportCSV", p.ExportCSV},
          {"the radius table of ExportCSV", tables ? RadiusTablePath(p.ExportCSV) : std::string()},
          {"the directions table of ExportCSV",
           directionTables ? DirectionsTablePath(p.ExportCSV) : std::string()},
          {"the profiles table of ExportCSV",
           directionTables ? ProfilesTablePath(p.ExportCSV) : std::string()},
          {"ExportJSON", p.ExportJSON}};
}

// The first output that names the same file as an input, the parameter file or an earlier
// output, then the first lock file that does: one line naming both, before anything is written.
// Empty paths take no part.
bool OutputsClash(const Parameters& p, const std::string& parameterFile) {
  struct Named {
    std::string_view key;
    const std::string& path;
  };
  std::vector<Named> taken = {{"IN", p.IN}};
  if (p.withSke) taken.push_back({"IN2", p.IN2});
  taken.push_back({"the parameter file", parameterFile});
  const std::vector<NamedOutput> outputs = RunOutputs(p);
  for (const NamedOutput& out : outputs) {
    if (out.path.empty()) continue;
    for (const Named& other : taken) {
      if (!SameFile(out.path, other.path)) continue;
      ErrorStreamLine(Substitute("ERROR: output {0} '{1}' is the same file as {2} '{3}'",
                                 {out.key, out.path, other.key, other.path}));
      return true;
    }
    taken.push_back({out.key, out.path});
  }
  // A lock file is created and removed by the run: it must not be any file the run uses.
  for (const NamedOutput& out : outputs) {
    if (out.path.empty()) continue;
    const std::string lock = LockFilePath(out.path);
    for (const Named& other : taken) {
      if (!SameFile(lock, other.path)) continue;
      ErrorStreamLine(
          Substitute("ERROR: the lock file '{0}' of output {1} '{2}' is the same file "
                     "as {3} '{4}'",
                     {lock, out.key, out.path, other.key, other.path}));
      return true;
    }
  }
  return false;
}

// The checks of every output before any is opened, each ending the run as its writer would:
// the images and the JSON document, the result file, the CSV tables, then what stands at their
// lock paths. Run by --check too.
std::optional<ExitCode> OutputsRefused(const Parameters& p) {
  if (const std::optional<std::string> outProblem = OutputPathProblem(p.OUT)) {
    ErrorStreamLine(
        Substitute("ERROR: cannot write the result image '{0}': {1}", {p.OUT, *outProblem}));
    return ExitCode::kOutputFailed;
  }
  if (!p.ExportJSON.empty()) {
    if (const std::optional<std::string> problem = OutputPathProblem(p.ExportJSON)) {
      ErrorStreamLine(
          Substitute("ERROR: cannot write the JSON document '{0}': {1}", {p.ExportJSON, *problem}));
      return ExitCode::kOutputFailed;
    }
  }
  if (const std::optional<std::string> problem = TextOutputProblem(p.Export)) {
    ErrorStreamLine(
        Substitute("ERROR: cannot create the result file '{0}': {1}", {p.Export, *problem}));
    return ExitCode::kOutputFailed;
  }
  if (!p.ExportCSV.empty()) {
    const bool directions = !p.Directions.empty();
    const std::string tables[] = {p.ExportCSV, RadiusTablePath(p.ExportCSV),
                                  directions ? DirectionsTablePath(p.ExportCSV) : std::string(),
                                  directions ? ProfilesTablePath(p.ExportCSV) : std::string()};
    for (int i = 0; i < 4; ++i) {
      if (tables[i].empty()) continue;
      const std::optional<std::string> problem = TextOutputProblem(tables[i]);
      if (!problem) continue;
      const int first = i < 2 ? 0 : 2;
      ErrorStreamLine(Substitute("ERROR: cannot create the CSV tables '{0}' and '{1}': '{2}': {3}",
                                 {tables[first], tables[first + 1], tables[i], *problem}));
      return ExitCode::kOutputFailed;
    }
  }
  for (const NamedOutput& out : RunOutputs(p)) {
    if (const std::optional<std::string> what = LockPathProblem(out.path)) {
      ErrorStreamLine(LockPathRefusal(out.path, *what));
      return ExitCode::kOutputClash;
    }
  }
  return std::nullopt;
}

std::vector<std::string> LockedOutputs(const Parameters& p) {
  std::vector<std::string> paths;
  for (const NamedOutput& out : RunOutputs(p))
    paths.push_back(out.path);
  return paths;
}

// The program's observer of the measurement: the console lines, the result file, the CSV
// tables, the progress line and the preview image, as the run has always written them.
class ProgramObserver : public MeasureObserver {
 public:
  ProgramObserver(Run& run, bool twoDInput)
      : run_(run),
        displayKeys_(
            run.parameterFile, [this](std::string_view line) { screen_.ErrorStreamLine(line); },
            run.parameterBytes),
        text_(Sinks(), twoDInput),
        twoDInput_(twoDInput) {}

  void StageStarted(Stage stage) override {
    switch (stage) {
      case Stage::kTests:
      case Stage::kSecondTests:
        ConsoleLine("Tests");
        break;
      case Stage::kPreprocessing:
        ConsoleLine("Pre-processing");
        break;
      case Stage::kStartingPoints:
        ConsoleLine("Starting points");
        break;
    }
  }
  void MaskModeChosen(const IntensityCensus& census) override {
    ErrorStreamLine(MaskModeLine(census));
  }
  void ThresholdApplied(const Threshold& threshold, double level) override {
    if (!threshold.otsu) return;
    ErrorStreamLine(Substitute("Threshold: otsu gives {0}; the phase is the voxels above it",
                               {FormatReal(level)}));
  }
  void SamplingStarted(SamplingMethod method) override {
    ConsoleLine(method == SamplingMethod::kOneD ? "1D-Sampling" : "Stratified Sampling");
  }
  void AllVoxelsTaken(int requested, std::int64_t phaseVoxels) override {
    ConsoleLine(Substitute("{0} starting points requested, the phase has {1} voxels: all are taken",
                           {FormatInt(requested), FormatInt(phaseVoxels)}));
  }
  void PointsSampled(const SampledPoints& sampled) override {
    run_.result.Line(Substitute("Starting points number = {0} ",
                                {FormatInt(static_cast<std::int64_t>(sampled.points.size()))}));
    if (!run_.result.Flush()) throw ResultFileFailure{};
    if (sampled.seedDrawn) {
      ErrorStreamLine(Substitute("Seed: {0} (drawn from the clock; Seed {0} repeats this sampling)",
                                 {FormatInt(sampled.seed)}));
    }
    run_.tables.SetPoints(sampled.points, sampled.seed);
    n_ = static_cast<int>(sampled.points.size());
    if (n_ == 0) {
      if (const std::optional<std::string> axesOnly = AxesOnlyLine(run_.parameters.Directions)) {
        ConsoleLine(*axesOnly);
      }
    }
  }
  void LoopPlanned(const LoopPlan& plan) override {
    work_ = plan.work;
    workers_ = plan.workers;
    ErrorStreamLine(
        Substitute("Threads: {0}, workers: {1}, estimated peak memory: {2} MiB (limit {3} MiB)",
                   {FormatInt(plan.threads), FormatInt(plan.workers),
                    FormatInt(MiBRoundedUp(plan.peakBytes)), FormatInt(plan.limitBytes / kMiB)}));
  }

  void LoopStarted() override {
    text_.LoopStarted();
    // Only a terminal gets the progress line; files and pipes keep the error stream as it was.
    if (isatty(2) == 1)
      screen_.Start(ProgressLine(n_, 0, NowMilliseconds(), 1000, work_, workers_));
  }
  void RadiusStarted(int r, int R) override {
    text_.RadiusStarted(r, R);
    if (screen_.Active()) screen_.Show(screen_.Progress().RadiusStarted(r, R, NowMilliseconds()));
  }
  void PointDone(const PointEvent& event) override {
    if (!run_.quiet) text_.PointDone(event);
    if (screen_.Active()) {
      screen_.Show(screen_.Progress().PointDone(event.r, event.i + 1, NowMilliseconds()));
    }
  }
  std::optional<PreviewRequest> PreviewWanted() override { return text_.PreviewWanted(); }
  void PreviewReady(const PointEvent& event, F2DTModel<double>& slice) override {
    text_.PreviewReady(event, slice);
  }
  void DirectionDone(const DirectionResult& d) override {
    const std::string axis(1, AxisName(d.axis));
    if (d.Percolates()) {
      screen_.ConsoleLine(
          Substitute("Direction {0}: tortuosity = {1}, minimum = {2}, outlet reached = {3}",
                     {axis, FormatReal(d.meanTortuosity), FormatReal(d.minTortuosity),
                      FormatReal(d.reachedFraction)}));
    } else {
      screen_.ConsoleLine(Substitute("Direction {0}: {1}", {axis, DirectionStatusName(d.status)}));
    }
    if (run_.directionTables.IsOpen()) run_.directionTables.Direction(d);
  }
  void RadiusDone(const RadiusResult& result) override { text_.RadiusDone(result); }
  void MeanMapReady(const std::shared_ptr<const CompactMeanMap>& map) override {
    run_.resultImage.Start(map, twoDInput_, run_.parameters.OUT);
  }
  // A warning of the run on the error stream; under --strict it ends the run.
  void Warned(const RunWarning& warning) override { Warn(warning.text); }

  // What clears the progress line at the end.
  void EndProgress() { screen_.End(); }

 private:
  LoopTextSinks Sinks() {
    LoopTextSinks sinks;
    sinks.console = [this](std::string_view line) { screen_.ConsoleLine(line); };
    sinks.resultLine = [this](std::string_view line) { run_.result.Line(line); };
    sinks.resultFlush = [this] {
      if (!run_.result.Flush()) throw ResultFileFailure{};
    };
    preview_.path = run_.parameters.OUTPREV;
    sinks.preview = [this](F2DTModel<double>& slice) { WritePreview(slice, preview_); };
    if (run_.displayKeysSet || run_.parameterFile.empty()) {
      sinks.displayKeys = [this](int& Plan3D, int& Axe3D) {
        Plan3D = run_.parameters.Plan3D;
        Axe3D = run_.parameters.Axe3D;
      };
    } else {
      sinks.displayKeys = [this](int& Plan3D, int& Axe3D) { displayKeys_.Read(Plan3D, Axe3D); };
    }
    if (!run_.parameters.ExportCSV.empty()) {
      sinks.radiusDone = [this](const RadiusResult& result) { run_.tables.Radius(result); };
    }
    return sinks;
  }
  // A warning of the run on the error stream; under --strict it ends the run.
  void Warn(const std::optional<std::string>& warning) {
    if (!warning) return;
    screen_.ErrorStreamLine(*warning);
    if (!run_.strict) return;
    screen_.ErrorStreamLine(StrictRefusal(1));
    throw StrictWarning{};
  }
  Run& run_;
  // Before displayKeys_, whose warnings it writes.
  ProgressScreen screen_{stdout, stderr, SameTerminal(1, 2)};
  DisplayKeysReader displayKeys_;
  PreviewFile preview_;
  LoopText text_;
  bool twoDInput_ = false;

  std::vector<double> work_;
  int workers_ = 1;
  int n_ = 0;
};

// The run ends before a stage its memory cannot hold; the result file keeps what it has.
ExitCode EndForWantOfMemory(Run& run, const std::string& message) {
  if (!message.empty()) ErrorStreamLine(message);
  if (!run.result.Close()) ErrorStreamLine(ResultFileFailed(run.result));
  run.tables.Close();
  return ExitCode::kNotEnoughMemory;
}

// The input `IN` as the measurement takes it: the loaded volume handed over, or for a file
// whose header claims more than the accepted size, its dimensions alone.
bool LoadInput(const Parameters& p, MeasureInput& input, std::string& refusal,
               std::string& detail) {
  InputVolumes loaded;
  bool outOfRange = false;
  if (!LoadInputVolume(p.IN, loaded, outOfRange, refusal, &detail)) return false;
  input.twoD = loaded.twoDInput;
  input.withSke = p.withSke;
  if (loaded.oversized) {
    // Read already: its dimensions are what made the volume oversized.
    ImageFileHeader h;
    static_cast<void>(ReadImageFileHeader(p.IN, h));
    input.volume.view = VolumeView{nullptr, VoxelType::kUint8, h.W, h.H, h.Z};
  } else {
    input.volume.owned = std::move(loaded.I);
    input.volume.handedOver = true;
    input.volume.valuesOutOfRange = outOfRange;
  }
  return true;
}

ExitCode Measure(Run& run) {
  const Parameters& p = run.parameters;
  ConsoleLine("Image loading");
  run.startMs = NowMilliseconds();

  std::string refusal;
  MeasureInput input;
  if (!LoadInput(p, input, refusal, run.refusalDetail)) return Refuse(run, refusal);
  SayVoxelSize(run.voxel);
  const int W = input.volume.handedOver ? input.volume.owned.W : input.volume.view.W;
  const int H = input.volume.handedOver ? input.volume.owned.H : input.volume.view.H;
  const int Z = input.volume.handedOver ? input.volume.owned.Z : input.volume.view.Z;
  // The second volume is loaded only when pre-processing asks for it, as the run always did.
  input.second = [&run, &p, W, H, Z]() -> SecondVolume {
    InputVolume second;
    std::string refused;
    if (!LoadSecondVolume(p.IN2, VolumeDims{W, H, Z}, second.owned, second.valuesOutOfRange,
                          refused, &run.refusalDetail)) {
      return refused;
    }
    second.handedOver = true;
    return second;
  };

  MeasureOptions options;
  options.sampling = SamplingMethodNamed(p.Type);
  options.points = p.nbStartPts;
  options.seed = p.Seed;
  options.iterations = p.Iterations;
  options.threads = p.Threads;
  options.memoryLimitBytes = p.MemoryLimit > 0 ? p.MemoryLimit * kMiB : 0;
  // OUT is written from the compact mean map as soon as it is final (MeanMapReady).
  options.spreadMeanMap = false;
  options.directions = AxesNamed(p.Directions);
  options.threshold = ThresholdNamed(p.Threshold);
  // The parameter file warned of any other text; empty is the default.
  options.metric = MetricFromName(p.Metric).value_or(Metric::k3x3x3);
  options.voxelSize = run.voxel.size;
  options.unit = run.voxel.unit;
  options.voxelSizeSource = run.voxel.source;
  options.maxRadius = p.MaxRadius;

  ProgramObserver observer(run, input.twoD);
  MeasureOutcome outcome = tort::Measure(std::move(input), options, observer, run.helpers);
  observer.EndProgress();
  if (const MeasureError* error = std::get_if<MeasureError>(&outcome)) {
    if (error->kind == MeasureErrorKind::kNotEnoughMemory) {
      return EndForWantOfMemory(run, error->message);
    }
    if (!error->detail.empty()) run.refusalDetail = error->detail;
    return Refuse(run, error->message);
  }
  Measurement& result = std::get<Measurement>(outcome);
  result.sample = SampleName(p.FileName, p.IN);
  run.tables.Finish();
  run.directionTables.Finish();

  const double seconds = double(NowMilliseconds() - run.startMs) / 1000.0;
  const std::string completed =
      Substitute("Completed computation (time = {0} sec)", {FormatReal(seconds)});
  ConsoleLine(completed);
  run.result.Line(completed);
  if (!run.result.Close()) throw ResultFileFailure{};

  for (const std::string& line : SummaryLines(result, p.Iterations))
    ErrorStreamLine(line);

  std::string why;
  const bool imageWritten = run.resultImage.Started()
                                ? run.resultImage.Finish(&why)
                                : WriteResultImage(result.meanMap, result.twoD, p.OUT, &why);
  if (!imageWritten) {
    ErrorStreamLine(Substitute("ERROR: cannot write the result image '{0}': {1}", {p.OUT, why}));
    return ExitCode::kOutputFailed;
  }
  if (!p.ExportJSON.empty() && !WriteRunJson(p.ExportJSON, RunJson(p, result, seconds), &why)) {
    ErrorStreamLine(
        Substitute("ERROR: cannot write the JSON document '{0}': {1}", {p.ExportJSON, why}));
    return ExitCode::kOutputFailed;
  }
  return ExitCode::kCompleted;
}

}  // namespace

void sleep(std::uint32_t milsec) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milsec));
}

namespace {

ExitCode RunMeasurementStages(int argc, char** argv, const LoopHelpers* helpers) {
  const std::string_view argv0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  const CommandLine command = ParseCommandLine(argc, argv);
  switch (command.action) {
    case CommandLine::Action::kHelp: {
      const std::string usage = UsageText(ProgramName(argv0));
      ConsoleLine(std::string_view(usage).substr(0, usage.size() - 1));
      return ExitCode::kCompleted;
    }
    case CommandLine::Action::kVersion:
      ConsoleLine("tortuosity " TORTUOSITY_VERSION);
      return ExitCode::kCompleted;
    case CommandLine::Action::kUsageError: {
      const std::string program = ProgramName(argv0);
      ErrorStreamLine(program + ": " + command.problem);
      std::fputs(UsageText(program).c_str(), stderr);
      std::fflush(stderr);
      return ExitCode::kUsage;
    }
    case CommandLine::Action::kRun:
      break;
  }
  std::string parameterFile =
      command.parameterFile.empty() ? ParameterFilePath(argv0) : command.parameterFile;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(parameterFile, ec)) {
    // Keys given by --set need no file beside the executable; a file named must exist.
    if (!command.parameterFile.empty() || command.settings.empty()) {
      ErrorStreamLine(Substitute("ERROR: no parameter file '{0}'", {parameterFile}));
      return ExitCode::kNoParameterFile;
    }
    parameterFile.clear();
  }

  OutputLocks locks;  // outlives the run's files, so they are closed before it is dropped
  Run run;
  run.parameterFile = parameterFile;
  run.helpers = helpers;
  run.strict = command.strict;
  run.quiet = command.quiet;
  try {
    pugi::xml_document doc;
    std::vector<std::string> warnings;
    std::string text;
    if (!parameterFile.empty()) {
      run.parameterBytes = static_cast<std::int64_t>(std::filesystem::file_size(parameterFile, ec));
      if (const std::optional<std::string> problem =
              LoadParameterDocument(parameterFile, doc, &text)) {
        warnings.push_back(Substitute(
            "WARNING: the parameter file '{0}' is not well-formed XML ({1}); every key takes its "
            "default",
            {parameterFile, *problem}));
      }
    }
    ApplySettings(doc, command.settings, &warnings);
    run.parameters = ReadParameters(doc, &warnings);
    RefuseUnusablePaths(text, run.parameters, &warnings);
    for (const auto& [key, value] : command.settings) {
      if (key == "Plan3D" || key == "Axe3D") run.displayKeysSet = true;
    }
    for (const std::string& warning : warnings)
      ErrorStreamLine(warning);
    if (command.strict && !warnings.empty()) {
      ErrorStreamLine(StrictRefusal(warnings.size()));
      return ExitCode::kRefusedInput;
    }
    // A bad VoxelSize ends the run before anything is read or written.
    OrRefusal<RunVoxelSize> voxel = ChooseVoxelSize(run.parameters);
    if (const std::string* refused = std::get_if<std::string>(&voxel)) {
      ErrorStreamLine(*refused);
      return ExitCode::kRefusedInput;
    }
    run.voxel = std::move(std::get<RunVoxelSize>(voxel));
    SetDecimalPoint(UserLocaleDecimalPoint());

    const Parameters& p = run.parameters;
    if (OutputsClash(p, parameterFile)) return ExitCode::kOutputClash;
    // Checked before anything is written, so a run that could not keep its outputs never
    // starts and leaves the files of earlier runs as they were.
    if (const std::optional<ExitCode> refused = OutputsRefused(p)) return *refused;
    if (command.check) {
      SayVoxelSize(run.voxel);
      return CheckRun(p, command.strict, run.voxel.size);
    }
    if (const std::optional<std::string> busy = locks.Acquire(LockedOutputs(p))) {
      ErrorStreamLine(*busy);
      return ExitCode::kOutputClash;
    }
    // The four tables first: one set, created together or not at all, and only then the result
    // file, which may replace the one of an earlier run.
    if (!p.ExportCSV.empty() && !run.tables.Open(p.ExportCSV, RadiusStep(run.voxel))) {
      ErrorStreamLine(
          Substitute("ERROR: cannot create the CSV tables '{0}' and '{1}': {2}",
                     {p.ExportCSV, RadiusTablePath(p.ExportCSV), run.tables.Problem()}));
      return ExitCode::kOutputFailed;
    }
    if (!p.ExportCSV.empty() && !p.Directions.empty()) {
      if (!run.directionTables.Open(p.ExportCSV, RadiusStep(run.voxel))) {
        run.tables.Discard();
        ErrorStreamLine(
            Substitute("ERROR: cannot create the CSV tables '{0}' and '{1}': {2}",
                       {DirectionsTablePath(p.ExportCSV), ProfilesTablePath(p.ExportCSV),
                        run.directionTables.Problem()}));
        return ExitCode::kOutputFailed;
      }
      run.directionTables.JoinTo(run.tables.Files());
    }
    run.tables.SetSample(SampleName(p.FileName, p.IN));
    run.directionTables.SetSample(SampleName(p.FileName, p.IN));
    if (!run.result.Open(p.Export)) {
      run.tables.Discard();
      ErrorStreamLine(Substitute("ERROR: cannot create the result file '{0}': {1}",
                                 {p.Export, run.result.Problem()}));
      return ExitCode::kOutputFailed;
    }
    run.result.Line("File name: " + OneLineUtf8(p.FileName));
    run.result.Line(Substitute("Sampling method: {0}", {p.Type}));
    run.result.Line(
        Substitute("Target number of starting points = {0} ", {FormatInt(p.nbStartPts)}));
    if (!run.result.Flush()) throw ResultFileFailure{};
    return Measure(run);
  } catch (const ResultFileFailure&) {
    run.result.Close();
    ErrorStreamLine(ResultFileFailed(run.result));
    return ExitCode::kOutputFailed;
  } catch (const OutputFailure& e) {
    run.result.Close();
    run.tables.Close();
    ErrorStreamLine(e.what());
    return ExitCode::kOutputFailed;
  } catch (const StrictWarning&) {
    if (!run.result.Close()) ErrorStreamLine(ResultFileFailed(run.result));
    run.tables.Close();
    return ExitCode::kRefusedInput;
  } catch (const std::bad_alloc&) {
    run.result.Close();
    run.tables.Close();
    ErrorStreamLine("ERROR: out of memory");
    return ExitCode::kUnexpected;
  } catch (const std::system_error& e) {
    run.result.Close();
    run.tables.Close();
    // std::thread's refusal to start: the same line as the loop's, wherever it happened.
    const bool threadRefused = e.code() == std::errc::resource_unavailable_try_again;
    ErrorStreamLine(threadRefused ? std::string("ERROR: cannot start a worker thread")
                                  : std::string("ERROR: ") + e.what());
    return ExitCode::kUnexpected;
  } catch (const std::exception& e) {
    run.result.Close();
    run.tables.Close();
    ErrorStreamLine(std::string("ERROR: ") + e.what());
    return ExitCode::kUnexpected;
  }
}

}  // namespace

ExitCode RunMeasurement(int argc, char** argv, const LoopHelpers* helpers) {
  // The stages catch what they throw; this is for the allocations around them (the parameter
  // file's path, its message), so that no std::bad_alloc leaves the program as an abort.
  try {
    return RunMeasurementStages(argc, argv, helpers);
  } catch (const std::bad_alloc&) {
    std::fputs("ERROR: out of memory\n", stderr);
    return ExitCode::kUnexpected;
  }
}

}  // namespace tort
