// Slash-path include patterns.
#include "validator/pattern.hpp"

#include <algorithm>

#include "base/paths.hpp"

namespace kilncraft::validator {
namespace {

// Backslashes become slashes, outer slashes go, and the rest is split at
// each slash. An empty remainder is one empty segment.
std::vector<std::string> splitSegments(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '\\', '/');
  size_t begin = s.find_first_not_of('/');
  if (begin == std::string::npos) return {""};
  size_t end = s.find_last_not_of('/');
  std::string_view trimmed = std::string_view(s).substr(begin, end - begin + 1);
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t slash = trimmed.find('/', start);
    if (slash == std::string_view::npos) {
      out.emplace_back(trimmed.substr(start));
      break;
    }
    out.emplace_back(trimmed.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

}  // namespace

bool matchSegments(const std::vector<std::string>& path, const std::vector<std::string>& pattern) {
  // ok[i][j]: pattern[i:] matches path[j:]. Filled from the end, so runs of
  // "**" cost polynomial time instead of backtracking exponentially.
  const size_t np = pattern.size(), ns = path.size();
  std::vector<std::vector<char>> ok(np + 1, std::vector<char>(ns + 1, 0));
  ok[np][ns] = 1;
  for (size_t i = np; i-- > 0;) {
    const bool globstar = pattern[i] == "**";
    for (size_t j = ns + 1; j-- > 0;) {
      if (globstar) {
        // Zero segments, or one segment and the same "**" again.
        ok[i][j] = ok[i + 1][j] || (j < ns && ok[i][j + 1]);
      } else {
        ok[i][j] = j < ns && ok[i + 1][j + 1] && base::path::Match(pattern[i], path[j]);
      }
    }
  }
  return ok[0][0] != 0;
}

bool matchPathPattern(std::string_view path, std::string_view pattern) {
  return matchSegments(splitSegments(path), splitSegments(pattern));
}

bool matchesAnyPattern(std::string_view path, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return false;
  const std::vector<std::string> segments = splitSegments(path);
  for (const auto& p : patterns) {
    if (matchSegments(segments, splitSegments(p))) return true;
  }
  return false;
}

}  // namespace kilncraft::validator
