// Output path checks and complete-then-rename replacement of output files.
#include "output/output_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "output/signal_cleanup.h"
#include "output/text_output.h"

namespace tort {

namespace fs = std::filesystem;

namespace {

std::string Normalised(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return path;
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  return (ec ? absolute.lexically_normal() : canonical).string();
}

fs::path DirectoryOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Something other than a regular file at `path` (following links); false when nothing is there.
bool NonRegularAt(const std::string& path) {
  std::error_code ec;
  const fs::file_status s = fs::status(path, ec);
  return fs::exists(s) && !fs::is_regular_file(s);
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  struct stat sa {};
  struct stat sb {};
  const bool ea = ::stat(a.c_str(), &sa) == 0;
  const bool eb = ::stat(b.c_str(), &sb) == 0;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (ea != eb) return false;
  return Normalised(a) == Normalised(b);
}

std::optional<std::string> OutputPathProblem(const std::string& path) {
  if (path.empty()) return "no path is given";
  std::error_code ec;
  const fs::file_status s = fs::status(path, ec);
  if (fs::is_directory(s)) return "it is a directory";
  if (fs::exists(s) && !fs::is_regular_file(s)) return "it is not a regular file";
  const fs::path directory = DirectoryOf(path);
  if (!fs::is_directory(directory, ec)) return "its directory does not exist";
  if (::access(directory.c_str(), W_OK | X_OK) != 0) return "its directory is not writable";
  return std::nullopt;
}

bool ReplaceFile(const std::string& path, const std::function<bool(const std::string&)>& save,
                 std::string* why) {
  FileReplacement replacement(path);
  return replacement.Write(save, why) && replacement.Commit(why);
}

namespace {

bool Failed(std::string* why, std::string reason) {
  if (why != nullptr) *why = std::move(reason);
  return false;
}

// The reason of the step that failed, taken before the clean-up can change errno.
std::string SystemReason() {
  return errno != 0 ? SystemErrorText(errno) : std::string("the file could not be written");
}

}  // namespace

bool FileReplacement::Write(const std::function<bool(const std::string&)>& save, std::string* why) {
  Discard();
  const std::string& path = path_;
  if (path.empty()) return Failed(why, "no path is given");
  if (NonRegularAt(path)) return Failed(why, "it is not a regular file");
  // A hidden name of its own per process and call, in the same directory so rename is atomic.
  static std::atomic<unsigned> counter{0};
  const fs::path target(path);
  std::string name = ".";
  name += target.filename().string();
  name += ".tmp";
  name += std::to_string(::getpid());
  name += '_';
  name += std::to_string(counter++);
  const fs::path temporary = DirectoryOf(path) / name;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(temporary, ec))) return Failed(why, SystemErrorText(EEXIST));
  // Registered before it exists: a signal in the middle of the write removes it.
  temporary_ = temporary.string();
  removalSlot_ = RegisterForRemoval(temporary_);
  errno = 0;
  if (!save(temporary_)) {
    const std::string reason = SystemReason();
    Discard();
    return Failed(why, reason);
  }
  return true;
}

bool FileReplacement::Commit(std::string* why) {
  if (temporary_.empty()) return Failed(why, "the file could not be written");
  // Checked again: what stands at the path may have changed while the file was written.
  if (NonRegularAt(path_)) {
    Discard();
    return Failed(why, "it is not a regular file");
  }
  errno = 0;
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    const std::string reason = SystemReason();
    Discard();
    return Failed(why, reason);
  }
  temporary_.clear();
  UnregisterForRemoval(removalSlot_);
  removalSlot_ = -1;
  return true;
}

void FileReplacement::Discard() {
  if (!temporary_.empty()) {
    std::error_code ec;
    fs::remove(temporary_, ec);
    temporary_.clear();
  }
  UnregisterForRemoval(removalSlot_);
  removalSlot_ = -1;
}

}  // namespace tort
