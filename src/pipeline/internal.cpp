#include "pipeline/internal.hpp"

#include <algorithm>
#include <charconv>
#include <thread>

#include "base/format.hpp"

namespace kilncraft::pipeline::detail {

base::Result<int64_t> parseInt64(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  auto syntax = [&] { return base::Fail(base::Errorf("strconv.ParseInt: parsing %q: invalid syntax", s)); };
  if (digits.empty()) return syntax();
  for (char c : digits) {
    if (c < '0' || c > '9') return syntax();
  }
  // Accumulate as a negative number so that the most negative value fits.
  int64_t v = 0;
  constexpr int64_t kMin = INT64_MIN;
  for (char c : digits) {
    const int d = c - '0';
    if (v < (kMin + d) / 10) {
      return base::Fail(base::Errorf("strconv.ParseInt: parsing %q: value out of range", s));
    }
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == kMin) return base::Fail(base::Errorf("strconv.ParseInt: parsing %q: value out of range", s));
    v = -v;
  }
  return v;
}

std::string slashed(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

unsigned workerCount(size_t items) {
  constexpr unsigned kMaxWorkers = 8;
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  size_t n = std::min<size_t>({static_cast<size_t>(std::min(hw, kMaxWorkers)), items});
  return static_cast<unsigned>(std::max<size_t>(n, 1));
}

}  // namespace kilncraft::pipeline::detail
