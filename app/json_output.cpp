// The run as one JSON document.
#include "app/json_output.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "app/tables.h"
#include "output/output_paths.h"
#include "output/text_format.h"

namespace tort {

namespace {

// A JSON string: quotes, backslashes and control characters escaped; a byte that is not part of
// well-formed UTF-8 (a path of other bytes) becomes U+FFFD, so the document is always UTF-8.
std::string Quoted(std::string_view raw) {
  const std::string text = ValidUtf8(raw);
  std::string out = "\"";
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string Number(double value) {
  return std::isfinite(value) ? CsvNumber(value) : "null";
}

// "[low, high]", appended piece by piece: GCC 12 warns falsely on chains of operator+.
std::string Pair(double low, double high) {
  std::string out(1, '[');
  out.append(Number(low));
  out.append(", ");
  out.append(Number(high));
  out.push_back(']');
  return out;
}

std::string Bool(bool value) {
  return value ? "true" : "false";
}

// Members of one object, written as they are added.
class Object {
 public:
  explicit Object(std::string& out, std::string indent) : out_(out), indent_(std::move(indent)) {
    out_ += "{";
  }
  void Key(std::string_view key) {
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    out_ += indent_ + "  " + Quoted(key) + ": ";
  }
  void Add(std::string_view key, const std::string& raw) {
    Key(key);
    out_ += raw;
  }
  void Text(std::string_view key, std::string_view text) { Add(key, Quoted(text)); }
  void Int(std::string_view key, std::int64_t value) { Add(key, std::to_string(value)); }
  void Real(std::string_view key, double value) { Add(key, Number(value)); }
  void End() { out_ += first_ ? "}" : "\n" + indent_ + "}"; }
  const std::string& Indent() const { return indent_; }

 private:
  std::string& out_;
  std::string indent_;
  bool first_ = true;
};

}  // namespace

std::string RunJson(const Parameters& p, const Measurement& m, double seconds) {
  std::string out;
  Object run(out, "");
  run.Text("program", "tortuosity");
  run.Text("version", TORTUOSITY_VERSION);

  run.Key("input");
  Object input(out, "  ");
  input.Text("path", p.IN);
  input.Int("width", m.W);
  input.Int("height", m.H);
  input.Int("depth", m.Z);
  input.Add("two_d", Bool(m.twoD));
  input.Text("mode", m.maskMode ? "mask" : "binary");
  input.Add("second_volume", p.withSke ? Quoted(p.IN2) : "null");
  input.Int("phase_voxels", m.phaseVoxels);
  input.Real("phase_fraction", m.phaseFraction);
  input.End();

  run.Key("crop_box");
  Object box(out, "  ");
  box.Int("x0", m.x0);
  box.Int("y0", m.y0);
  box.Int("z0", m.z0);
  box.Int("width", m.boxW);
  box.Int("height", m.boxH);
  box.Int("depth", m.boxZ);
  box.End();

  run.Key("parameters");
  Object keys(out, "  ");
  keys.Text("IN", p.IN);
  keys.Text("FileName", p.FileName);
  keys.Text("IN2", p.IN2);
  keys.Int("Plan3D", p.Plan3D);
  keys.Int("Axe3D", p.Axe3D);
  keys.Text("Type", p.Type);
  keys.Int("nbStartPts", p.nbStartPts);
  keys.Add("withSke", Bool(p.withSke));
  keys.Text("OUTPREV", p.OUTPREV);
  keys.Text("Export", p.Export);
  keys.Text("OUT", p.OUT);
  keys.Text("ExportCSV", p.ExportCSV);
  keys.Text("ExportJSON", p.ExportJSON);
  keys.Int("Seed", m.sampled.seed);
  keys.Int("Threads", m.plan.threads);
  keys.Int("MemoryLimit", p.MemoryLimit);
  keys.Int("Iterations", p.Iterations);
  keys.Text("Directions", p.Directions);
  keys.End();

  run.Int("seed", m.sampled.seed);
  run.Add("seed_drawn", Bool(m.sampled.seedDrawn));
  run.Int("workers", m.plan.workers);
  run.Int("largest_radius", m.R);
  run.Real("seconds", seconds);

  run.Key("points");
  out += "[";
  for (std::size_t i = 0; i < m.sampled.points.size(); ++i) {
    const StartingPoint& sp = m.sampled.points[i];
    out += i == 0 ? "\n    " : ",\n    ";
    Object point(out, "    ");
    point.Int("point", std::int64_t(i) + 1);
    point.Int("x", sp.x);
    point.Int("y", sp.y);
    point.Int("z", sp.z);
    point.Real("distance_from_centre", sp.distanceFromCentre);
    point.End();
  }
  out += m.sampled.points.empty() ? "]" : "\n  ]";

  run.Key("radii");
  out += "[";
  for (std::size_t k = 0; k < m.radii.size(); ++k) {
    const RadiusResult& r = m.radii[k];
    out += k == 0 ? "\n    " : ",\n    ";
    Object radius(out, "    ");
    radius.Int("radius", r.r);
    radius.Int("points_out", r.pointsOut);
    radius.Real("m_scalar", r.mScalar);
    radius.Add("m_scalar_interval", Pair(r.mScalarLow, r.mScalarHigh));
    radius.Real("half_length", r.halfLength);
    radius.Int("connected_points", r.connectedPoints);
    radius.Real("connected_tortuosity", r.connectedTortuosity);
    radius.Add("connected_interval", Pair(r.connectedLow, r.connectedHigh));
    radius.Int("volume", r.volume);
    radius.Key("points");
    out += "[";
    for (std::size_t i = 0; i < r.status.size(); ++i) {
      out += i == 0 ? "\n        " : ",\n        ";
      Object point(out, "        ");
      point.Int("point", std::int64_t(i) + 1);
      point.Text("status", r.status[i] == PointStatus::kIn ? "in" : "out");
      point.Real("tortuosity", i < r.reported.size() ? r.reported[i] : 0.0);
      point.Real("m_coefficient", i < r.mCoefficients.size() ? r.mCoefficients[i] : 0.0);
      point.End();
    }
    out += r.status.empty() ? "]" : "\n      ]";
    radius.End();
  }
  out += m.radii.empty() ? "]" : "\n  ]";

  // Face to face, per radius and axis as the directions table has them, with the profiles.
  run.Key("directions");
  out += "[";
  for (std::size_t k = 0; k < m.directions.size(); ++k) {
    const DirectionResult& d = m.directions[k];
    out += k == 0 ? "\n    " : ",\n    ";
    Object axis(out, "    ");
    axis.Int("radius", d.r);
    axis.Text("axis", std::string(1, AxisName(d.axis)));
    axis.Int("planes", d.planes);
    axis.Text("status", DirectionStatusName(d.status));
    axis.Add("percolates", Bool(d.Percolates()));
    axis.Int("inlet_voxels", d.inletVoxels);
    axis.Int("outlet_voxels", d.outletVoxels);
    axis.Int("outlet_reached", d.outletReached);
    axis.Real("reached_fraction", d.reachedFraction);
    axis.Real("tortuosity", d.meanTortuosity);
    axis.Real("min_tortuosity", d.minTortuosity);
    // Planes 1 .. N - 1; empty when no transform ran.
    std::string profile = "[", reached = "[";
    for (std::size_t i = 0; i < d.profile.size(); ++i) {
      if (i > 0) {
        profile.append(", ");
        reached.append(", ");
      }
      profile.append(Number(d.profile[i]));
      reached.append(std::to_string(d.profileReached[i]));
    }
    profile.push_back(']');
    reached.push_back(']');
    axis.Add("profile", profile);
    axis.Add("profile_reached_voxels", reached);
    axis.End();
  }
  out += m.directions.empty() ? "]" : "\n  ]";
  run.End();
  out += "\n";
  return out;
}

bool WriteRunJson(const std::string& path, const std::string& text, std::string* why) {
  return ReplaceFile(
      path,
      [&text](const std::string& file) {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        if (f == nullptr) return false;
        const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // errno of the write, when it failed, is the reason; fclose's when only it did.
        const int writeError = errno;
        const bool closed = std::fclose(f) == 0;
        if (!written) errno = writeError;
        return closed && written;
      },
      why);
}

}  // namespace tort
