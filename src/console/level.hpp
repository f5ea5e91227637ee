// The output level of a command.
#pragma once

namespace kilncraft::console {

// 0 normal, 1 quiet (--quiet), 2 verbose (--verbose), 3 debug (--debug).
enum class logLevel : int {
  Normal = 0,
  Quiet = 1,
  Verbose = 2,
  Debug = 3,
};

}  // namespace kilncraft::console
