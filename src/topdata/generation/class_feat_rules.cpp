// Class feat table expansion: authored rows into one row per feat, and the
// rows the injection rules add.
#include "topdata/generation/internal/class_feat_rules.hpp"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

#include "base/format.hpp"
#include "base/text.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/collect/row_rules.hpp"

namespace kilncraft::topdata {

namespace {

using presentSet = std::set<std::string, std::less<>>;
using globalRule = project::TopDataClassFeatGlobalRule;
using masterfeatRule = project::TopDataClassFeatMasterfeatRule;

// A copy of `row` (members as deepCopyValue copies them) naming the feat
// `key`: FeatIndex {"id": key}, and FeatLabel the feat's label unless that
// is empty.
Value::Object featRowCopy(const Value::Object& row, const std::string& key, const keyRowMap& rowsByKey) {
  Value::Object out;
  for (const auto& [name, v] : row) {
    // The authored reference is replaced whole below, so its filter does not survive into the
    // copy.
    if (name == "FeatIndex") continue;
    out.emplace_hint(out.end(), name, deepCopyValue(v));
  }
  out.insert_or_assign("FeatIndex", Value(Value::Object{{"id", key}}));
  // The feat's own label overrides an authored FeatLabel; when the feat has none, the authored one
  // copied above remains.
  if (std::string label = lookupReferencedFeatLabel(key, rowsByKey); !label.empty()) {
    out.insert_or_assign("FeatLabel", std::move(label));
  }
  return out;
}

// The present set's entries of an authored FeatIndex: the id and, for a
// feat or masterfeat, its canonical key.
void addPresent(presentSet& present, const Value::Object& row, const classFeatIndexes& ix) {
  const Value* index = findMember(row, "FeatIndex");
  if (index == nullptr || !index->isObject()) return;
  const std::string* id = textMember(index->object(), "id");
  if (id == nullptr || id->empty()) return;
  // The id is kept as written and, for feats and masterfeats, in canonical form too, because the
  // rules test the canonical key. Only the authored reference is recorded: the feats a masterfeat
  // row later expands into are not marked present.
  present.insert(*id);
  if (id->starts_with("feat:") || id->starts_with("masterfeats:")) present.insert(ix.canonical(*id));
}

// The row itself, copied, as the whole expansion.
std::vector<Value::Object> unchanged(const Value::Object& row) {
  std::vector<Value::Object> out;
  out.push_back(row);
  return out;
}

std::vector<project::TopDataClassFeatGlobalRule> makeGlobalDefaults() {
  std::vector<globalRule> rules;
  // The first entry names std::tuple to fix the element type that the braced entries convert to.
  // The order here is the order in which the injected rows appear.
  for (auto [feat, list, level] : {std::tuple{"feat:combatexpertise", "0", "-1"},
                                   {"feat:powerattack", "0", "-1"},
                                   {"feat:specialattacks", "3", "1"},
                                   {"feat:throw", "3", "1"},
                                   {"feat:grapple", "3", "1"},
                                   {"feat:offensivefighting", "3", "1"},
                                   {"feat:defensivefighting", "3", "1"},
                                   {"feat:horsemenu", "3", "1"}}) {
    rules.push_back({.Feat = feat, .List = list, .GrantedOnLevel = level, .OnMenu = "1"});
  }
  return rules;
}

}  // namespace

const std::vector<project::TopDataClassFeatGlobalRule>& defaultClassFeatGlobalRules() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<globalRule> kRules = makeGlobalDefaults();
  return kRules;
}

const std::vector<project::TopDataClassFeatMasterfeatRule>& defaultClassSkillMasterfeatRules() {
  static const std::vector<masterfeatRule> kRules = {
      {.Masterfeat = "masterfeats:skill_focus", .List = "1", .GrantedOnLevel = "-1", .OnMenu = "0"},
      {.Masterfeat = "masterfeats:greater_skill_focus", .List = "1", .GrantedOnLevel = "12", .OnMenu = "0"},
  };
  return kRules;
}

