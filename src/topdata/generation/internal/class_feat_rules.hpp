// Class feat tables: each dataset under "classes/feats/" names feats,
// masterfeats (groups of feats) and heads of successor chains; before its
// values resolve, the table is expanded into one row per actual feat, and
// rules add the rows no class table authors (feats every class gets, the
// skill focus feats of the class's own class skills, feats that race feat
// tables mark usable).
//
//   {"FeatIndex": {"id": "masterfeats:skill_focus", "filter": "classskills"}, "List": "1"}
//     -> one row per skill focus feat whose REQSKILL is a class skill
//   {"FeatIndex": {"id": "feat:a", "filter": "successors"}}
//     -> rows for feat:a, its SUCCESSOR, that feat's SUCCESSOR, ...
//
//   classFeatIndexes ix(keyToID, keyToRow);          // once per compile
//   auto rows = expandClassesFeatRows(collected.Rows, ix, buildClassSkillsIndex(tablesByKey, classKey),
//                                     true, classKey, injections, racialRules);
//
// The expansion never changes the rows it is given: every returned row is a
// new one, its "id" its position in the result.
//
// The indexes (classFeatIndexes) and what other folders call are declared
// in generation.hpp.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "project/config_topdata_datasets.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/resolve.hpp"
#include "topdata/core/value.hpp"
#include "topdata/generation/generation.hpp"

namespace kilncraft::topdata {

// Class-skill index: the skill keys that are class skills of one class.
using classSkillSet = std::set<std::string, std::less<>>;

// --- Expansion -------------------------------------------------------------

// The expanded rows of one class feat table (`classKey` "classes:" + the
// table name after its last "/"). `applyInjections` lets the configured (or
// built-in) global and class-skill masterfeat rules apply; `extraRules` (the
// racial rules) always apply, after the global ones. The rules' texts are
// read as they stand: configured rules come trimmed
// (project::NormalizedClassFeatInjections), as do racial ones. Errors:
// "unknown masterfeat reference %q", "successor chain cycles at %q".
base::Result<std::vector<Value::Object>> expandClassesFeatRows(
    const std::vector<Value::Object>& rows, const classFeatIndexes& ix, const classSkillSet& classSkills,
    bool applyInjections, std::string_view classKey, const project::TopDataClassFeatInjectionConfig& injections,
    const std::vector<project::TopDataClassFeatGlobalRule>& extraRules);

// The rows one authored row becomes (ids not yet set).
base::Result<std::vector<Value::Object>> expandClassesFeatRow(const Value::Object& row, const classFeatIndexes& ix,
                                                              const classSkillSet& classSkills,
                                                              std::string_view classKey);

// One copy of `row` per usable child of the masterfeat, in id order.
// Errors: "unknown masterfeat reference %q" (the canonical key).
base::Result<std::vector<Value::Object>> expandMasterfeatChildren(std::string_view masterfeatKey,
                                                                  const Value::Object& row,
                                                                  const classFeatIndexes& ix,
                                                                  std::string_view classKey);

// One copy of `row` per feat of the chain from `featKey`; `row` itself when
// the chain has no row. Errors: "successor chain cycles at %q".
base::Result<std::vector<Value::Object>> expandFeatSuccessors(std::string_view featKey, const Value::Object& row,
                                                              const featSuccessorMap& successors,
                                                              const keyRowMap& rowsByKey);

// --- Rules -----------------------------------------------------------------

// The built-in rule lists, used when neither configured list has a rule.
const std::vector<project::TopDataClassFeatGlobalRule>& defaultClassFeatGlobalRules();
const std::vector<project::TopDataClassFeatMasterfeatRule>& defaultClassSkillMasterfeatRules();

// Every RequirePresent and no UnlessPresent entry (trimmed, canonical) is in
// `present`.
bool classFeatInjectionConditionsMatch(const std::set<std::string, std::less<>>& present,
                                       const classFeatIndexes& ix,
                                       const project::TopDataClassFeatGlobalRule& rule);
Value::Object classFeatGlobalRuleRow(std::string_view featKey, const project::TopDataClassFeatGlobalRule& rule);
Value::Object classFeatMasterfeatRuleRow(const project::TopDataClassFeatMasterfeatRule& rule);

// --- Reading feat rows -----------------------------------------------------

// The class skills of `classKey`: the skills its "classes/skills:<class>"
// table marks (ClassSkill the text "1", SkillIndex {"id": skill}); empty
// without that table.
classSkillSet buildClassSkillsIndex(const std::map<std::string, resolvedTable>& tablesByKey,
                                    std::string_view classKey);

// The successor of every "feat:" row of keyToRow, by plain scans of the
// maps (the indexes hold the same map).
featSuccessorMap buildFeatSuccessorsIndex(const keyRowMap& keyToRow, const lockData& keyToID);
// The key a feat row's SUCCESSOR names, or "".
std::string resolveFeatSuccessor(const Value::Object& featRow, const classFeatIndexes& ix);

// The key with `prefix` that holds the id the trimmed decimal `text` names,
// by a plain scan (ties as classFeatIndexes::keyByID), or "".
std::string lookupKeyByIDPrefix(const lockData& keyToID, const keyRowMap& keyToRow, std::string_view prefix,
                                std::string_view text);

// Whether a value (a number, a key text, a reference object) refers to `key`.
bool rowRefersToKey(const Value* value, std::string_view key, const classFeatIndexes& ix);
// The skill key a feat row's REQSKILL names, or "".
std::string resolveReqSkill(const Value::Object& featRow, const classFeatIndexes& ix);
// The trimmed text LABEL of the row under exactly `key`, or "".
std::string lookupReferencedFeatLabel(std::string_view key, const keyRowMap& rowsByKey);

}  // namespace kilncraft::topdata
