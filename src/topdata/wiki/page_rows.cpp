// Row values, references and row text of the wiki data context: how a
// field becomes display text, a row key or a link, a feat's prerequisites,
// and which feats some playable class or race can gain.
#include <array>
#include <optional>
#include <utility>

#include "base/strconv.hpp"
#include "base/text.hpp"
#include "topdata/core/row_metadata.hpp"
#include "topdata/collect/row_rules.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/core/text_fields.hpp"
#include "topdata/core/tlk_compiler.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/page_paths.hpp"
#include "topdata/wiki/wiki.hpp"

namespace kilncraft::topdata {

namespace {

const std::string kEmpty;

// A null map and an id the map lacks both give "", so callers need only test for an empty key.
std::string lookupID(const wikiIDMap* ids, int64_t id) {
  if (ids == nullptr) return "";
  auto it = ids->find(id);
  return it == ids->end() ? "" : it->second;
}

// The colon is what tells a full row key, such as "feat:dodge", from a number written as text.
bool holdsColon(const Value* v) { return v != nullptr && v->isString() && v->str().find(':') != std::string::npos; }

// The name fields of a dataset: the classes row has its own list.
const std::vector<std::string>& nameFields(std::string_view dataset, datasetTextSpec& spec) {
  // The returned reference points either at this static list or into the caller's `spec`, so
  // `spec` must live as long as the list is used. For "classes" `spec` is left untouched.
  static const std::vector<std::string> kClassNames{"Name", "Plural", "Lower", "CLASS", "Label", "Short"};
  if (dataset == "classes") return kClassNames;
  spec = specForDataset(dataset);
  return spec.NameFields;
}

// Empty parts leave no separator behind: {"", "A", "", "B"} with ", " gives "A, B". The renderers
// below rely on this and push references that may have come out empty without testing them first.
std::string joinParts(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out.append(sep);
    out.append(p);
  }
  return out;
}

}  // namespace

// Looks at the raw Label and Constant as well as the resolved name, so a row is still caught when
// its display name gives no hint of a tool.
bool rowIsToolLike(const wikiContext& ctx, std::string_view dataset, const Value::Object& row) {
  return isToolLike({ctx.resolveRowName(dataset, &row), stringField(row, "Label"), stringField(row, "Constant")});
}

// ---------------------------------------------------------------- values

const Value* fieldValue(const Value::Object& row, std::string_view name) { return lookupField(row, name); }

// Brings a cell to one text form, so a test such as == "1" holds whether the row stores the
// integer 1 or the string "1". The null cell, a missing field, a float without an int64 value and
// other kinds all become "". Strings are not trimmed.
std::string stringValue(const Value::Object& row, std::string_view name) {
  const Value* v = lookupField(row, name);
  if (v == nullptr) return "";
  switch (v->kind()) {
    case Value::Kind::Int:
      return std::to_string(v->integer());
    case Value::Kind::Float:
      if (auto n = base::TruncateFloatToInt64(v->number())) return std::to_string(*n);
      return "";
    case Value::Kind::String:
      return v->str() == kNullCell ? "" : v->str();
    default:
      return "";
  }
}

// Turns the forms a reference may take into a row key. Text with a colon is already a key and is
// returned without checking that such a row exists; a number, or text that parses as a decimal
// one, goes through `ids`. With `ids` null only textual keys can come out, and callers use that to
// rule numbers out.
std::string resolveReferenceKey(const Value& value, const wikiIDMap* ids) {
  switch (value.kind()) {
    case Value::Kind::Int:
      return lookupID(ids, value.integer());
    case Value::Kind::Float:
      if (auto n = base::TruncateFloatToInt64(value.number())) return lookupID(ids, *n);
      return "";
    case Value::Kind::Object: {
      // In an object a textual "key" wins over "id", and "id" may itself be a textual key. Only
      // then is "id" read as a number: {"id": 12} gives whatever `ids` holds for 12, or "".
      const Value* key = value.find("key");
      if (holdsColon(key)) return key->str();
      const Value* id = value.find("id");
      if (holdsColon(id)) return id->str();
      if (ids == nullptr || id == nullptr) return "";
      auto n = asInt(*id);
      return n ? lookupID(ids, *n) : "";
    }
    case Value::Kind::String: {
      if (value.str().find(':') != std::string::npos) return value.str();
      if (ids == nullptr) return "";
      auto n = base::ParseInt(value.str(), 10, 64);
      return n ? lookupID(ids, *n) : "";
    }
    default:
      return "";
  }
}

