// Slash-path include patterns of the HAK groups.
#include <algorithm>

#include "base/paths.hpp"
#include "pipeline/plan.hpp"

namespace kilncraft::pipeline {

namespace {

// Decides whether a path fits include patterns by comparing the two segment by segment, so
// backslashes and outer slashes make no difference. Both texts are split first, then a recursive
// matcher walks them from the left, sharing one table of failed positions per path and pattern
// pair. An empty or all-slash text still gives one empty segment, and doubled inner slashes give
// empty segments too.
std::vector<std::string> slashSegments(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '\\', '/');
  size_t b = s.find_first_not_of('/');
  if (b == std::string::npos) return {""};
  size_t e = s.find_last_not_of('/');
  std::string_view trimmed = std::string_view(s).substr(b, e - b + 1);
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t slash = trimmed.find('/', start);
    if (slash == std::string_view::npos) {
      out.emplace_back(trimmed.substr(start));
      return out;
    }
    out.emplace_back(trimmed.substr(start, slash - start));
    start = slash + 1;
  }
}

// Segment matching over index ranges; `memo` remembers failed (i, j) pairs
// so that several "**" segments stay polynomial.
bool matchFrom(const std::vector<std::string>& path, size_t i, const std::vector<std::string>& pattern, size_t j,
               std::vector<char>& failed) {
  const size_t width = pattern.size() + 1;
  // The reference stays valid through the recursion because the table is never resized.
  char& seen = failed[i * width + j];
  if (seen) return false;
  bool ok;
  if (j == pattern.size()) {
    ok = i == path.size();
  } else if (pattern[j] == "**") {
    ok = matchFrom(path, i, pattern, j + 1, failed) || (i < path.size() && matchFrom(path, i + 1, pattern, j, failed));
  } else {
    ok = i < path.size() && base::path::Match(pattern[j], path[i]) && matchFrom(path, i + 1, pattern, j + 1, failed);
  }
  // Only failures need recording, since a success ends the whole search.
  if (!ok) seen = 1;
  return ok;
}

}  // namespace

bool matchSegments(const std::vector<std::string>& path, const std::vector<std::string>& pattern) {
  // The extra row and column hold the ends of both lists: two path and three pattern segments need
  // 3 * 4 = 12 cells.
  std::vector<char> failed((path.size() + 1) * (pattern.size() + 1), 0);
  return matchFrom(path, 0, pattern, 0, failed);
}

bool matchPathPattern(std::string_view path, std::string_view pattern) {
  return matchSegments(slashSegments(path), slashSegments(pattern));
}

bool matchesAnyPattern(std::string_view path, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return false;
  // The path is split once and reused for each pattern.
  std::vector<std::string> segments = slashSegments(path);
  for (const auto& p : patterns) {
    if (matchSegments(segments, slashSegments(p))) return true;
  }
  return false;
}

}  // namespace kilncraft::pipeline
