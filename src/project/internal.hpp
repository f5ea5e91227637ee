// Helpers shared by the project package's modules (not part of its interface).
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "project/config.hpp"

namespace kilncraft::project::detail {

inline std::string Trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }
using base::HasNUL;

// The trimmed value, or the fallback when that is empty.
inline std::string DefaultString(std::string_view value, std::string_view fallback) {
  std::string_view t = base::TrimSpace(value);
  return std::string(t.empty() ? fallback : t);
}

inline int64_t DefaultInt(int64_t value, int64_t fallback) { return value == 0 ? fallback : value; }

inline std::optional<bool> DefaultBool(const std::optional<bool>& value, bool fallback) {
  return value.has_value() ? value : std::optional<bool>(fallback);
}

inline StringList DefaultStringSlice(const StringList& value, const StringList& fallback) {
  return value.empty() ? fallback : value;
}

inline std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos || from.empty()) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

inline std::string BackslashToSlash(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// The list normalisers that loading applies (also reused by the effective
// configuration).
StringList NormalizeStringSlice(const StringList& list);
StringList NormalizeExtensionSlice(const StringList& list);
StringList NormalizeLowerStringSlice(const StringList& list);
RequiredFieldsMap NormalizeRequiredFields(const std::vector<RequiredFieldsEntry>& entries);
RequiredFieldsMap NormalizeRequiredFieldsMap(const RequiredFieldsMap& map);
void NormalizeConfig(Config& config);

}  // namespace kilncraft::project::detail
