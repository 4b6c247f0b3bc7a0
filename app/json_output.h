// The JSON document of a run (`ExportJSON`): the input, the keys as used, the seed, and every
// radius and point, written once at the end of the run.
#pragma once

#include <string>

#include "config/parameter_file.h"
#include "measurement/measure.h"

namespace tort {

// The document's text, valid UTF-8 in every string (see Quoted). Numbers are the shortest text that
// reads back as the same double; a value that is not finite (a half-length of one point, an
// interval below two points) is null.
std::string RunJson(const Parameters& p, const Measurement& m, double seconds);

// Writes the document beside `path` and renames it into place, as the images are written;
// false when it could not be written, and `why` (when given) says why.
bool WriteRunJson(const std::string& path, const std::string& text, std::string* why = nullptr);

}  // namespace tort
