// Whole runs under faults of the machine: text outputs naming FIFOs and devices, a file system
// that fills or a file size limit reached mid-run. Each case the machine does not allow (a
// tmpfs mount, a device node) is skipped with the reason printed.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/run_fixture.h"
#include "tests/imagefile/tiff_fixture.h"

namespace tort::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> CrLfRows(const std::string& text) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      rows.push_back(text.substr(start) + "<unterminated>");
      break;
    }
    rows.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return rows;
}

constexpr int kLongRunPoints = 150;

// A run with a few radii and many points, so its tables pass 20 kilobytes.
std::map<std::string, std::string> LongRunKeys(const RunDirectory& d) {
  d.WriteVolume("in.img", PorousFixture(20, 20, 20, 5));
  auto keys = RunKeys(d, "in.img", "Stratified", kLongRunPoints, 2);
  keys["OUTPREV"] = "";
  return keys;
}

// What stands at an output path that is not a regular file; false when it cannot be made here.
struct Target {
  const char* name;
  std::function<bool(const RunDirectory&, std::string&)> make;
  const char* kind;
};

const std::vector<Target>& Targets() {
  static const std::vector<Target> targets = {
      {"FIFO",
       [](const RunDirectory& d, std::string& path) {
         path = d.File("fifo");
         return ::mkfifo(path.c_str(), 0600) == 0;
       },
       "it is a FIFO"},
      {"/dev/null",
       [](const RunDirectory&, std::string& path) {
         path = "/dev/null";
         return fs::exists(path);
       },
       "it is a character device"},
      {"/dev/full",
       [](const RunDirectory&, std::string& path) {
         path = "/dev/full";
         return fs::exists(path);
       },
       "it is a character device"},
      {"character device node",
       [](const RunDirectory& d, std::string& path) {
         path = d.File("null.csv");
         return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
       },
       "it is a character device"},
      // The numbers of the first loop device: refused from the node, so never opened.
      {"block device node",
       [](const RunDirectory& d, std::string& path) {
         path = d.File("loop.csv");
         return ::mknod(path.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0;
       },
       "it is a block device"},
  };
  return targets;
}

// Export or ExportCSV at a FIFO or a device: exit code 2 and one line naming it, before anything
// is measured; the device gets no byte, no file is created beside it, and no empty result file
// or header-only table is left.
TEST(FaultRuns, TextOutputAtAFifoOrADeviceIsRefusedAndNothingIsWritten) {
  for (const char* key : {"Export", "ExportCSV"}) {
    for (const Target& t : Targets()) {
      SCOPED_TRACE(std::string(key) + " at " + t.name);
      RunDirectory d;
      auto keys = LongRunKeys(d);
      std::string path;
      if (!t.make(d, path)) {
        std::printf("skipped %s at %s: it cannot be made here (%s)\n", key, t.name,
                    std::strerror(errno));
        continue;
      }
      const bool besideExisted = fs::exists(path + ".radius.csv");
      // A reader on the FIFO: an open for writing would then succeed, and must still not happen.
      const int reader =
          t.kind == std::string("it is a FIFO") ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
      keys[key] = path;
      d.WriteParameters(keys);
      const std::vector<std::string> before = Names(d.path());
      const RunOutcome o = d.Run();
      EXPECT_EQ(o.exit_code, 2) << o.error_stream;
      EXPECT_THAT(o.error_stream, HasSubstr("'" + path + "'"));
      EXPECT_THAT(o.error_stream, HasSubstr(t.kind));
      EXPECT_EQ(std::count(o.error_stream.begin(), o.error_stream.end(), '\n'), 1)
          << o.error_stream;
      EXPECT_TRUE(o.console.empty());
      if (reader >= 0) {
        char byte = 0;
        EXPECT_LE(::read(reader, &byte, 1), 0);
        ::close(reader);
      }
      if (!besideExisted) {
        EXPECT_FALSE(fs::exists(path + ".radius.csv"));
      }
      std::vector<std::string> after = Names(d.path());
      after.erase(std::remove_if(after.begin(), after.end(),
                                 [](const std::string& n) { return n.rfind("std", 0) == 0; }),
                  after.end());
      EXPECT_EQ(after, before);
    }
  }
}

// A run whose CSV table outgrows its file system (a small tmpfs) or the file size limit ends at
// the radius where the write failed, exit code 2, with a line naming the table and the radius;
// both tables and the result file keep whole radii, and no result image is written.
TEST(FaultRuns, TableThatOutgrowsItsSpaceEndsTheRunAtThatRadius) {
  struct Case {
    const char* name;
    bool tmpfs;
  };
  for (const Case c : {Case{"tmpfs of 24 KiB", true}, Case{"ulimit -f 12", false}}) {
    SCOPED_TRACE(c.name);
    RunDirectory d;
    auto keys = LongRunKeys(d);
    const fs::path small = d.path() / "small";
    fs::create_directory(small);
    std::string shell;
    if (c.tmpfs) {
      if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=24k") != 0) {
        std::printf("skipped the full tmpfs: it cannot be mounted here (%s)\n",
                    std::strerror(errno));
        continue;
      }
    } else {
      // No trap: the program itself must ignore SIGXFSZ.
      shell = "ulimit -f 12;";
    }
    keys["ExportCSV"] = (small / "t.csv").string();
    d.WriteParameters(keys);
    const RunOutcome o = d.Run("", shell);
    const std::string points = FileBytes((small / "t.csv").string());
    const std::string radii = FileBytes((small / "t.radius.csv").string());
    if (c.tmpfs) ::umount(small.c_str());
    EXPECT_EQ(o.exit_code, 2) << o.error_stream;
    EXPECT_THAT(o.error_stream, HasSubstr("ERROR: cannot write the CSV table '" +
                                          (small / "t.csv").string() + "' at radius "));
    EXPECT_FALSE(fs::exists(d.File("out.img")));
    // The radius of the message; rows of every earlier radius, none of it or later.
    const std::string line = o.error_stream.substr(o.error_stream.find("at radius ") + 10);
    const int failedAt = std::stoi(line);
    const std::vector<std::string> pointRows = CrLfRows(points);
    const std::vector<std::string> radiusRows = CrLfRows(radii);
    ASSERT_FALSE(pointRows.empty());
    EXPECT_EQ(radiusRows.size(), std::size_t(failedAt) + 1);  // the header and one per radius
    std::map<int, int> rowsPerRadius;
    for (std::size_t i = 1; i < pointRows.size(); ++i)
      ++rowsPerRadius[std::stoi(pointRows[i])];
    for (int r = 0; r < failedAt; ++r)
      EXPECT_EQ(rowsPerRadius[r], kLongRunPoints) << "radius " << r;
    EXPECT_EQ(rowsPerRadius.count(failedAt), 0u);
    for (const std::string& row : pointRows)
      EXPECT_EQ(row.find("<unterminated>"), std::string::npos);
    // The result file has the radii up to the failed one and was not completed.
    for (const std::string& l : o.result)
      EXPECT_EQ(l.rfind("Completed", 0), std::string::npos);
  }
}