std::vector<project::TopDataClassFeatGlobalRule> racialUsableFeatRules(
    const std::vector<nativeCollectedDataset>& datasets) {
  // Ids that differ only in surrounding spaces stay separate here yet give the same trimmed feat;
  // the present check in expandClassesFeatRows then drops the second.
  std::map<std::string, globalRule> rules;  // by feat: sorted and each once
  for (const nativeCollectedDataset& d : datasets) {
    const std::string& output = d.Dataset.OutputName;
    // Race tables are recognised by output name alone: "race_feat_x.2da" is read,
    // "race_feat_x.txt" is not.
    if (!output.starts_with("race_feat_") || !output.ends_with(".2da")) continue;
    for (const Value::Object& row : d.Rows) {
      const Value* usable = lookupField(row, "UsableFeat");
      if (usable == nullptr) continue;
      auto n = asInt(*usable);
      // Only the value 1 counts; another number, or a value that asInt cannot read, leaves the
      // feat out.
      if (!n || *n != 1) continue;
      const Value* index = findMember(row, "FeatIndex");
      const std::string* id = index != nullptr && index->isObject() ? textMember(index->object(), "id") : nullptr;
      if (id == nullptr || id->empty()) continue;
      // Keyed by the id as written (which orders the rules); the feat trimmed
      // as a configured rule's is.
      rules.try_emplace(*id, globalRule{.Feat = std::string(base::TrimSpace(*id)), .List = "3",
                                        .GrantedOnLevel = "99", .OnMenu = "1"});
    }
  }
  std::vector<globalRule> out;
  out.reserve(rules.size());
  for (auto& [_, rule] : rules) out.push_back(std::move(rule));
  return out;
}

bool classFeatInjectionConditionsMatch(const std::set<std::string, std::less<>>& present,
                                       const classFeatIndexes& ix,
                                       const project::TopDataClassFeatGlobalRule& rule) {
  auto has = [&](const std::string& feat) { return present.contains(ix.canonical(feat)); };
  // Both tests hold on empty lists, so a rule without conditions matches. The caller's set grows
  // as rules fire, so a feat injected by an earlier rule can satisfy or block a later one.
  return std::all_of(rule.RequirePresent.begin(), rule.RequirePresent.end(), has) &&
         std::none_of(rule.UnlessPresent.begin(), rule.UnlessPresent.end(), has);
}

// The caller passes the canonical key separately, so the row carries that and not the spelling in
// rule.Feat.
Value::Object classFeatGlobalRuleRow(std::string_view featKey, const project::TopDataClassFeatGlobalRule& rule) {
  return Value::Object{
      {"FeatIndex", Value(Value::Object{{"id", featKey}})},
      {"List", rule.List},
      {"GrantedOnLevel", rule.GrantedOnLevel},
      {"OnMenu", rule.OnMenu},
  };
}

Value::Object classFeatMasterfeatRuleRow(const project::TopDataClassFeatMasterfeatRule& rule) {
  return Value::Object{
      {"FeatIndex",
       Value(Value::Object{{"id", rule.Masterfeat}, {"filter", "classskills"}})},
      {"List", rule.List},
      {"GrantedOnLevel", rule.GrantedOnLevel},
      {"OnMenu", rule.OnMenu},
  };
}

base::Result<std::vector<Value::Object>> expandMasterfeatChildren(std::string_view masterfeatKey,
                                                                  const Value::Object& row,
                                                                  const classFeatIndexes& ix,
                                                                  std::string_view classKey) {
  const std::string key = ix.canonical(masterfeatKey);
  auto id = ix.idOf(key);
  // Fails only when the masterfeat has no id. A known masterfeat with no usable children gives an
  // empty list, which the caller has to interpret.
  if (!id) return base::Fail(base::Errorf("unknown masterfeat reference %q", key));
  std::vector<Value::Object> out;
  for (const masterfeatChild& child : ix.masterfeatChildren(*id)) {
    if (!classFeatExpansionCanUseFeat(*child.row, classKey, ix)) continue;
    out.push_back(featRowCopy(row, *child.key, ix.keyToRow()));
  }
  return out;
}

