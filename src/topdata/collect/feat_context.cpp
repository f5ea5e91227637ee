/*
 * Builds the context in which generated feats get their key and id, and answers lookups on it.
 * newFeatGeneratedContext loads the supplemental ids, dialog and TLK state, copies the lock, and
 * replays the authored feat files to drop keys that overrides have retired. Family specs are then
 * added with storeFamilySpec, and resolveGeneratedFeatIdentity picks a key and id from the child's
 * value or from current and older names. The lookups share prefix indexes that are built on first
 * use and then kept, so the lock and supplemental maps must be settled before the first query.
 */
#include "topdata/collect/internal/feat_context.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "topdata/collect/internal/base_datasets.hpp"
#include "topdata/collect/internal/discovery.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/collect/internal/overrides.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/core/tlk_compiler.hpp"
#include "topdata/collect/dataset_discovery.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/feat_generation.hpp"
#include "topdata/collect/row_rules.hpp"

namespace kilncraft::topdata {

namespace {

// base.json and the module files of the feat directory, as loaded.
// The authored feat files: read here, or borrowed from a collection that
// has them parsed already.
struct authoredFeatFiles {
  // Points to the object in ownBase or to one in the caller's parsedFeatFiles, which must then
  // outlive this struct. ownBase is on the heap, so the address survives when the struct is moved
  // into a result.
  const Value::Object* base = nullptr;
  std::vector<std::pair<std::string, const Value::Object*>> modules;  // path order
  std::unique_ptr<Value::Object> ownBase;
  std::deque<Value::Object> ownModules;
};

base::Result<authoredFeatFiles> loadAuthoredFeatFiles(const std::string& featDir) {
  authoredFeatFiles out;
  auto base = loadJSONObject(base::path::Join(featDir, "base.json"));
  if (!base) return base::Fail(base.error());
  out.ownBase = std::make_unique<Value::Object>(std::move(*base));
  out.base = out.ownBase.get();
  auto paths = collectModulePaths(base::path::Join(featDir, "modules"));
  if (!paths) return base::Fail(paths.error());
  out.modules.reserve(paths->size());
  for (std::string& path : *paths) {
    auto obj = loadJSONObject(path);
    if (!obj) return base::Fail(obj.error());
    // The stored pointer stays valid because a deque does not move its elements when it grows at
    // the end; a vector would.
    out.modules.emplace_back(std::move(path), &out.ownModules.emplace_back(std::move(*obj)));
  }
  return out;
}

// The files `parsed` holds when they are those of `featDir`, else the files
// read again.
base::Result<authoredFeatFiles> authoredFeatFilesOf(const std::string& featDir, const parsedFeatFiles* parsed) {
  // Both paths must match exactly before the parsed files are reused. Later code dereferences base
  // without a test, so a matching collection must have it set.
  if (parsed == nullptr || parsed->basePath != base::path::Join(featDir, "base.json") ||
      parsed->modulesDir != base::path::Join(featDir, "modules")) {
    return loadAuthoredFeatFiles(featDir);
  }
  authoredFeatFiles out;
  out.base = parsed->base;
  out.modules.reserve(parsed->modules.size());
  for (const auto& [path, module] : parsed->modules) out.modules.emplace_back(path, module);
  return out;
}

// The member as a text that is not empty, or null.
const std::string* nonEmptyText(const Value::Object& obj, std::string_view name) {
  const Value* v = findMember(obj, name);
  return v != nullptr && v->isString() && !v->str().empty() ? &v->str() : nullptr;
}

// Gathers keys from base rows, module entries and module overrides. Members of an unexpected shape
// are passed over silently here. Retired keys are still in the set; newFeatGeneratedContext takes
// them out afterwards.
std::set<std::string> existingFeatKeysOf(const authoredFeatFiles& files) {
  std::set<std::string> keys;
  if (const Value* rows = findMember(*files.base, "rows"); rows != nullptr && rows->isList()) {
    for (const Value& row : rows->list()) {
      if (!row.isObject()) continue;
      if (const std::string* key = nonEmptyText(row.object(), "key")) keys.insert(*key);
    }
  }
  for (const auto& [path, module] : files.modules) {
    if (const Value* entries = findMember(*module, "entries"); entries != nullptr && entries->isObject()) {
      for (const auto& [key, entry] : entries->object()) {
        if (!key.empty()) keys.insert(key);
      }
    }
    if (const Value* overrides = findMember(*module, "overrides"); overrides != nullptr && overrides->isList()) {
      for (const Value& o : overrides->list()) {
        if (!o.isObject()) continue;
        if (const std::string* key = nonEmptyText(o.object(), "key")) keys.insert(*key);
      }
    }
  }
  return keys;
}

// The replay of the authored feat files by which overrides retire keys.
class retiredKeyReplay {
 public:
  // Retired key -> the id it held at that moment. A key retired twice keeps the later id.
  std::map<std::string, int64_t> retired;

