// Number and path forms of the result blocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kilncraft::console {

// Decimal text with "," between groups of three digits: 999, 1,000,
// -1,234,567. Every int64 value, the most negative included, is exact.
std::string formatCount(int64_t n);

// `path` relative to `root` (lexically, like base::path::Rel); the path itself
// when no relative path exists; empty for an empty path. Every backslash
// becomes "/".
std::string relPath(std::string_view root, std::string_view path);

}  // namespace kilncraft::console
