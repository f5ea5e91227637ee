// Generated feat modules: each generated feat family file becomes one module
// of the feat dataset, applied like a module file. A legacy family file
// gives its own entries and overrides; a family expansion file gives one
// override row per eligible row of its child dataset:
//
//   {"key": "feat:skill_focus_hide", "id": 7,
//    "MASTERFEAT": {"id": "masterfeats:skill_focus"},
//    "FEAT": {"tlk": {"key": "feat:skill_focus_hide.name", "text": "Skill Focus (Hide)"}},
//    "LABEL": "FEAT_SKILL_FOCUS_HIDE", "Constant": "FEAT_SKILL_FOCUS_HIDE",
//    "meta": {"family": {"parent": "skill_focus", "child": "hide",
//                        "source": "skills:hide", "template": "masterfeats:skill_focus"}}}
//
// This header also holds the display-name rules that turn a source row into
// readable text ("MoveSilently" -> "Move Silently").
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/family_expansion.hpp"
#include "topdata/collect/internal/feat_context.hpp"
#include "topdata/core/value.hpp"
#include "topdata/collect/feat_generation.hpp"

namespace kilncraft::topdata {

// One loaded generated file.
struct generatedSource {
  std::string path;
  Value::Object obj;
};

// The module of one generated file. Errors: "generated feat file %s is
// missing family", the two builders'.
base::Result<Value::Object> buildFeatGeneratedModule(const std::string& path, const Value::Object& obj,
                                                     featGeneratedContext& ctx);

// {"entries": ..., "overrides": ...} of a legacy file. Errors: "generated feat
// file %s entries must be an object", "generated feat file %s overrides must
// be an array", "generated feat file %s must contain entries and/or
// overrides".
base::Result<Value::Object> buildLegacyFeatGeneratedModule(const std::string& path, const Value::Object& obj);

// The "overrides" object of a family expansion file by source row key.
base::Result<std::map<std::string, const Value::Object*>> parseCompactSourceOverrides(const Value* value);

// Lays an override over a generated row: "name", "description_text" and
// "icon" become FEAT, DESCRIPTION and ICON; every other member replaces the
// row's own.
void mergeGeneratedOverride(Value::Object& row, const Value::Object* override);

// The feat of family `familyKey` for the same child, when the family is
// known and its identity resolves.
std::optional<std::string> generatedFamilyPrereqKey(featGeneratedContext& ctx, const Value::Object& row,
                                                    std::string_view child, std::string_view familyKey);

// HideFromLevelUp is 1 (integer, number or trimmed text).
bool isHiddenSkill(const Value::Object& row);

// The racial skill-affinity module: {"overrides": rows}, one row per
// affinity feat ("feat:skillaffinity<skill>", +2; "feat:partialskillaffinity
// <skill>", +1) that a race file of the racial type registry grants in its
// "feats", rows in byte order of their keys:
//
//   {"key": "feat:skillaffinitylisten", "LABEL": "FEAT_SKILL_AFFINITY_LISTEN",
//    "FEAT": {"tlk": {"key": "feat:skillaffinitylisten.name", "text": "Skill Affinity (Listen)"}},
//    "DESCRIPTION": {"tlk": {"key": "feat:skillaffinitylisten.description",
//                            "text": "Gain a +2 racial bonus to Listen checks. Prerequisites: Elf, Half-elf."}},
//    "ICON": "ife_racial", "ALLCLASSESCANUSE": "0", "TOOLSCATEGORIES": "6", "PreReqEpic": "0",
//    "ReqAction": "1", "Constant": "FEAT_SKILL_AFFINITY_LISTEN",
//    "meta": {"family": {"parent": "skillaffinity", "child": "listen", "source": "skills:listen"}}}
//
// The race files are those the registry compiles (any depth, ".json" in any
// case, path order). Nothing without a grant; the skills dataset is read
// only when there is one. Errors: loadRacialtypesRegistryRaceRows', the
// skills dataset's, featID's.
base::Result<std::optional<Value::Object>> buildRacialtypesSkillAffinityModule(featGeneratedContext& ctx);

// One affinity feat while grants are gathered: its key and the display
// names of the granting races, in reading order.
struct affinityGrant {
  std::string featKey;
  std::vector<std::string> races;
};

// The skill key ("skills:" + the token after the prefix) and bonus of an
// affinity feat key. Errors: "unsupported skill affinity key %q".
struct skillAffinityKey {
  std::string skillKey;
  int bonus = 0;
};
base::Result<skillAffinityKey> parseSkillAffinityKey(std::string_view featKey);
// The skills row key that `skillKey` means: itself when held, else the first
// row key (byte order) of the same identity, else itself.
std::string resolveAffinitySkillKey(const datasetRowIndex& rows, std::string_view skillKey);
// A skill name out of the key, for a skill without a row: words split at
// "_", "-" and blanks, each with its first character upper-cased.
std::string affinitySkillDisplayName(std::string_view featKey, std::string_view skillKey);
std::string affinityTitleFromKey(std::string_view featKey, std::string_view skillName);
std::string affinityDescription(std::string_view skillName, int bonus, const std::vector<std::string>& races);
std::string affinityLabel(std::string_view featKey);
// Entries trimmed, blanks and repeats dropped, in byte order.
std::vector<std::string> dedupeAndSort(const std::vector<std::string>& list);
std::vector<std::string> sortedGrantKeys(const std::map<std::string, affinityGrant>& grants);

// Display names.
std::optional<std::string> displayTextFromValue(const Value* value);
std::string displayNameForSkill(const Value::Object& row);
std::string displayNameForBaseitem(const Value::Object& row);
std::string displayNameForRaceFile(const Value::Object& race);
std::string displayNameFromSlug(std::string_view slug);
std::string normalizeDisplayName(std::string_view text);
bool isNumericText(std::string_view text);
std::string upperSnake(std::string_view text);
std::string applyFamilyExpansionTitleStyle(std::string_view name, std::string_view childCase,
                                           std::string_view childParenthetical);
std::string flattenGeneratedTitleChildParenthetical(std::string_view name);

}  // namespace kilncraft::topdata
