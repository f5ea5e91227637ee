// The marker texts of managed wiki pages (internal to the wiki package).
#pragma once

#include <functional>
#include <string_view>

namespace kilncraft::topdata::markers {

inline constexpr std::string_view kPagePrefix = "dkh-topdata-wiki:page=";
inline constexpr std::string_view kPageMarkerStart = "<!-- dkh-topdata-wiki:page=";
inline constexpr std::string_view kManagedStart = "<!-- dkh-topdata-wiki:managed:start";
inline constexpr std::string_view kManagedEnd = "<!-- dkh-topdata-wiki:managed:end -->";
inline constexpr std::string_view kMarkdownStart = "[//]: # (dkh-topdata-wiki:managed:start)";
inline constexpr std::string_view kMarkdownEnd = "[//]: # (dkh-topdata-wiki:managed:end)";
inline constexpr std::string_view kManualStart = "<!-- dkh-topdata-wiki:manual:start";
inline constexpr std::string_view kManualStartID = "<!-- dkh-topdata-wiki:manual:start id=\"";
inline constexpr std::string_view kManualEndID = "<!-- dkh-topdata-wiki:manual:end id=\"";
inline constexpr std::string_view kCommentEnd = "-->";
inline constexpr std::string_view kPreservedBody = "\n<!-- preserved-section-body -->\n";

// normalizePreservedSectionBodies handing its output to `sink` piece by
// piece (the managed hash streams it into the digest).
void NormalizePreservedTo(std::string_view text, const std::function<void(std::string_view)>& sink);

}  // namespace kilncraft::topdata::markers
