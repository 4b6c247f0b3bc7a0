// The end-of-run summary.
#include "app/summary.h"

#include <cmath>
#include <cstdio>

namespace tort {

namespace {

// Four significant digits: what a reader compares, not what the tables keep.
std::string Short(double value) {
  if (!std::isfinite(value)) return "n/a";
  char text[32];
  // For example, 1.23456 becomes "1.235" and 123456 becomes "1.235e+05".
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

std::string Interval(double low, double high) {
  // One non-finite bound is enough to drop the whole interval.
  if (!std::isfinite(low) || !std::isfinite(high)) return "no interval";
  return "95 % interval " + Short(low) + " to " + Short(high);
}

// Each axis at radius 0, and the last radius at which it percolates.
void AppendAxisLines(const Measurement& m, std::vector<std::string>& lines) {
  for (const DirectionResult& d : m.directions) {
    // Entries of larger radii start no line of their own; they are only searched below for the
    // same axis.
    if (d.r != 0) continue;
    std::string line = std::string("Along ") + AxisName(d.axis) + " at radius 0: ";
    if (d.Percolates()) {
      int open = 0;
      // The last matching entry wins, so the directions must be in ascending order of radius. A
      // gap does not end the search: an axis open at radii 0 and 2 but not at 1 reports 2.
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

}  // namespace

std::vector<std::string> SummaryLines(const Measurement& m, int iterations) {
  std::vector<std::string> lines;
  const int n = static_cast<int>(m.sampled.points.size());
  lines.push_back("Summary: phase fraction " + Short(m.phaseFraction) + " (" +
                  std::to_string(m.phaseVoxels) + " voxels" + (m.maskMode ? " of the mask)" : ")") +
                  ", " + std::to_string(n) + " starting points, seed " +
                  std::to_string(m.sampled.seed) + ", Iterations " + std::to_string(iterations));
  // Has to come before the uses of front() and back() below, which need at least one radius.
  if (m.radii.empty()) {
    lines.push_back("No radius was measured to its end.");
    return lines;
  }
  // Without points but with directions, only the axis lines make sense; without either, the next
  // check ends the summary.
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
  const RadiusResult& r0 = m.radii.front();
  lines.push_back("Tortuosity at radius 0: " + Short(r0.connectedTortuosity) + " (" +
                  Interval(r0.connectedLow, r0.connectedHigh) + ") over " +
                  std::to_string(r0.connectedPoints) + " connected points; M-scalar " +
                  Short(r0.mScalar) + " (" + Interval(r0.mScalarLow, r0.mScalarHigh) + ")");
  // Points into m.radii, which stays unchanged here, and remains null when no radius falls below
  // half.
  const RadiusResult* half = nullptr;
  for (const RadiusResult& r : m.radii) {
    // Doubling avoids the rounding of n / 2: with n = 7, 3 connected points count as fewer than
    // half (6 < 7) and 4 do not. Exactly half, such as 4 of 8, still counts as connected. The
    // first such radius ends the search, even if a later one has more connected points.
    if (2 * r.connectedPoints < n) {
      half = &r;
      break;
    }
  }
  // The last radius measured, which can be smaller than m.R; both are therefore printed.
  const int last = m.radii.back().r;
  AppendAxisLines(m, lines);
  if (half != nullptr) {
    lines.push_back("Fewer than half of the points stay connected from radius " +
                    std::to_string(half->r) + " on (radii 0 to " + std::to_string(last) +
                    " measured, largest radius " + std::to_string(m.R) + ")");
  } else {
    lines.push_back("At least half of the points stay connected up to radius " +
                    std::to_string(last) + " (largest radius " + std::to_string(m.R) + ")");
  }
  return lines;
}

}  // namespace tort
