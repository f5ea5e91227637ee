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
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors.hpp"
#include "project/config_topdata_datasets.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/resolve.hpp"
#include "topdata/collect/feat_aliases.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// Class-skill index: the skill keys that are class skills of one class.
using classSkillSet = std::set<std::string, std::less<>>;
// Successor index: feat key -> the key of the next feat of its chain.
using featSuccessorMap = std::map<std::string, std::string, std::less<>>;

// A feat row that refers to a masterfeat.
struct masterfeatChild {
  const std::string* key;  // the feat key (in keyToRow)
  int64_t id;              // its id in keyToID
  const Value::Object* row;
};

// The indexes class feat expansion reads, built once from the key maps of a
// compile after they are complete. Both maps must outlive the indexes and
// stay unchanged; the indexes are only read afterwards, so tables may be
// expanded from several threads.
class classFeatIndexes {
 public:
  classFeatIndexes(const lockData& keyToID, const keyRowMap& keyToRow);
  classFeatIndexes(const classFeatIndexes&) = delete;
  classFeatIndexes& operator=(const classFeatIndexes&) = delete;

  const lockData& keyToID() const { return keyToID_; }
  const keyRowMap& keyToRow() const { return keyToRow_; }

  // resolveCanonicalDatasetKey against keyToID.
  std::string canonical(std::string_view key) const { return canonical_.resolve(key); }
  // The id of a key in keyToID.
  std::optional<int64_t> idOf(std::string_view key) const;
  // The key with `prefix` that holds `id` (ties: a key with a row in
  // keyToRow, then the smallest in byte order), or none.
  std::optional<std::string> keyByID(std::string_view prefix, int64_t id) const;
  const featSuccessorMap& successors() const { return successors_; }
  // The feat rows ("feat:" keys held by keyToID) whose MASTERFEAT refers to
  // the masterfeat with id `masterfeatID`, by id and then key.
  const std::vector<masterfeatChild>& masterfeatChildren(int64_t masterfeatID) const;

 private:
  const lockData& keyToID_;
  const keyRowMap& keyToRow_;
  canonicalDatasetKeyIndex canonical_;
  // prefix -> id -> key, for the prefixes expansion looks ids up under.
  std::map<std::string, std::unordered_map<int64_t, const std::string*>, std::less<>> byID_;
  featSuccessorMap successors_;
  std::unordered_map<int64_t, std::vector<masterfeatChild>> children_;
};

// --- Expansion -------------------------------------------------------------

// The expanded rows of one class feat table (`classKey` "classes:" + the
// table name after its last "/"). `applyInjections` lets the configured (or
// built-in) global and class-skill masterfeat rules apply; `extraRules` (the
// racial rules) always apply, after the global ones. Errors: "unknown
// masterfeat reference %q", "successor chain cycles at %q".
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

// The racial usable-feat rules of the collected datasets: one rule (List
// "3", GrantedOnLevel "99", OnMenu "1") per feat that a "race_feat_*.2da"
// table marks UsableFeat 1, sorted by feat.
std::vector<project::TopDataClassFeatGlobalRule> racialUsableFeatRules(
    const std::vector<nativeCollectedDataset>& datasets);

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

// Whether the class may take the feat: ALLCLASSESCANUSE missing, nullish or
// other than "0", or MinLevelClass refers to the class key.
bool classFeatExpansionCanUseFeat(const Value::Object& featRow, std::string_view classKey,
                                  const classFeatIndexes& ix);
// Whether the feat row's MASTERFEAT refers to the masterfeat (plain scans;
// classFeatIndexes::masterfeatChildren answers the same).
bool rowReferencesMasterfeat(const Value::Object& featRow, std::string_view masterfeatKey, const lockData& keyToID);
// Whether a value (a number, a key text, a reference object) refers to `key`.
bool rowRefersToKey(const Value* value, std::string_view key, const classFeatIndexes& ix);
// The skill key a feat row's REQSKILL names, or "".
std::string resolveReqSkill(const Value::Object& featRow, const classFeatIndexes& ix);
// The trimmed text LABEL of the row under exactly `key`, or "".
std::string lookupReferencedFeatLabel(std::string_view key, const keyRowMap& rowsByKey);

}  // namespace kilncraft::topdata
