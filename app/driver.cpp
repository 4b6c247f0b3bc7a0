// The driver runs the measurement in named stages; each either succeeds or ends the run with its
// message and exit code. It owns every volume of the run and the result file.
#include "app/driver.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/input.h"
#include "app/preprocess.h"
#include "app/progress.h"
#include "app/resources.h"
#include "app/tables.h"
#include "config/parameter_file.h"
#include "output/console.h"
#include "output/output_lock.h"
#include "output/output_paths.h"
#include "output/result_file.h"
#include "output/text_format.h"
#include "sampling/random.h"
#include "tortuosity/erosion_loop.h"
#include "tortuosity/loop_plan.h"
#include "tortuosity/result_outputs.h"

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
  CsvTables tables;  // only with ExportCSV
  std::int64_t startMs = 0;
  const LoopHelpers* helpers = nullptr;
};

// A write to the result file that did not reach it; thrown from the loop's flush callback so
// the run ends at the radius where it happened.
struct ResultFileFailure {};

std::string ResultFileFailed(const ResultFile& result) {
  return Substitute("ERROR: cannot write the result file '{0}': {1}",
                    {result.Path(), result.Problem()});
}

// One refused input: its message, the error pause, the result file closed; volumes are released
// as the stages' locals go out of scope.
ExitCode Refuse(Run& run, const std::string& message) {
  ConsoleLine(message);
  sleep(kErrorPauseMs);
  if (!run.result.Close()) ErrorStreamLine(ResultFileFailed(run.result));
  run.tables.Close();
  return ExitCode::kRefusedInput;
}

// The first output that names the same file as an input, the parameter file or an earlier
// output: one line naming both, before anything is written. Empty paths take no part.
bool OutputsClash(const Parameters& p, const std::string& parameterFile) {
  struct Named {
    std::string_view key;
    const std::string& path;
  };
  std::vector<Named> taken = {{"IN", p.IN}};
  if (p.withSke) taken.push_back({"IN2", p.IN2});
  taken.push_back({"the parameter file", parameterFile});
  const std::string radiusTable =
      p.ExportCSV.empty() ? std::string() : RadiusTablePath(p.ExportCSV);
  const Named outputs[] = {{"Export", p.Export},
                           {"OUT", p.OUT},
                           {"OUTPREV", p.OUTPREV},
                           {"ExportCSV", p.ExportCSV},
                           {"the radius table of ExportCSV", radiusTable}};
  for (const Named& out : outputs) {
    if (out.path.empty()) continue;
    for (const Named& other : taken) {
      if (!SameFile(out.path, other.path)) continue;
      ErrorStreamLine(Substitute("ERROR: output {0} '{1}' is the same file as {2} '{3}'",
                                 {out.key, out.path, other.key, other.path}));
      return true;
    }
    taken.push_back(out);
  }
  return false;
}

constexpr std::string_view kUsage =
    "Usage: tortuosity [--help | --version]\n"
    "Measures the tortuosity of one phase of a 3-D image and how it changes under erosion.\n"
    "Every setting comes from the XML parameter file beside the executable, named after it\n"
    "(tortuosityPAR.xml for tortuosity); other arguments are ignored.\n";

constexpr std::int64_t kMiB = std::int64_t(1) << 20;

std::int64_t ToMiB(std::int64_t bytes) {
  return (bytes + kMiB - 1) / kMiB;
}

// The bytes the run may hold: `MemoryLimit`, or what the process can still use beside the
// `held` bytes it holds already.
std::int64_t MemoryLimitBytes(const Parameters& p, std::int64_t held) {
  return p.MemoryLimit > 0 ? p.MemoryLimit * kMiB : UsableMemoryBytes() + held;
}

void NotEnoughMemory(std::string_view what, std::int64_t estimate, std::int64_t limit) {
  ErrorStreamLine(
      Substitute("ERROR: not enough memory: {0} needs an estimated {1} MiB, the limit is {2} MiB",
                 {what, FormatInt(ToMiB(estimate)), FormatInt(limit / kMiB)}));
}

// Whether pre-processing and the sampling fit beside the loaded input; checked before they
// start, so a run that cannot fit ends before its first long stage.
bool PreprocessingFits(const Parameters& p, const InputVolumes& input) {
  const F3DTModel<unsigned char>& I = input.I;
  // With a second volume, its census may still bring a mask.
  const std::int64_t estimate =
      EstimatePreprocessMemory(I.W, I.H, I.Z, input.maskMode || p.withSke);
  const std::int64_t held = static_cast<std::int64_t>(I.Size() + input.mask.Size());
  const std::int64_t limit = MemoryLimitBytes(p, held);
  if (estimate <= limit) return true;
  NotEnoughMemory("pre-processing", estimate, limit);
  return false;
}

