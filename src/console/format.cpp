/*
 * Formats counts and paths for display, grouping digits in threes and turning backslashes into
 * forward slashes.
 */
#include "console/format.hpp"

#include <algorithm>

#include "base/paths.hpp"

namespace kilncraft::console {

std::string formatCount(int64_t n) {
  if (n >= -999 && n <= 999) return std::to_string(n);
  // The magnitude in unsigned arithmetic, so INT64_MIN does not overflow.
  uint64_t mag = n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string digits = std::to_string(mag);
  std::string out;
  if (n < 0) out.push_back('-');
  // The first group takes the digits left over: 1234567 has 7 digits, so lead is 1 and the result
  // is 1,234,567. For 123456 the remainder 0 becomes 3, which avoids a leading comma.
  size_t lead = digits.size() % 3;
  if (lead == 0) lead = 3;
  out.append(digits, 0, lead);
  for (size_t i = lead; i < digits.size(); i += 3) {
    out.push_back(',');
    out.append(digits, i, 3);
  }
  return out;
}

namespace {

std::string forwardSlashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

std::string relPath(std::string_view root, std::string_view path) {
  if (path.empty()) return "";
  if (auto rel = base::path::Rel(root, path)) return forwardSlashes(*rel);
  return forwardSlashes(std::string(path));
}

}  // namespace kilncraft::console
