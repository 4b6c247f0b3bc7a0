// Output locks: one holder per output whatever its spelling, none left once released, and no
// lock file beside something that is not a regular file.
#include "output/output_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace tort {
namespace {

namespace fs = std::filesystem;

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("tortuosity_lock_" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(dir / "sub"); }
  ~Scratch() { fs::remove_all(dir); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(OutputLocks, OneHolderPerOutputWhateverItsSpelling) {
  Scratch s;
  const std::string plain = (s.dir / "result.txt").string();
  const std::string other = (s.dir / "sub" / ".." / "result.txt").string();
  EXPECT_EQ(LockFilePath(plain), LockFilePath(other));
  EXPECT_EQ(LockFilePath(plain), (s.dir / ".result.txt.lock").string());
  OutputLocks first;
  ASSERT_EQ(first.Acquire({plain, (s.dir / "t.csv").string()}), std::nullopt);
  EXPECT_THAT(s.Names(), ::testing::ElementsAre(".result.txt.lock", ".t.csv.lock", "sub"));
  // Another lock of the same file is another holder, also in this process.
  OutputLocks second;
  EXPECT_EQ(second.Acquire({(s.dir / "image.img").string(), other}),
            "ERROR: output '" + other + "' is being written by another run (process " +
                std::to_string(::getpid()) + "); this run writes nothing");
  // The lock it took before the refused one is given back.
  EXPECT_THAT(s.Names(), ::testing::ElementsAre(".result.txt.lock", ".t.csv.lock", "sub"));
  first.Release();
  EXPECT_THAT(s.Names(), ::testing::ElementsAre("sub"));
  EXPECT_EQ(second.Acquire({other}), std::nullopt);
  second.Release();
  EXPECT_THAT(s.Names(), ::testing::ElementsAre("sub"));
}

TEST(OutputLocks, NothingBesideAFifoAnEmptyPathOrAnUnwritableDirectory) {
  Scratch s;
  const std::string fifo = (s.dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  OutputLocks locks;
  EXPECT_EQ(locks.Acquire({fifo, "", (s.dir / "missing" / "x.txt").string(), "/dev/null"}),
            std::nullopt);
  EXPECT_THAT(s.Names(), ::testing::ElementsAre("fifo", "sub"));
  EXPECT_FALSE(fs::exists("/dev/.null.lock"));
}

// A regular file's bytes; empty for anything else.
std::string Bytes(const fs::path& path) {
  if (!fs::is_regular_file(fs::symlink_status(path))) return std::string();
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A lock file holds the marker and the process; whatever else stands at a lock path refuses the
// lock with what it is, and stays as it was, and the locks taken before it are given back.
TEST(OutputLocks, WhatIsNotALockOfOursIsRefusedAndLeftAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, "a directory"},
      {"link to a lock of ours",
       [](const fs::path& p) {
         std::ofstream(p.string() + ".real") << kLockMarker << "1\n";
         fs::create_symlink(p.string() + ".real", p);
       },
       "a symbolic link"},
      {"FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, "a FIFO"},
      {"text", [](const fs::path& p) { std::ofstream(p) << "my notes\n"; },
       "a regular file that is not a lock of this program"},
      {"marker without a process",
       [](const fs::path& p) { std::ofstream(p) << kLockMarker << "\n"; },
       "a regular file that is not a lock of this program"},
      {"marker and more",
       [](const fs::path& p) { std::ofstream(p) << kLockMarker << "12\nmore\n"; },
       "a regular file that is not a lock of this program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    const std::string first = (s.dir / "a.txt").string();
    const std::string output = (s.dir / "b.txt").string();
    c.make(s.dir / ".b.txt.lock");
    const std::vector<std::string> before = s.Names();
    const std::string bytes = Bytes(s.dir / ".b.txt.lock");
    EXPECT_EQ(LockPathProblem(output), c.what);
    EXPECT_EQ(LockPathProblem(first), std::nullopt);
    OutputLocks locks;
    const std::optional<std::string> message = locks.Acquire({first, output});
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message, LockPathRefusal(output, c.what));
    EXPECT_EQ(*message, "ERROR: the lock file '" + (s.dir / ".b.txt.lock").string() +
                            "' of output '" + output + "' cannot be made: " + c.what +
                            " stands there; this run writes nothing");
    EXPECT_EQ(s.Names(), before);
    EXPECT_EQ(Bytes(s.dir / ".b.txt.lock"), bytes);
  }
}

// A lock of ours that no process holds (its run was killed) is taken over, marked with this
// process and removed at the end; a file that came to stand at the lock path meanwhile is not.
TEST(OutputLocks, LockOfAKilledRunIsTakenOverAndOnlyOurFileIsRemoved) {
  Scratch s;
  const std::string output = (s.dir / "b.txt").string();
  const fs::path lock = s.dir / ".b.txt.lock";
  std::ofstream(lock) << kLockMarker << "1\n";
  EXPECT_EQ(LockPathProblem(output), std::nullopt);
  OutputLocks locks;
  ASSERT_EQ(locks.Acquire({output}), std::nullopt);
  EXPECT_EQ(Bytes(lock), kLockMarker + std::to_string(::getpid()) + "\n");
  locks.Release();
  EXPECT_FALSE(fs::exists(lock));

  ASSERT_EQ(locks.Acquire({output}), std::nullopt);
  EXPECT_EQ(Bytes(lock), kLockMarker + std::to_string(::getpid()) + "\n");
  fs::remove(lock);
  std::ofstream(lock) << "the user's\n";
  locks.Release();
  EXPECT_EQ(Bytes(lock), "the user's\n");
}

}  // namespace
}  // namespace tort
