// The kilncraft program: hands its arguments to the dispatcher and exits
// with the code it returns.
#include <string>
#include <vector>

#include "console/spinner.hpp"
#include "dispatch/dispatch.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  int code = kilncraft::dispatch::Main(args);
  // No frame may be drawn once the command is over: end the drawing thread.
  kilncraft::console::processSpinner().stop();
  return code;
}
