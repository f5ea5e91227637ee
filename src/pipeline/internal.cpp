#include "pipeline/internal.hpp"

#include <algorithm>
#include <cstdint>

namespace kilncraft::pipeline::detail {

std::string slashed(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

int64_t addSizes(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return INT64_MAX;
  return sum;
}

}  // namespace kilncraft::pipeline::detail
