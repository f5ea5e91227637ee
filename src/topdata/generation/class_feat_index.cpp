// Reading feat rows for class feat expansion: successors, masterfeat and
// class references, required skills, and the indexes over the key maps that
// answer these lookups without scanning the maps.
#include <algorithm>
#include <string>

#include "base/strconv.hpp"
#include "base/text.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/generation/internal/class_feat_rules.hpp"
#include "topdata/collect/feat_generation.hpp"
#include "topdata/collect/row_rules.hpp"

namespace kilncraft::topdata {

namespace {

constexpr std::string_view kFeatPrefix = "feat:";
constexpr std::string_view kMasterfeatsPrefix = "masterfeats:";

// The id a trimmed decimal text names.
std::optional<int64_t> decimalID(std::string_view text) {
  int64_t n = 0;
  // Whatever fault ScanInt reports gives no id rather than a partial number, so callers can go on
  // to read the text as a name.
  if (base::ScanInt(base::TrimSpace(text), 10, 64, n) != base::NumFault::None) return std::nullopt;
  return n;
}

// An integer, or a float cut toward zero.
std::optional<int64_t> numericID(const Value& v) {
  if (v.isInt()) return v.integer();
  if (v.isFloat()) return base::TruncateToInt64(v.number());
  return std::nullopt;
}

// Whether `text` is exactly the decimal form of an integer: that integer.
std::optional<int64_t> exactDecimal(std::string_view text) {
  int64_t n = 0;
  // Printing the number back and comparing rejects other spellings: "007" could at best scan as 7,
  // which prints as "7" and differs.
  if (base::ScanInt(text, 10, 64, n) != base::NumFault::None || std::to_string(n) != text) return std::nullopt;
  return n;
}

// Of two keys with one id, whether `candidate` beats `best`: a key with a
// row wins over one without; otherwise the first in byte order stays.
bool preferKey(const keyRowMap& keyToRow, const std::string& best, const std::string& candidate) {
  // Strict on purpose: when both keys have rows, or neither has, the answer is false and the
  // earlier key stays. With one id on feat:a (no row), feat:b (row) and feat:c (row), b replaces a
  // and c does not replace b.
  return !keyToRow.contains(best) && keyToRow.contains(candidate);
}

// The keys of `keyToID` with `prefix`, in byte order.
template <class F>
void forEachWithPrefix(const lockData& keyToID, std::string_view prefix, F&& f) {
  // Keys sharing a prefix are neighbours in the ordered map, so the walk starts at the first
  // possible one and stops at the first mismatch.
  for (auto it = keyToID.lower_bound(std::string(prefix)); it != keyToID.end() && it->first.starts_with(prefix);
       ++it) {
    f(it->first, it->second);
  }
}

// Walks every key under the prefix, so each call costs a scan. The result points at a key inside
// keyToID and is null when no key holds the id.
const std::string* plainKeyByID(const lockData& keyToID, const keyRowMap& keyToRow, std::string_view prefix,
                                int64_t id) {
  const std::string* best = nullptr;
  forEachWithPrefix(keyToID, prefix, [&](const std::string& key, int64_t held) {
    if (held != id) return;
    if (best == nullptr || preferKey(keyToRow, *best, key)) best = &key;
  });
  return best;
}

// The successor a SUCCESSOR value names; `byID` finds a "feat:" key by id.
template <class ByID>
std::string successorOf(const Value* value, ByID&& byID, bool allowObject = true) {
  if (value == nullptr) return {};
  // A number is an id and nothing else: when no feat key holds it, the result is empty.
  if (auto id = numericID(*value)) return byID(*id);
  if (value->isString()) {
    std::string_view text = base::TrimSpace(value->str());
    if (text.empty() || text == kNullCell) return {};
    // Digits are tried as an id before the text is taken as a name, so "12" with no feat under id
    // 12 gives no successor, not "feat:12".
    if (auto id = decimalID(text)) return byID(*id);
    if (text.starts_with(kFeatPrefix)) return std::string(text);
    // A bare name gets the prefix, so "a" becomes "feat:a". Whether such a feat has a row is not
    // checked here; expandFeatSuccessors ends the chain at a key without one.
    return std::string(kFeatPrefix) + std::string(text);
  }
  if (allowObject && value->isObject()) {
    const Value* id = value->find("id");
    // The id goes through the same rules as a plain value, so {"id": "12"} and "12" agree. Passing
    // false keeps the recursion to one level.
    if (id != nullptr && (id->isInt() || id->isFloat() || id->isString())) return successorOf(id, byID, false);
  }
  return {};
}

// The id of the masterfeat a MASTERFEAT value refers to, given the
// canonical form of keys and their ids.
template <class Canonical, class IDOf>
std::optional<int64_t> masterfeatReferenceID(const Value::Object& featRow, Canonical&& canonical, IDOf&& idOf) {
  const Value* v = findMember(featRow, "MASTERFEAT");
  if (v == nullptr) return std::nullopt;
  if (auto id = numericID(*v)) return id;
  // Deliberately untrimmed and exact, to agree with the text comparison in
  // rowReferencesMasterfeat: "12" is a reference, "012" and " 12" are not.
  if (v->isString()) return exactDecimal(v->str());
  if (!v->isObject()) return std::nullopt;
  const Value* ref = v->find("id");
  if (ref == nullptr || !ref->isString()) return std::nullopt;
  const std::string key = canonical(ref->str());
  // A key that holds an id wins. Only when the lookup fails is the part after the prefix read as
  // the id itself, so "masterfeats:12" can mean id 12 without being a key in the map.
  if (auto id = idOf(key)) return id;
  if (!key.starts_with(kMasterfeatsPrefix)) return std::nullopt;
  return exactDecimal(std::string_view(key).substr(kMasterfeatsPrefix.size()));
}

}  // namespace

classFeatIndexes::classFeatIndexes(const lockData& keyToID, const keyRowMap& keyToRow)
    : keyToID_(keyToID), keyToRow_(keyToRow), canonical_(keyToID) {
  for (std::string_view prefix : {kFeatPrefix, kSkillsPrefix}) {
    // Creates the entry even when no key has the prefix, so keyByID can treat a miss as final
    // instead of falling back to a scan. This loop runs before the feat rows are read because
    // resolving their successors calls keyByID.
    auto& ids = byID_[std::string(prefix)];
    forEachWithPrefix(keyToID, prefix, [&](const std::string& key, int64_t id) {
      auto [it, fresh] = ids.try_emplace(id, &key);
      // Same tie rule as plainKeyByID, applied in the same byte order, so the index and the plain
      // scan pick the same key.
      if (!fresh && preferKey(keyToRow, *it->second, key)) it->second = &key;
    });
  }
  // The key map is hashed: take its feat keys in byte order.
  std::vector<std::pair<std::string_view, const Value::Object*>> feats;
  for (const auto& [key, row] : keyToRow) {
    if (key.starts_with(kFeatPrefix)) feats.emplace_back(key, row);
  }
  // Map keys are unique, so comparing the key alone gives one fixed order, whatever order the
  // hashed map yields.
  std::sort(feats.begin(), feats.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [_, rowPtr] : feats) {
    const Value::Object& row = *rowPtr;
    const std::string& key = *nativeRowKey(row);  // the map key's text, held by the row
    std::string next = resolveFeatSuccessor(row, *this);
    // Keys arrive ascending, so the end of the map is the right insertion hint. Feats without a
    // successor get no entry, which is how a chain ends.
    if (!next.empty()) successors_.emplace_hint(successors_.end(), key, std::move(next));
    auto id = keyToID.find(key);
    // A feat without an id keeps its successor entry but cannot be listed as a child, since
    // children are ordered by id.
    if (id == keyToID.end()) continue;
    auto ref = masterfeatReferenceID(
        row, [this](std::string_view k) { return canonical(k); }, [this](std::string_view k) { return idOf(k); });
    // Filed under the masterfeat's id, not its key, so masterfeat keys that share an id share one
    // list. The stored pointers lead into keyToID's companion row map, which is why the rows must
    // outlive the index.
    if (ref) children_[*ref].push_back({&key, id->second, &row});
  }
  // Keys come in byte order, so equal ids stay in it.
  for (auto& [_, list] : children_) {
    // Children pushed as feat:a (id 9), feat:b (id 4), feat:c (id 4) end up as b, c, a; an
    // unstable sort could swap b and c.
    std::stable_sort(list.begin(), list.end(),
                     [](const masterfeatChild& a, const masterfeatChild& b) { return a.id < b.id; });
  }
}

// Looks up the key exactly as given; callers that may hold an alias pass it through canonical
// first.
std::optional<int64_t> classFeatIndexes::idOf(std::string_view key) const {
  auto it = keyToID_.find(std::string(key));
  if (it == keyToID_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> classFeatIndexes::keyByID(std::string_view prefix, int64_t id) const {
  if (auto ids = byID_.find(prefix); ids != byID_.end()) {
    auto it = ids->second.find(id);
    if (it == ids->second.end()) return std::nullopt;
    return *it->second;
  }
  // Reached only for prefixes the constructor did not index; it costs a scan but keeps the same
  // tie rule.
  if (const std::string* key = plainKeyByID(keyToID_, keyToRow_, prefix, id)) return *key;
  return std::nullopt;
}

const std::vector<masterfeatChild>& classFeatIndexes::masterfeatChildren(int64_t masterfeatID) const {
  // A shared empty list lets the method return a reference even for a masterfeat that no feat
  // refers to.
  static const std::vector<masterfeatChild> kNone;
  auto it = children_.find(masterfeatID);
  return it == children_.end() ? kNone : it->second;
}

featSuccessorMap buildFeatSuccessorsIndex(const keyRowMap& keyToRow, const lockData& keyToID) {
  featSuccessorMap out;
  auto byID = [&](int64_t id) {
    const std::string* key = plainKeyByID(keyToID, keyToRow, kFeatPrefix, id);
    return key != nullptr ? *key : std::string();
  };
  // The visiting order does not matter here: each key occurs once and the result map sorts them.
  for (const auto& [key, row] : keyToRow) {
    if (!key.starts_with(kFeatPrefix)) continue;
    std::string next = successorOf(findMember(*row, "SUCCESSOR"), byID);
    if (!next.empty()) out.emplace(key, std::move(next));
  }
  return out;
}

std::string resolveFeatSuccessor(const Value::Object& featRow, const classFeatIndexes& ix) {
  return successorOf(findMember(featRow, "SUCCESSOR"),
                     [&](int64_t id) { return ix.keyByID(kFeatPrefix, id).value_or(std::string()); });
}

std::string lookupKeyByIDPrefix(const lockData& keyToID, const keyRowMap& keyToRow, std::string_view prefix,
                                std::string_view text) {
  auto id = decimalID(text);
  if (!id) return {};
  const std::string* key = plainKeyByID(keyToID, keyToRow, prefix, *id);
  return key != nullptr ? *key : std::string();
}

classSkillSet buildClassSkillsIndex(const std::map<std::string, resolvedTable>& tablesByKey,
                                    std::string_view classKey) {
  constexpr std::string_view kSkillsTable = "classes/skills:";
  std::string tableKey(classKey);
  if (!classKey.starts_with(kSkillsTable)) {
    // Accepts three spellings: "classes:x" and bare "x" both become "classes/skills:x", and a full
    // table key is used as it is.
    std::string_view name = classKey;
    if (name.starts_with("classes:")) name.remove_prefix(8);
    tableKey = std::string(kSkillsTable) + std::string(name);
  }
  classSkillSet out;
  auto table = tablesByKey.find(tableKey);
  if (table == tablesByKey.end()) return out;
  for (const Value::Object& row : table->second.Rows) {
    const Value* classSkill = findMember(row, "ClassSkill");
    // Only the text "1" marks a class skill; an integer 1 is passed over.
    if (classSkill == nullptr || !classSkill->isString() || classSkill->str() != "1") continue;
    const Value* skill = findMember(row, "SkillIndex");
    const Value* id = skill != nullptr ? skill->find("id") : nullptr;
    // The id is stored as written, without canonicalizing, so a feat's REQSKILL must resolve to
    // the same spelling to match.
    if (id != nullptr && id->isString() && !id->str().empty()) out.insert(id->str());
  }
  return out;
}

bool classFeatExpansionCanUseFeat(const Value::Object& featRow, std::string_view classKey,
                                  const classFeatIndexes& ix) {
  const Value* all = lookupField(featRow, "ALLCLASSESCANUSE");
  // The null test has to come first because the value is dereferenced right after it.
  if (isNullishValue(all) || base::TrimSpace(goValueText(*all)) != "0") return true;
  // A restricted feat needs a class to check against, so an empty class key is refused.
  if (classKey.empty()) return false;
  const Value* minLevelClass = lookupField(featRow, "MinLevelClass");
  return !isNullishValue(minLevelClass) && rowRefersToKey(minLevelClass, classKey, ix);
}

bool rowReferencesMasterfeat(const Value::Object& featRow, std::string_view masterfeatKey, const lockData& keyToID) {
  const std::string key = resolveCanonicalDatasetKey(masterfeatKey, keyToID);
  auto held = keyToID.find(key);
  // A masterfeat without an id matches nothing, not even a row that spells the same key.
  if (held == keyToID.end()) return false;
  const int64_t id = held->second;
  const Value* v = findMember(featRow, "MASTERFEAT");
  if (v == nullptr) return false;
  if (auto n = numericID(*v)) return *n == id;
  if (v->isString()) return v->str() == std::to_string(id);
  if (!v->isObject()) return false;
  const Value* ref = v->find("id");
  if (ref == nullptr || !ref->isString()) return false;
  const std::string refKey = resolveCanonicalDatasetKey(ref->str(), keyToID);
  if (refKey == key) return true;
  // Different keys still match when they hold the same id. A reference key that is in the map is
  // settled here, so the numeric form below applies only to keys the map lacks.
  if (auto other = keyToID.find(refKey); other != keyToID.end()) return other->second == id;
  return refKey == std::string(kMasterfeatsPrefix) + std::to_string(id);
}

bool rowRefersToKey(const Value* value, std::string_view key, const classFeatIndexes& ix) {
  if (value == nullptr) return false;
  const std::string target = ix.canonical(key);
  const std::optional<int64_t> id = ix.idOf(target);
  // A number can match only through the target's id, so a target missing from keyToID never equals
  // one.
  if (auto n = numericID(*value)) return id && *id == *n;
  if (value->isObject()) {
    const Value* inner = value->find("id");
    // A text "id" is preferred; "key" is read only when "id" is absent or not text.
    if (inner == nullptr || !inner->isString()) inner = value->find("key");
    if (inner == nullptr || !inner->isString()) return false;
    value = inner;
  }
  if (!value->isString()) return false;
  const std::string text = ix.canonical(value->str());
  // Keeps an empty or null cell from matching a target that is itself empty or null.
  if (text.empty() || text == kNullCell) return false;
  if (text == target) return true;
  // With a target holding id 5, the text "5" refers to it as well as its key does.
  return id && text == std::to_string(*id);
}

std::string resolveReqSkill(const Value::Object& featRow, const classFeatIndexes& ix) {
  const Value* v = findMember(featRow, "REQSKILL");
  std::string_view text;
  if (v != nullptr && v->isObject()) {
    const Value* id = v->find("id");
    if (id == nullptr || !id->isString() || id->str().empty()) return {};
    text = id->str();
  } else if (v != nullptr && v->isString()) {
    text = base::TrimSpace(v->str());
    if (text.empty()) return {};
  } else {
    return {};
  }
  if (text == kNullCell) return {};
  if (text.starts_with(kSkillsPrefix)) return std::string(text);
  if (auto id = decimalID(text)) {
    // When no skill holds the id, control falls through and the digits are prefixed like a name,
    // unlike successorOf, which then returns nothing.
    if (auto key = ix.keyByID(kSkillsPrefix, *id)) return *key;
  }
  return std::string(kSkillsPrefix) + std::string(text);
}

std::string lookupReferencedFeatLabel(std::string_view key, const keyRowMap& rowsByKey) {
  auto it = rowsByKey.find(key);
  if (it == rowsByKey.end()) return {};
  const Value* label = findMember(*it->second, "LABEL");
  // A label that is not text counts as missing, so callers keep whatever label they already have.
  if (label == nullptr || !label->isString()) return {};
  return std::string(base::TrimSpace(label->str()));
}

}  // namespace kilncraft::topdata
