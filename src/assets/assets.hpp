// The assets builder: compiles, converts and checks NWN assets.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"

namespace kilncraft::assets {

// The answer to words that name no assets subcommand (the command registry
// routes each subcommand to its run function in assets/tools.hpp): no words
// or an unknown subcommand, the usage text on `err`, 64.
int Unrouted(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

// The usage text (eight lines): "usage:" and one line per subcommand.
extern const std::string_view kUsage;

}  // namespace kilncraft::assets