// The input of the report: every strip a Deflate stream of other length than the strip. One that
// decodes short is unreadable; one that decodes long fills its strip, so the run is that of the
// same pages stored plainly, in every build.
TEST(FaultRuns, DeflateStripsThatDecodeShortAreUnreadableInEveryBuild) {
  RunDirectory d;
  const std::uint32_t W = 24, H = 24;
  const std::vector<test::TiffPage> pages(3, test::TiffPage{W, H, {}});
  test::TiffForm form;
  form.compression = COMPRESSION_ADOBE_DEFLATE;
  form.rowsPerStrip = 8;
  const std::size_t holds = std::size_t(W) * 8;
  auto keys = RunKeys(d, "in.tif", "Stratified", 4);
  d.WriteParameters(keys);

  test::WriteTiffWithStriles(
      d.File("in.tif"), pages, form,
      {test::EncodedRun(d.File("run.tif"), form.compression, holds - 7, 255)});
  const RunOutcome shortRun = d.Run();
  EXPECT_EQ(shortRun.exit_code, 1) << shortRun.error_stream;
  EXPECT_THAT(shortRun.console,
              ::testing::Contains("ERROR FILE: PROBLEM TO READ FILE '" + d.File("in.tif") + "'"));

  // Two intensities: streams of 255 in the middle page, of zeros around it.
  std::vector<test::TiffPage> plain = pages;
  plain[1].values.assign(std::size_t(W) * H, 255);
  test::WriteTiff(d.File("in.tif"), plain, test::TiffForm{});
  const RunOutcome plainRun = d.Run();
  ASSERT_EQ(plainRun.exit_code, 0) << plainRun.error_stream;
  test::WriteTiffWithStriles(
      d.File("in.tif"), pages, form,
      {test::EncodedRun(d.File("run.tif"), form.compression, 40 * holds, 0),
       test::EncodedRun(d.File("run.tif"), form.compression, 40 * holds, 255)});
  const RunOutcome longRun = d.Run();
  ASSERT_EQ(longRun.exit_code, 0) << longRun.error_stream;
  // The elapsed time of the last line differs.
  ASSERT_EQ(longRun.result.size(), plainRun.result.size());
  EXPECT_TRUE(
      std::equal(longRun.result.begin(), longRun.result.end() - 1, plainRun.result.begin()));
}

