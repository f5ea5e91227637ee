// Slash-separated path helpers (Clean, Join, Rel, Match...) and the "**"
// include patterns built on Match. They work on text only and never touch
// the file system.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"

namespace kilncraft::base::path {

// The shortest equivalent path: drops ".", resolves "..", collapses "//", no trailing "/"; "" -> ".".
std::string Clean(std::string_view path);
// The non-empty parts joined with "/" and cleaned; an absolute later part does not reset; all empty -> "".
std::string JoinList(const std::vector<std::string>& parts);
// JoinList of views.
std::string JoinViews(std::initializer_list<std::string_view> parts);
// Join("a", "b", ...): the non-empty parts joined with "/" and cleaned (see JoinList).
template <class... P>
std::string Join(const P&... parts) {
  return JoinViews({std::string_view(parts)...});
}
// A relative path from `base` to `target` (both cleaned first); fails with "Rel: can't make T relative to B".
Result<std::string> Rel(std::string_view base, std::string_view target);
// True when `child` is `parent` or lies below it (both clean; "/" holds
// every absolute path).
bool Within(std::string_view child, std::string_view parent);
// Everything but the last element, cleaned ("a/b" -> "a", "b" -> ".", "/b" -> "/").
std::string Dir(std::string_view path);
// The last element after trailing slashes are dropped ("" -> ".", "///" -> "/").
std::string Base(std::string_view path);
// The text from the last "." of the last element, or "" (".tar.gz" style names give ".gz").
std::string Ext(std::string_view path);
// True when `path` starts with "/".
bool IsAbs(std::string_view path);
// `path` with "/" separators (the identity on this platform).
std::string ToSlash(std::string_view path);
// `path` with every "\\" read as "/" (paths written on Windows).
std::string Slashed(std::string_view path);
// The directory part up to and including the last "/" and the file name after it.
std::pair<std::string, std::string> Split(std::string_view path);
// Shell-style match of the whole `name` ("*", "?", "[a-z]", "[^...]", "\\" escapes; "*" and "?" never match "/");
// a malformed pattern matches nothing.
bool Match(std::string_view pattern, std::string_view name);
// Match that reports a malformed pattern as the error "syntax error in pattern".
Result<bool> MatchChecked(std::string_view pattern, std::string_view name);
// The sentinel error of a malformed pattern ("syntax error in pattern").
const Error& ErrBadPattern();

// Include patterns over slash paths (HAK include lists, extraction archive
// patterns, merge-rule targets). Backslashes in both path and pattern count
// as slashes (so a pattern has no escape character); leading and trailing
// slashes are ignored; both are split at each slash. "**" as a whole segment
// matches any number of whole path segments (zero included); every other
// pattern segment matches exactly one path segment by Match,
// case-sensitively. A malformed segment matches nothing.
//
//   MatchPathPattern("textures/sub/a.tga", "textures/**")   // true
//   MatchPathPattern("sub/a.tga", "*.tga")                  // false
bool MatchPathPattern(std::string_view path, std::string_view pattern);
// True when `path` matches any of `patterns` (tried in order).
bool MatchesAnyPattern(std::string_view path, const std::vector<std::string>& patterns);

}  // namespace kilncraft::base::path
