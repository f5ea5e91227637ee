#include "base/workpool.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace kilncraft::base {

void RunPool(size_t items, int workers, const std::function<void(size_t)>& fn) {
  const size_t threads = std::min({static_cast<size_t>(std::max(workers, 1)), items,
                                   static_cast<size_t>(kMaxPoolThreads)});
  if (threads <= 1) {
    for (size_t i = 0; i < items; ++i) fn(i);
    return;
  }
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next.fetch_add(1); i < items; i = next.fetch_add(1)) fn(i);
  };
  std::vector<std::jthread> helpers;
  helpers.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running share the rest
    }
  }
  work();  // the caller takes items too; leaving the scope joins the helpers
}

int FileWorkers() {
  constexpr unsigned kMaxWorkers = 8;
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers));
}

int SyncedWriteWorkers() { return 4 * FileWorkers(); }

}  // namespace kilncraft::base
