// The command line: every argument form, the one problem reported, and the usage text.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tort {
namespace {

using Action = CommandLine::Action;

// The arguments, each in brackets.
std::string Trace(const std::vector<std::string_view>& arguments) {
  std::string trace;
  // The brackets keep arguments apart that hold spaces or nothing: "--check" and "runs/a b.xml"
  // give "[--check] [runs/a b.xml] ", and one empty argument gives "[] ". The chained append takes
  // a string_view directly.
  for (const std::string_view a : arguments)
    trace.append(1, '[').append(a).append("] ");
  return trace;
}

// Each row states the whole expected result, so options that were not given are checked to stay
// off as well.
TEST(CommandLine, ArgumentsGiveTheActionTheFileAndTheOptions) {
  struct Case {
    std::vector<std::string_view> arguments;
    Action action;
    // Empty when no file was named. A usage error does not clear it: after "a.xml", "b.xml" it
    // still holds "a.xml".
    std::string parameterFile;
    bool check;
    bool strict;
    // The exact text, without the program's name, and only the first problem met: "a.xml",
    // "b.xml", "--nope" reports the second file, not the option. It can be set beside an action
    // other than kUsageError, as "--bogus", "-V" shows.
    std::string problem;
  };
  const std::vector<Case> cases = {
      {{}, Action::kRun, "", false, false, ""},
      {{"job.xml"}, Action::kRun, "job.xml", false, false, ""},
      {{"--check", "runs/a b.xml"}, Action::kRun, "runs/a b.xml", true, false, ""},
      {{"--strict", "job.xml", "--check"}, Action::kRun, "job.xml", true, true, ""},
      {{"--strict", "--strict"}, Action::kRun, "", false, true, ""},
      {{"--", "-odd name.xml"}, Action::kRun, "-odd name.xml", false, false, ""},
      {{"--", "--help"}, Action::kRun, "--help", false, false, ""},
      {{"-h"}, Action::kHelp, "", false, false, ""},
      {{"--help"}, Action::kHelp, "", false, false, ""},
      {{"-V"}, Action::kVersion, "", false, false, ""},
      {{"--version"}, Action::kVersion, "", false, false, ""},
      // Help and version win over the rest, the first of them counts.
      {{"x", "--help", "y"}, Action::kHelp, "x", false, false, ""},
      {{"--bogus", "-V", "--help"}, Action::kVersion, "", false, false, "unknown option '--bogus'"},
      {{"--bogus"}, Action::kUsageError, "", false, false, "unknown option '--bogus'"},
      {{"-hV"}, Action::kUsageError, "", false, false, "unknown option '-hV'"},
      {{"--check=yes"}, Action::kUsageError, "", false, false, "unknown option '--check=yes'"},
      {{"--helpme", "-version"},
       Action::kUsageError,
       "",
       false,
       false,
       "unknown option '--helpme'"},
      {{"a.xml", "b.xml"},
       Action::kUsageError,
       "a.xml",
       false,
       false,
       "a second parameter file 'b.xml' after 'a.xml' (one at most)"},
      {{"a.xml", "b.xml", "--nope"},
       Action::kUsageError,
       "a.xml",
       false,
       false,
       "a second parameter file 'b.xml' after 'a.xml' (one at most)"},
      {{""},
       Action::kUsageError,
       "",
       false,
       false,
       "an empty argument where a parameter file was expected"},
      {{"-"},
       Action::kUsageError,
       "",
       false,
       false,
       "the standard input ('-') cannot be the parameter file"},
  };
  for (const Case& c : cases) {
    // All rows fail at the same source lines, so the trace is what tells which row it was.
    SCOPED_TRACE(Trace(c.arguments));
    const CommandLine command = ParseCommandLine(c.arguments);
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(command.parameterFile, c.parameterFile);
    EXPECT_EQ(command.check, c.check);
    EXPECT_EQ(command.strict, c.strict);
    EXPECT_EQ(command.problem, c.problem);
  }
}

// A setting is split at its first '=', so "Export=r=1.txt" gives the key "Export" and the value
// "r=1.txt". An empty value is accepted ("IN="), an empty key is not ("=1").
TEST(CommandLine, SetTakesKeyEqualsValueAndQuietIsAnOption) {
  using Settings = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::vector<std::string_view> arguments;
    // Pairs in a vector rather than a map, so the comparison also covers the order in which the
    // settings were given.
    Settings settings;
    bool quiet;
    std::string parameterFile;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {{"--set", "IN=a.img"}, {{"IN", "a.img"}}, false, "", ""},
      {{"--set=IN=a.img", "job.xml"}, {{"IN", "a.img"}}, false, "job.xml", ""},
      {{"--set", "Export=r=1.txt", "--set", "IN="},
       {{"Export", "r=1.txt"}, {"IN", ""}},
       false,
       "",
       ""},
      // The argument after --set is its value even when it looks like an option or a file.
      {{"--set", "FileName=--check"}, {{"FileName", "--check"}}, false, "", ""},
      {{"--quiet", "--set", "IN=b", "job.xml"}, {{"IN", "b"}}, true, "job.xml", ""},
      {{"--set", "X"}, {}, false, "", "--set takes KEY=VALUE, not 'X'"},
      {{"--set", "=1"}, {}, false, "", "--set takes KEY=VALUE, not '=1'"},
      {{"--set="}, {}, false, "", "--set takes KEY=VALUE, not ''"},
      {{"--set"}, {}, false, "", "--set needs KEY=VALUE after it"},
      {{"--quiet=yes"}, {}, false, "", "unknown option '--quiet=yes'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Trace(c.arguments));
    const CommandLine command = ParseCommandLine(c.arguments);
    // The action follows from the problem here because no row asks for help or the version; with
    // those, a problem can stand beside another action.
    EXPECT_EQ(command.action, c.problem.empty() ? Action::kRun : Action::kUsageError);
    EXPECT_EQ(command.settings, c.settings);
    EXPECT_EQ(command.quiet, c.quiet);
    EXPECT_EQ(command.parameterFile, c.parameterFile);
    EXPECT_EQ(command.problem, c.problem);
  }
  const std::string usage = UsageText("tortuosity");
  for (const char* option : {"--quiet", "--set KEY=VALUE"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(CommandLine, MainArgumentsSkipTheProgramNameAndNullEntries) {
  // Writable arrays, since argv holds char* and a string literal does not convert to that.
  char program[] = "./tortuosity";
  char check[] = "--check";
  char file[] = "job.xml";
  char* argv[] = {program, check, nullptr, file, nullptr};
  // The count of 4 covers the name, "--check", the null entry and the file; the closing null lies
  // outside it. Finding "job.xml" shows that a null entry is passed over and does not end the
  // list.
  const CommandLine command = ParseCommandLine(4, argv);
  EXPECT_EQ(command.action, Action::kRun);
  EXPECT_TRUE(command.check);
  EXPECT_EQ(command.parameterFile, "job.xml");
  // With a count of 0 there is no program name to skip and argv is null, so nothing may be read
  // through it; the result is a plain run.
  EXPECT_EQ(ParseCommandLine(0, nullptr).action, Action::kRun);
}

TEST(CommandLine, UsageNamesTheProgramAndItsParameterFile) {
  EXPECT_EQ(ProgramName("/opt/bin/tortuosity-mpi"), "tortuosity-mpi");
  EXPECT_EQ(ProgramName("measure"), "measure");
  // With nothing after the last slash, or no name at all, the fallback is "tortuosity".
  EXPECT_EQ(ProgramName(""), "tortuosity");
  EXPECT_EQ(ProgramName("dir/"), "tortuosity");
  // A name with an extension tells two uses apart: the usage lines keep "measure.bin", while the
  // parameter file's name drops ".bin" before "PAR.xml" is added.
  const std::string usage = UsageText("measure.bin");
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(usage.rfind("Usage: measure.bin [--check] [--strict] [PARAMETER_FILE]\n", 0), 0u);
  EXPECT_NE(usage.find("       measure.bin --help | --version\n"), std::string::npos);
  EXPECT_NE(usage.find("(measurePAR.xml)"), std::string::npos);
  for (const char* option : {"--check", "--strict", "-h, --help", "-V, --version"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
}  // namespace tort
