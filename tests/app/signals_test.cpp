// The process's signals: a stop in the middle of an image write leaves no temporary file and
// still ends by the signal, and a file size limit fails the write instead of the process.
#include "app/signals.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "output/output_paths.h"

namespace tort {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  return names;
}

fs::path Scratch(const std::string& what) {
  const fs::path dir =
      fs::temp_directory_path() / ("tortuosity_signals_" + what + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// In a child: the signal arrives while the image's temporary file holds part of its bytes.
TEST(RunSignals, StopDuringAnImageWriteRemovesTheTemporaryFileAndEndsByTheSignal) {
  for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signo);
    const fs::path dir = Scratch("stop" + std::to_string(signo) + "_");
    const std::string image = (dir / "out.img").string();
    std::ofstream(image) << "previous image";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      InstallRunSignals();
      // Never returns: the signal ends the child inside the write.
      static_cast<void>(ReplaceFile(image, [signo](const std::string& temporary) {
        std::ofstream(temporary) << std::string(100000, 'x');
        ::raise(signo);
        return true;
      }));
      ::_exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), signo);
    }
    EXPECT_EQ(Names(dir), std::vector<std::string>{"out.img"});
    std::ifstream in(image);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "previous image");
    fs::remove_all(dir);
  }
}

TEST(RunSignals, WritePastTheFileSizeLimitFailsAndTheProcessGoesOn) {
  const fs::path dir = Scratch("limit_");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallRunSignals();
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::FILE* f = std::fopen((dir / "big").c_str(), "wb");
    const std::string bytes(4096, 'x');
    const bool written = f != nullptr &&
                         std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() &&
                         std::fflush(f) == 0;
    ::_exit(written ? 1 : 7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 7);
  fs::remove_all(dir);
}

// A signal the program was started with ignored (nohup, a background job) stays ignored.
TEST(RunSignals, IgnoredSignalStaysIgnored) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGHUP, SIG_IGN);
    InstallRunSignals();
    ::raise(SIGHUP);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

}  // namespace
}  // namespace tort