  // Order matters: base rows first, then the modules in path order, and in each module the entries
  // before the overrides, so that an override can address an entry of its own module. The replay
  // builds on its own state, so use a new object for another run.
  base::Status run(const authoredFeatFiles& files) {
    if (const Value* rows = findMember(*files.base, "rows"); rows != nullptr && rows->isList()) {
      const Value::List& list = rows->list();
      for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].isObject()) continue;
        const Value::Object& row = list[i].object();
        // A row without a numeric id takes its list position, so the third row gets 2. Elements
        // that are not objects still count towards the position.
        int64_t id = static_cast<int64_t>(i);
        if (const Value* v = findMember(row, "id")) {
          if (auto n = asInt(*v)) id = *n;
        }
        // Reserved even for a row without a key, or nextFree() would hand the id to an entry.
        used_.insert(id);
        if (const std::string* key = nonEmptyText(row, "key")) record(*key, id);
      }
    }
    for (const auto& [path, module] : files.modules) {
      if (auto st = replayEntries(path, *module); !st) return st;
      if (auto st = replayOverrides(path, *module); !st) return st;
    }
    return {};
  }

 private:
  std::unordered_map<int64_t, std::string> idToKey_;
  std::unordered_map<std::string, int64_t> keyToID_;
  std::unordered_set<int64_t> used_;
  int64_t next_ = 0;  // no id below it is free; used ids never become free

  // Writes both directions without clearing earlier partners of the key or id; apply() does that
  // clearing before it calls this.
  void record(const std::string& key, int64_t id) {
    idToKey_.insert_or_assign(id, key);
    keyToID_.insert_or_assign(key, id);
  }

  // With 0, 1 and 3 used, this returns 2. It does not reserve the id: the caller adds it to used_,
  // and the next call then returns 4.
  int64_t nextFree() {
    while (used_.contains(next_)) ++next_;
    return next_;
  }

  void retire(const std::string& key, int64_t id) { retired.insert_or_assign(key, id); }

  base::Status replayEntries(const std::string& path, const Value::Object& module) {
    const Value* entries = findMember(module, "entries");
    if (entries == nullptr || !entries->isObject()) return {};
    for (const auto& [key, entry] : entries->object()) {
      // A key that already has an id keeps it, and the entry's own id is not even read.
      if (key.empty() || !entry.isObject() || keyToID_.contains(key)) continue;
      int64_t id = 0;
      if (const Value* v = entry.find("id")) {
        auto n = asInt(*v);
        if (!n) return base::Fail(base::Errorf("entry %q in %s has non-numeric id %s", key, path, goValueText(*v)));
        id = *n;
      } else {
        id = nextFree();
      }
      used_.insert(id);
      record(key, id);
    }
    return {};
  }

  // An id selects the row, and a key beside it is the row's new name. Without an id, the key
  // itself selects the row, and one that holds no id is ignored, as there is nothing to retire.
  // Unlike base rows, a non-numeric id is an error here.
  base::Status replayOverrides(const std::string& path, const Value::Object& module) {
    const Value* overrides = findMember(module, "overrides");
    if (overrides == nullptr || !overrides->isList()) return {};
    const Value::List& list = overrides->list();
    for (size_t i = 0; i < list.size(); ++i) {
      if (!list[i].isObject()) return base::Fail(base::Errorf("override %d in %s must be an object", i, path));
      const Value::Object& o = list[i].object();
      std::optional<int64_t> target;
      if (const Value* v = findMember(o, "id")) {
        auto n = asInt(*v);
        if (!n) return base::Fail(base::Errorf("override %d in %s has non-numeric id %s", i, path, goValueText(*v)));
        target = *n;
      } else if (const std::string* key = nonEmptyText(o, "key")) {
        if (auto it = keyToID_.find(*key); it != keyToID_.end()) target = it->second;
      }
      if (target) apply(o, *target);
    }
    return {};
  }

  // Ends in one of three ways: the id loses its key, the id takes a new key, or nothing changes.
  // For example, if id 12 holds feat:a and the override names feat:b, then feat:a is retired with
  // 12, and feat:b and 12 are recorded together.
  void apply(const Value::Object& o, int64_t id) {
    auto held = idToKey_.find(id);
    const std::string oldKey = held == idToKey_.end() ? std::string() : held->second;
    const Value* key = findMember(o, "key");
    // A key that is present but is not a string, is empty or is the null marker clears the name.
    // The tests also ensure that the code further down can read the key as non-empty text.
    const bool clears = key != nullptr && (!key->isString() || key->str().empty() ||
                                           base::TrimSpace(key->str()) == "****");
    if (overrideRequestsNullRow(o) || clears) {
      if (oldKey.empty()) return;
      retire(oldKey, id);
      keyToID_.erase(oldKey);
      // The id stays in used_, so a later entry without an id does not receive it.
      idToKey_.erase(id);
      return;
    }
    if (key == nullptr) return;
    const std::string& newKey = key->str();
    if (!oldKey.empty() && oldKey != newKey) {
      retire(oldKey, id);
      keyToID_.erase(oldKey);
    }
    // The new key may sit on another id. That id loses it, but the key is not retired, because it
    // lives on: if feat:b moves from 7 to 12, only the link from 7 is dropped, and record() points
    // feat:b to 12.
    if (auto other = keyToID_.find(newKey); other != keyToID_.end() && other->second != id) {
      idToKey_.erase(other->second);
    }
    record(newKey, id);
  }
};

