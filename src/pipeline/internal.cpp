#include "pipeline/internal.hpp"

#include <algorithm>
#include <thread>

namespace kilncraft::pipeline::detail {

std::string slashed(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

int fileWorkers() {
  constexpr unsigned kMaxWorkers = 8;
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers));
}

}  // namespace kilncraft::pipeline::detail
