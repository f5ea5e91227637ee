// The effective configuration as a generic, ordered tree, ready for the JSON
// and YAML writers (jsonio::Encode, yamlio::Emit of an ordered_json): record
// fields in the order of their `Fields` descriptions, map members in the
// writer's key order (byte order for JSON, yamlio::KeyLess for YAML),
// members marked omit-when-empty left out as each form requires.
//
// The two forms differ only where written output differs, as the field marks
// say: the configuration source's members are "Path"/"Name"/"Format"/"Legacy"
// in JSON and lower case in YAML; accessory visual-effect settings drop empty
// members in JSON only; an autogen consumer's empty `source` is dropped in
// YAML only. An empty list or map is null in the JSON form and []/{} in the
// YAML form; a list that the configuration file writes as [] (the
// effective configuration's EmptyLists) is [] in both.
//
// Every text has the credentials of the URLs it holds masked
// (base::MaskCredentials): passwords, lone user names and secret query
// values show as "<set>".
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "project/project_fwd.hpp"

namespace kilncraft::project {

enum class TreeForm { JSON, YAML };

nlohmann::ordered_json EffectiveConfigTree(const EffectiveConfig& effective, TreeForm form);

// The value reached by stepping from `tree` through the dotted key, member by
// member (exact names; lists are not stepped into); nullptr when not found.
const nlohmann::ordered_json* LookupDottedKey(const nlohmann::ordered_json& tree,
                                              std::string_view key);

}  // namespace kilncraft::project