// Lists only the abilities that change. StrAdjust 2, DexAdjust -2 and 0 elsewhere give "+2
// Strength, -2 Dexterity".
std::string formatAbilityAdjustments(const Value::Object& row) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kAbilities{{
      {"StrAdjust", "Strength"},
      {"DexAdjust", "Dexterity"},
      {"ConAdjust", "Constitution"},
      {"IntAdjust", "Intelligence"},
      {"WisAdjust", "Wisdom"},
      {"ChaAdjust", "Charisma"},
  }};
  std::vector<std::string> parts;
  for (const auto& [field, ability] : kAbilities) {
    std::string v = stringValue(row, field);
    if (v.empty() || v == "0") continue;
    // A negative number brings its own sign; the others need the plus to read as an adjustment.
    if (!v.starts_with('-')) v.insert(0, "+");
    parts.push_back(v + " " + std::string(ability));
  }
  return joinParts(parts, ", ");
}

// The texts are joined with spaces and lowered before the search, so letter case does not matter
// and a phrase may span two neighbouring texts: {"DM", "Tool"} becomes "dm tool" and matches. The
// underscore forms catch constant-style names.
bool isToolLike(const std::vector<std::string>& texts) {
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) joined.push_back(' ');
    joined.append(texts[i]);
  }
  joined = base::ToLower(joined);
  for (std::string_view needle : {"dm tool", "player tool", "activate item", "dm_tool", "player_tool", "activate_item"}) {
    if (joined.find(needle) != std::string::npos) return true;
  }
  return false;
}

// ---------------------------------------------------------------- context lookups

const Value::Object* wikiContext::row(std::string_view key) const {
  // An unknown key gives null, which callers must test before reading fields.
  auto it = rowsByKey.find(key);
  return it == rowsByKey.end() ? nullptr : it->second;
}

std::string wikiContext::masterfeatGroupKey(const Value& value) const {
  // The null map keeps a plain number from being resolved at this step. Numbers are looked up in
  // masterfeatIDToKey below, because the ids of masterfeats are separate from the feat ids used
  // elsewhere.
  std::string key = resolveReferenceKey(value, nullptr);
  if (key.starts_with("masterfeats:")) return key;
  auto n = asInt(value);
  if (!n) return "";
  auto it = masterfeatIDToKey.find(*n);
  return it == masterfeatIDToKey.end() ? "" : it->second;
}

// Accepts two forms: an object whose "table" string is reduced by outputStem, or a plain string
// used as the table name unchanged. The result points at a table owned by `tables`; null covers a
// missing value, another kind and an unknown name alike.
const wikiTable* wikiContext::tableForValue(const Value* value, const wikiTableMap& tables) {
  if (value == nullptr) return nullptr;
  std::string name;
  if (value->isObject()) {
    const Value* table = value->find("table");
    if (table == nullptr || !table->isString()) return nullptr;
    name = outputStem(table->str());
  } else if (value->isString()) {
    name = value->str();
  } else {
    return nullptr;
  }
  auto it = tables.find(name);
  return it == tables.end() ? nullptr : it->second.get();
}

// Adds the feats a table grants to `out`. A row naming a masterfeat stands for its whole group, so
// the member feats go in and the masterfeat key itself does not. `groups` belongs to the caller
// and is filled here on first need, so passing the same object for each table avoids grouping the
// feats again.
void wikiContext::addTableFeats(const wikiTable& table,
                                std::optional<std::map<std::string, std::vector<std::string>>>& groups,
                                std::set<std::string>& out) const {
  for (const Value::Object& trow : table.Rows) {
    const Value* index = fieldValue(trow, "FeatIndex");
    if (index == nullptr) continue;
    std::string key = resolveReferenceKey(*index, &featIDToKey);
    if (key.empty()) key = resolveReferenceKey(*index, nullptr);
    if (key.empty()) continue;
    if (key.starts_with("masterfeats:")) {
      if (!groups) groups = masterfeatGroups();  // a pass over every feat, made when a table first needs it
      if (auto g = groups->find(key); g != groups->end()) out.insert(g->second.begin(), g->second.end());
    } else {
      out.insert(std::move(key));
    }
  }
}

// Inverts the MASTERFEAT column: each masterfeat key maps to the feats that name it. Feats whose
// value is missing or does not resolve are left out, so a masterfeat without feats has no entry.
std::map<std::string, std::vector<std::string>> wikiContext::masterfeatGroups() const {
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& [key, row] : featRows) {  // ascending keys
    const Value* master = fieldValue(*row, "MASTERFEAT");
    if (master == nullptr) continue;
    if (std::string group = masterfeatGroupKey(*master); !group.empty()) groups[group].push_back(key);
  }
  return groups;
}

