/*
 * Saturating addition for byte sizes.
 */
#include "pipeline/internal.hpp"

#include <cstdint>

namespace kilncraft::pipeline::detail {

int64_t addSizes(int64_t a, int64_t b) {
  int64_t sum = 0;
  // The builtin detects overflow without undefined behaviour: INT64_MAX plus 1 returns INT64_MAX.
  if (__builtin_add_overflow(a, b, &sum)) return INT64_MAX;
  return sum;
}

}  // namespace kilncraft::pipeline::detail