bool hasPrefix(const std::string& key, const std::string& prefix) { return key.starts_with(prefix); }

// The closing underscore keeps keys such as feat:skill_focused out of the family skill_focus. The
// family key goes in as spelled, so the prefix lookups depend on its spelling.
std::string familyPrefix(std::string_view familyKey) {
  std::string p = "feat:";
  p += familyKey;
  p += '_';
  return p;
}

}  // namespace

base::Result<std::set<std::string>> collectExistingFeatKeys(const std::string& featDir) {
  auto files = loadAuthoredFeatFiles(featDir);
  if (!files) return base::Fail(files.error());
  return existingFeatKeysOf(*files);
}

base::Result<std::map<std::string, int64_t>> collectRetiredFeatKeys(const std::string& featDir) {
  auto files = loadAuthoredFeatFiles(featDir);
  if (!files) return base::Fail(files.error());
  retiredKeyReplay replay;
  if (auto st = replay.run(*files); !st) return base::Fail(st.error());
  // A member of a local object is not moved implicitly on return, so without std::move the map
  // would be copied.
  return std::move(replay.retired);
}

base::Result<std::unique_ptr<featGeneratedContext>> newFeatGeneratedContext(const lockData& lock,
                                                                            const nativeDataset& feat,
                                                                            const parsedFeatFiles* parsed) {
  auto ctx = std::make_unique<featGeneratedContext>();
  // RootPath is expected two levels below the source directory: src/data/feat leads to src, and
  // the data directory is then src/data.
  ctx->sourceDir = base::path::Dir(base::path::Dir(feat.RootPath));
  ctx->dataDir = base::path::Join(ctx->sourceDir, "data");

  auto supplemental = collectSupplementalLockIDs(ctx->sourceDir);
  if (!supplemental) return base::Fail(supplemental.error());
  ctx->supplementalID = std::move(*supplemental);
  auto dialog = loadBaseDialogData(base::path::Join(ctx->sourceDir, "base_dialog.json"));
  if (!dialog) return base::Fail(dialog.error());
  ctx->baseDialog = std::move(*dialog);
  auto state = loadTLKState(base::path::Join(ctx->sourceDir, std::string(kTLKStateFileName)));
  if (!state) return base::Fail(state.error());
  // tlkIndexOf runs a binary search over this vector, so the keys must keep their sorted order.
  ctx->tlkStateKeys.reserve(state->Entries.size());
  for (auto& [key, mapping] : state->Entries) ctx->tlkStateKeys.push_back(key);  // the map is sorted

  // Retired keys are erased from this copy; the caller's lock stays as it was.
  ctx->lockData = lock;
  auto files = authoredFeatFilesOf(base::path::Join(ctx->dataDir, "feat"), parsed);
  if (!files) return base::Fail(files.error());
  std::set<std::string> existing = existingFeatKeysOf(*files);
  retiredKeyReplay replay;
  if (auto st = replay.run(*files); !st) return base::Fail(st.error());
  for (const auto& [key, id] : replay.retired) {
    // The lock entry goes only if it still holds the id the key was retired from. With feat:a
    // retired at 12, a lock entry of 12 is erased, but one of 40 is kept.
    if (auto it = ctx->lockData.find(key); it != ctx->lockData.end() && it->second == id) ctx->lockData.erase(it);
    existing.erase(key);
  }
  ctx->existingFeat.insert(existing.begin(), existing.end());
  return ctx;
}

