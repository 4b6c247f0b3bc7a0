// Prints the validation table of docs/validation.md: every fixture measured face to face and
// from points, beside its exact values. Usage: validation_table [--metric 3x3x3|5x5x5]; the
// exact column is the 3x3x3 chamfer length whatever metric measures.
#include <cmath>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "distance/metric.h"
#include "measurement/measure.h"
#include "tools/validation_fixtures.h"

namespace {

using namespace tort;

// Prints a Markdown table that sets measured tortuosities beside the exact values of the fixtures.
// For each fixture, main builds options here, passes them with the volume through Run, and formats
// what comes back; a second run with sample points follows where the fixture is exact for points.
// The constricted channel comes last, with one row per direction result. A point count of 0
// selects the face-to-face measurement along the given axis, and with other counts the axis letter
// is not used.
MeasureOptions Options(int points, char axis, Metric metric) {
  MeasureOptions o;
  o.metric = metric;
  o.sampling = SamplingMethod::kStratified;
  o.points = points;
  o.seed = 1;
  o.threads = 1;
  o.iterations = 0;  // until converged: the exact values are those of the converged metric
  o.directions = AxesNamed(points == 0 ? std::string(1, axis) : std::string());
  return o;
}

// The returned pointer points into outcome, so the caller must keep outcome alive and unchanged
// while reading it. It is null when the outcome holds something other than a Measurement.
const Measurement* Run(const F3DTModel<unsigned char>& v, const MeasureOptions& o,
                       MeasureOutcome& outcome) {
  MeasureInput in;
  in.volume.view = VolumeView{v.Data, VoxelType::kUint8, v.W, v.H, v.Z};
  MeasureObserver quiet;
  outcome = Measure(std::move(in), o, quiet);
  return std::get_if<Measurement>(&outcome);
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  Metric metric = Metric::k3x3x3;
  // Only an empty command line or exactly two arguments with a known metric name pass. A lone
  // --metric falls through to the usage text and exit code 2.
  if (args.size() == 2 && args[0] == "--metric" && MetricFromName(args[1])) {
    metric = *MetricFromName(args[1]);
  } else if (!args.empty()) {
    std::fprintf(stderr, "Usage: validation_table [--metric 3x3x3|5x5x5]\n");
    return 2;
  }
  std::printf(
      "| Fixture | Axis | Exact, chamfer | Face mode: mean (min) | Ideal channel, Euclidean | "
      "Point mode: exact | Point mode: M-scalar (largest point value) |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const ValidationFixture& f : ValidationFixtures()) {
    const char axis = static_cast<char>('x' + f.axis);
    // Declared inside the loop, ahead of the pointer that will point into it, so each fixture has
    // its own outcome.
    MeasureOutcome face;
    const Measurement* m = Run(f.volume, Options(0, axis, metric), face);
    // This text stays when Run returns null or when the measurement has no directions.
    std::string faceText = "refused";
    if (m != nullptr && !m->directions.empty()) {
      const DirectionResult& d = m->directions.front();
      faceText = d.Percolates() ? Number(d.meanTortuosity) + " (" + Number(d.minTortuosity) + ")"
                                : std::string(DirectionStatusName(d.status));
    }
    std::string pointText = "—";
    if (f.pointsExact) {
      MeasureOutcome points;
      const Measurement* p = Run(f.volume, Options(16, axis, metric), points);
      if (p != nullptr && !p->radii.empty()) {
        // Starting at 0 means that an empty list of reported values would print 0.0000.
        double largest = 0.0;
        for (const double t : p->radii.front().reported)
          largest = t > largest ? t : largest;
        pointText = Number(p->radii.front().mScalar) + " (" + Number(largest) + "), " +
                    std::to_string(p->radii.front().reported.size()) + " points";
      }
    }
    // The strings from Number are temporaries that live until the end of the whole printf
    // statement, so their c_str pointers are still valid when it reads them.
    std::printf("| %s | %c | %s | %s | %s | %s | %s |\n", f.name.c_str(), axis,
                Number(f.chamferTortuosity).c_str(), faceText.c_str(),
                Number(f.euclideanTortuosity).c_str(), f.pointsExact ? "1" : "—",
                pointText.c_str());
  }
  // The constricted channel, radius by radius.
  F3DTModel<unsigned char> channel;
  ConstrictedChannel(channel);
  MeasureOutcome outcome;
  MeasureOptions o = Options(0, 'x', metric);
  if (const Measurement* m = Run(channel, o, outcome)) {
    for (const DirectionResult& d : m->directions) {
      // Radii 0 and 1 lie below the closing radius 2 and show an expected minimum of 1; from
      // radius 2 on, a dash stands there. The three blank cells keep the row at the header's seven
      // columns.
      std::printf("| constricted channel, radius %d (closes at %d) | x | %s | %s | | | |\n", d.r,
                  kConstrictionClosingRadius, d.r < kConstrictionClosingRadius ? "1 (min)" : "—",
                  d.Percolates()
                      ? (Number(d.meanTortuosity) + " (" + Number(d.minTortuosity) + ")").c_str()
                      : std::string(DirectionStatusName(d.status)).c_str());
    }
  }
  return 0;
}
