// Authoring warnings: advice on authoring that compiles but may not do what
// its author meant. Key-only overrides that will create a new row, lockfiles
// that keep near-duplicate keys alive, and rows that lost their key but kept
// some content. Never an error; a file that cannot be read gives nothing.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/format.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/feat_generation.hpp"
#include "topdata/collect/row_rules.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/core/settings.hpp"
#include "topdata/core/family_expansion.hpp"
#include "topdata/validate/internal/tree_checks.hpp"

namespace kilncraft::topdata {

namespace {

// The rows live while the module files apply in order: key <-> id, the
// occupied ids and the next free id at or above the minimum row. Occupied
// ids only grow, so the next free id never moves back.
class liveRowModel {
 public:
  // Ids below `minRow` are never handed out: the search for a free id starts here and only moves
  // up.
  explicit liveRowModel(int64_t minRow) : next_(minRow) {}

  const lockData& keys() const { return keys_; }
  bool live(const std::string& key) const { return keys_.contains(key); }
  std::optional<int64_t> idOf(const std::string& key) const {
    auto it = keys_.find(key);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
  }

  // With a minimum row of 10 and ids 10 and 12 taken, the next free id is 11. Occupying 11 then
  // moves it past 12 to 13, so `next_` is never an occupied id.
  void occupy(int64_t id) {
    occupied_.insert(id);
    while (occupied_.contains(next_)) ++next_;
  }
  // Overwrites both directions but leaves an old partner of the key or the id in place. A caller
  // that moves a key or rekeys a row must call unkeyID first, or the two maps stop mirroring each
  // other.
  void map(const std::string& key, int64_t id) {
    keys_.insert_or_assign(key, id);
    ids_.insert_or_assign(id, key);
  }
  // A new row for `key` at the next free id.
  void allocate(const std::string& key) {
    // The id is copied before occupy, which advances `next_` past it.
    const int64_t id = next_;
    occupy(id);
    map(key, id);
  }
  // The key of row `id` stops being live.
  void unkeyID(int64_t id) {
    // The id stays occupied, so a row that lost its key is not given to a later new key.
    auto it = ids_.find(id);
    if (it == ids_.end()) return;
    // The key is erased first because it is read through the `ids_` entry that the next line
    // destroys.
    keys_.erase(it->second);
    ids_.erase(it);
  }
  const std::string* keyOf(int64_t id) const {
    auto it = ids_.find(id);
    return it == ids_.end() ? nullptr : &it->second;
  }

