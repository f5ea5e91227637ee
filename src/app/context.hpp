// The run context of one legacy command.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "console/level.hpp"

namespace kilncraft::app {

using console::logLevel;

// What a command handler gets, by value. The writers are the process's
// standard output (result blocks) and standard error (notices, diagnostics,
// the spinner); they outlive the command.
struct CommandContext {
  std::ostream* Stdout = nullptr;
  std::ostream* Stderr = nullptr;
  std::string WorkDir;            // the working directory at start
  std::vector<std::string> Args;  // command name, then its arguments without level flags
  logLevel Level = logLevel::Normal;
  // Where the command reads environment variables: the process environment
  // unless a caller (a test) hands in its own.
  base::EnvLookup Env = base::ProcessEnv();
};

// A context over the process's streams and working directory, with the
// process arguments after argument zero and level normal; fails with
// "resolve working directory: %w" when the working directory is unknown.
base::Result<CommandContext> newContext();

// The arguments after the command name of a command that takes no option:
// at most `maxPositional` words, none beginning with "-" ("-" alone is a
// word). A word more, or any other argument, fails with "unknown %s
// argument %q" (the command name); "-h" and "--help" fail with "usage: %s
// %s" (the command name and `synopsis`, or the name alone when it is empty).
base::Result<std::vector<std::string>> positionalArgs(const CommandContext& ctx, std::string_view synopsis,
                                                      size_t maxPositional);

// The process arguments (argument zero first), as the process was started.
std::vector<std::string> processArgs();

}  // namespace kilncraft::app
