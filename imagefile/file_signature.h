// Which known file format a file's first bytes show, so that a file in no accepted format can be
// named in the refusal's explanation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tort {

// The bytes a signature may lie in: HDF5 superblocks are looked for up to offset 2048.
inline constexpr std::size_t kSignatureBytes = 2056;

// The format whose signature starts `head` (a file's first bytes, at most kSignatureBytes of
// them), as a noun phrase: "a PNG image", "an HDF5 file", "a typed image file of doubles (code
// 303)", "an empty file"; empty when no signature is known.
std::string KnownFormatOf(std::string_view head);

// KnownFormatOf of the file's first bytes; empty when it cannot be read.
std::string KnownFormatOfFile(const std::string& path);

}  // namespace tort
