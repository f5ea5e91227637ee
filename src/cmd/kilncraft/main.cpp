// The kilncraft program: hands its arguments to the dispatcher and exits
// with the code it returns.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/hugepages.hpp"
#include "console/spinner.hpp"
#include "dispatch/dispatch.hpp"

int main(int argc, char** argv) {
  // The commands decode, check and encode many files on worker threads,
  // each building and dropping MiB of small objects: their heaps fault in
  // huge pages rather than 4 KiB ones.
  kilncraft::base::UseHugePageHeaps();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  int code;
  try {
    code = kilncraft::dispatch::Main(args);
  } catch (const std::exception& e) {
    // Operations report errors as values; this only keeps a library
    // exception that slipped through from ending the process uncleanly.
    kilncraft::console::processSpinner().stop();
    std::fprintf(stderr, "kilncraft: internal error: %s\n", e.what());
    return 70;
  }
  // No frame may be drawn once the command is over: end the drawing thread.
  kilncraft::console::processSpinner().stop();
  return code;
}
