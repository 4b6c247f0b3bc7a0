// Regular-file-only text outputs: a stat before the open refuses FIFOs and devices without
// touching them, a non-blocking open and an fstat after it close the gap a swap could use.
#include "output/text_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace tort {

namespace fs = std::filesystem;

namespace {

// Flushed on its own past this size: a radius of a large run writes megabytes of rows.
constexpr std::size_t kBufferBytes = std::size_t(1) << 16;

std::string KindProblem(mode_t mode) {
  const std::optional<std::string> kind = FileKindName(mode);
  return kind ? "it is " + *kind : "it is not a regular file";
}

}  // namespace

std::optional<std::string> FileKindName(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return std::nullopt;
}

std::string SystemErrorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::optional<std::string> TextOutputProblem(const std::string& path) {
  if (path.empty()) return "no path is given";
  struct stat s {};
  // What the open would refuse with, found before any output is opened: "Permission denied".
  const auto refusedAccess = [](const char* file, int mode) -> std::optional<std::string> {
    if (::access(file, mode) == 0) return std::nullopt;
    return SystemErrorText(errno);
  };
  if (::stat(path.c_str(), &s) == 0) {
    if (!S_ISREG(s.st_mode)) return KindProblem(s.st_mode);
    return refusedAccess(path.c_str(), W_OK);
  }
  if (errno != ENOENT) return SystemErrorText(errno);
  const fs::path parent = fs::path(path).parent_path();
  std::error_code ec;
  if (!parent.empty() && !fs::is_directory(parent, ec)) return "its directory does not exist";
  return refusedAccess(parent.empty() ? "." : parent.c_str(), W_OK | X_OK);
}

TextOutput::~TextOutput() {
  Close();
}

void TextOutput::Fail(std::string problem) {
  if (!failed_) problem_ = std::move(problem);
  failed_ = true;
}

bool TextOutput::Open(const std::string& path) {
  Close();
  path_ = path;
  buffer_.clear();
  written_ = committed_ = 0;
  failed_ = false;
  problem_.clear();
  if (std::optional<std::string> problem = TextOutputProblem(path)) {
    Fail(std::move(*problem));
    return false;
  }
  // O_NONBLOCK: a FIFO swapped in since the check fails at once (ENXIO) instead of waiting for
  // a reader; no O_TRUNC, so nothing but a regular file is ever truncated.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    Fail(SystemErrorText(errno));
    return false;
  }
  struct stat s {};
  if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
    Fail(KindProblem(s.st_mode));
    ::close(fd);
    return false;
  }
  if (::ftruncate(fd, 0) != 0) {
    Fail(SystemErrorText(errno));
    ::close(fd);
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  return true;
}

void TextOutput::Write(std::string_view text) {
  if (fd_ < 0 || failed_) return;
  buffer_.append(text);
  if (buffer_.size() >= kBufferBytes) WriteOut();
}

bool TextOutput::WriteOut() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing without an error is a full device in all but name.
      Fail(SystemErrorText(n < 0 ? errno : ENOSPC));
      written_ += static_cast<std::int64_t>(done);
      buffer_.clear();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += static_cast<std::int64_t>(done);
  buffer_.clear();
  return true;
}

bool TextOutput::Commit() {
  if (fd_ < 0 || failed_) return !failed_;
  if (!WriteOut()) return false;
  committed_ = written_;
  return true;
}

void TextOutput::RollbackTo(std::int64_t size) {
  if (fd_ < 0) return;
  buffer_.clear();
  if (written_ != size && ::ftruncate(fd_, size) == 0) written_ = size;
  committed_ = std::min(committed_, size);
}

bool TextOutput::Close() {
  if (fd_ < 0) return !failed_;
  Commit();
  // close can report what the writes could not, on network file systems above all.
  if (::close(fd_) != 0 && errno != EINTR) Fail(SystemErrorText(errno));
  fd_ = -1;
  return !failed_;
}

void TextOutput::Discard() {
  if (fd_ < 0) return;
  struct stat mine {};
  struct stat there {};
  const bool same = ::fstat(fd_, &mine) == 0 && ::stat(path_.c_str(), &there) == 0 &&
                    mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
  if (same) ::unlink(path_.c_str());
  buffer_.clear();
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tort
