#include "pipeline/internal.hpp"

#include <algorithm>
#include <cstdint>
#include <thread>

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

int fileWorkers() {
  constexpr unsigned kMaxWorkers = 8;
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers));
}

}  // namespace kilncraft::pipeline::detail
