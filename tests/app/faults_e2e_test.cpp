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
#include <optional>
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

// A file system that fills (a tmpfs mounted at the folder) or a file size limit (the shell's
// prefix), both in KiB.
struct SpaceCase {
  const char* name;
  int tmpfsKiB;
  int limitKiB;
};

// Makes `small` and the space of `c` in it; false, with the reason printed, when the tmpfs cannot
// be mounted here.
bool LimitSpace(const fs::path& small, const SpaceCase& c, std::string& shell) {
  fs::create_directory(small);
  if (c.tmpfsKiB > 0) {
    const std::string size = "size=" + std::to_string(c.tmpfsKiB) + "k";
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, size.c_str()) == 0) return true;
    std::printf("skipped the full tmpfs (%s): it cannot be mounted here (%s)\n", c.name,
                std::strerror(errno));
    return false;
  }
  // No trap: the program itself must ignore SIGXFSZ.
  shell = "ulimit -f " + std::to_string(c.limitKiB) + ";";
  return true;
}

// A run of `keys` with ExportCSV in a folder of the space of `c`; `read` takes what the run left
// there before the tmpfs goes. Nothing when the space cannot be made here.
std::optional<RunOutcome> RunWithTablesIn(const RunDirectory& d,
                                          std::map<std::string, std::string> keys,
                                          const SpaceCase& c,
                                          const std::function<void(const fs::path&)>& read) {
  const fs::path small = d.path() / "small";
  std::string shell;
  if (!LimitSpace(small, c, shell)) return std::nullopt;
  keys["ExportCSV"] = (small / "t.csv").string();
  d.WriteParameters(keys);
  const RunOutcome o = d.Run("", shell);
  read(small);
  if (c.tmpfsKiB > 0) ::umount(small.c_str());
  return o;
}

// A run whose CSV table outgrows its file system (a small tmpfs) or the file size limit ends at
// the radius where the write failed, exit code 2, with a line naming the table and the radius;
// both tables and the result file keep whole radii, and no result image is written.
TEST(FaultRuns, TableThatOutgrowsItsSpaceEndsTheRunAtThatRadius) {
  for (const SpaceCase c :
       {SpaceCase{"tmpfs of 24 KiB", 24, 0}, SpaceCase{"ulimit -f 12", 0, 12}}) {
    SCOPED_TRACE(c.name);
    RunDirectory d;
    std::string points, radii;
    fs::path small;
    const auto run = RunWithTablesIn(d, LongRunKeys(d), c, [&](const fs::path& folder) {
      small = folder;
      points = FileBytes((folder / "t.csv").string());
      radii = FileBytes((folder / "t.radius.csv").string());
    });
    if (!run) continue;
    const RunOutcome& o = *run;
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

// OUT is written under its temporary name once radius 0 is over and put into place only at the
// end: a run stopped by a signal in between removes the temporary, and the earlier OUT stays.
TEST(FaultRuns, StopWhileTheResultImageWaitsLeavesTheEarlierImageAndNoTemporary) {
  for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signo);
    RunDirectory d;
    d.WriteParameters(SlowRunKeys(d));
    std::ofstream(d.File("out.img"), std::ios::binary) << "earlier result";
    const pid_t run = StartInBackground(d, "run");
    bool waiting = false;
    for (int status = 0; !waiting && ::waitpid(run, &status, WNOHANG) != run;) {
      for (const std::string& name : HiddenNames(d))
        waiting = waiting || name.rfind(".out.img.tmp", 0) == 0;
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(waiting) << "the run ended before its image was seen waiting";
    EXPECT_EQ(FileBytes(d.File("out.img")), "earlier result");
    ::kill(run, signo);
    const int status = WaitFor(run);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signo);
    EXPECT_TRUE(HiddenNames(d).empty()) << HiddenNames(d).front();
    EXPECT_EQ(FileBytes(d.File("out.img")), "earlier result");
  }
}

