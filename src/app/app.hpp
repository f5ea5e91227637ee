// The project command runner.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "app/context.hpp"
#include "base/errors.hpp"

namespace kilncraft::app {

// The outcome of one command: exit code 0 or 1, and the error to print.
struct RunResult {
  int Code = 0;
  std::optional<base::Error> Err;
};

// Runs `handler` as the command named by args[0] (its legacy name) with the
// arguments after it, the level options taken out, over the process's
// streams and working directory. Prints nothing; the caller prints the
// error.
RunResult Run(const Handler& handler, const std::vector<std::string>& args);

// The arguments after the command name without "--quiet", "--verbose" and
// "--debug", and the level they select (the last one wins).
std::pair<std::vector<std::string>, logLevel> parseGlobalFlags(std::span<const std::string> args);

}  // namespace kilncraft::app