// The run ends before a stage its memory cannot hold; the result file keeps what it has.
ExitCode EndForWantOfMemory(Run& run) {
  if (!run.result.Close()) ErrorStreamLine(ResultFileFailed(run.result));
  run.tables.Close();
  return ExitCode::kNotEnoughMemory;
}

// Threads and workers of the loop: as many points at once as the threads allow and the memory
// holds. One line on the error stream tells what was chosen; false when not even one point
// fits (the message names the estimate and the limit).
bool PlanTheLoop(const Parameters& p, CroppedVolumes& cropped, bool maskMode, int n,
                 ErosionLoopOptions& options) {
  const int threads = p.Threads > 0 ? p.Threads : UsableCpuCount();
  const LoopMemory memory =
      EstimateLoopMemory(PlannedLoopShape(cropped.I, n, cropped.R, maskMode, options.iterations));
  // What the run holds already (the cropped volumes) counts against the memory it can use.
  const std::int64_t held = static_cast<std::int64_t>(cropped.I.Size() + cropped.mask.Size()) +
                            ErosionDistancesOf(cropped).Bytes();
  const std::int64_t limit = MemoryLimitBytes(p, held);
  const WorkerPlan plan = PlanWorkers(threads, limit, memory, n);
  if (plan.workers == 0) {
    NotEnoughMemory("measuring one point at a time", plan.peakBytes, limit);
    return false;
  }
  ErrorStreamLine(
      Substitute("Threads: {0}, workers: {1}, estimated peak memory: {2} MiB (limit {3} MiB)",
                 {FormatInt(threads), FormatInt(plan.workers), FormatInt(ToMiB(plan.peakBytes)),
                  FormatInt(limit / kMiB)}));
  options.workers = plan.workers;
  options.threads = threads;
  options.memoryBudget = limit;
  return true;
}

