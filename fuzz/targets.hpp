// The fuzz targets: readers of files that come from outside, each with the
// invariants that must hold whenever a reader accepts an input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kilncraft::fuzz {

struct Target {
  const char* name;
  // Seed inputs made by the writers.
  std::vector<std::string> (*seeds)();
  // Runs the reader on one input. Returns a short outcome signature (error
  // shape or accepted shape) that the driver uses to keep interesting
  // inputs; aborts the process when an invariant fails.
  std::string (*run)(std::string_view input);
  // Whether inputs are text (the mutator then also edits JSON tokens).
  bool text;
};

const std::vector<Target>& Targets();

}  // namespace kilncraft::fuzz