 private:
  lockData keys_;
  std::map<int64_t, std::string> ids_;
  std::set<int64_t> occupied_;
  int64_t next_;
};

// The base file's object and its rows list, when it has one: the document
// the tree holds, else the one read here.
struct loadedBase {
  // Backing store for a document read here. `object` and `rows` may point into it, so the struct
  // has to stay in place while they are used.
  base::Result<Value::Object> own;
  const Value::Object* object = nullptr;
  const Value::List* rows = nullptr;
};

// The base file's document and rows; false when it has none.
bool loadBaseRows(const nativeDataset& d, const validationTree* tree, loadedBase& out) {
  if (d.BasePath.empty()) return false;
  const base::Result<Value::Object>& base =
      tree != nullptr ? tree->document(d.BasePath, out.own) : (out.own = loadJSONObject(d.BasePath));
  if (!base) return false;
  out.object = &*base;
  const Value* rows = findMember(*out.object, "rows");
  if (rows == nullptr || !rows->isList()) return false;
  out.rows = &rows->list();
  return true;
}

// The module file's document, as loadBaseRows.
const base::Result<Value::Object>& loadModule(const std::string& path, const validationTree* tree,
                                             base::Result<Value::Object>& own) {
  // The returned reference may be to `own`, so the caller keeps `own` alive as long as it uses the
  // document.
  return tree != nullptr ? tree->document(path, own) : (own = loadJSONObject(path));
}

// One override of a list, applied to the model.
void applyOverride(liveRowModel& model, const Value::Object& o, size_t j, const std::string& path,
                   ValidationReport& report) {
  const Value* idField = findMember(o, "id");
  const Value* keyField = findMember(o, "key");
  const std::string* key = nativeRowKey(o);
  // An override with an id field is addressed by that id even if it also carries a key; just those
  // without one depend on the key being live.
  const bool keyOnly = idField == nullptr && key != nullptr;
  // Judged before the override takes effect. If two overrides name the same unknown key, the first
  // warns and allocates a row, and the second finds the key live and stays silent.
  if (keyOnly && !model.live(*key)) {
    // The canonical form changes only the wording of the warning; the model still gives the key as
    // written a new row below.
    const std::string canonical = resolveCanonicalDatasetKey(*key, model.keys());
    if (model.live(canonical)) {
      report.Add(kSeverityWarning, path,
                 base::Sprintf("override %d targets key %q, but the live canonical key at that point is %q; this "
                               "key-only override will create or retarget a new row",
                               j, *key, canonical));
    } else {
      report.Add(kSeverityWarning, path,
                 base::Sprintf("override %d targets key %q, but no live row owns that key at that point; this "
                               "key-only override will create or retarget a new row",
                               j, *key));
    }
  }
  // A negative target means no row was found. An id that is not an integer also ends here, and
  // since such an override is not key-only it changes nothing in the model.
  int64_t target = -1;
  if (idField != nullptr) {
    if (auto n = asInt(*idField)) target = *n;
  } else if (keyField != nullptr && keyField->isString()) {
    if (auto id = model.idOf(keyField->str())) target = *id;
  }
  if (target < 0) {
    if (keyOnly) model.allocate(*key);
    return;
  }
  // Checked before the key, so a key written on an override that nulls its row does not become
  // live.
  if (overrideRequestsNullRow(o)) {
    model.unkeyID(target);
    return;
  }
  // An absent key field keeps the row's present key, while an explicit null, empty or null-cell
  // key removes it.
  if (keyField == nullptr) return;
  if (keyField->isNull() ||
      (keyField->isString() && (keyField->str().empty() || base::TrimSpace(keyField->str()) == kNullCell))) {
    model.unkeyID(target);
    return;
  }
  if (!keyField->isString()) return;
  const std::string& k = keyField->str();
  // Both old pairings are dropped before the new one is written. With row 5 keyed "a" and row 9
  // keyed "b", an override giving row 5 the key "b" retires "a", takes "b" from row 9 and then
  // maps it to 5. Had row 9 kept its entry, unkeying row 9 later would also delete the live "b".
  if (const std::string* current = model.keyOf(target); current != nullptr && *current != k) model.unkeyID(target);
  if (auto other = model.idOf(k); other && *other != target) model.unkeyID(*other);
  model.map(k, target);
}

}  // namespace

// A row without an integer id takes its zero-based place in the list: the third row, at position
// 2, gets id 2.
int64_t authoredRowID(const Value::Object& row, size_t position) {
  if (const Value* v = findMember(row, "id")) {
    if (auto n = asInt(*v)) return *n;
  }
  return static_cast<int64_t>(position);
}

// Seeds a row model from the base file, then replays each module in path order, so each override
// is judged against the keys live at that point. Input that cannot be loaded ends or skips the
// work without a finding.
void validateDatasetOverrideTargetWarnings(ValidationReport& report, const nativeDataset& d,
                                           const validationTree* tree) {
  loadedBase base;
  if (!loadBaseRows(d, tree, base)) return;
  auto columns = parseColumns(*base.object, d.Name);
  // Unusable columns do not stop the check; the empty list merely turns off the null-row test
  // below, and those rows count as occupied.
  const std::vector<std::string> cols = columns ? std::move(*columns) : std::vector<std::string>{};
  const int64_t minRow = d.RowGenerationMinRow;
  const bool firstNull = d.RowGeneration == "first_null_row";
  const canonicalRowShape shape(cols);

  liveRowModel model(minRow);
  const Value::List& rows = *base.rows;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].isObject()) continue;
    const Value::Object& row = rows[i].object();
    const int64_t id = authoredRowID(row, i);
    // Rows below the minimum need no such test, since allocation never reaches them. With a
    // minimum of 100, an unkeyed all-null row 120 stays free and a later new key may take it.
    if (firstNull && !cols.empty() && id >= minRow) {
      // An unkeyed all-null row keeps its id free for reuse.
      auto canonical = canonicalizeBaseRow(shape, row, static_cast<int64_t>(i), d);
      if (canonical && isNativeAllocationNullRow(*canonical, cols)) continue;
    }
    // A row without a key still takes its id, so a new key cannot land on it.
    model.occupy(id);
    if (const std::string* key = nativeRowKey(row)) model.map(*key, id);
  }

  auto paths = collectModulePaths(d.ModulesDir);
  if (!paths) return;
  for (const std::string& path : *paths) {
    // Declared per module because `module` may refer to it.
    base::Result<Value::Object> own;
    const auto& module = loadModule(path, tree, own);
    if (!module) continue;
    if (const Value* entries = findMember(*module, "entries"); entries != nullptr && entries->isObject()) {
      // Entries go in before the same file's overrides, so an override may target a key its own
      // module introduces. A key introduced only by a later module is not live yet and draws the
      // warning.
      for (const auto& [key, entry] : entries->object()) {  // byte order
        if (!key.empty() && !model.live(key)) model.allocate(key);
      }
    }
    const Value* overrides = findMember(*module, "overrides");
    if (overrides == nullptr || !overrides->isList()) continue;
    const Value::List& list = overrides->list();
    // `j` counts non-object items too, so the number in a warning is the zero-based place in the
    // list as written.
    for (size_t j = 0; j < list.size(); ++j) {
      if (list[j].isObject()) applyOverride(model, list[j].object(), j, path, report);
    }
  }
}

