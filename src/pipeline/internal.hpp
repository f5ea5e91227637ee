// Small helpers shared by the builder's files.
#pragma once

#include <string>
#include <string_view>

namespace kilncraft::pipeline::detail {

// `s` with every backslash turned into a slash.
std::string slashed(std::string_view s);

// The number of workers for independent file jobs: the hardware threads, at most 8.
int fileWorkers();

}  // namespace kilncraft::pipeline::detail