std::set<std::string> wikiContext::collectImplementedFeatKeys() const {
  // Shared by all the class and race tables visited below, so the feats are grouped at most once
  // per call.
  std::optional<std::map<std::string, std::vector<std::string>>> groups;
  // The row's own override is asked before the playable column. A class with PlayerClass 0 and
  // override "1" contributes its feats, while PlayerClass 1 with override "0" does not.
  auto included = [&](const Value::Object& row, std::string_view playable) {
    const std::string override = wikiGenerateOverride(row);
    if (override == "1") return true;
    if (override == "0") return false;
    return stringValue(row, playable) == "1";
  };
  std::set<std::string> out;
  for (const auto& [key, row] : classRows) {
    if (!included(*row, "PlayerClass")) continue;
    // Each field is tried against both maps; a name absent from one simply gives null. A feat
    // reached twice does no harm, since `out` is a set.
    for (const wikiTableMap* tables : {&classFeatTables, &classBonusTables}) {
      for (std::string_view field : {"FeatsTable", "BonusFeatsTable"}) {
        if (const wikiTable* t = tableForValue(fieldValue(*row, field), *tables)) addTableFeats(*t, groups, out);
      }
    }
  }
  for (const auto& [key, row] : raceRows) {
    if (!included(*row, "PlayerRace")) continue;
    if (const wikiTable* t = tableForValue(fieldValue(*row, "FeatsTable"), raceFeatTables)) {
      addTableFeats(*t, groups, out);
    }
  }
  return out;
}

// Caches resolved names by row address, so a row must neither move nor change its name while the
// cache is in use. The dataset comes from the key's prefix: "feat:dodge" is resolved with the name
// fields of "feat".
const std::string& wikiContext::keyedRowName(std::string_view key, const Value::Object* row) const {
  auto [it, added] = rowNames_.try_emplace(row);
  // resolveRowName reads rows and dialog text but never returns to this cache, so `it` stays valid
  // across the call. An empty name is cached too and is not worked out again.
  if (added) it->second = resolveRowName(key.substr(0, key.find(':')), row);
  return it->second;
}

std::string wikiContext::nameOf(const wikiRowMap& rows, std::string_view dataset, const std::string& key) const {
  auto it = rows.find(key);
  if (it == rows.end()) return "";
  // keyedRowName takes the dataset from the key, so it may be used only when that prefix is
  // exactly `dataset`. The colon test matters: "feature:x" also starts with "feat", yet belongs to
  // another prefix and is resolved directly, outside the cache.
  if (key.starts_with(dataset) && key.size() > dataset.size() && key[dataset.size()] == ':') {
    return keyedRowName(key, it->second);
  }
  return resolveRowName(dataset, it->second);
}

std::string wikiContext::resolveFeatName(const std::string& key) const {
  // Feat references may name a masterfeat, so keys that are not feats are looked up there; a key
  // in neither map gives "".
  if (featRows.contains(key)) return nameOf(featRows, "feat", key);
  return nameOf(masterfeatRows, "masterfeats", key);
}
std::string wikiContext::resolveClassName(const std::string& key) const { return nameOf(classRows, "classes", key); }
std::string wikiContext::resolveSkillName(const std::string& key) const { return nameOf(skillRows, "skills", key); }
std::string wikiContext::resolveSpellName(const std::string& key) const { return nameOf(spellRows, "spells", key); }
std::string wikiContext::resolveRaceName(const std::string& key) const { return nameOf(raceRows, "racialtypes", key); }
std::string wikiContext::resolveBaseItemName(const std::string& key) const {
  return nameOf(baseitemRows, "baseitems", key);
}

// The title is the row's own name, then `fallback`, then the key, each used only if the one before
// is blank. An empty result means the key has no page id, and renderReference then shows the label
// without a link.
std::string wikiContext::publicWikiTargetForKey(std::string_view key, std::string_view fallback) const {
  const std::string pageID = wikiPageIDForKey(key);
  if (pageID.empty()) return "";
  std::string title;
  if (const Value::Object* r = row(key)) title = keyedRowName(key, r);
  if (base::IsBlank(title)) title = std::string(fallback);
  if (base::IsBlank(title)) title = std::string(key);
  return publicWikiPath(this, wikiPageNamespace(pageID), title);
}

// ---------------------------------------------------------------- row text

bool wikiContext::wikiRowCanRender(std::string_view dataset, const Value::Object* row) const {
  if (row == nullptr) return false;
  // The tool test covers only these two datasets; a feat or base item with a tool-like name passes
  // on its name and description alone.
  if ((dataset == "spells" || dataset == "classes") && rowIsToolLike(*this, dataset, *row)) return false;
  return !resolveRowName(dataset, row).empty() && !resolveRowDescription(dataset, row).empty();
}

