// Where outputs may go: telling whether two paths name the same file, whether an output path
// can be written, and replacing a file only once its new content is complete.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tort {

// The same device and inode when both exist; the same normalised absolute path when neither
// does. A path that exists and one that does not are different files. Empty paths never match.
bool SameFile(const std::string& a, const std::string& b);

// Why `path` cannot receive an output written beside it and renamed into place: empty, a
// directory or another non-regular file at the path, a missing or unwritable directory. None
// when the output can be written. Symbolic links are followed when looking at the path.
[[nodiscard]] std::optional<std::string> OutputPathProblem(const std::string& path);

// Writes a new file through `save` under a fresh name in the directory of `path`, then renames
// it over `path`. Refuses (false, nothing written) when something other than a regular file is
// at `path`; a failed `save` or rename removes the temporary file and leaves `path` as it was.
// `why`, when given, receives the reason of a failure ("No space left on device", ...).
[[nodiscard]] bool ReplaceFile(const std::string& path,
                               const std::function<bool(const std::string&)>& save,
                               std::string* why = nullptr);

}  // namespace tort
