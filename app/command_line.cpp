// Parsing of the program's arguments and the text of its usage.
#include "app/command_line.h"

#include <vector>

#include "output/text_format.h"

namespace tort {

// Turns the program's arguments into a CommandLine in one pass from left to right, and builds the
// usage text. Two flags carry state from one argument to the next: whether `--` has ended the
// options, and whether a KEY=VALUE is due. A problem is only recorded while the scan goes on, so
// that a later help or version option can still return first; the action becomes kUsageError after
// the loop. The argc/argv overload collects the arguments and hands them to this one.
CommandLine ParseCommandLine(std::span<const std::string_view> arguments) {
  CommandLine command;
  bool optionsEnded = false;
  bool settingNext = false;  // the argument after --set
  // Splits at the first '=', so the value may hold more of them: "OUT=a=b" gives the key OUT and
  // the value "a=b". "OUT=" sets an empty value, while "=x" is a problem because the key is empty.
  // A problem found earlier is kept.
  const auto setting = [&command](std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      if (command.problem.empty()) {
        command.problem = Substitute("--set takes KEY=VALUE, not '{0}'", {text});
      }
      return;
    }
    command.settings.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  };
  for (const std::string_view argument : arguments) {
    // The argument due after --set is taken before the option tests, so it is never read as an
    // option or a parameter file.
    if (settingNext) {
      settingNext = false;
      setting(argument);
      continue;
    }
    // The size test keeps an empty argument away from front(), which needs at least one character,
    // and sends a lone "-" to the file checks below. After `--`, a name such as "-run.xml" gets
    // there too.
    if (!optionsEnded && argument.size() > 1 && argument.front() == '-') {
      if (argument == "--") {
        optionsEnded = true;
      } else if (argument == "-h" || argument == "--help") {
        command.action = CommandLine::Action::kHelp;
        return command;
      } else if (argument == "-V" || argument == "--version") {
        command.action = CommandLine::Action::kVersion;
        return command;
      } else if (argument == "--check") {
        command.check = true;
      } else if (argument == "--strict") {
        command.strict = true;
      } else if (argument == "--quiet") {
        command.quiet = true;
      } else if (argument == "--set") {
        settingNext = true;
      } else if (argument.starts_with("--set=")) {
        // 6 is the length of "--set=", so "--set=Seed=7" passes on "Seed=7".
        setting(argument.substr(6));
      } else if (command.problem.empty()) {
        command.problem = Substitute("unknown option '{0}'", {argument});
      }
      continue;
    }
    // The first problem is the one reported; a help or version later on still wins.
    if (!command.problem.empty()) continue;
    if (argument.empty()) {
      command.problem = "an empty argument where a parameter file was expected";
    } else if (argument == "-") {
      command.problem = "the standard input ('-') cannot be the parameter file";
    } else if (!command.parameterFile.empty()) {
      command.problem = Substitute("a second parameter file '{0}' after '{1}' (one at most)",
                                   {argument, command.parameterFile});
    } else {
      command.parameterFile = argument;
    }
  }
  // The flag is still set only when --set was the last argument.
  if (settingNext && command.problem.empty()) command.problem = "--set needs KEY=VALUE after it";
  if (!command.problem.empty()) command.action = CommandLine::Action::kUsageError;
  return command;
}

// The views point into argv and the vector, but the CommandLine keeps its own strings, so it may
// outlive both.
CommandLine ParseCommandLine(int argc, char** argv) {
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr) arguments.emplace_back(argv[i]);
  }
  return ParseCommandLine(arguments);
}

// "/opt/bin/tort" gives "tort"; a path ending in '/' leaves an empty name and gets the default.
std::string ProgramName(std::string_view argv0) {
  const std::size_t slash = argv0.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  return name.empty() ? std::string("tortuosity") : std::string(name);
}

// Only the last extension is dropped: "tort.exe" and "tort" both give "tortPAR.xml", since without
// a dot substr takes the whole name.
std::string UsageText(std::string_view program) {
  // Named as ParameterFilePath names it: the base name without its extension, then "PAR.xml".
  const std::string parameterFile = std::string(program.substr(0, program.rfind('.'))) + "PAR.xml";
  // The text must end with a newline, because the driver cuts off its last character before
  // printing it with ConsoleLine for --help.
  return Substitute(
      "Usage: {0} [--check] [--strict] [PARAMETER_FILE]\n"
      "       {0} [--check] [--strict] [--quiet] [--set KEY=VALUE]... [PARAMETER_FILE]\n"
      "       {0} --help | --version\n"
      "Measures the tortuosity of one phase of a 3-D image and how it changes under erosion.\n"
      "Every setting comes from the XML parameter file PARAMETER_FILE, by default the one beside\n"
      "the executable, named after it ({1}); paths inside it are used as written.\n"
      "  --check        read the parameters and the input's header, print what the run would\n"
      "                 do, and write nothing\n"
      "  --strict       refuse the run (exit code 1) when any warning is given, before any\n"
      "                 output is written\n"
      "  --quiet        leave out the console lines of every starting point\n"
      "  --set KEY=VALUE\n"
      "                 set the parameter KEY to VALUE, over the file's; with --set and no\n"
      "                 PARAMETER_FILE, a run needs no file beside the executable\n"
      "  -h, --help     print this usage and exit\n"
      "  -V, --version  print the version and exit\n"
      "An unknown option or a second parameter file ends the program with exit code 64.\n",
      {program, parameterFile});
}

}  // namespace tort