bool isNullishValue(const Value* value) {
  if (value == nullptr || value->isNull()) return true;
  if (!value->isString()) return false;
  return base::IsBlank(value->str()) || value->str() == "****";
}

// Zero stands for no id given, so callers test for a positive result. The nullish test comes first
// because it also covers a null pointer, which the switch would dereference.
base::Result<int64_t> featSourceID(const Value* value) {
  if (isNullishValue(value)) return int64_t{0};
  switch (value->kind()) {
    case Value::Kind::Int:
    case Value::Kind::Float:
    case Value::Kind::String:
      return asInt(*value);
    default:
      return base::Fail(base::Errorf("cannot derive feat id from %s", goTypeText(*value)));
  }
}

// Fewer underscores win, then the shorter key, then the smaller in byte order, so
// feat:skillfocus_heal beats feat:skill_focus_heal. The result refers to one of the arguments, so
// do not keep it when passing temporaries.
const std::string& betterExpandedKey(const std::string& a, const std::string& b) {
  const auto ua = std::count(a.begin(), a.end(), '_');
  const auto ub = std::count(b.begin(), b.end(), '_');
  if (ua != ub) return ua < ub ? a : b;
  if (a.size() != b.size()) return a.size() < b.size() ? a : b;
  return b < a ? b : a;
}

std::optional<std::string> preferredExpandedKey(const std::vector<std::string>& keys) {
  if (keys.empty()) return std::nullopt;
  const std::string* best = &keys.front();
  for (const std::string& key : keys) best = &betterExpandedKey(*best, key);
  return *best;
}

// The key is copied out before the spec is moved. Storing a family again replaces its spec but
// adds to the order once more, and the indexes are rebuilt at the next lookup.
void featGeneratedContext::storeFamilySpec(familyExpansionSpec spec) {
  std::string key = spec.FamilyKey;
  familySpecs.insert_or_assign(key, std::move(spec));
  specOrder_.push_back(std::move(key));
  specIndexesStale_ = true;
}

// Must run before specByIdentity_, legacyByIdentity_ or specAliases_ is read. It rebuilds from
// nothing, because a replaced spec may have dropped legacy keys that the old indexes still list.
void featGeneratedContext::refreshSpecIndexes() {
  if (!specIndexesStale_) return;
  specByIdentity_.clear();
  legacyByIdentity_.clear();
  specAliases_ = generatedFamilyAliases();
  // Store order: a family key stored again counts from its last store.
  for (const std::string& key : specOrder_) {
    const familyExpansionSpec& spec = familySpecs.at(key);
    std::string identity = normalizeKeyIdentity(key);
    specByIdentity_.insert_or_assign(identity, key);
    // A spec without legacy keys is left out, so its family falls back to the built-in table, and
    // it does not hide another spelling of the family that has some.
    if (!spec.LegacyFamilyKeys.empty()) {
      legacyByIdentity_.insert_or_assign(std::move(identity), key);
      specAliases_.set(key, spec.LegacyFamilyKeys);
    }
  }
  specIndexesStale_ = false;
}