ExitCode Measure(Run& run) {
  const Parameters& p = run.parameters;
  ConsoleLine("Image loading");
  run.startMs = NowMilliseconds();

  std::string refusal;
  InputVolumes input;
  bool integerOutOfRange = false;
  if (!LoadInputVolume(p.IN, input, integerOutOfRange, refusal)) return Refuse(run, refusal);
  if (!TestInputVolume(input, p.withSke, integerOutOfRange, refusal)) return Refuse(run, refusal);

  if (!PreprocessingFits(p, input)) return EndForWantOfMemory(run);
  CroppedVolumes cropped;
  if (!Preprocess(input, p.IN2, p.withSke, cropped, refusal)) return Refuse(run, refusal);
  const bool maskMode = input.maskMode;
  const bool twoDInput = input.twoDInput;

  FDTModel<int> Index;
  FDTModel<double> DistFromC;
  // A seed drawn here rather than inside the sampling can be reported, so the run can be repeated.
  const std::uint32_t seed = p.Seed ? *p.Seed : ClockSeed();
  if (!SampleStartingPoints(cropped, p.Type, p.nbStartPts, seed, run.result, Index, DistFromC,
                            refusal)) {
    return Refuse(run, refusal);
  }
  if (!run.result.Flush()) throw ResultFileFailure{};
  if (!p.Seed) {
    ErrorStreamLine(Substitute("Seed: {0} (drawn from the clock; Seed {0} repeats this sampling)",
                               {FormatInt(seed)}));
  }
  run.tables.SetPoints(TablePoints(Index, DistFromC, cropped.I.GetW(), cropped.I.GetH(), cropped.x0,
                                   cropped.y0, cropped.z0),
                       seed);

  ErosionLoopOptions options;
  options.iterations = PointTransformBudget(p.Iterations);
  if (!PlanTheLoop(p, cropped, maskMode, Index.GetW(), options)) return EndForWantOfMemory(run);

  F3DTModel<double> meanMap;
  {
    const ErosionLoopInput loop{
        cropped.I, ErosionDistancesOf(cropped), cropped.mask, maskMode, cropped.R, Index, DistFromC,
        twoDInput};
    if (run.helpers != nullptr && !run.helpers->start(loop, p, options)) {
      if (!run.result.Close()) ErrorStreamLine(ResultFileFailed(run.result));
      run.tables.Close();
      return ExitCode::kNotEnoughMemory;
    }
    ErosionLoopIO io;
    // Only a terminal gets the progress line; files and pipes keep the error stream as it was.
    std::optional<ProgressLine> progress;
    if (isatty(2) == 1) progress.emplace(Index.GetW(), cropped.R, NowMilliseconds());
    io.console = [&progress](std::string_view line) {
      ConsoleLine(line);
      if (!progress) return;
      const std::string text = progress->Console(line, NowMilliseconds());
      if (!text.empty()) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
      }
    };
    io.resultLine = [&run](std::string_view line) { run.result.Line(line); };
    io.resultFlush = [&run] {
      if (!run.result.Flush()) throw ResultFileFailure{};
    };
    io.preview = [&p](F2DTModel<double>& slice) { WritePreview(slice, p.OUTPREV); };
    DisplayKeysReader displayKeys(run.parameterFile, ErrorStreamLine, run.parameterBytes);
    io.displayKeys = [&displayKeys](int& Plan3D, int& Axe3D) { displayKeys.Read(Plan3D, Axe3D); };
    if (!p.ExportCSV.empty()) {
      io.radiusDone = [&run](const RadiusSummary& summary) { run.tables.Radius(summary); };
    }
    ErosionLoop(loop, io, meanMap, options);
    if (progress) {
      std::fputs(progress->Clear().c_str(), stderr);
      std::fflush(stderr);
    }
  }
  run.tables.Finish();
  Release(cropped.I);
  Release(cropped.mask);
  Release(cropped.erosionDistance);
  Release(cropped.wideErosionDistance);

  const double seconds = double(NowMilliseconds() - run.startMs) / 1000.0;
  const std::string completed =
      Substitute("Completed computation (time = {0} sec)", {FormatReal(seconds)});
  ConsoleLine(completed);
  run.result.Line(completed);
  if (!run.result.Close()) throw ResultFileFailure{};

  if (!WriteResultImage(meanMap, twoDInput, p.OUT)) {
    ErrorStreamLine(Substitute("ERROR: cannot write the result image '{0}'", {p.OUT}));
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
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    const std::string_view argument = argv[i];
    if (argument == "--help") {
      ConsoleLine(kUsage.substr(0, kUsage.size() - 1));
      return ExitCode::kCompleted;
    }
    if (argument == "--version") {
      ConsoleLine("tortuosity " TORTUOSITY_VERSION);
      return ExitCode::kCompleted;
    }
  }
  const std::string parameterFile =
      ParameterFilePath(argc > 0 && argv[0] != nullptr ? argv[0] : "");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(parameterFile, ec)) {
    ErrorStreamLine(Substitute("ERROR: no parameter file '{0}'", {parameterFile}));
    return ExitCode::kNoParameterFile;
  }

  OutputLocks locks;  // outlives the run's files, so they are closed before it is dropped
  Run run;
  run.parameterFile = parameterFile;
  run.helpers = helpers;
  try {
    pugi::xml_document doc;
    std::string problem;
    run.parameterBytes = static_cast<std::int64_t>(std::filesystem::file_size(parameterFile, ec));
    if (!LoadParameterDocument(parameterFile, doc, &problem)) {
      ErrorStreamLine(Substitute(
          "WARNING: the parameter file '{0}' is not well-formed XML ({1}); every key takes its "
          "default",
          {parameterFile, problem}));
    }
    std::vector<std::string> warnings;
    run.parameters = ReadParameters(doc, &warnings);
    for (const std::string& warning : warnings)
      ErrorStreamLine(warning);
    SetDecimalPoint(UserLocaleDecimalPoint());

    const Parameters& p = run.parameters;
    if (OutputsClash(p, parameterFile)) return ExitCode::kOutputClash;
    // Checked before anything is written, so a run that could not keep its image never starts.
    if (const std::string outProblem = OutputPathProblem(p.OUT); !outProblem.empty()) {
      ErrorStreamLine(
          Substitute("ERROR: cannot write the result image '{0}': {1}", {p.OUT, outProblem}));
      return ExitCode::kOutputFailed;
    }
    if (std::string busy; !locks.Acquire(
            {p.Export, p.ExportCSV,
             p.ExportCSV.empty() ? std::string() : RadiusTablePath(p.ExportCSV), p.OUT, p.OUTPREV},
            busy)) {
      ErrorStreamLine(busy);
      return ExitCode::kOutputClash;
    }
    if (!run.result.Open(p.Export)) {
      ErrorStreamLine(Substitute("ERROR: cannot create the result file '{0}': {1}",
                                 {p.Export, run.result.Problem()}));
      return ExitCode::kOutputFailed;
    }
    if (!p.ExportCSV.empty() && !run.tables.Open(p.ExportCSV)) {
      run.result.Discard();
      ErrorStreamLine(
          Substitute("ERROR: cannot create the CSV tables '{0}' and '{1}': {2}",
                     {p.ExportCSV, RadiusTablePath(p.ExportCSV), run.tables.Problem()}));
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
  } catch (const std::bad_alloc&) {
    run.result.Close();
    run.tables.Close();
    ErrorStreamLine("ERROR: out of memory");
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
