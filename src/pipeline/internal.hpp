// Small helpers shared by the builder's files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/fileio.hpp"
#include "base/held_dir.hpp"

namespace kilncraft::pipeline::detail {

// a + b for sizes in bytes (never negative), held at INT64_MAX instead of
// overflowing: an absurd size then fails every limit it is compared with.
int64_t addSizes(int64_t a, int64_t b);

// Sorts `items` stably by the keys `key` gives (ordered by <), each item
// moved once: the keys are taken once and sorted beside the positions,
// which is much cheaper than comparing and moving large records.
template <class T, class KeyFn>
void stableSortByKey(std::vector<T>& items, KeyFn key) {
  using Key = decltype(key(items.front()));
  std::vector<std::pair<Key, size_t>> keyed;
  keyed.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) keyed.emplace_back(key(items[i]), i);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Place k takes the item from keyed[k].second: each cycle of that
  // permutation is walked once, through one spare item.
  std::vector<char> placed(items.size());
  for (size_t start = 0; start < items.size(); ++start) {
    if (placed[start] || keyed[start].second == start) continue;
    T spare = std::move(items[start]);
    size_t at = start;
    while (keyed[at].second != start) {
      items[at] = std::move(items[keyed[at].second]);
      placed[at] = 1;
      at = keyed[at].second;
    }
    items[at] = std::move(spare);
    placed[at] = 1;
  }
}

}  // namespace kilncraft::pipeline::detail
