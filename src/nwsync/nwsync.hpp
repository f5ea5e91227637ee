// The nwsync builder: publishes NWSync blobs and manifests.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kilncraft::nwsync {

// Runs the nwsync subcommand named by args[0] and returns the exit code.
// "-h", "help", "--help": the usage text on `out`, 0. No words or an unknown
// subcommand: the usage text on `err`, 64.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The usage text (25 lines).
extern const std::string_view kUsage;

}  // namespace kilncraft::nwsync