// A run refused after its loop (--strict and a warning of unconverged maps) has its image
// written already: the temporary goes, and the earlier OUT stays as it was.
TEST(FaultRuns, RunRefusedAfterItsLoopLeavesTheEarlierImageAndNoTemporary) {
  RunDirectory d;
  d.WriteVolume("in.img", PorousFixture(24, 24, 24, 3));
  auto keys = RunKeys(d, "in.img", "Stratified", 8, 2);
  keys["Iterations"] = "1";
  d.WriteParameters(keys);
  std::ofstream(d.File("out.img"), std::ios::binary) << "earlier result";
  const RunOutcome o = d.Run("--strict");
  EXPECT_EQ(o.exit_code, 1) << o.error_stream;
  EXPECT_THAT(o.error_stream, HasSubstr("did not converge within Iterations 1"));
  EXPECT_EQ(FileBytes(d.File("out.img")), "earlier result");
  EXPECT_TRUE(HiddenNames(d).empty()) << HiddenNames(d).front();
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

// A small complete run with the four CSV tables.
std::map<std::string, std::string> TableRunKeys(const RunDirectory& d) {
  auto keys = LongRunKeys(d);
  keys["ExportCSV"] = d.File("t.csv");
  keys["Directions"] = "xyz";
  return keys;
}

// Every file of the directory with its bytes (a directory or another kind as its kind).
std::map<std::string, std::string> Contents(const fs::path& dir) {
  std::map<std::string, std::string> contents;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("std", 0) == 0) continue;
    const fs::file_status s = fs::symlink_status(e.path());
    if (fs::is_symlink(s)) {
      contents[name] = "link to " + fs::read_symlink(e.path()).string();
    } else if (fs::is_regular_file(s)) {
      contents[name] = FileBytes(e.path().string());
    } else {
      contents[name] = "kind " + std::to_string(int(s.type()));
    }
  }
  return contents;
}

