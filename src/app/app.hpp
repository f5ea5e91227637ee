// The legacy command runner.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/context.hpp"
#include "base/errors.hpp"

namespace kilncraft::app {

// The outcome of one command: exit code 0 or 1, and the error to print.
struct RunResult {
  int Code = 0;
  std::optional<base::Error> Err;
};

// Runs the command named by args[0]. Prints nothing but the usage listing;
// the caller prints the error.
RunResult Run(const std::vector<std::string>& args);

// The arguments after the command name without "--quiet", "--verbose" and
// "--debug", and the level they select (the last one wins).
std::pair<std::vector<std::string>, logLevel> parseGlobalFlags(std::span<const std::string> args);

// The command listing.
void printUsage(std::ostream& w);

}  // namespace kilncraft::app
