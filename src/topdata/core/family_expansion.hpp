// Generated feat family files: every ".json" file (any letter case, any
// depth) under data/feat/generated. A file is one JSON object of one of two
// kinds:
//
//   family expansion file: one feat per row of a child dataset
//     {"family": "Skill Focus", "family_key": "skill_focus",
//      "template": "masterfeats:skill_focus",
//      "child_source": {"dataset": "skills", "predicate": "accessible"},
//      "name_prefix": "Skill Focus", "label_prefix": "FEAT_SKILL_FOCUS",
//      "legacy_family_keys": ["skillfocus"],
//      "overrides": {"skills:hide": {"icon": "ife_sf_hide"}}}
//
//   legacy family file: a module of the feat dataset
//     {"family": "Old", "entries": {...}, "overrides": [...]}
//
// A file is a family expansion file as soon as one of the expansion keys is
// present (even holding null). This header also holds the small helpers of
// family rows: the `meta.family` object, the child token of a generated key
// and the key identity that spellings of one key share.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// Where the children of a family come from.
struct familyExpansionSource {
  std::string Dataset;    // trimmed, never empty
  std::string Column;     // a field a source row must fill; may be empty
  std::string Predicate;  // "" or "accessible" (checked when rows are built)
};

// How the child's name is written in a feat's name.
struct familyExpansionTitleStyle {
  std::string ChildCase = "preserve";           // "preserve" or "lower"
  std::string ChildParenthetical = "preserve";  // "preserve" or "comma"
};

// A parsed family expansion file.
struct familyExpansionSpec {
  std::string Family;
  std::string FamilyKey;
  std::string Template;
  familyExpansionSource ChildSource;
  std::string NamePrefix;
  std::string LabelPrefix;
  std::string ConstantPrefix;
  std::vector<std::string> TemplateFields;
  std::optional<Value::Object> DefaultFields;
  bool ApplyAfterModules = false;
  std::string ChildRefField;
  std::string IdentitySource;  // "" or "child_source_value"
  bool AllowExistingOnly = false;
  std::map<std::string, std::string> AutoPrereqFields;
  std::vector<std::string> LegacyFamilyKeys;
  familyExpansionTitleStyle TitleStyle;
};

inline constexpr std::string_view kIdentitySourceChildValue = "child_source_value";

// Whether the object holds any of the fifteen family expansion keys.
bool isFamilyExpansionObject(const Value::Object& object);

// Parses a family expansion file; `path` only names the file in messages
// ("generated file %s: ..."). Errors, first failure wins: family, family_key
// and template "must be a non-empty string"; "child_source is required",
// "child_source must be an object", "child_source.dataset must be a
// non-empty string"; the optional-field parsers' errors; "identity_source
// must be empty or child_source_value"; validateLegacyFamilyKeys's; the
// title style's.
base::Result<familyExpansionSpec> parseFamilyExpansionSpec(std::string_view path, const Value::Object& object);

// {"family": {"parent": ..., "child": ..., "source": ..., "template": ...}}:
// each trimmed; parent always, the others only when not blank.
Value::Object familyMetadata(std::string_view parent, std::string_view child, std::string_view source,
                             std::string_view templateKey);

// The child part of a generated key: "feat:skillfocus_discipline" with
// family key "skillfocus" gives "discipline", "feat:skillaffinitylisten"
// with "skillaffinity" gives "listen", a key of another family "".
std::string childTokenFromExpandedKey(std::string_view key, std::string_view familyKey);

// Family and child of an identity split at its first "_" when that is
// neither first nor last: "skillfocus_move_silently" gives ("skillfocus",
// "move_silently"); "_a" gives ("_a", "").
std::pair<std::string, std::string> splitFamilyExpansionIdentity(std::string_view identity);

// The identity two spellings of a key share: trimmed of white space,
// lower-cased (Unicode), then every "_" and every " " removed (a TAB inside
// stays). " Skill_Focus " and "skill focus" both give "skillfocus".
std::string normalizeKeyIdentity(std::string_view key);

}  // namespace kilncraft::topdata
