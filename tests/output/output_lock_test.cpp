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

}  // namespace
}  // namespace tort
