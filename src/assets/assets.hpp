// The assets builder: compiles, converts and checks NWN assets.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"

namespace kilncraft::assets {

// Runs the assets subcommand named by args[0] and returns the exit code.
// No words or an unknown subcommand: the usage text on `err`, 64.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const base::EnvLookup& env);

// The usage text (eight lines).
extern const std::string_view kUsage;

}  // namespace kilncraft::assets
