// Where outputs may go: telling whether two paths name the same file, whether an output path
// can be written, and replacing a file only once its new content is complete.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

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

// ReplaceFile in two steps, for an output written well before the run may keep it: Write makes
// the new file under the fresh name (false, with the reason, and nothing left, as ReplaceFile),
// Commit renames it over `path`. Until then `path` stays as it was; the temporary file is removed
// by a signal, and when the replacement is dropped without a Commit. Write and Commit may run on
// different threads, one after the other.
class FileReplacement {
 public:
  explicit FileReplacement(std::string path) : path_(std::move(path)) {}
  ~FileReplacement() { Discard(); }
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  [[nodiscard]] bool Write(const std::function<bool(const std::string&)>& save,
                           std::string* why = nullptr);
  // After a Write that succeeded: the rename, refused when something other than a regular file
  // has come to stand at `path` meanwhile; a failure removes the temporary file.
  [[nodiscard]] bool Commit(std::string* why = nullptr);
  // Removes the temporary file, if any.
  void Discard();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string temporary_;  // written and not yet renamed or removed
  int removalSlot_ = -1;
};

}  // namespace tort