// The pointer leads into familySpecs, so storing the same family again changes the spec behind it.
const familyExpansionSpec* featGeneratedContext::familySpecByIdentity(std::string_view familyKey) {
  refreshSpecIndexes();
  auto it = specByIdentity_.find(normalizeKeyIdentity(familyKey));
  return it == specByIdentity_.end() ? nullptr : &familySpecs.at(it->second);
}

std::string featGeneratedContext::skillsDatasetName() {
  const familyExpansionSpec* spec = familySpecByIdentity("skillfocus");
  if (spec != nullptr && !spec->ChildSource.Dataset.empty()) return spec->ChildSource.Dataset;
  return "skills";
}

// Rows are collected once per dataset and then served from the cache. The result points into the
// context and ends with it.
base::Result<const datasetRowIndex*> featGeneratedContext::datasetRows(const std::string& name) {
  if (auto cached = rowsByDataset_.find(name); cached != rowsByDataset_.end()) return &cached->second->byKey;
  if (!discovered_) {
    // The datasets are discovered on first need: most runs generate no
    // family and never ask.
    auto discovered = discoverNativeDatasets(dataDir);
    if (!discovered) return base::Fail(discovered.error());
    // Set only after success, so a failed discovery is tried again on the next call.
    discovered_ = true;
    for (nativeDataset& d : *discovered) {
      std::string key = d.Name;
      datasets.insert_or_assign(std::move(key), std::move(d));
    }
  }
  auto d = datasets.find(name);
  if (d == datasets.end()) return base::Fail(base::Errorf("generated feat family requires canonical dataset %q", name));
  auto collected = collectNativeDataset(d->second, referencedKeys);
  if (!collected) return base::Fail(collected.error());
  // byKey points to rows of the dataset beside it. Both live in one heap object, so the pointers
  // hold when its owner is moved into the cache.
  auto rows = std::make_unique<collectedRows>();
  rows->dataset = std::move(*collected);
  for (const Value::Object& row : rows->dataset.Rows) {
    // Rows without a key cannot be looked up, and among rows with the same key the last one wins.
    if (const std::string* key = nonEmptyText(row, "key")) rows->byKey.insert_or_assign(*key, &row);
  }
  // Taken before the move below, which leaves rows empty.
  const datasetRowIndex* out = &rows->byKey;
  rowsByDataset_.emplace(name, std::move(rows));
  return out;
}

// Asks the given value first, then the lock, then the supplemental ids. A value that yields zero
// or less falls through to the maps, while one that cannot be read as an id is an error. The lock
// may supply id 0, but a supplemental id must be positive.
base::Result<std::optional<int64_t>> featGeneratedContext::featID(std::string_view key, const Value* value) {
  if (value != nullptr && !(value->isString() && value->str() == "****")) {
    auto id = featSourceID(value);
    if (!id) return base::Fail(id.error());
    if (*id > 0) return std::optional<int64_t>(*id);
  }
  const std::string k(key);
  if (auto it = lockData.find(k); it != lockData.end() && it->second >= 0) return std::optional<int64_t>(it->second);
  if (auto it = supplementalID.find(k); it != supplementalID.end() && it->second > 0) {
    return std::optional<int64_t>(it->second);
  }
  return std::optional<int64_t>{};
}

bool featGeneratedContext::familyHasExistingRows(std::string_view familyKey) const {
  const std::string prefix = familyPrefix(familyKey);
  // In a sorted set, the first key not below the prefix carries it if there is such a key, so one
  // probe is enough.
  auto it = existingFeat.lower_bound(prefix);
  return it != existingFeat.end() && it->starts_with(prefix);
}