// A lock path that is an input, the parameter file or another output is a clash: exit code 5,
// one line naming both, before any file is opened; every file stays as it was.
TEST(FaultRuns, LockPathThatIsAFileOfTheRunIsAClash) {
  struct Case {
    const char* name;
    std::function<void(const RunDirectory&, std::map<std::string, std::string>&)> arrange;
    std::string arguments;  // the parameter file named on the command line, when not the default
    std::vector<std::string> named;
  };
  const std::vector<Case> cases = {
      {"IN",
       [](const RunDirectory& d, std::map<std::string, std::string>& keys) {
         fs::copy_file(d.File("in.img"), d.File(".o.img.lock"));
         keys["IN"] = d.File(".o.img.lock");
         keys["OUT"] = d.File("o.img");
       },
       "",
       {"IN", ".o.img.lock", "o.img"}},
      {"IN2",
       [](const RunDirectory& d, std::map<std::string, std::string>& keys) {
         fs::copy_file(d.File("in.img"), d.File(".o.img.lock"));
         keys["withSke"] = "true";
         keys["IN2"] = d.File(".o.img.lock");
         keys["OUT"] = d.File("o.img");
       },
       "",
       {"IN2", ".o.img.lock", "o.img"}},
      {"the parameter file",
       [](const RunDirectory&, std::map<std::string, std::string>& keys) {
         keys["Export"] = "q.txt";
       },
       ".q.txt.lock",
       {"the parameter file", ".q.txt.lock", "q.txt"}},
      {"another output",
       [](const RunDirectory& d, std::map<std::string, std::string>& keys) {
         keys["Export"] = d.File(".o1.img.lock");
         keys["OUT"] = d.File("o1.img");
       },
       "",
       {"Export", ".o1.img.lock", "o1.img"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunDirectory d;
    d.WriteVolume("in.img", PorousFixture(12, 12, 12, 5));
    auto keys = RunKeys(d, "in.img", "Stratified", 4);
    c.arrange(d, keys);
    d.WriteParameters(keys);
    if (!c.arguments.empty()) fs::copy_file(d.File("tortuosityPAR.xml"), d.File(c.arguments));
    const auto before = Contents(d.path());
    for (const std::string& args : {c.arguments, "--check " + c.arguments}) {
      const RunOutcome o = d.Run(args);
      EXPECT_EQ(o.exit_code, 5) << args << o.error_stream;
      EXPECT_EQ(std::count(o.error_stream.begin(), o.error_stream.end(), '\n'), 1)
          << o.error_stream;
      for (const std::string& name : c.named)
        EXPECT_THAT(o.error_stream, HasSubstr(name));
      EXPECT_TRUE(o.console.empty());
      EXPECT_EQ(Contents(d.path()), before);
    }
  }
}

// Whatever stands at a lock path and is not a lock of this program ends the run before any
// output is opened, with one line saying what it is, and is left as it was: the earlier result
// file too. A lock of ours that no run holds is taken over and removed at the end.
TEST(FaultRuns, WhatStandsAtALockPathIsLeftAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* what;  // empty: the run completes
  };
  const std::vector<Case> cases = {
      {"directory", [](const std::string& p) { fs::create_directory(p); }, "a directory"},
      {"symbolic link",
       [](const std::string& p) {
         std::ofstream(p + ".target") << "kept";
         fs::create_symlink(p + ".target", p);
       },
       "a symbolic link"},
      {"dangling symbolic link",
       [](const std::string& p) { fs::create_symlink(p + ".nowhere", p); }, "a symbolic link"},
      {"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, "a FIFO"},
      {"file of the user", [](const std::string& p) { std::ofstream(p) << "notes\n"; },
       "a regular file that is not a lock of this program"},
      {"empty file", [](const std::string& p) { std::ofstream{p}; },
       "a regular file that is not a lock of this program"},
      {"lock of a killed run",
       [](const std::string& p) { std::ofstream(p) << "tortuosity output lock, process 1\n"; }, ""},
  };
  for (const char* output : {"result.txt", "t.directions.csv", "out.img"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(output) + ": " + c.name);
      RunDirectory d;
      d.WriteParameters(TableRunKeys(d));
      std::ofstream(d.File("result.txt")) << "an earlier result\r\n";
      std::string lockName = ".";
      lockName.append(output).append(".lock");
      const std::string lock = d.File(lockName);
      c.make(lock);
      const auto before = Contents(d.path());
      if (*c.what == '\0') {
        const RunOutcome o = d.Run();
        EXPECT_EQ(o.exit_code, 0) << o.error_stream;
        EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
        continue;
      }
      for (const std::string args : {"", "--check"}) {
        const RunOutcome o = d.Run(args);
        EXPECT_EQ(o.exit_code, 5) << args << o.error_stream;
        EXPECT_EQ(o.error_stream, "ERROR: the lock file '" + lock + "' of output '" +
                                      d.File(output) + "' cannot be made: " + c.what +
                                      " stands there; this run writes nothing\n");
        EXPECT_EQ(Contents(d.path()), before);
      }
    }
  }
}

// Every output takes a lock, the directions and profiles tables too: a second run writing the
// first run's profiles table as its result file is refused while the first goes on.
TEST(FaultRuns, SecondRunOnADirectionTableIsRefused) {
  for (const char* table : {"t.directions.csv", "t.profiles.csv"}) {
    SCOPED_TRACE(table);
    RunDirectory d;
    auto keys = SlowRunKeys(d);
    keys["Directions"] = "xyz";
    d.WriteParameters(keys);
    const pid_t first = StartInBackground(d, "first");
    ASSERT_TRUE(WaitForResultLines(d, first));
    ::kill(first, SIGSTOP);
    const std::string tableBefore = FileBytes(d.File(table));
    keys["Export"] = d.File(table);
    keys["ExportCSV"] = "";
    keys["OUT"] = d.File("second.img");
    keys["OUTPREV"] = "";
    d.WriteParameters(keys);
    const RunOutcome second = d.Run();
    EXPECT_EQ(second.exit_code, 5) << second.error_stream;
    EXPECT_THAT(second.error_stream, HasSubstr("ERROR: output '" + d.File(table) +
                                               "' is being written by another run (process " +
                                               std::to_string(first) + ")"));
    EXPECT_EQ(FileBytes(d.File(table)), tableBefore);
    ::kill(first, SIGCONT);
    const int status = WaitFor(first);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << FileBytes(d.File("first.err"));
    EXPECT_TRUE(HiddenNames(d).empty()) << HiddenNames(d).front();
  }
}

// The radii whose rows a table holds, from its first column, the header skipped; rows cut short
// count as radius -1.
std::set<int> RadiiOf(const std::string& table) {
  std::set<int> radii;
  const std::vector<std::string> rows = CrLfRows(table);
  for (std::size_t i = 1; i < rows.size(); ++i)
    radii.insert(rows[i].find("<unterminated>") == std::string::npos ? std::stoi(rows[i]) : -1);
  return radii;
}

// The four tables are one set: on a file system that fills, or a file size limit, every one ends
// at the same last whole radius; the directions and profiles rows of the radius that failed are
// cut back with the others.
TEST(FaultRuns, FourTablesAreCutBackTogether) {
  // Each file takes a page of its own on the tmpfs: the eight of the tables and their locks.
  for (const SpaceCase c : {SpaceCase{"tmpfs of 64 KiB", 64, 0}, SpaceCase{"ulimit -f 12", 0, 12},
                            SpaceCase{"ulimit -f 40", 0, 40}}) {
    SCOPED_TRACE(c.name);
    RunDirectory d;
    std::map<std::string, std::set<int>> radii;
    const auto run = RunWithTablesIn(d, TableRunKeys(d), c, [&radii](const fs::path& folder) {
      for (const char* name : {"t.csv", "t.radius.csv", "t.directions.csv", "t.profiles.csv"})
        radii[name] = RadiiOf(FileBytes((folder / name).string()));
    });
    if (!run) continue;
    const RunOutcome& o = *run;
    EXPECT_EQ(o.exit_code, 2) << o.error_stream;
    ASSERT_THAT(o.error_stream, HasSubstr("ERROR: cannot write the CSV table '"));
    const int failedAt = std::stoi(o.error_stream.substr(o.error_stream.find("at radius ") + 10));
    std::set<int> whole;
    for (int r = 0; r < failedAt; ++r)
      whole.insert(r);
    EXPECT_EQ(radii["t.csv"], whole);
    EXPECT_EQ(radii["t.radius.csv"], whole);
    EXPECT_EQ(radii["t.directions.csv"], whole);
    // The profiles have rows only where an axis was measured through.
    EXPECT_TRUE(std::includes(whole.begin(), whole.end(), radii["t.profiles.csv"].begin(),
                              radii["t.profiles.csv"].end()));
  }
}

// Every output path is checked before any output is opened, by the run and by --check alike,
// with the same exit code: the result file and the tables of an earlier run stay as they were,
// and no table of the set is created when another cannot be.
TEST(FaultRuns, RefusedOutputsLeaveEarlierFilesAndCheckAgrees) {
  struct Case {
    const char* key;
    std::function<bool(const RunDirectory&, std::string&)> make;
    const char* why;
  };
  const auto device = [](const char* path) {
    return [path](const RunDirectory&, std::string& p) {
      p = path;
      return fs::exists(p);
    };
  };
  const auto directory = [](const RunDirectory& d, std::string& p) {
    p = d.File("folder");
    return fs::create_directory(p);
  };
  const auto fifo = [](const RunDirectory& d, std::string& p) {
    p = d.File("fifo");
    return ::mkfifo(p.c_str(), 0600) == 0;
  };
  const auto missing = [](const RunDirectory& d, std::string& p) {
    p = d.File("nodir/x");
    return true;
  };
  const std::vector<Case> cases = {
      {"Export", device("/dev/full"), "it is a character device"},
      {"Export", directory, "it is a directory"},
      {"Export", missing, "its directory does not exist"},
      {"ExportCSV", device("/dev/null"), "it is a character device"},
      {"ExportCSV", fifo, "it is a FIFO"},
      {"ExportCSV", missing, "its directory does not exist"},
      {"the directions table", directory, "it is a directory"},
      {"the profiles table", fifo, "it is a FIFO"},
  };
  for (const Case& c : cases) {
    std::string path;
    RunDirectory d;
    if (!c.make(d, path)) {
      std::printf("skipped %s at %s: it cannot be made here\n", c.key, path.c_str());
      continue;
    }
    SCOPED_TRACE(std::string(c.key) + " at " + path);
    auto keys = TableRunKeys(d);
    keys["Export"] = d.File("keep.txt");
    const std::string key = c.key;
    if (key == "Export" || key == "ExportCSV") {
      keys[key] = path;
    } else {
      // The table beside ExportCSV stands where the thing was made.
      const std::string ending =
          key == "the directions table" ? ".directions.csv" : ".profiles.csv";
      fs::rename(path, d.File("t" + ending));
      path = d.File("t" + ending);
    }
    std::ofstream(d.File("keep.txt")) << "an earlier result\r\n";
    std::ofstream(d.File("t.csv")) << "an earlier table\r\n";
    d.WriteParameters(keys);
    const auto before = Contents(d.path());
    for (const std::string args : {"--check", ""}) {
      const RunOutcome o = d.Run(args);
      EXPECT_EQ(o.exit_code, 2) << args << o.error_stream;
      EXPECT_THAT(o.error_stream, HasSubstr("'" + path + "': " + c.why));
      EXPECT_EQ(std::count(o.error_stream.begin(), o.error_stream.end(), '\n'), 1)
          << o.error_stream;
      EXPECT_EQ(Contents(d.path()), before);
    }
  }
}

// The JSON document is UTF-8 whatever bytes a path holds (each byte that is not UTF-8 becomes
// U+FFFD); the console keeps the path's bytes.
TEST(FaultRuns, JsonDocumentIsUtf8WhateverThePathsHold) {
  RunDirectory d;
  d.WriteVolume("in\xff\xfe.img", PorousFixture(12, 12, 12, 5));
  auto keys = RunKeys(d, "in\xff\xfe.img", "Stratified", 4);
  keys["ExportJSON"] = d.File("run.json");
  d.WriteParameters(keys);
  const RunOutcome o = d.Run();
  ASSERT_EQ(o.exit_code, 0) << o.error_stream;
  const std::string json = FileBytes(d.File("run.json"));
  EXPECT_THAT(json, HasSubstr("in\xEF\xBF\xBD\xEF\xBF\xBD.img\""));
  EXPECT_EQ(json.find('\xff'), std::string::npos);
  EXPECT_THAT(o.console, ::testing::Contains("Trying to open file " + d.File("in\xff\xfe.img")));
}

// A character reference to NUL or past U+10FFFF in a path is a warning and the key is taken as
// absent (an absent Export refuses the run, an absent OUTPREV writes no preview); --strict
// refuses the run. No file of a cut or altered name is made.
TEST(FaultRuns, CharacterReferenceThatIsNoCharacterIsRefusedForAPath) {
  struct Case {
    const char* key;
    const char* value;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"Export", "r&#0;.txt", 2},          {"Export", "r&#x110000;.txt", 2},
      {"Export", "r&#x100000000;.txt", 2}, {"OUTPREV", "p&#00;.img", 0},
      {"OUTPREV", "p&#1114112;.img", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    RunDirectory d;
    d.WriteVolume("in.img", PorousFixture(12, 12, 12, 5));
    auto keys = RunKeys(d, "in.img", "Stratified", 4);
    keys.erase(c.key);
    std::string xml = "<P>";
    for (const auto& [key, value] : keys)
      xml += "<" + key + " Value=\"" + value + "\"/>";
    xml += "<" + std::string(c.key) + " Value=\"" + c.value + "\"/></P>";
    d.WriteParameterText(xml);
    const auto before = Names(d.path());
    const std::string warning = "WARNING: parameter '" + std::string(c.key) + "' has the value '" +
                                c.value + "', which is not a usable path";
    const RunOutcome strict = d.Run("--strict");
    EXPECT_EQ(strict.exit_code, 1) << strict.error_stream;
    EXPECT_THAT(strict.error_stream, HasSubstr(warning));
    const RunOutcome o = d.Run();
    EXPECT_EQ(o.exit_code, c.exitCode) << o.error_stream;
    EXPECT_THAT(o.error_stream, HasSubstr(warning));
    for (const std::string& name : Names(d.path())) {
      EXPECT_NE(name, "r");
      EXPECT_NE(name, "p");
      EXPECT_EQ(name.find('\xf4'), std::string::npos);
    }
    if (c.exitCode == 0) {
      EXPECT_FALSE(fs::exists(d.File("preview.img")));
    }
  }
}

// A result image, a JSON document or a preview that cannot be written says why, as the text
// outputs do.
TEST(FaultRuns, WriteFailuresNameTheirReason) {
  struct Case {
    const char* key;
    const char* line;
  };
  for (const Case c : {Case{"OUT", "ERROR: cannot write the result image '"},
                       Case{"ExportJSON", "ERROR: cannot write the JSON document '"},
                       Case{"OUTPREV", "WARNING: cannot write the preview image '"}}) {
    SCOPED_TRACE(c.key);
    RunDirectory d;
    const fs::path full = d.path() / "full";
    fs::create_directory(full);
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=8k") != 0) {
      std::printf("skipped %s on a full tmpfs: it cannot be mounted here (%s)\n", c.key,
                  std::strerror(errno));
      continue;
    }
    {
      std::ofstream filler(full / "filler", std::ios::binary);
      const std::string block(4096, 'x');
      for (int i = 0; i < 16 && filler; ++i)
        filler << block;
    }
    d.WriteVolume("in.img", PorousFixture(12, 12, 12, 5));
    auto keys = RunKeys(d, "in.img", "Stratified", 4);
    keys[c.key] = (full / "x.img").string();
    d.WriteParameters(keys);
    const RunOutcome o = d.Run();
    ::umount(full.c_str());
    EXPECT_EQ(o.exit_code, std::string(c.key) == "OUTPREV" ? 0 : 2) << o.error_stream;
    EXPECT_THAT(o.error_stream,
                HasSubstr(c.line + (full / "x.img").string() + "': No space left on device"));
  }
}

