// Small helpers shared by the builder's files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kilncraft::pipeline::detail {

// `s` with every backslash turned into a slash.
std::string slashed(std::string_view s);

// a + b for sizes in bytes (never negative), held at INT64_MAX instead of
// overflowing: an absurd size then fails every limit it is compared with.
int64_t addSizes(int64_t a, int64_t b);

// The number of workers for independent file jobs: the hardware threads, at most 8.
int fileWorkers();

}  // namespace kilncraft::pipeline::detail
