// Slash-separated path helpers with Go's filepath semantics (Clean, Join,
// Rel, Match...). They work on text only and never touch the file system.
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
// Join("a", "b", ...): the non-empty parts joined with "/" and cleaned (see JoinList).
template <class... P>
std::string Join(const P&... parts) {
  return JoinList(std::vector<std::string>{std::string(std::string_view(parts))...});
}
// A relative path from `base` to `target` (both cleaned first); fails with "Rel: can't make T relative to B".
Result<std::string> Rel(std::string_view base, std::string_view target);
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
// The directory part up to and including the last "/" and the file name after it.
std::pair<std::string, std::string> Split(std::string_view path);
// Shell-style match of the whole `name` ("*", "?", "[a-z]", "[^...]", "\\" escapes; "*" and "?" never match "/");
// a malformed pattern matches nothing.
bool Match(std::string_view pattern, std::string_view name);
// Match that reports a malformed pattern as the error "syntax error in pattern".
Result<bool> MatchChecked(std::string_view pattern, std::string_view name);
// The sentinel error of a malformed pattern ("syntax error in pattern").
const Error& ErrBadPattern();

}  // namespace kilncraft::base::path