// A thread that cannot start in pre-processing ends the run with the line the loop gives for it,
// exit code 3, nothing measured.
TEST(FaultRuns, ThreadThatCannotStartInPreprocessingGivesTheWorkerThreadLine) {
  RunDirectory d;
  d.WriteVolume("in.img", PorousFixture(20, 20, 20, 5));
  auto keys = RunKeys(d, "in.img", "Stratified", 4);
  keys["Threads"] = "4";
  d.WriteParameters(keys);
  // The sanitizers' runtimes must otherwise come first among the libraries.
  const RunOutcome o = d.Run("",
                             "ASAN_OPTIONS=verify_asan_link_order=0:$ASAN_OPTIONS "
                             "LD_PRELOAD=" TORTUOSITY_THREAD_REFUSAL);
  EXPECT_EQ(o.exit_code, 3) << o.error_stream;
  EXPECT_THAT(o.console, ::testing::Contains("Pre-processing"));
  EXPECT_THAT(o.console, ::testing::Not(::testing::Contains("Kelvio")));
  EXPECT_THAT(o.error_stream, HasSubstr("ERROR: cannot start a worker thread\n"));
  EXPECT_THAT(o.error_stream, ::testing::Not(HasSubstr("Resource temporarily unavailable")));
}

}  // namespace
}  // namespace tort::testing
