// The image outputs of a run: the preview slice after every point, the mean map at the end.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "containers/image.h"

namespace tort {

// Writes `slice` beside `OUTPREV` and renames it into place; only a regular file (or nothing)
// at `OUTPREV` is replaced. A failure prints one warning line on the error stream the first
// time it happens in the process, and is otherwise ignored.
void WritePreview(F2DTModel<double>& slice, const std::string& OUTPREV);

// Writes the mean map beside `OUT` and renames it into place (only a regular file, or nothing,
// at `OUT` is replaced): as a W x H image for a 2-D input, as a volume otherwise. False when
// the file could not be written, and `why` (when given) says why.
bool WriteResultImage(F3DTModel<double>& meanMap, bool twoDInput, const std::string& OUT,
                      std::string* why = nullptr);

}  // namespace tort