const featGeneratedContext::prefixIndex& featGeneratedContext::indexOf(const topdata::lockData& map,
                                                                        const std::string& prefix) {
  // The cache is chosen by address, so the map must be the lockData or supplementalID member. The
  // index holds pointers to the map's keys and is not rebuilt: keys added later stay unseen, and
  // erased ones would leave dangling pointers.
  auto& cache = &map == &lockData ? lockIndexes_ : supplementalIndexes_;
  auto [it, fresh] = cache.try_emplace(prefix);
  if (!fresh) return it->second;
  prefixIndex& index = it->second;
  // The keys under a prefix are one range of the sorted map.
  for (auto k = map.lower_bound(prefix); k != map.end() && hasPrefix(k->first, prefix); ++k) {
    index.byIdentity[normalizeKeyIdentity(std::string_view(k->first).substr(prefix.size()))].push_back(
        {&k->first, k->second});
    index.byID[k->second].push_back(&k->first);
  }
  return index;
}

// Strips .name and .description, so the two texts of one feat give the same key twice; that does
// not affect which key is preferred.
const featGeneratedContext::tlkPrefixIndex& featGeneratedContext::tlkIndexOf(const std::string& prefix) {
  auto [it, fresh] = tlkIndexes_.try_emplace(prefix);
  if (!fresh) return it->second;
  auto k = std::lower_bound(tlkStateKeys.begin(), tlkStateKeys.end(), prefix);
  for (; k != tlkStateKeys.end() && hasPrefix(*k, prefix); ++k) {
    std::string_view rest = std::string_view(*k).substr(prefix.size());
    if (rest.ends_with(".name")) rest.remove_suffix(5);
    if (rest.ends_with(".description")) rest.remove_suffix(12);
    it->second[normalizeKeyIdentity(rest)].push_back(prefix + std::string(rest));
  }
  return it->second;
}

// Looks for an existing spelling of the child in the lock, then the supplemental ids, then the TLK
// state, so a feat keeps the key it already has. If none is found, the key is composed: skillfocus
// and heal give feat:skillfocus_heal.
std::string featGeneratedContext::preferredGeneratedFeatKey(std::string_view familyKey, std::string_view child) {
  const std::string prefix = familyPrefix(familyKey);
  const std::string target = normalizeKeyIdentity(child);
  for (const topdata::lockData* map : {&lockData, &supplementalID}) {
    const prefixIndex& index = indexOf(*map, prefix);
    auto found = index.byIdentity.find(target);
    if (found == index.byIdentity.end()) continue;
    const std::string* best = nullptr;
    for (const prefixEntry& e : found->second) {
      if (e.id < 0) continue;
      best = best == nullptr ? e.key : &betterExpandedKey(*best, *e.key);
    }
    if (best != nullptr) return *best;
  }
  const tlkPrefixIndex& tlk = tlkIndexOf(prefix);
  if (auto found = tlk.find(target); found != tlk.end()) return *preferredExpandedKey(found->second);
  return prefix + std::string(child);
}

// Searches the family itself before its legacy families. A legacy hit gets the current prefix but
// keeps its child text: for greaterskillfocus, an id held by feat:epicskillfocus_heal gives
// feat:greaterskillfocus_heal.
std::optional<std::string> featGeneratedContext::generatedFeatKeyForID(std::string_view familyKey, int64_t id) {
  if (id <= 0) return std::nullopt;
  const std::string prefix = familyPrefix(familyKey);
  for (const topdata::lockData* map : {&lockData, &supplementalID}) {
    const prefixIndex& index = indexOf(*map, prefix);
    auto found = index.byID.find(id);
    if (found == index.byID.end()) continue;
    const std::string* best = found->second.front();
    for (const std::string* key : found->second) best = &betterExpandedKey(*best, *key);
    return *best;
  }
  for (const std::string& legacy : generatedFamilyLegacyAliases(familyKey)) {
    const std::string legacyPrefix = familyPrefix(legacy);
    for (const topdata::lockData* map : {&lockData, &supplementalID}) {
      const prefixIndex& index = indexOf(*map, legacyPrefix);
      auto found = index.byID.find(id);
      if (found == index.byID.end()) continue;
      std::vector<std::string> rewritten;
      rewritten.reserve(found->second.size());
      for (const std::string* key : found->second) rewritten.push_back(prefix + key->substr(legacyPrefix.size()));
      return preferredExpandedKey(rewritten);
    }
  }
  return std::nullopt;
}

