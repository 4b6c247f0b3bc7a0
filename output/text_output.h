// Text outputs (the result file and the CSV tables) written as safely as the images: only to
// regular files, opened without ever blocking, every write, flush and close checked.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tort {

// A text output that could not be written: its message names the file and what went wrong. The
// run ends with it (exit code 2) at the radius where it happened.
struct OutputFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Why `path` cannot take a text output: empty path, a directory, a FIFO, a device or another
// file that is not regular (symbolic links followed), a missing directory, a file or directory
// this process may not write ("Permission denied"). None when nothing, or a regular file, is at
// the path. Nothing is opened or created.
[[nodiscard]] std::optional<std::string> TextOutputProblem(const std::string& path);

// "a directory", "a symbolic link", "a FIFO", "a character device", "a block device" or
// "a socket"; none for a regular file or a kind of file not named here.
std::optional<std::string> FileKindName(mode_t mode);

// The text of the last system error, errno's strerror.
std::string SystemErrorText(int error);

// A regular file written through one buffer. Writes are remembered as failed rather than
// reported one by one; Commit says whether everything so far reached the file.
class TextOutput {
 public:
  TextOutput() = default;
  ~TextOutput();
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  // Creates or truncates `path`. Refused, with nothing created or written and `Problem()` set,
  // when TextOutputProblem finds something, or when what the non-blocking open reaches is not a
  // regular file (it changed since, or a FIFO without a reader).
  bool Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  // Appends `text` to the buffer; it reaches the file by the next Commit, or sooner when the
  // buffer is full.
  void Write(std::string_view text);
  // Writes the buffer out. True when everything written since opening reached the file; the
  // size reached is then what Rollback returns to. False once any write has failed.
  bool Commit();
  // Cuts the file back to its size at the last successful Commit, so a failure mid-record
  // leaves whole records; best effort, the failure stays reported.
  void Rollback() { RollbackTo(committed_); }
  // The same back to `size`, an earlier Committed(): outputs written together stay in step.
  void RollbackTo(std::int64_t size);
  // The file's size at the last successful Commit.
  std::int64_t Committed() const { return committed_; }
  // Commits and closes; false when anything since opening, or the close, failed. Closing an
  // output that is not open gives whether it had failed.
  bool Close();
  // Closes and removes the file (a creation that failed half way leaves nothing behind); only
  // the file this object opened is removed, not one that replaced it since.
  void Discard();
  bool Failed() const { return failed_; }
  // What went wrong, for the message: "it is a FIFO", "No space left on device", ...
  const std::string& Problem() const { return problem_; }
  const std::string& Path() const { return path_; }

 private:
  void Fail(std::string problem);
  bool WriteOut();

  int fd_ = -1;
  std::string path_;
  std::string buffer_;
  std::int64_t written_ = 0;    // bytes the file holds
  std::int64_t committed_ = 0;  // bytes at the last successful Commit
  bool failed_ = false;
  std::string problem_;
};

}  // namespace tort
