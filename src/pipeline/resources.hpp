// Loose files as ERF resources, the source file name rule and the canonical
// resource order.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/errors.hpp"
#include "erf/erf.hpp"

namespace kilncraft::pipeline {

// Splits a GFF JSON source name (resref, ".", extension, ".json") into the
// lower-case resref and the lower-case extension with its dot.
base::Result<std::pair<std::string, std::string>> splitSourceName(std::string_view path);

// The name rule of loose files: the extension from the last "." after the
// last "/" or "\" (as written, dot included; empty without one) and the
// lower-case base name before it.
struct looseName {
  std::string Name;       // lower-case resref
  std::string Extension;  // as written, with its dot
};
looseName splitLooseName(std::string_view path);

// A loose file with its bytes in Data (read through `tree`, a tree held,
// when given).
base::Result<erf::Resource> rawResource(const std::string& path, const base::HeldTree* tree = nullptr);
// A loose file to be streamed: SourcePath and Size (only its size is asked).
base::Result<erf::Resource> pathResource(const std::string& path);
// The same for a file whose size the caller has just taken.
base::Result<erf::Resource> pathResource(const std::string& path, int64_t size);

// Name bytes first (a prefix sorts first), then the type number.
int compareResourceKeys(const erf::Resource& a, const erf::Resource& b);
// A resource's key as a value that orders as compareResourceKeys does. The
// first 16 name bytes (a resref's most; names never hold a NUL) are kept
// inline, so comparing keys seldom reaches the name itself, which the key
// views: it must not outlive the resource.
struct ResourceKey {
  std::array<unsigned char, 16> head{};  // the name's first bytes, zero-padded
  std::string_view name;
  uint16_t type = 0;
  auto operator<=>(const ResourceKey&) const = default;
  bool operator==(const ResourceKey&) const = default;
};
ResourceKey resourceKeyOf(const erf::Resource& r);
// The positions 0..n-1 in the order sortResources gives the resources
// `at(i)`: a caller can then move each resource once, to its place.
template <class At>
std::vector<size_t> resourceOrder(size_t n, At at) {
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return compareResourceKeys(at(a), at(b)) < 0; });
  return order;
}
void sortResources(std::vector<erf::Resource>& resources);

}  // namespace kilncraft::pipeline
