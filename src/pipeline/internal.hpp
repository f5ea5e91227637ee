// Small helpers shared by the builder's files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace kilncraft::pipeline::detail {

// strconv.ParseInt(s, 10, 64): optional sign, decimal digits; errors
// `strconv.ParseInt: parsing "s": invalid syntax` / `value out of range`.
base::Result<int64_t> parseInt64(std::string_view s);

// `s` with every backslash turned into a slash.
std::string slashed(std::string_view s);

// The number of worker threads for `items` independent file jobs.
unsigned workerCount(size_t items);

}  // namespace kilncraft::pipeline::detail