void validateDatasetNormalizedLockWarnings(ValidationReport& report, const nativeDataset& d) {
  auto lock = loadLockfile(d.LockPath);
  if (!lock) return;
  std::map<std::string, std::vector<std::string>> groups;  // identity -> keys, both in byte order
  for (const auto& [key, id] : *lock) {
    // Splits at the first colon: "a:b:c" gives the prefix "a:" and the rest "b:c". Keys with no
    // colon, or with nothing on one side of it, are left out.
    const size_t colon = key.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == key.size()) continue;
    // Only the part after the colon is normalized; the prefix must match exactly, so keys of
    // different prefixes never share a group.
    groups[key.substr(0, colon + 1) + normalizeKeyIdentity(std::string_view(key).substr(colon + 1))].push_back(key);
  }
  for (const auto& [identity, keys] : groups) {
    if (keys.size() < 2) continue;
    report.Add(kSeverityWarning, d.LockPath,
               base::Sprintf("lockfile keeps multiple normalized-equivalent keys alive: %s",
                             base::JoinStrings(keys, ", ")));
  }
}

// Collects the ids of base rows that are authored with a key. Only these can later turn out to
// have lost it; an empty set tells callers that there is nothing to check.
std::set<int64_t> ghostRowCandidates(const nativeDataset& d, const validationTree* tree) {
  std::set<int64_t> keyedIDs;
  loadedBase base;
  if (!loadBaseRows(d, tree, base)) return keyedIDs;
  const Value::List& rows = *base.rows;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].isObject()) continue;
    const Value::Object& row = rows[i].object();
    if (nativeRowKey(row) != nullptr) keyedIDs.insert(authoredRowID(row, i));
  }
  return keyedIDs;
}

// Compares the collected rows with the ids that had a key in the base file, and reports those now
// keyless but not empty.
void reportGhostRows(ValidationReport& report, const nativeDataset& d, const nativeCollectedDataset& collected,
                     const std::set<int64_t>& keyedIDs) {
  for (const Value::Object& row : collected.Rows) {
    if (nativeRowKey(row) != nullptr) continue;
    const int64_t id = nativeRowID(row);
    if (!keyedIDs.contains(id)) continue;
    std::vector<std::string> fields;
    for (const auto& [name, value] : row) {  // byte order
      // These three do not count as content, so a row left with just an id gives no finding.
      if (name == "id" || name == "key" || name == "meta") continue;
      if (!isNullLikeValue(&value)) fields.push_back(name);
    }
    // One to three remaining fields are reported; a fully emptied row and one with four or more
    // are passed over.
    if (fields.empty() || fields.size() > 3) continue;
    report.Add(kSeverityWarning, d.BasePath,
               base::Sprintf("row id %d has no canonical key but still carries fields %s; this usually indicates a "
                             "key-only override hit a retired row or a row was partially de-identified",
                             id, base::JoinStrings(fields, ", ")));
  }
}

void validateDatasetGhostRowWarnings(ValidationReport& report, const nativeDataset& d,
                                     nativeReferencedKeysCache* cache, const validationTree* tree) {
  const std::set<int64_t> keyedIDs = ghostRowCandidates(d, tree);
  // Collecting the dataset is skipped when no base row has a key.
  if (keyedIDs.empty()) return;
  auto collected = collectNativeDatasetRows(d, cache);
  if (collected) reportGhostRows(report, d, *collected, keyedIDs);
}