// Follows the chain one key at a time, adding a copy for each key that has a row, in chain order.
base::Result<std::vector<Value::Object>> expandFeatSuccessors(std::string_view featKey, const Value::Object& row,
                                                              const featSuccessorMap& successors,
                                                              const keyRowMap& rowsByKey) {
  std::vector<Value::Object> out;
  std::set<std::string, std::less<>> seen;
  std::string key(featKey);
  while (true) {
    // Each key is recorded before it is used, so a loop is caught on the second visit: a to b to a
    // fails at feat:a, and the copies made so far are discarded.
    if (!seen.insert(key).second) return base::Fail(base::Errorf("successor chain cycles at %q", key));
    // A successor without a row ends the chain quietly and keeps the copies made before it.
    if (!rowsByKey.contains(key)) break;
    out.push_back(featRowCopy(row, key, rowsByKey));
    auto next = successors.find(key);
    if (next == successors.end()) break;
    key = next->second;
  }
  // Empty only when the first key itself has no row; the authored row is then kept as it stands.
  if (out.empty()) return unchanged(row);
  return out;
}

namespace {

// expandClassesFeatRow before the copies are told apart.
base::Result<std::vector<Value::Object>> expandRow(const Value::Object& row, const classFeatIndexes& ix,
                                                   const classSkillSet& classSkills, std::string_view classKey) {
  const Value* index = findMember(row, "FeatIndex");
  if (index == nullptr || !index->isObject()) return unchanged(row);
  const std::string* idText = textMember(index->object(), "id");
  const std::string* filterText = textMember(index->object(), "filter");
  // A missing id becomes an empty text, which matches neither prefix below, so such a row comes
  // back unchanged.
  const std::string id = idText != nullptr ? *idText : std::string();
  const std::string_view filter = filterText != nullptr ? std::string_view(*filterText) : std::string_view();

  if (id.starts_with("feat:")) {
    // The only filter that matters for a feat; with another one the row is treated as a plain
    // single feat.
    if (filter == "successors") return expandFeatSuccessors(id, row, ix.successors(), ix.keyToRow());
    Value::Object copy;
    for (const auto& [name, v] : row) copy.emplace_hint(copy.end(), name, deepCopyValue(v));
    // Here an authored label wins and the feat's label only fills a gap, the reverse of
    // featRowCopy.
    if (isNullLikeValue(copy.contains("FeatLabel") ? &copy.at("FeatLabel") : nullptr)) {
      if (std::string label = lookupReferencedFeatLabel(id, ix.keyToRow()); !label.empty()) {
        copy.insert_or_assign("FeatLabel", std::move(label));
      }
    }
    std::vector<Value::Object> out;
    out.push_back(std::move(copy));
    return out;
  }
  if (id.starts_with("masterfeats:")) {
    auto children = expandMasterfeatChildren(id, row, ix, classKey);
    if (!children) return base::Fail(children.error());
    if (filter == "classskills") {
      std::vector<Value::Object> out;
      // No class skills means no rows at all, so an authored row with this filter disappears from
      // the table. The masterfeat is looked up first, so an unknown one still fails.
      if (classSkills.empty()) return out;
      for (Value::Object& child : *children) {
        // FeatIndex is present in each child because featRowCopy sets it.
        const std::string* feat = textMember(child.at("FeatIndex").object(), "id");
        auto featRow = feat != nullptr ? ix.keyToRow().find(*feat) : ix.keyToRow().end();
        if (featRow == ix.keyToRow().end()) continue;
        std::string skill = resolveReqSkill(*featRow->second, ix);
        // Feats whose REQSKILL names no skill are dropped along with those whose skill is not a
        // class skill.
        if (!skill.empty() && classSkills.contains(skill)) out.push_back(std::move(child));
      }
      return out;
    }
    // Without the class-skill filter, a masterfeat with no usable children falls through and the
    // authored row stays, still naming the masterfeat.
    if (!children->empty()) return children;
  }
  return unchanged(row);
}

}  // namespace

base::Result<std::vector<Value::Object>> expandClassesFeatRow(const Value::Object& row, const classFeatIndexes& ix,
                                                              const classSkillSet& classSkills,
                                                              std::string_view classKey) {
  auto rows = expandRow(row, ix, classSkills, classKey);
  // Rows are told apart by their key while they resolve: copies sharing the
  // authored row's key would all take the first copy's cells. Each copy of
  // a row that became several goes keyless, known by its own id.
  if (rows && rows->size() > 1) {
    // A single resulting row keeps its authored key, as nothing else shares it.
    for (Value::Object& r : *rows) r.erase("key");
  }
  return rows;
}

