// The program's front door: global commands and the builders, each routed
// to its runner.
#pragma once

#include <string>
#include <vector>

namespace kilncraft::dispatch {

// Runs the program with the arguments after its name; returns the exit code.
// Without arguments on a terminal it shows the command menu.
int Main(const std::vector<std::string>& args);

}  // namespace kilncraft::dispatch