// Legacy keys from a stored spec replace the built-in ones and are not added to them.
std::vector<std::string> featGeneratedContext::generatedFamilyLegacyAliases(std::string_view familyKey) {
  refreshSpecIndexes();
  if (auto it = legacyByIdentity_.find(normalizeKeyIdentity(familyKey)); it != legacyByIdentity_.end()) {
    return familySpecs.at(it->second).LegacyFamilyKeys;
  }
  return compatibilityGeneratedFamilyLegacyAliases(familyKey);
}

// Finds an id held under an older child name within the same family. If feat:skillfocus_heal holds
// 30, medicine gets 30 together with its own preferred key. The lock is searched for the older
// names before the supplemental ids.
std::optional<generatedFeatKeyMatch> featGeneratedContext::generatedFeatKeyFromSameFamilyChildAlias(
    std::string_view familyKey, std::string_view child) {
  const std::string prefix = familyPrefix(familyKey);
  const std::string target = normalizeKeyIdentity(child);
  const std::vector<std::string> aliases = legacyFamilyChildAliases(familyKey, child);
  for (const topdata::lockData* map : {&lockData, &supplementalID}) {
    const prefixIndex& index = indexOf(*map, prefix);
    for (const std::string& alias : aliases) {
      const std::string identity = normalizeKeyIdentity(alias);
      // The present name is no alias; its own id is looked up later through featID.
      if (identity == target) continue;
      auto found = index.byIdentity.find(identity);
      if (found == index.byIdentity.end()) continue;
      for (const prefixEntry& e : found->second) {
        if (e.id > 0) return generatedFeatKeyMatch{preferredGeneratedFeatKey(familyKey, child), e.id};
      }
    }
  }
  return std::nullopt;
}

