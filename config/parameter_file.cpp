// The XML parameter file: its location beside the executable, key lookup by tag name in document
// order, and the strict conversions of the integer, boolean and seed keys.
#include "config/parameter_file.h"

#include <filesystem>
#include <system_error>

namespace tort {

namespace {

constexpr std::string_view kValue = "Value";

// The white space that may surround a number: blank, tab, line feed, vertical tab, form feed,
// carriage return. Fixed here rather than taken from the locale.
bool IsNumberBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

struct Decimal {
  bool negative = false;
  // Stops growing once past any range we accept, so long digit runs cannot wrap.
  std::uint64_t magnitude = 0;
};

// Blanks, at most one sign, one or more ASCII digits, blanks; anything else does not convert.
std::optional<Decimal> ParseDecimal(std::string_view text) {
  while (!text.empty() && IsNumberBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsNumberBlank(text.back()))
    text.remove_suffix(1);
  Decimal d;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    d.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 33;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (d.magnitude <= kSaturated) d.magnitude = d.magnitude * 10 + std::uint64_t(c - '0');
  }
  return d;
}

int IntFromText(std::string_view text) {
  const std::optional<Decimal> d = ParseDecimal(text);
  if (!d) return 0;
  constexpr std::uint64_t kMaxPositive = 2147483647;
  if (d->negative) {
    if (d->magnitude > kMaxPositive + 1) return 0;
    return static_cast<int>(-static_cast<std::int64_t>(d->magnitude));
  }
  return d->magnitude > kMaxPositive ? 0 : static_cast<int>(d->magnitude);
}

std::optional<std::uint32_t> SeedFromText(std::string_view text) {
  const std::optional<Decimal> d = ParseDecimal(text);
  if (!d || d->negative || d->magnitude > 4294967295u) return std::nullopt;
  return static_cast<std::uint32_t>(d->magnitude);
}

// Visits the elements named `TagName` in document order (pre-order, at any depth) until `visit`
// returns true. Iterative, so a deeply nested file cannot exhaust the stack.
template <typename Visit>
void VisitElements(const pugi::xml_document& doc, std::string_view TagName, Visit visit) {
  const pugi::xml_node root = doc;
  pugi::xml_node node = root.first_child();
  while (node) {
    if (node.type() == pugi::node_element && TagName == node.name() && visit(node)) return;
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (!node.next_sibling()) {
      node = node.parent();
      if (!node || node == root) return;
    }
    node = node.next_sibling();
  }
}

pugi::xml_node FirstElement(const pugi::xml_document& doc, std::string_view TagName) {
  pugi::xml_node first;
  VisitElements(doc, TagName, [&first](pugi::xml_node elem) {
    first = elem;
    return true;
  });
  return first;
}

std::string FirstValue(const pugi::xml_document& doc, std::string_view TagName) {
  return GetAttribute(FirstElement(doc, TagName), kValue);
}

// Directory of the running executable, without a trailing separator; "." if it cannot be read.
std::string ExecutableDirectory() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return ".";
  std::string directory = exe.parent_path().string();
  // The root directory: the separator is added by the caller.
  if (!directory.empty() && directory.back() == '/') directory.pop_back();
  return directory;
}

}  // namespace

std::string ParameterFilePath(std::string_view argv0) {
  const std::size_t slash = argv0.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  const std::string_view base = file.substr(0, file.rfind('.'));
  std::string path =
      slash == std::string_view::npos ? ExecutableDirectory() : std::string(argv0.substr(0, slash));
  path += '/';
  path += base;
  path += "PAR.xml";
  return path;
}

bool LoadParameterDocument(const std::string& path, pugi::xml_document& doc) {
  // Default options: no DOCTYPE node is kept and no entity other than the five predefined ones
  // and character references is expanded, so nothing outside the file is ever read.
  if (doc.load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto)) return true;
  // A failed parse leaves the part read before the error; the whole file must count as empty.
  doc.reset();
  return false;
}

std::vector<pugi::xml_node> GetTag(const pugi::xml_document& doc, std::string_view TagName) {
  std::vector<pugi::xml_node> elements;
  VisitElements(doc, TagName, [&elements](pugi::xml_node elem) {
    elements.push_back(elem);
    return false;
  });
  return elements;
}

std::string GetAttribute(pugi::xml_node elem, std::string_view AttributeName) {
  // A null node has no attributes, so an absent element falls through to "".
  for (pugi::xml_attribute a = elem.first_attribute(); a; a = a.next_attribute()) {
    if (AttributeName == a.name()) return a.value();
  }
  return std::string();
}

int GetIntFromTagAttribute(const pugi::xml_document& doc, std::string_view TagName,
                           std::string_view AttributeName) {
  return IntFromText(GetAttribute(FirstElement(doc, TagName), AttributeName));
}

bool GetBoolFromTagAttribute(const pugi::xml_document& doc, std::string_view TagName,
                             std::string_view AttributeName) {
  return GetAttribute(FirstElement(doc, TagName), AttributeName) == "true";
}

Parameters ReadParameters(const pugi::xml_document& doc) {
  Parameters p;
  p.IN = FirstValue(doc, "IN");
  p.FileName = FirstValue(doc, "FileName");
  p.IN2 = FirstValue(doc, "IN2");
  p.Plan3D = GetIntFromTagAttribute(doc, "Plan3D", kValue);
  p.Axe3D = GetIntFromTagAttribute(doc, "Axe3D", kValue);
  p.Type = FirstValue(doc, "Type");
  p.nbStartPts = GetIntFromTagAttribute(doc, "nbStartPts", kValue);
  p.withSke = GetBoolFromTagAttribute(doc, "withSke", kValue);
  p.OUTPREV = FirstValue(doc, "OUTPREV");
  p.Export = FirstValue(doc, "Export");
  p.OUT = FirstValue(doc, "OUT");
  p.ExportCSV = FirstValue(doc, "ExportCSV");
  p.Seed = SeedFromText(FirstValue(doc, "Seed"));
  p.Threads = GetIntFromTagAttribute(doc, "Threads", kValue);
  p.MemoryLimit = GetIntFromTagAttribute(doc, "MemoryLimit", kValue);
  return p;
}

bool ReadDisplayKeys(const std::string& path, int& Plan3D, int& Axe3D) {
  pugi::xml_document doc;
  if (!LoadParameterDocument(path, doc)) return false;
  Plan3D = GetIntFromTagAttribute(doc, "Plan3D", kValue);
  Axe3D = GetIntFromTagAttribute(doc, "Axe3D", kValue);
  return true;
}

}  // namespace tort
