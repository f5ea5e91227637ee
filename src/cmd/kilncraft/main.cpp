// The kilncraft program: hands its arguments to the dispatcher and exits
// with the code it returns.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/cancel.hpp"
#include "base/hugepages.hpp"
#include "console/spinner.hpp"
#include "console/tty.hpp"
#include "dispatch/dispatch.hpp"

namespace {

// What every way out does: no frame is drawn once the command is over (the
// drawing thread ends), and the temporary paths the run created go. A stop
// at once under way (a second INT) ends the process itself, with its own
// code; from here on none starts.
void finishRun() {
  kilncraft::console::processSpinner().stop();
  kilncraft::base::RemoveRegisteredTemps();
  std::fflush(stdout);
  kilncraft::base::BarStopAtOnce();
}

}  // namespace

int main(int argc, char** argv) {
  // INT, TERM and HUP cancel the run: the command stops taking work, stops
  // its children and returns; what it created is removed below.
  kilncraft::base::InstallCancelHandlers();
  kilncraft::console::FlushOutputLines();
  // The commands decode, check and encode many files on worker threads,
  // each building and dropping MiB of small objects: their heaps fault in
  // huge pages rather than 4 KiB ones.
  kilncraft::base::UseHugePageHeaps();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  int code;
  try {
    code = kilncraft::dispatch::Main(argc > 0 ? argv[0] : "", args);
  } catch (const std::exception& e) {
    // Operations report errors as values; this only keeps a library
    // exception that slipped through from ending the process uncleanly.
    finishRun();
    std::fprintf(stderr, "kilncraft: internal error: %s\n", e.what());
    return 70;
  }
  finishRun();
  if (kilncraft::base::Cancelled()) {
    // However far the command got, a cancelled run says so and ends with
    // 128 + the signal (130 for INT, 143 for TERM).
    std::fprintf(stderr, "kilncraft: %s\n", kilncraft::base::CancelMessage().c_str());
    return kilncraft::base::CancelExitCode();
  }
  return code;
}
