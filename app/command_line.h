// The program's arguments: which parameter file, which options. A pure parser, so that every
// case is tested without starting a run.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tort {

struct CommandLine {
  enum class Action {
    kRun,         // measure (or only check, with `check`)
    kHelp,        // print the usage on the console
    kVersion,     // print the version on the console
    kUsageError,  // `problem` and the usage on the error stream, exit code 64
  };
  Action action = Action::kRun;
  // The parameter file named on the command line; empty: the one beside the executable.
  std::string parameterFile;
  bool check = false;   // --check: print what the run would do, write nothing
  bool strict = false;  // --strict: every warning refuses the run
  bool quiet = false;   // --quiet: no console lines per starting point
  // --set KEY=VALUE, in their order: each sets the key as the parameter file would, the last
  // one of a key winning.
  std::vector<std::pair<std::string, std::string>> settings;
  std::string problem;  // kUsageError: what is wrong, one line
};

// The arguments after the program's name. `-h`/`--help` or `-V`/`--version` anywhere win over
// everything else (the first of them counts); otherwise an unknown option, an empty argument or
// a second parameter file is a usage error. `--` ends the options, so a file name may start
// with '-'. `--set` takes the next argument, KEY=VALUE with a non-empty KEY (or `--set=KEY=VALUE`).
CommandLine ParseCommandLine(std::span<const std::string_view> arguments);
// The same for `main`'s arguments (argv[0] is the program's name; null entries are skipped).
CommandLine ParseCommandLine(int argc, char** argv);

// The program's name as the usage shows it: the base name of `argv0`, "tortuosity" when empty.
std::string ProgramName(std::string_view argv0);

// The usage of `program`, several lines, each ended by '\n'.
std::string UsageText(std::string_view program);

}  // namespace tort