// Runs the override and lockfile checks at once, but only notes the ghost row candidates, because
// that check needs collected rows. Those come from observe or, failing that, from finish. If the
// datasets cannot be listed, `bases_` stays empty and the later steps find nothing to do.
authoringWarnings::authoringWarnings(validationTree& tree,
                                     const std::vector<project::TopDataRowGenerationConfig>& rowGeneration)
    : tree_(tree) {
  const auto& found = tree.datasets();
  if (!found) return;
  for (nativeDataset& d : applyTopDataRowGeneration(*found, rowGeneration)) {
    if (d.Kind == kNativeDatasetBase) bases_.push_back(std::move(d));
  }
  const size_t n = bases_.size();
  // Sized before the pool starts, so each worker writes only to its own slots and the vectors do
  // not reallocate under it.
  parts_.resize(n);
  keyedIDs_.resize(n);
  // The datasets are independent: examined side by side.
  base::RunPool(n, base::FileWorkers(), [&](size_t i) {
    validateDatasetOverrideTargetWarnings(parts_[i], bases_[i], &tree);
    validateDatasetNormalizedLockWarnings(parts_[i], bases_[i]);
    keyedIDs_[i] = ghostRowCandidates(bases_[i], &tree);
  });
}

namespace {

// Whether a collection of `a` is one of `b`: the same files under the same
// row generation (the value settings do not enter a collection).
bool sameCollectionInputs(const nativeDataset& a, const nativeDataset& b) {
  // When any of these differ, observe leaves the dataset alone and finish collects it afresh.
  return std::tie(a.Kind, a.Name, a.BasePath, a.LockPath, a.ModulesDir, a.GeneratedDir, a.GlobalPaths,
                  a.RowGeneration, a.RowGenerationMinRow) ==
         std::tie(b.Kind, b.Name, b.BasePath, b.LockPath, b.ModulesDir, b.GeneratedDir, b.GlobalPaths,
                  b.RowGeneration, b.RowGenerationMinRow);
}

}  // namespace

// Optional step between construction and finish that reuses rows a compile has already collected.
// It may be called repeatedly, since a dataset's candidates are cleared once it is examined.
void authoringWarnings::observe(const std::vector<nativeCollectedDataset>& collected) {
  std::unordered_map<std::string_view, const nativeCollectedDataset*> byName;
  byName.reserve(collected.size());
  // The map's keys view names inside `collected`, which outlives it. For a repeated name the first
  // collection is kept.
  for (const nativeCollectedDataset& c : collected) byName.try_emplace(c.Dataset.Name, &c);
  for (size_t i = 0; i < bases_.size(); ++i) {
    if (keyedIDs_[i].empty()) continue;
    auto it = byName.find(bases_[i].Name);
    if (it == byName.end() || !sameCollectionInputs(it->second->Dataset, bases_[i])) continue;
    reportGhostRows(parts_[i], bases_[i], *it->second, keyedIDs_[i]);
    keyedIDs_[i].clear();  // examined
  }
}

void authoringWarnings::finish(ValidationReport& report) {
  // The datasets no compile handed over are collected here, side by side.
  base::RunPool(bases_.size(), base::FileWorkers(), [&](size_t i) {
    // An empty set means either that there were no candidates or that observe has already reported
    // them.
    if (keyedIDs_[i].empty()) return;
    auto collected = collectNativeDatasetRows(bases_[i], tree_.referencedKeys());
    if (collected) reportGhostRows(parts_[i], bases_[i], *collected, keyedIDs_[i]);
    keyedIDs_[i].clear();
  });
  // Merged after the pool has ended and in dataset order, so the order of findings does not depend
  // on which worker finished first.
  for (ValidationReport& part : parts_) moveFindings(part, report);
  parts_.clear();
}

void validateNativeAuthoringWarnings(const std::string& dataDir,
                                     const std::vector<project::TopDataRowGenerationConfig>& rowGeneration,
                                     ValidationReport& report) {
  validationTree tree(dataDir);
  validateNativeAuthoringWarnings(tree, rowGeneration, report);
}

void validateNativeAuthoringWarnings(validationTree& tree,
                                     const std::vector<project::TopDataRowGenerationConfig>& rowGeneration,
                                     ValidationReport& report) {
  // Nothing is passed to observe here, so finish collects each dataset that has candidates.
  authoringWarnings warnings(tree, rowGeneration);
  warnings.finish(report);
}

}  // namespace kilncraft::topdata
