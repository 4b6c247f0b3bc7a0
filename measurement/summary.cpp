// The end-of-run summary.
#include "measurement/summary.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "output/text_format.h"
#include "tortuosity/m_coefficients.h"

namespace tort {

namespace {

// Four significant digits: what a reader compares, not what the tables keep.
std::string Short(double value) {
  // NaN and the infinities have no digits worth comparing, so they share one text.
  if (!std::isfinite(value)) return "n/a";
  // Ample for "%.4g", whose longest results, such as "-1.235e+308", take 11 characters. 1.23456
  // becomes "1.235".
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

// A tortuosity or M-scalar: 0.0 stands for none.
std::string ShortTortuosity(double value) {
  return value == 0.0 ? "n/a" : Short(value);
}

// "3", "3 and 5", "3 to 5" or "1, 3 to 5 and 7" for increasing radii.
std::string RadiusList(const std::vector<int>& radii) {
  // Groups consecutive radii into runs, then joins the runs. {1, 3, 4, 5, 7} gives the runs "1",
  // "3 to 5" and "7", joined as "1, 3 to 5 and 7". The grouping relies on the radii being in
  // increasing order.
  std::vector<std::string> runs;
  for (std::size_t k = 0; k < radii.size();) {
    std::size_t end = k;
    while (end + 1 < radii.size() && radii[end + 1] == radii[end] + 1)
      ++end;
    // Two neighbours are written "3, 4", as "to" is kept for runs of three or more.
    runs.push_back(std::to_string(radii[k]) +
                   (end == k ? "" : (end == k + 1 ? ", " : " to ") + std::to_string(radii[end])));
    k = end + 1;
  }
  std::string text;
  // "and" goes before the last run only, and a single run gets no separator.
  for (std::size_t k = 0; k < runs.size(); ++k)
    text += (k == 0 ? "" : k + 1 == runs.size() ? " and " : ", ") + runs[k];
  return text;
}

// One bound that is not finite is enough to drop the interval, so half an interval is never
// printed.
std::string IntervalText(double low, double high) {
  if (!std::isfinite(low) || !std::isfinite(high)) return "no interval";
  return "95 % interval " + Short(low) + " to " + Short(high);
}

// Each axis at radius 0, and the last radius at which it percolates.
void AppendAxisLines(const Measurement& m, std::vector<std::string>& lines) {
  for (const DirectionResult& d : m.directions) {
    if (d.r != 0) continue;
    std::string line = std::string("Along ") + AxisName(d.axis) + " at radius 0: ";
    if (d.Percolates()) {
      // The scan keeps the last match in list order, which is the largest radius only while
      // m.directions runs by increasing radius. At least `d` itself matches, so 0 is a true result
      // here and not a default.
      int open = 0;
      for (const DirectionResult& e : m.directions)
        if (e.axis == d.axis && e.Percolates()) open = e.r;
      line += "tortuosity " + Short(d.meanTortuosity) + " (minimum " + Short(d.minTortuosity) +
              "), " + Short(100.0 * d.reachedFraction) + " % of the outlet reached; percolates " +
              "up to radius " + std::to_string(open);
    } else {
      line += std::string(DirectionStatusName(d.status));
    }
    lines.push_back(line);
  }
}

// A source other than these three is shown as it was given.
std::string SourceText(std::string_view source) {
  if (source == "key") return "the key VoxelSize";
  if (source == "tiff") return "the TIFF calibration";
  if (source == "spacing") return "spacing=";
  return std::string(source);
}

}  // namespace

std::string VoxelSizeText(const VoxelSize& voxelSize, std::string_view unit,
                          std::string_view source) {
  return FormatReal(voxelSize.x, '.') + " x " + FormatReal(voxelSize.y, '.') + " x " +
         FormatReal(voxelSize.z, '.') + " " + OneLineUtf8(unit) + " (x y z), from " +
         SourceText(source);
}

// The early returns go from the least measured run to the most, and each protects what follows:
// later code reads the first and last radius and compares points with one another.
std::vector<std::string> SummaryLines(const Measurement& m, int iterations) {
  std::vector<std::string> lines;
  const int n = static_cast<int>(m.sampled.points.size());
  lines.push_back("Summary: phase fraction " + Short(m.phaseFraction) + " (" +
                  std::to_string(m.phaseVoxels) + " voxels" + (m.maskMode ? " of the mask)" : ")") +
                  ", " + std::to_string(n) + " starting points, seed " +
                  std::to_string(m.sampled.seed) + ", Iterations " + std::to_string(iterations));
  if (VoxelSizeGiven(m)) {
    lines.push_back("Voxel size " + VoxelSizeText(m.voxelSize, m.unit, m.voxelSizeSource) +
                    ": radius 1 is " + FormatReal(m.voxelSize.Smallest(), '.') + " " +
                    OneLineUtf8(m.unit));
  }
  // Must come before any use of front() or back() on the radii, which an empty vector does not
  // allow.
  if (m.radii.empty()) {
    lines.push_back("No radius was measured to its end.");
    return lines;
  }
  // Tested before the check for fewer than two points, which a run of axes alone would also meet
  // and which would wrongly report that nothing was measured.
  if (n == 0 && !m.directions.empty()) {
    lines.push_back("No starting point: the axes alone were measured face to face, at radii 0 to " +
                    std::to_string(m.radii.back().r) + " (largest radius " + std::to_string(m.R) +
                    ")");
    AppendAxisLines(m, lines);
    return lines;
  }
  if (n < 2) {
    lines.push_back(
        "Fewer than two starting points: no point can reach another, so nothing "
        "was measured.");
    return lines;
  }
  // The line below is labelled radius 0, so the first result must be that of radius 0.
  const RadiusResult& r0 = m.radii.front();
  lines.push_back("Tortuosity at radius 0: " + ShortTortuosity(r0.connectedTortuosity) + " (" +
                  IntervalText(r0.connectedLow, r0.connectedHigh) + ") over " +
                  std::to_string(r0.connectedPoints) + " connected points; M-scalar " +
                  ShortTortuosity(r0.mScalar) + " (" + IntervalText(r0.mScalarLow, r0.mScalarHigh) +
                  ")");
  // The radii whose connected tortuosity exists but rests on few points.
  std::vector<int> few;
  // Radii without a connected point are left out: they have no tortuosity to doubt.
  for (const RadiusResult& r : m.radii)
    if (r.connectedPoints > 0 && FewConnectedPoints(r.connectedPoints, n)) few.push_back(r.r);
  const RadiusResult* half = nullptr;
  for (const RadiusResult& r : m.radii) {
    // Doubling the count avoids the rounding of n / 2: with 5 points, 2 connected are fewer than
    // half (4 < 5), while with 4 points they are not. The search stops at the first such radius.
    if (2 * r.connectedPoints < n) {
      half = &r;
      break;
    }
  }
  const int last = m.radii.back().r;
  // The axis lines go in before the line on connected points, because the note on few points is
  // appended to whatever line is last.
  AppendAxisLines(m, lines);
  if (half != nullptr) {
    lines.push_back("Fewer than half of the points stay connected from radius " +
                    std::to_string(half->r) + " on (radii 0 to " + std::to_string(last) +
                    " measured, largest radius " + std::to_string(m.R) + ")");
  } else {
    lines.push_back("At least half of the points stay connected up to radius " +
                    std::to_string(last) + " (largest radius " + std::to_string(m.R) + ")");
  }
  if (!few.empty()) {
    // Extends the line on connected points, which one of the two branches above has just added.
    lines.back() += "; few connected points (fewer than " + std::to_string(kFewConnectedPoints) +
                    ", or than a tenth of the starting points) at radi" +
                    (few.size() == 1 ? "us " : "i ") + RadiusList(few) +
                    ": there the tortuosity may be that of isolated blobs";
  }
  return lines;
}

}  // namespace tort