namespace {

// A field that is present but resolves to nothing does not end the search. With the null cell in
// Name and "Dodge" in Label, a list holding both in that order gives "Dodge".
std::string firstText(const wikiContext& ctx, const Value::Object& row, const std::vector<std::string>& fields) {
  for (const std::string& field : fields) {
    const Value* v = lookupField(row, field);
    if (v == nullptr) continue;
    if (std::string t = ctx.resolveTextValue(v); !t.empty()) return t;
  }
  return "";
}

}  // namespace

std::string wikiContext::resolveRowName(std::string_view dataset, const Value::Object* row) const {
  if (row == nullptr) return "";
  // Declared here because nameFields may return a reference into it, which has to last through the
  // firstText call.
  datasetTextSpec spec;
  return firstText(*this, *row, nameFields(dataset, spec));
}

std::string wikiContext::resolveRowDescription(std::string_view dataset, const Value::Object* row) const {
  if (row == nullptr) return "";
  return firstText(*this, *row, specForDataset(dataset).DescriptionFields);
}

// Numbers and strings are looked up as dialog keys and stand for themselves when no entry exists;
// objects are read as TLK payloads. A missing value, the null cell, a payload that does not parse
// and a broken reference give "".
std::string wikiContext::resolveTextValue(const Value* value, wikiVisitedSet* visited) const {
  auto dialogText = [&](const std::string& key) -> const std::string* {
    auto it = dialog.find(key);
    return it == dialog.end() ? nullptr : &it->second;
  };
  auto integerText = [&](int64_t n) {
    std::string key = std::to_string(n);
    const std::string* t = dialogText(key);
    return t ? *t : key;
  };

  // A reference chain is followed in this loop, not by recursion: a chain
  // may run through every row of a dataset. The guard entries it adds stay
  // in the set while the chain is followed and leave it at the end, so a
  // caller's set holds only its own entries again.
  wikiVisitedSet local;
  wikiVisitedSet* guard = visited != nullptr ? visited : &local;
  std::vector<std::string> added;
  std::string out;
  const Value* v = value;
  while (v != nullptr) {
    if (v->isInt()) {
      out = integerText(v->integer());
    } else if (v->isFloat()) {
      if (auto n = base::TruncateFloatToInt64(v->number())) out = integerText(*n);
    } else if (v->isString()) {
      const std::string_view t = base::TrimSpace(v->str());
      if (!t.empty() && t != kNullCell) {
        const std::string key(t);
        const std::string* d = dialogText(key);
        out = d ? *d : key;
      }
    } else if (v->isObject()) {
      auto payload = parseTLKPayload(*v, true);
      if (payload && payload->has_value()) {
        const parsedTLKPayload& p = **payload;
        // Literal text wins over a reference, and a reference over a dialog key. Once a reference
        // is present the key is not tried, even if the reference leads nowhere.
        if (!p.Text.empty()) {
          out = p.Text;
        } else if (!p.Ref.empty()) {
          std::string entry = p.Ref + "." + p.Field;
          // The pair of row and field is what may not repeat; two fields of one row can both be
          // part of a chain. If A.Name refers to B.Name and B.Name back to A.Name, the second
          // arrival at a pair fails to insert, the loop ends and the text is "".
          if (guard->insert(entry).second) {
            if (guard == visited) added.push_back(std::move(entry));
            if (const Value::Object* target = row(p.Ref)) {
              if (const Value* next = lookupField(*target, p.Field)) {
                v = next;
                continue;
              }
            }
          }
        } else if (!p.Key.empty()) {
          // Unlike a plain string, a key without a dialog entry is not shown as its own text.
          if (const std::string* d = dialogText(p.Key)) out = *d;
        }
      }
    }
    break;
  }
  // `added` is filled only when the caller passed a set, so `visited` is not dereferenced when
  // null.
  for (const std::string& entry : added) visited->erase(entry);
  return out;
}

// Gives "[[target|label]]", or the bare label when the key has no target. A value that does not
// resolve, or a key the wiki may not refer to, gives "", so nothing about it reaches the page. The
// label falls back to the key when `names` is empty or finds no name.
std::string wikiContext::renderReference(const Value& value, const wikiIDMap* ids,
                                         const wikiNameResolver& names) const {
  const std::string key = resolveReferenceKey(value, ids);
  if (key.empty() || !canReferenceWikiKey(key)) return "";
  std::string label = names ? names(key) : "";
  if (label.empty()) label = key;
  const std::string target = publicWikiTargetForKey(key, label);
  if (target.empty()) return label;
  return "[[" + target + "|" + label + "]]";
}

