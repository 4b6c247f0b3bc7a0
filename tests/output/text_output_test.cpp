// Text outputs: what stands at the path decides whether anything is opened, and a write that
// fails leaves the file cut back to its last whole commit.
#include "output/text_output.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace tort {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ScratchDir {
 public:
  ScratchDir() {
    static int counter = 0;
    path_ = fs::temp_directory_path() / ("tortuosity_text_output_" + std::to_string(::getpid()) +
                                         "_" + std::to_string(counter++));
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

// A file size limit in this process, with SIGXFSZ ignored so writes past it fail with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

struct NotRegular {
  const char* name;
  // Makes the thing at the path; false when this machine does not allow it.
  std::function<bool(const std::string&)> make;
  const char* problem;
};

TEST(TextOutput, OnlyRegularFilesAreOpenedAndNothingElseIsTouched) {
  const std::vector<NotRegular> cases = {
      {"FIFO without a reader", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
       "it is a FIFO"},
      {"directory", [](const std::string& p) { return fs::create_directory(p); },
       "it is a directory"},
      {"link to /dev/null",
       [](const std::string& p) { return ::symlink("/dev/null", p.c_str()) == 0; },
       "it is a character device"},
      {"link to /dev/full",
       [](const std::string& p) { return ::symlink("/dev/full", p.c_str()) == 0; },
       "it is a character device"},
      // A loop device's numbers; refused from its node, never opened.
      {"block device node",
       [](const std::string& p) { return ::mknod(p.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0; },
       "it is a block device"},
  };
  for (const NotRegular& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.File("out.csv");
    if (!c.make(path)) {
      std::printf("skipped %s: cannot be made here (%s)\n", c.name, SystemErrorText(errno).c_str());
      continue;
    }
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    EXPECT_EQ(TextOutputProblem(path), c.problem);
    TextOutput out;
    EXPECT_FALSE(out.Open(path));
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(out.Problem(), c.problem);
    out.Write("text");
    EXPECT_FALSE(out.Commit());
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.csv"});
  }
}

TEST(TextOutput, MissingDirectoryAndEmptyPathAreRefused) {
  EXPECT_EQ(TextOutputProblem(""), "no path is given");
  EXPECT_EQ(TextOutputProblem("/nonexistent-dir-for-tortuosity/x.csv"),
            "its directory does not exist");
  TextOutput out;
  EXPECT_FALSE(out.Open("/nonexistent-dir-for-tortuosity/x.csv"));
}

TEST(TextOutput, RegularFileIsReplacedAndLargeWritesArriveWhole) {
  ScratchDir dir;
  const std::string path = dir.File("t.txt");
  std::ofstream(path) << "old content, longer than the new one";
  TextOutput out;
  ASSERT_TRUE(out.Open(path)) << out.Problem();
  // Past the buffer, so part of it goes out before the commit.
  const std::string big(200000, 'x');
  out.Write("head\n");
  out.Write(big);
  EXPECT_TRUE(out.Commit());
  EXPECT_TRUE(out.Close());
  EXPECT_EQ(Bytes(path), "head\n" + big);
}

// Under a file size limit the write fails: the failure is reported and sticks, and the file is
// cut back to what the last successful commit held.
TEST(TextOutput, FailedWriteIsReportedAndTheFileKeepsWholeCommits) {
  ScratchDir dir;
  const std::string path = dir.File("t.txt");
  FileSizeLimit limit(100);
  TextOutput out;
  ASSERT_TRUE(out.Open(path));
  out.Write(std::string(60, 'a'));
  ASSERT_TRUE(out.Commit());
  out.Write(std::string(60, 'b'));
  EXPECT_FALSE(out.Commit());
  EXPECT_TRUE(out.Failed());
  EXPECT_EQ(out.Problem(), SystemErrorText(EFBIG));
  out.Rollback();
  out.Write("more");
  EXPECT_FALSE(out.Commit());
  EXPECT_FALSE(out.Close());
  EXPECT_EQ(Bytes(path), std::string(60, 'a'));
}

TEST(TextOutput, DiscardRemovesOnlyTheFileItOpened) {
  ScratchDir dir;
  const std::string path = dir.File("t.txt");
  {
    TextOutput out;
    ASSERT_TRUE(out.Open(path));
    out.Write("header");
    out.Commit();
    out.Discard();
    EXPECT_FALSE(fs::exists(path));
  }
  TextOutput out;
  ASSERT_TRUE(out.Open(path));
  // Replaced by another file since: that one stays.
  fs::remove(path);
  std::ofstream(path) << "someone else's";
  out.Discard();
  EXPECT_EQ(Bytes(path), "someone else's");
}

}  // namespace
}  // namespace tort