std::optional<generatedFeatKeyMatch> featGeneratedContext::generatedFeatKeyFromLegacyAlias(std::string_view familyKey,
                                                                                           std::string_view child) {
  const std::vector<std::string> aliases = legacyFamilyChildAliases(familyKey, child);
  // Legacy family comes first, then map, then child name. Here the present child name counts too,
  // after the older ones: epicskillfocus is tried with heal before medicine.
  for (const std::string& legacy : generatedFamilyLegacyAliases(familyKey)) {
    const std::string prefix = familyPrefix(legacy);
    for (const topdata::lockData* map : {&lockData, &supplementalID}) {
      const prefixIndex& index = indexOf(*map, prefix);
      for (const std::string& alias : aliases) {
        auto found = index.byIdentity.find(normalizeKeyIdentity(alias));
        if (found == index.byIdentity.end()) continue;
        for (const prefixEntry& e : found->second) {
          // The call may add indexes to the caches, and e.id is read after it, so cached entries
          // must keep their addresses when the caches grow.
          if (e.id > 0) return generatedFeatKeyMatch{preferredGeneratedFeatKey(familyKey, child), e.id};
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<generatedFeatKeyMatch> featGeneratedContext::generatedFeatKeyFromCanonicalAlias(std::string_view ref) {
  std::string_view rest = base::TrimSpace(ref);
  if (rest.starts_with("feat:")) rest.remove_prefix(5);
  // specAliases_ is read directly in the next statement, so it must be brought up to date first.
  refreshSpecIndexes();
  auto [family, child] = splitKnownGeneratedFamilyIdentity(rest, specAliases_);
  if (family.empty() || child.empty()) return std::nullopt;
  for (const std::string& legacy : generatedFamilyLegacyAliases(family)) {
    for (const std::string& alias : legacyFamilyChildAliases(family, child)) {
      // This is a lookup by exact key, unlike the identity match of the other alias searches. The
      // returned key uses the family and child of the reference; only the id comes from the older
      // key.
      const std::string key = familyPrefix(legacy) + alias;
      for (const topdata::lockData* map : {&lockData, &supplementalID}) {
        if (auto it = map->find(key); it != map->end() && it->second > 0) {
          return generatedFeatKeyMatch{familyPrefix(family) + child, it->second};
        }
      }
    }
  }
  return std::nullopt;
}

// An older key behind the reference decides first, then the reference's own id. With an id found,
// the family's key for it is preferred over the text of the reference; with none, the reference is
// returned with id 0 and marked as unresolved.
base::Result<generatedFeatIdentity> featGeneratedContext::resolveGeneratedFeatIdentityFromRef(
    std::string_view familyKey, std::string_view ref) {
  if (auto alias = generatedFeatKeyFromCanonicalAlias(ref)) {
    return generatedFeatIdentity{std::move(alias->key), alias->id, true};
  }
  auto id = featID(ref, nullptr);
  if (!id) return base::Fail(id.error());
  if (*id) {
    if (auto key = generatedFeatKeyForID(familyKey, **id)) return generatedFeatIdentity{std::move(*key), **id, true};
    return generatedFeatIdentity{std::string(ref), **id, true};
  }
  return generatedFeatIdentity{std::string(ref), 0, false};
}

base::Result<generatedFeatIdentity> featGeneratedContext::resolveGeneratedFeatIdentityBySource(
    std::string_view familyKey, std::string_view child, const Value* value) {
  if (value != nullptr && value->isString() && value->str().starts_with("feat:")) {
    return resolveGeneratedFeatIdentityFromRef(familyKey, value->str());
  }
  if (value != nullptr && !(value->isString() && value->str() == "****")) {
    // A failure is passed over at this point, because an object may still carry a feat reference
    // in its id member. If it does not, the featID call at the end reads the value again and
    // returns the error.
    if (auto id = featSourceID(value); id && *id > 0) {
      auto key = generatedFeatKeyForID(familyKey, *id);
      return generatedFeatIdentity{key ? std::move(*key) : preferredGeneratedFeatKey(familyKey, child), *id, true};
    }
  }
  if (value != nullptr && value->isObject()) {
    const Value* ref = value->find("id");
    if (ref != nullptr && ref->isString() && ref->str().starts_with("feat:")) {
      return resolveGeneratedFeatIdentityFromRef(familyKey, ref->str());
    }
  }
  // Reached with no value, a nullish one, an id of zero or less, or a value that could not be
  // read. For the ones that are not errors, the id comes from the maps under the preferred key.
  std::string key = preferredGeneratedFeatKey(familyKey, child);
  auto id = featID(key, value);
  if (!id) return base::Fail(id.error());
  return generatedFeatIdentity{std::move(key), id->value_or(0), id->has_value()};
}

// Specs that take identity from the child's value use that column; the others go by name. In the
// second case, an id held under an older child name wins, then one under a legacy family, and the
// preferred key's own id is consulted last, so a renamed feat keeps its earlier id.
base::Result<generatedFeatIdentity> featGeneratedContext::resolveGeneratedFeatIdentity(
    std::string_view child, const Value::Object& childRow, const familyExpansionSpec& spec) {
  if (spec.IdentitySource == kIdentitySourceChildValue) {
    return resolveGeneratedFeatIdentityBySource(spec.FamilyKey, child, lookupField(childRow, spec.ChildSource.Column));
  }
  std::string key = preferredGeneratedFeatKey(spec.FamilyKey, child);
  if (auto alias = generatedFeatKeyFromSameFamilyChildAlias(spec.FamilyKey, child)) {
    return generatedFeatIdentity{std::move(key), alias->id, true};
  }
  if (auto alias = generatedFeatKeyFromLegacyAlias(spec.FamilyKey, child)) {
    return generatedFeatIdentity{std::move(key), alias->id, true};
  }
  auto id = featID(key, nullptr);
  if (!id) return base::Fail(id.error());
  return generatedFeatIdentity{std::move(key), id->value_or(0), id->has_value()};
}

}  // namespace kilncraft::topdata
