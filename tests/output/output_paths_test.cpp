// Same-file detection, output path checks and the complete-then-rename replacement.
#include "output/output_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

namespace tort {
namespace {

namespace fs = std::filesystem;

// Tries the handling of output paths on real files in a scratch directory that is made for each
// test and removed after it. SameFile and OutputPathProblem answer questions about paths.
// ReplaceFile and FileReplacement pass a temporary name to a callback that writes the file and
// returns whether it succeeded; the result takes the final name only after that. Read shows what
// stands under a name, and Names shows whether a temporary file was left behind.
class OutputPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random number in the name keeps test processes that run at the same time out of each
    // other's directory.
    dir_ =
        fs::temp_directory_path() / ("tortuosity_paths_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_ / "sub");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string File(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& text) const {
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // bytes can be read back at once.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    // A directory is listed in no particular order; sorting lets the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(OutputPaths, SameFileByInodeOrByNormalisedPath) {
  Write("a.img", "a");
  Write("b.img", "b");
  // The hard link shares the inode of a.img, and the symbolic link leads to it, so both must count
  // as the same file although their paths differ.
  fs::create_hard_link(File("a.img"), File("hard.img"));
  fs::create_symlink(File("a.img"), File("link.img"));
  struct Case {
    std::string a, b;
    bool same;
  };
  // Files that do not exist have no inode, so those rows depend on the normalised path: "sub/.."
  // cancels out, while "sub" alone names another place. An empty path names no file and does not
  // even match itself.
  const std::vector<Case> cases = {
      {File("a.img"), File("a.img"), true},
      {File("a.img"), File("sub/../a.img"), true},
      {File("a.img"), File("hard.img"), true},
      {File("a.img"), File("link.img"), true},
      {File("a.img"), File("b.img"), false},
      {File("absent.img"), File("sub/../absent.img"), true},
      {File("absent.img"), File("sub/absent.img"), false},
      {File("a.img"), File("absent.img"), false},
      {"", "", false},
      {File("a.img"), "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameFile(c.a, c.b), c.same) << c.a << " vs " << c.b;
    // The answer must not depend on the order of the two paths.
    EXPECT_EQ(SameFile(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
  // A relative path names the file its absolute form names.
  const fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process. It is set back below, before the scratch
  // directory is removed, and the checks in between use EXPECT so that a failure does not skip
  // that step.
  fs::current_path(dir_);
  EXPECT_TRUE(SameFile("absent.img", File("absent.img")));
  EXPECT_TRUE(SameFile("./a.img", File("a.img")));
  fs::current_path(cwd);
}

TEST_F(OutputPaths, ProblemsOfAnOutputPath) {
  Write("old.img", "x");
  ASSERT_EQ(::mkfifo(File("fifo").c_str(), 0600), 0);
  EXPECT_EQ(OutputPathProblem(File("old.img")), std::nullopt);
  EXPECT_EQ(OutputPathProblem(File("new.img")), std::nullopt);
  EXPECT_EQ(OutputPathProblem(""), "no path is given");
  EXPECT_EQ(OutputPathProblem(File("sub")), "it is a directory");
  EXPECT_EQ(OutputPathProblem(File("fifo")), "it is not a regular file");
  EXPECT_EQ(OutputPathProblem("/dev/null"), "it is not a regular file");
  EXPECT_EQ(OutputPathProblem(File("missing/out.img")), "its directory does not exist");
  if (::geteuid() != 0) {  // root writes anywhere
    // Reading and entering stay allowed and only writing is taken away, so the answer must concern
    // writing and not a missing directory.
    fs::permissions(dir_ / "sub", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(OutputPathProblem(File("sub/out.img")), "its directory is not writable");
    fs::permissions(dir_ / "sub", fs::perms::owner_all);
  }
}

TEST_F(OutputPaths, ReplaceFileRenamesACompleteFileIntoPlace) {
  Write("out.img", "old content");
  std::string seenDuringSave;
  const bool ok = ReplaceFile(File("out.img"), [&](const std::string& temporary) {
    // The temporary file has to be in the directory of the target, because a rename replaces a
    // file in one step only within one file system.
    EXPECT_EQ(fs::path(temporary).parent_path(), dir_);
    std::ofstream(temporary, std::ios::binary) << "new";
    // While the new file is written the old one is whole under the name.
    seenDuringSave = Read("out.img");
    return true;
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(seenDuringSave, "old content");
  EXPECT_EQ(Read("out.img"), "new");
  // Only the final file and the fixture's own directory remain; the temporary name is gone after
  // the rename.
  EXPECT_EQ(Names(), (std::vector<std::string>{"out.img", "sub"}));
}

// A link to a regular file is replaced by a file of its own; what it pointed to is kept.
TEST_F(OutputPaths, ReplaceFileReplacesALinkNotItsTarget) {
  Write("kept.img", "kept");
  fs::create_symlink(File("kept.img"), File("out.img"));
  EXPECT_TRUE(ReplaceFile(File("out.img"), [](const std::string& temporary) {
    std::ofstream(temporary, std::ios::binary) << "new";
    return true;
  }));
  // The rename acts on the name itself and does not follow the link, so out.img is now a regular
  // file.
  EXPECT_FALSE(fs::is_symlink(dir_ / "out.img"));
  EXPECT_EQ(Read("out.img"), "new");
  EXPECT_EQ(Read("kept.img"), "kept");
}

TEST_F(OutputPaths, ReplaceFileFailureKeepsTheOldFileAndLeavesNothingBehind) {
  Write("out.img", "old content");
  // The callback leaves a partly written file and returns false; that result alone must keep the
  // file from being put in place.
  EXPECT_FALSE(ReplaceFile(File("out.img"), [](const std::string& temporary) {
    std::ofstream(temporary, std::ios::binary) << "half";
    return false;
  }));
  EXPECT_EQ(Read("out.img"), "old content");
  EXPECT_EQ(Names(), (std::vector<std::string>{"out.img", "sub"}));
}

TEST_F(OutputPaths, ReplaceFileRefusesWhatIsNotARegularFile) {
  ASSERT_EQ(::mkfifo(File("fifo").c_str(), 0600), 0);
  bool called = false;
  // The callback records that it was called, since a path that cannot be replaced must be refused
  // before anything is written.
  const auto save = [&called](const std::string&) {
    called = true;
    return true;
  };
  for (const std::string& path : {File("fifo"), File("sub"), std::string("")}) {
    EXPECT_FALSE(ReplaceFile(path, save)) << path;
  }
  EXPECT_FALSE(called);
  // The word struct is needed because the function stat hides the type of the same name.
  struct stat s {};
  ASSERT_EQ(::stat(File("fifo").c_str(), &s), 0);
  EXPECT_TRUE(S_ISFIFO(s.st_mode));
  EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
}

// The replacement in two steps: between the write and the commit the old file is whole under
// the name and the new one waits under a hidden name; dropped without a commit, only the old
// file is left.
TEST_F(OutputPaths, FileReplacementKeepsTheOldFileUntilItsCommit) {
  const auto save = [](const std::string& temporary) {
    std::ofstream(temporary, std::ios::binary) << "new";
    return true;
  };
  // Both ways out of the block are tried: with the commit the new content takes the name, and
  // without it the destructor has to remove the temporary file.
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit);
    Write("out.img", "old content");
    {
      // The inner block ends the life of the replacement before the directory is checked again.
      FileReplacement replacement(File("out.img"));
      ASSERT_TRUE(replacement.Write(save));
      EXPECT_EQ(Read("out.img"), "old content");
      const std::vector<std::string> names = Names();
      ASSERT_EQ(names.size(), 3u);
      // The dot sorts before the letters, so the hidden temporary file comes first in the sorted
      // list, ahead of out.img and sub.
      EXPECT_EQ(names[0].rfind(".out.img.tmp", 0), 0u) << names[0];
      EXPECT_EQ(Read(names[0]), "new");
      if (commit) {
        EXPECT_TRUE(replacement.Commit());
      }
    }
    EXPECT_EQ(Read("out.img"), commit ? "new" : "old content");
    EXPECT_EQ(Names(), (std::vector<std::string>{"out.img", "sub"}));
  }
}

// What comes to stand at the path between the write and the commit is kept, and the commit
// fails naming it, as ReplaceFile's check after the write does.
TEST_F(OutputPaths, FileReplacementCommitRefusesADirectoryThatAppearedMeanwhile) {
  FileReplacement replacement(File("out.img"));
  ASSERT_TRUE(replacement.Write([](const std::string& temporary) {
    std::ofstream(temporary, std::ios::binary) << "new";
    return true;
  }));
  // Nothing stood at the path during the write, so only a check made by the commit itself can
  // notice this directory.
  fs::create_directory(dir_ / "out.img");
  std::string why;
  EXPECT_FALSE(replacement.Commit(&why));
  EXPECT_EQ(why, "it is not a regular file");
  EXPECT_TRUE(fs::is_directory(dir_ / "out.img"));
  // Here out.img is the directory. The temporary file is already gone although the replacement
  // still exists, so the failed commit removed it.
  EXPECT_EQ(Names(), (std::vector<std::string>{"out.img", "sub"}));
}

TEST_F(OutputPaths, FileReplacementFailedWriteLeavesNothingAndCannotCommit) {
  Write("out.img", "old content");
  FileReplacement replacement(File("out.img"));
  EXPECT_FALSE(replacement.Write([](const std::string& temporary) {
    std::ofstream(temporary, std::ios::binary) << "half";
    return false;
  }));
  // The failed write cleans up at once; it does not wait for the destructor.
  EXPECT_EQ(Names(), (std::vector<std::string>{"out.img", "sub"}));
  // With no finished file waiting there is nothing to rename, so the commit fails and the old
  // content stays. The argument for the reason may be left out.
  EXPECT_FALSE(replacement.Commit());
  EXPECT_EQ(Read("out.img"), "old content");
}

}  // namespace
}  // namespace tort
