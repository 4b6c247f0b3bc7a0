// The run as one JSON document.
#include "app/json_output.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <variant>
#include <vector>

#include "app/tables.h"
#include "measurement/result_tables.h"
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

std::string Bool(bool value) {
  return value ? "true" : "false";
}

std::string Value(const Cell& cell) {
  struct Text {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(std::int64_t value) const { return std::to_string(value); }
    std::string operator()(double value) const { return Number(value); }
    std::string operator()(const std::string& text) const { return Quoted(text); }
    std::string operator()(bool value) const { return Bool(value); }
  };
  return std::visit(Text{}, cell);
}

// "[a, b, ...]", appended piece by piece: GCC 12 warns falsely on chains of operator+.
std::string Array(const std::vector<std::string>& values) {
  std::string out(1, '[');
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0) out.append(", ");
    out.append(values[k]);
  }
  out.push_back(']');
  return out;
}

// Members of one object, written as they are added.
class Object {
 public:
  // Opens the object at once in the caller's string, which is held by reference and must outlive
  // it. `indent` is the indentation of the closing brace; members stand two spaces deeper.
  explicit Object(std::string& out, std::string indent) : out_(out), indent_(std::move(indent)) {
    out_ += "{";
  }
  // The separator goes before a member, not after it, so the last one has no trailing comma. The
  // caller must then append exactly one value to the same string, as RunJson does with a nested
  // Object or an array.
  void Key(std::string_view key) {
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    out_ += indent_ + "  " + Quoted(key) + ": ";
  }
  // `raw` goes in unescaped, so it must already be valid JSON, such as the result of Quoted,
  // Number, Bool or Pair, or a finished array.
  void Add(std::string_view key, const std::string& raw) {
    Key(key);
    out_ += raw;
  }
  void Text(std::string_view key, std::string_view text) { Add(key, Quoted(text)); }
  void Int(std::string_view key, std::int64_t value) { Add(key, std::to_string(value)); }
  void Real(std::string_view key, double value) { Add(key, Number(value)); }
  // No destructor closes the brace, so each object needs one End call, after its nested objects
  // have ended and before its parent gets another key. Without members the result is `{}`.
  void End() { out_ += first_ ? "}" : "\n" + indent_ + "}"; }
  const std::string& Indent() const { return indent_; }

 private:
  std::string& out_;
  std::string indent_;
  bool first_ = true;
};

// The members of `row`, as the table places them in the document; a pair as [first, second].
template <typename Row>
void AddRow(Object& object, const Table<Row>& table, const std::vector<JsonMember>& members,
            const Row& row) {
  for (const JsonMember& member : members) {
    std::vector<std::string> values;
    for (const std::size_t c : member.columns)
      values.push_back(Value(table.columns[c].read(row)));
    object.Add(member.key, values.size() == 1 ? values[0] : Array(values));
  }
}

// The members of `rows` as arrays, one element per row.
template <typename Row>
void AddColumns(Object& object, const Table<Row>& table, const std::vector<Row>& rows) {
  const std::vector<JsonMember> members = JsonMembers(table);
  for (const JsonMember& member : members) {
    std::vector<std::string> values;
    for (const Row& row : rows)
      values.push_back(Value(table.columns[member.columns[0]].read(row)));
    object.Add(member.key, Array(values));
  }
}

// `key`: an array of one object per row, a level below `parent`, each with its row's members
// and what `more` adds after them.
template <typename Row, typename More>
void AddObjects(std::string& out, Object& parent, std::string_view key, const Table<Row>& table,
                const std::vector<Row>& rows, More more) {
  const std::string indent = parent.Indent() + "    ";
  const std::vector<JsonMember> members = JsonMembers(table);
  parent.Key(key);
  out += "[";
  for (std::size_t k = 0; k < rows.size(); ++k) {
    out += k == 0 ? "\n" : ",\n";
    out += indent;
    Object object(out, indent);
    AddRow(object, table, members, rows[k]);
    more(object, rows[k]);
    object.End();
  }
  out += rows.empty() ? "]" : "\n" + parent.Indent() + "  ]";
}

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

  if (VoxelSizeGiven(m)) {
    run.Add("voxel_size",
            Array({Number(m.voxelSize.x), Number(m.voxelSize.y), Number(m.voxelSize.z)}));
    run.Text("unit", m.unit);
    run.Text("voxel_size_source", m.voxelSizeSource);
  }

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
  keys.Text("Threshold", p.Threshold);
  // Only when given, so that a run without them writes the document it always has.
  if (!p.Metric.empty()) keys.Text("Metric", p.Metric);
  if (p.MaxRadius) keys.Int("MaxRadius", *p.MaxRadius);
  if (p.VoxelSize) keys.Text("VoxelSize", *p.VoxelSize);
  if (p.Unit) keys.Text("Unit", *p.Unit);
  keys.End();

  run.Int("seed", m.sampled.seed);
  run.Add("seed_drawn", Bool(m.sampled.seedDrawn));
  run.Int("workers", m.plan.workers);
  run.Int("largest_radius", m.R);
  run.Real("seconds", seconds);

  const auto nothing = [](Object&, const auto&) {};
  AddObjects(out, run, "points", StartingPointTable(), StartingPointRows(m), nothing);
  AddObjects(out, run, "radii", RadiusTable(VoxelSizeGiven(m)), RadiusRows(m),
             [&out, &nothing](Object& radius, const RadiusRow& row) {
               AddObjects(out, radius, "points", PointTable(), PointRows(row.radius, row.sampled),
                          nothing);
             });
  // Face to face, per radius and axis as the directions table has them, with the profiles.
  AddObjects(out, run, "directions", DirectionTable(VoxelSizeGiven(m)), DirectionRows(m),
             [](Object& axis, const DirectionRow& row) {
               AddColumns(axis, ProfileTable(), ProfileRows(row.direction));
             });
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
