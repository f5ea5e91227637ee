// Slash-path include patterns, as HAK include lists, extraction archive
// patterns and merge-rule targets use them.
//
// Backslashes in both path and pattern count as slashes (so a pattern has no
// escape character); leading and trailing slashes are ignored; both are split
// at each slash. "**" as a whole segment matches any number of whole path
// segments (zero included); every other pattern segment matches exactly one
// path segment by shell-style name matching ("*", "?", "[a-z]", "[^...]"),
// case-sensitively. A malformed segment matches nothing.
//
//   matchPathPattern("textures/sub/a.tga", "textures/**")   // true
//   matchPathPattern("sub/a.tga", "*.tga")                  // false
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kilncraft::validator {

// True when `path` matches `pattern`.
bool matchPathPattern(std::string_view path, std::string_view pattern);

// True when `path` matches any of `patterns` (tried in order).
bool matchesAnyPattern(std::string_view path, const std::vector<std::string>& patterns);

// Segment-list matching behind matchPathPattern.
bool matchSegments(const std::vector<std::string>& path, const std::vector<std::string>& pattern);

}  // namespace kilncraft::validator