std::string wikiContext::featReference(const Value* value) const {
  if (value == nullptr) return "";
  return renderReference(*value, &featIDToKey, [this](const std::string& key) { return resolveFeatName(key); });
}

std::string wikiContext::renderReferenceList(const Value::List& values) const {
  std::vector<std::string> parts;
  for (const Value& v : values) parts.push_back(featReference(&v));
  return joinParts(parts, ", ");
}

// Keeps the table's order and repeats. A masterfeat is shown as one reference here, not expanded
// into its feats as in addTableFeats.
std::string wikiContext::renderRaceFeatList(const Value::Object& row) const {
  const wikiTable* table = tableForValue(fieldValue(row, "FeatsTable"), raceFeatTables);
  if (table == nullptr) return "";
  std::vector<std::string> parts;
  for (const Value::Object& trow : table->Rows) parts.push_back(featReference(fieldValue(trow, "FeatIndex")));
  return joinParts(parts, ", ");
}

// Builds one comma-separated line: ability minimums, required feats, the "or" group, class level,
// then skills. MINSTR 13 with two alternative feats A and B reads "Str 13, A or B", the feats as
// links where they have targets.
std::string wikiContext::renderFeatPrerequisites(const Value::Object& row) const {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kMinimums{{
      {"MINSTR", "Str"},
      {"MINDEX", "Dex"},
      {"MINCON", "Con"},
      {"MININT", "Int"},
      {"MINWIS", "Wis"},
      {"MINCHA", "Cha"},
  }};
  std::vector<std::string> parts;
  for (const auto& [field, label] : kMinimums) {
    if (std::string v = stringValue(row, field); !v.empty()) parts.push_back(std::string(label) + " " + v);
  }
  for (std::string_view field : {"PREREQFEAT1", "PREREQFEAT2"}) {
    parts.push_back(featReference(fieldValue(row, field)));
  }
  std::vector<std::string> alternatives;
  for (std::string_view field : {"OrReqFeat0", "OrReqFeat1", "OrReqFeat2", "OrReqFeat3", "OrReqFeat4"}) {
    alternatives.push_back(featReference(fieldValue(row, field)));
  }
  // The alternatives are joined first and added as a single part, so " or " binds only them. With
  // no alternatives the part is empty and joinParts drops it.
  parts.push_back(joinParts(alternatives, " or "));

  if (const Value* cls = fieldValue(row, "MinLevelClass")) {
    const std::string ref =
        renderReference(*cls, &classIDToKey, [this](const std::string& key) { return resolveClassName(key); });
    const std::string level = stringValue(row, "MinLevel");
    // A level without a class, or a class without a level, says nothing useful, so both must be
    // there.
    if (!ref.empty() && !level.empty()) parts.push_back("Level " + level + " of " + ref);
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kSkills{{
      {"REQSKILL", "ReqSkillMinRanks"},
      {"REQSKILL2", "ReqSkillMinRanks2"},
  }};
  for (const auto& [skillField, ranksField] : kSkills) {
    const Value* skill = fieldValue(row, skillField);
    if (skill == nullptr) continue;
    const std::string ref =
        renderReference(*skill, &skillIDToKey, [this](const std::string& key) { return resolveSkillName(key); });
    if (ref.empty()) continue;
    const std::string ranks = stringValue(row, ranksField);
    // The skill alone is still a requirement worth showing when no rank count is given.
    parts.push_back(ranks.empty() ? ref : ref + " " + ranks + " ranks");
  }
  return joinParts(parts, ", ");
}

std::string wikiContext::wikiGenerateOverride(const Value::Object& row) const {
  // Metadata takes precedence over the column: once "generate" is present its value is final, even
  // if it normalizes to "" and so means no override.
  if (auto wiki = wikiRowMetadata(row)) {
    if (const Value* generate = findMember(*wiki, "generate")) return normalizeWikiScalar(generate);
  }
  if (const Value* field = lookupField(row, "WIKIGENERATE")) return normalizeWikiScalar(field);
  return "";
}

// Returns a copy, since the metadata it is read from is a local that ends with the call. A missing
// or non-list "reqfeats" gives an empty list.
Value::List wikiContext::wikiReqFeats(const Value::Object& row) const {
  if (auto wiki = wikiRowMetadata(row)) {
    if (const Value* req = findMember(*wiki, "reqfeats"); req != nullptr && req->isList()) return req->list();
  }
  return {};
}

}  // namespace kilncraft::topdata