// The executable of `d` started in the background, with its own console files.
pid_t StartInBackground(const RunDirectory& d, const std::string& name) {
  const std::string command = "cd '" + d.path().string() + "' && LC_ALL=C exec ./tortuosity > " +
                              name + ".out 2> " + name + ".err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Until the run has written its first lines: it holds its locks from before the result file.
bool WaitForResultLines(const RunDirectory& d, pid_t pid) {
  for (;;) {
    if (!FileBytes(d.File("result.txt")).empty()) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int WaitFor(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

std::vector<std::string> HiddenNames(const RunDirectory& d) {
  std::vector<std::string> hidden;
  for (const std::string& n : Names(d.path()))
    if (n.front() == '.') hidden.push_back(n);
  return hidden;
}

// A run long enough to be caught in the middle.
std::map<std::string, std::string> SlowRunKeys(const RunDirectory& d) {
  d.WriteVolume("in.img", PorousFixture(36, 36, 36, 2));
  auto keys = RunKeys(d, "in.img", "Stratified", 60, 4);
  keys["ExportCSV"] = d.File("t.csv");
  return keys;
}

// A second run with the same outputs while the first is going is refused before it writes
// anything, naming the first; the first completes as if alone.
TEST(FaultRuns, SecondRunOnTheSameOutputsIsRefusedWithExitCodeFive) {
  RunDirectory d;
  d.WriteParameters(SlowRunKeys(d));
  const pid_t first = StartInBackground(d, "first");
  ASSERT_TRUE(WaitForResultLines(d, first));
  ::kill(first, SIGSTOP);
  const std::string resultBefore = FileBytes(d.File("result.txt"));
  const std::string tableBefore = FileBytes(d.File("t.csv"));
  const RunOutcome second = d.Run();
  EXPECT_EQ(second.exit_code, 5) << second.error_stream;
  EXPECT_THAT(second.error_stream,
              HasSubstr("is being written by another run (process " + std::to_string(first) + ")"));
  EXPECT_TRUE(second.console.empty());
  EXPECT_EQ(FileBytes(d.File("result.txt")), resultBefore);
  EXPECT_EQ(FileBytes(d.File("t.csv")), tableBefore);
  ::kill(first, SIGCONT);
  const int status = WaitFor(first);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << FileBytes(d.File("first.err"));
  const std::string result = FileBytes(d.File("result.txt"));
  std::size_t completed = 0;
  for (std::size_t at = result.find("Completed"); at != std::string::npos;
       at = result.find("Completed", at + 1))
    ++completed;
  EXPECT_EQ(completed, 1u);
  EXPECT_TRUE(HiddenNames(d).empty()) << HiddenNames(d).front();
}

// A run killed outright leaves its lock file behind, which blocks nothing; one stopped by SIGINT
// or SIGTERM removes its temporary and lock files and still ends by the signal.
TEST(FaultRuns, StoppedRunsLeaveNoLockThatBlocksTheNext) {
  for (const int signo : {SIGKILL, SIGINT, SIGTERM}) {
    SCOPED_TRACE(signo);
    RunDirectory d;
    d.WriteParameters(SlowRunKeys(d));
    const pid_t first = StartInBackground(d, "first");
    ASSERT_TRUE(WaitForResultLines(d, first));
    ::kill(first, signo);
    const int status = WaitFor(first);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signo);
    if (signo != SIGKILL) {
      EXPECT_TRUE(HiddenNames(d).empty()) << HiddenNames(d).front();
    }
    const RunOutcome next = d.Run();
    EXPECT_EQ(next.exit_code, 0) << next.error_stream;
    EXPECT_TRUE(HiddenNames(d).empty()) << HiddenNames(d).front();
  }
}

// The parameter file replaced during the run by what cannot be read again without blocking or
// without bound: the run goes on with the display keys it had, with one warning.
TEST(FaultRuns, ParameterFileReplacedDuringTheRunKeepsTheDisplayKeys) {
  struct Replacement {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* why;
  };
  const std::vector<Replacement> cases = {
      {"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, "it is a FIFO"},
      {"directory", [](const std::string& p) { fs::create_directory(p); }, "it is a directory"},
      {"link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
       "it is a device"},
      {"sparse 2 GB file",
       [](const std::string& p) {
         { std::ofstream(p) << "<P/>"; }
         fs::resize_file(p, 2000000000);
       },
       "it holds 2000000000 bytes"},
  };
  for (const Replacement& c : cases) {
    SCOPED_TRACE(c.name);
    RunDirectory d;
    d.WriteParameters(SlowRunKeys(d));
    const pid_t run = StartInBackground(d, "run");
    ASSERT_TRUE(WaitForResultLines(d, run));
    ::kill(run, SIGSTOP);
    const std::string parameters = d.File("tortuosityPAR.xml");
    fs::remove(parameters);
    c.make(parameters);
    ::kill(run, SIGCONT);
    // A run that blocks is ended after a minute, and fails the case.
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 60000 && !ended; ++i) {
      ended = ::waitpid(run, &status, WNOHANG) == run;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
      ::kill(run, SIGKILL);
      WaitFor(run);
    }
    ASSERT_TRUE(ended) << "the run did not end";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string errors = FileBytes(d.File("run.err"));
    const std::string warning = "WARNING: the parameter file '";
    EXPECT_EQ(errors.find(warning), errors.rfind(warning)) << errors;
    EXPECT_THAT(errors, HasSubstr(c.why));
    fs::remove_all(parameters);
  }
}

}  // namespace
}  // namespace tort::testing
