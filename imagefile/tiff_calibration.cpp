// The calibration rules of a TIFF's tags: ImageJ's description, the resolution tags and their
// unit, and what is assumed where the file is silent.
#include "imagefile/tiff_calibration.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "output/text_format.h"

namespace tort {

namespace {

// ImageJ's description: the text after "key=" on its own line, or none.
std::optional<std::string> ImageJValue(std::string_view description, std::string_view key) {
  std::size_t at = 0;
  while (at <= description.size()) {
    std::size_t end = description.find('\n', at);
    if (end == std::string_view::npos) end = description.size();
    std::string_view line = description.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      return std::string(line.substr(key.size() + 1));
    }
    at = end + 1;
  }
  return std::nullopt;
}

// ImageJ writes µ as the escape \u00B5 in its otherwise ASCII description.
std::string ImageJUnit(std::string unit) {
  for (const char* escape : {"\\u00B5", "\\u00b5"}) {
    for (std::size_t at = unit.find(escape); at != std::string::npos; at = unit.find(escape))
      unit.replace(at, 6, "µ");
  }
  return unit;
}

std::optional<double> Decimal(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool UsableEdge(double edge) {
  return std::isfinite(edge) && edge > 0.0;
}

// Metres per unit of the lengths whose resolution can be converted; 0 for another name.
double Metres(std::string_view unit) {
  if (unit == "nm") return 1e-9;
  if (unit == "µm" || unit == "um" || unit == "micron" || unit == "microns") return 1e-6;
  if (unit == "mm") return 1e-3;
  if (unit == "cm") return 1e-2;
  if (unit == "m") return 1.0;
  if (unit == "inch" || unit == "in") return 0.0254;
  return 0.0;
}

// `scale` / resolution to the precision libtiff keeps (32-bit floats), so 0.4 pixels per unit
// gives 2.5 and not the float's 2.4999999627.
double EdgeOf(double resolution, double scale = 1.0) {
  char text[32];
  const double edge = scale / resolution;
  if (!std::isfinite(edge)) return edge;
  // Through text, whatever the locale.
  const auto written = std::to_chars(text, text + sizeof text, edge, std::chars_format::general, 6);
  double rounded = 0.0;
  std::from_chars(text, written.ptr, rounded);
  return rounded;
}

std::string Ignored(std::string_view what) {
  return "NOTE: the TIFF calibration is not used: " + std::string(what);
}

}  // namespace

TiffCalibration CalibrationOf(const TiffCalibrationTags& tags) {
  TiffCalibration found;
  const bool imageJ = tags.description && tags.description->rfind("ImageJ=", 0) == 0;
  std::string unit;
  std::optional<double> spacing;
  if (imageJ) {
    unit = ImageJUnit(ImageJValue(*tags.description, "unit").value_or(""));
    if (unit == "pixel" || unit == "pixels") unit.clear();
    if (const std::optional<std::string> text = ImageJValue(*tags.description, "spacing")) {
      spacing = Decimal(*text);
      if (!spacing || !UsableEdge(*spacing)) {
        found.notes.push_back(Ignored("ImageJ's spacing is '" + OneLineUtf8(*text) +
                                      "', not a positive finite number"));
        return found;
      }
    }
  }
  double x = 1.0, y = 1.0;
  const bool resolution = tags.xResolution || tags.yResolution;
  if (resolution) {
    if (!tags.xResolution || !tags.yResolution) {
      found.notes.push_back(Ignored("the file has one of XResolution and YResolution only"));
      return found;
    }
    for (const double r : {*tags.xResolution, *tags.yResolution}) {
      if (!UsableEdge(r) || !UsableEdge(EdgeOf(r))) {
        found.notes.push_back(Ignored("a resolution is " + FormatReal(r, '.') +
                                      " pixels per unit, which gives no voxel edge"));
        return found;
      }
    }
    x = EdgeOf(*tags.xResolution);
    y = EdgeOf(*tags.yResolution);
    const bool inch = tags.resolutionUnit == 2, cm = tags.resolutionUnit == 3;
    if (inch || cm) {
      const std::string tagUnit = inch ? "inch" : "cm";
      // A display default many writers store, not a measured size.
      if (!imageJ && inch && *tags.xResolution == 72.0 && *tags.yResolution == 72.0) return found;
      if (unit.empty()) {
        unit = tagUnit;
      } else if (unit != tagUnit) {
        const double metres = Metres(unit);
        if (metres == 0.0) {
          found.notes.push_back(Ignored("the resolution is per " + tagUnit +
                                        " and ImageJ's unit '" + OneLineUtf8(unit) +
                                        "' is no length it converts into"));
          return found;
        }
        const double scale = Metres(tagUnit) / metres;
        x = EdgeOf(*tags.xResolution, scale);
        y = EdgeOf(*tags.yResolution, scale);
        if (!UsableEdge(x) || !UsableEdge(y)) {
          found.notes.push_back(Ignored("the resolution gives no edge in ImageJ's unit"));
          return found;
        }
      }
    } else if (tags.resolutionUnit != 1) {
      found.notes.push_back(Ignored("its ResolutionUnit is " + std::to_string(tags.resolutionUnit) +
                                    ", neither none, inch nor centimetre"));
      return found;
    }
  }
  // Without a unit the numbers measure nothing: a writer's default resolution, or none at all.
  if (unit.empty()) return found;
  double z = x;
  if (spacing) {
    z = *spacing;
  } else if (tags.pages > 1 && imageJ) {
    z = 1.0;
  } else if (tags.pages > 1) {
    found.notes.push_back("NOTE: the TIFF calibration states no z spacing: z is taken equal to x");
  }
  found.voxelSize = VoxelSize{x, y, z};
  found.unit = unit;
  return found;
}

TiffCalibration ReadTiffCalibration(const std::string& path) {
  const std::optional<TiffCalibrationTags> tags = ReadTiffCalibrationTags(path);
  return tags ? CalibrationOf(*tags) : TiffCalibration{};
}

}  // namespace tort