base::Result<std::vector<Value::Object>> expandClassesFeatRows(
    const std::vector<Value::Object>& rows, const classFeatIndexes& ix, const classSkillSet& classSkills,
    bool applyInjections, std::string_view classKey, const project::TopDataClassFeatInjectionConfig& injections,
    const std::vector<project::TopDataClassFeatGlobalRule>& extraRules) {
  // Held by value because the extra rules are appended below; the masterfeat list is only read, so
  // a pointer is enough.
  std::vector<globalRule> globalRules;
  const std::vector<masterfeatRule>* masterfeatRules = nullptr;
  static const std::vector<masterfeatRule> kNoMasterfeatRules;
  if (!applyInjections) {
    // Switching injections off empties both rule lists, but the extra rules added below still run.
    masterfeatRules = &kNoMasterfeatRules;
  } else if (injections.GlobalFeats.empty() && injections.ClassSkillMasterfeats.empty()) {
    // The built-in lists stand or fall together: configuring just one list also turns off the
    // built-in rules of the other.
    globalRules = defaultClassFeatGlobalRules();
    masterfeatRules = &defaultClassSkillMasterfeatRules();
  } else {
    globalRules = injections.GlobalFeats;
    masterfeatRules = &injections.ClassSkillMasterfeats;
  }
  // Extra rules go last, so a global rule that fires for the same feat wins. With the built-in
  // list, feat:throw gets GrantedOnLevel "1", and a racial rule's "99" is then skipped.
  globalRules.insert(globalRules.end(), extraRules.begin(), extraRules.end());

  presentSet present;
  // All authored rows are recorded before the first rule runs, so an authored feat suppresses its
  // rule wherever it stands in the table.
  for (const Value::Object& row : rows) addPresent(present, row, ix);

  std::vector<Value::Object> out;
  for (const globalRule& rule : globalRules) {
    std::string key = ix.canonical(rule.Feat);
    // A feat that has no row in this project is skipped without an error, so rules may name feats
    // a project lacks.
    if (present.contains(key) || !classFeatInjectionConditionsMatch(present, ix, rule) ||
        !ix.keyToRow().contains(key)) {
      continue;
    }
    Value::Object row = classFeatGlobalRuleRow(key, rule);
    if (std::string label = lookupReferencedFeatLabel(key, ix.keyToRow()); !label.empty()) {
      row.insert_or_assign("FeatLabel", std::move(label));
    }
    out.push_back(std::move(row));
    // Recorded at once so that later rules neither repeat this feat nor miss it in their
    // conditions; the key is moved only after its last use.
    present.insert(std::move(key));
  }
  // Without class skills the rules could add nothing, and skipping them also avoids failing on a
  // masterfeat the project does not define.
  if (!classSkills.empty()) {
    for (const masterfeatRule& rule : *masterfeatRules) {
      const std::string& masterfeat = rule.Masterfeat;
      std::string key = ix.canonical(masterfeat);
      if (present.contains(key)) continue;
      auto expanded = expandClassesFeatRow(classFeatMasterfeatRuleRow(rule), ix, classSkills, classKey);
      if (!expanded) return base::Fail(expanded.error());
      // A rule that produced no rows is not marked present, so a later rule for the same
      // masterfeat still gets its turn.
      if (expanded->empty()) continue;
      std::move(expanded->begin(), expanded->end(), std::back_inserter(out));
      present.insert(masterfeat);
      present.insert(std::move(key));
    }
  }
  // Authored rows follow the injected ones, in their own order.
  for (const Value::Object& row : rows) {
    auto expanded = expandClassesFeatRow(row, ix, classSkills, classKey);
    if (!expanded) return base::Fail(expanded.error());
    std::move(expanded->begin(), expanded->end(), std::back_inserter(out));
  }
  // Numbering waits until the list is complete and overwrites any authored id: two injected rows
  // and three authored single rows get 0 to 4.
  for (size_t i = 0; i < out.size(); ++i) out[i].insert_or_assign("id", Value(static_cast<int64_t>(i)));
  return out;
}

}  // namespace kilncraft::topdata
