// The program's front door: global commands and the builders, each routed
// to its runner.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kilncraft::dispatch {

// Runs the program started under the name `program` (argv[0]) with the
// arguments after it; returns the exit code. Started as a builder's
// standalone name ("kilncraft-hak") it acts as "kilncraft hak". Without
// arguments on a terminal it shows the command menu.
int Main(std::string_view program, const std::vector<std::string>& args);

}  // namespace kilncraft::dispatch
