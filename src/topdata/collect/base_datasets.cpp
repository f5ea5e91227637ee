#include "topdata/collect/internal/base_datasets.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "base/format.hpp"
#include "base/workpool.hpp"
#include "topdata/collect/internal/defaults.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/collect/internal/overrides.hpp"
#include "topdata/collect/internal/parallel.hpp"
#include "topdata/collect/internal/plain_datasets.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/collect/internal/feat_context.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/registries.hpp"
#include "topdata/collect/row_rules.hpp"

namespace kilncraft::topdata {

namespace {

// The row-generation mode that keeps null rows of the base table free for
// new keys.
constexpr std::string_view kRowGenerationFirstNullRow = "first_null_row";

// What the collection reads of base.json before any row is collected.
struct basePrescan {
  std::unordered_map<std::string, size_t> KeyRows;  // base row key -> the row carrying it
  int64_t DenseRowMax = -1;
};

// A key that two rows of base.json carry is refused: the table would ship
// both rows and lose one of them wherever the key is looked up.
base::Result<basePrescan> prescanBaseRows(const nativeDataset& dataset, const Value::List& rows) {
  basePrescan out;
  for (size_t p = 0; p < rows.size(); ++p) {
    if (!rows[p].isObject()) continue;
    const Value::Object& row = rows[p].object();
    if (const std::string* key = nativeRowKey(row)) {
      auto [first, fresh] = out.KeyRows.try_emplace(*key, p);
      if (!fresh) return base::Fail(repeatedRowKeyError(dataset, p, *key, first->second));
    }
    out.DenseRowMax = static_cast<int64_t>(p);
    if (const Value* id = findMember(row, "id")) {
      if (auto n = asInt(*id)) out.DenseRowMax = *n;
    }
  }
  return out;
}

// Drops the lock entries that cannot stand for the rows about to be
// collected, unless a base row has the key or a module states that id for
// it; every id the lock keeps is used.
void pruneLockBeforeCollection(nativeBaseCollection& c, const basePrescan& pre, bool nullRowMode) {
  const int64_t minRow = c.Dataset.RowGenerationMinRow;
  for (auto it = c.Lock.begin(); it != c.Lock.end();) {
    const auto& [key, id] = *it;
    const bool candidate = nullRowMode ? id < minRow || (pre.DenseRowMax >= minRow && id > pre.DenseRowMax)
                                       : id <= pre.DenseRowMax;
    auto pinned = c.ExplicitIDs.find(key);
    if (candidate && !pre.KeyRows.contains(key) && (pinned == c.ExplicitIDs.end() || pinned->second != id)) {
      it = c.Lock.erase(it);
      ++c.LockPruned;
      c.LockModified = true;
      continue;
    }
    c.Used.add(id);
    ++it;
  }
}

// Collects the rows of base.json; with `take` the file's rows are read for
// the last time here: their values move into the canonical rows and the
// rest is freed as it goes.
base::Status collectBaseRows(nativeBaseCollection& c, Value::List& rows, bool nullRowMode, bool take) {
  const std::string& name = c.name();
  for (size_t p = 0; p < rows.size(); ++p) {
    if (!rows[p].isObject()) return base::Fail(base::Errorf("dataset %s: row %d must be an object", name, p));
    auto row = take ? canonicalizeBaseRow(c.Shape, std::move(rows[p].object()), static_cast<int64_t>(p), c.Dataset)
                    : canonicalizeBaseRow(c.Shape, std::as_const(rows[p].object()), static_cast<int64_t>(p), c.Dataset);
    if (!row) return base::Fail(base::Errorf("dataset %s: %w", name, row.error()));
    if (take) rows[p] = Value();
    const int64_t id = nativeRowID(*row);
    if (nullRowMode && id >= c.Dataset.RowGenerationMinRow && isNativeAllocationNullRow(*row, c.Columns)) continue;
    c.Used.add(id);
    if (const std::string* key = nativeRowKey(*row)) {
      // Keys are unique within base.json (the prescan refuses a repeat).
      auto [locked, fresh] = c.Lock.try_emplace(*key, id);
      if (fresh) {
        ++c.LockAdded;
        c.LockModified = true;
      }
      c.noteLockEntry(*key);
    }
    c.append(std::move(*row), kRowSourceBase);
  }
  return {};
}

// Extends the columns with the modules' and gives every collected row
// "****" for each new column.
base::Status extendCollectedColumns(nativeBaseCollection& c, const std::vector<nativeGeneratedModule>& modules) {
  std::vector<std::string> columns = c.Columns;
  for (const auto& m : modules) {
    auto extended = extendColumns(columns, m.Data, c.name(), m.Name);
    if (!extended) return base::Fail(extended.error());
    columns = std::move(*extended);
  }
  if (columns.size() == c.Columns.size()) return {};
  c.setColumns(std::move(columns));
  for (Value::Object& row : c.Rows) {
    for (const auto& col : c.Columns) row.try_emplace(col, kNullCell);
  }
  return {};
}

base::Status applyModule(nativeBaseCollection& c, nativeGeneratedModule& module, bool global) {
  if (auto st = applyModuleEntries(c, module); !st) return st;
  if (auto st = applyModuleOverrides(c, module, global); !st) return st;
  if (global) return applyGlobalDefaults(c, module);
  return {};
}

// How many rows the modules' entries and overrides may add at most (a
// guess for sizing the indexes; match-all overrides add none).
size_t authoredRowCount(const std::vector<nativeGeneratedModule>& modules) {
  size_t n = 0;
  for (const auto& m : modules) {
    if (const Value* e = findMember(m.Data, "entries"); e != nullptr && e->isObject()) n += e->object().size();
    if (const Value* o = findMember(m.Data, "overrides"); o != nullptr && o->isList()) n += o->list().size();
  }
  return n;
}

base::Result<std::vector<nativeGeneratedModule>> loadModuleFiles(std::vector<std::string> paths,
                                                                 nativeSourceDocuments* docs) {
  std::vector<nativeGeneratedModule> out;
  out.reserve(paths.size());
  for (auto& path : paths) {
    auto data = loadDatasetDocument(path, docs);
    if (!data) return base::Fail(data.error());
    out.push_back({std::move(path), std::move(*data), false});
  }
  return out;
}

}  // namespace

nativeRowIdentityView nativeIdentityViewOf(const Value::Object& row) {
  const Value* key = nativeRowMember(row, "key");
  return {nativeRowID(row), key != nullptr && key->isString() ? std::string_view(key->str()) : std::string_view()};
}

nativeRowIdentity nativeIdentityOf(const Value::Object& row) {
  auto view = nativeIdentityViewOf(row);
  return {view.ID, std::string(view.Key)};
}

Value::Object& nativeBaseCollection::append(Value::Object row, std::string_view source) {
  Value::Object& r = Rows.emplace_back(std::move(row));
  Sources.insert_or_assign(nativeIdentityOf(r), source);
  IDIndex.insert_or_assign(nativeRowID(r), &r);
  if (const std::string* key = nativeRowKey(r)) KeyIndex.insert_or_assign(*key, &r);
  return r;
}

void nativeBaseCollection::reserve(size_t rows) {
  IDIndex.reserve(rows);
  KeyIndex.reserve(rows);
  Sources.reserve(rows);
  Used.reserve(rows + Lock.size());
}

std::string_view nativeBaseCollection::sourceOf(const Value::Object& row) const {
  auto it = Sources.find(nativeIdentityViewOf(row));
  return it == Sources.end() ? kRowSourceBase : it->second;
}

void nativeBaseCollection::moveSource(const nativeRowIdentity& before, const Value::Object& row,
                                      std::string_view source) {
  if (source.empty()) {
    auto it = Sources.find(before);
    source = it == Sources.end() ? kRowSourceBase : it->second;
  }
  Sources.erase(before);
  Sources.insert_or_assign(nativeIdentityOf(row), source);
}

int64_t nativeBaseCollection::lockedOrAllocatedID(const std::string& key) {
  auto it = Lock.lower_bound(key);
  if (it != Lock.end() && it->first == key) return it->second;
  const int64_t id = Used.allocate();
  Lock.emplace_hint(it, key, id);
  noteLockEntry(key);
  ++LockAdded;
  LockModified = true;
  return id;
}

std::vector<std::string> nativeBaseCollection::lockKeysHolding(int64_t id) {
  if (!lockHoldersBuilt_) {
    lockHoldersBuilt_ = true;
    lockHolders_.reserve(Lock.size());
    for (const auto& [key, held] : Lock) lockHolders_[held].push_back(key);
  }
  auto it = lockHolders_.find(id);
  if (it == lockHolders_.end()) return {};
  std::vector<std::string>& noted = it->second;
  std::sort(noted.begin(), noted.end());
  noted.erase(std::unique(noted.begin(), noted.end()), noted.end());
  // What the index holds may have left the lock or moved to another id.
  std::erase_if(noted, [&](const std::string& key) {
    auto at = Lock.find(key);
    return at == Lock.end() || at->second != id;
  });
  return noted;
}

void nativeBaseCollection::noteLockEntry(const std::string& key) {
  if (!lockHoldersBuilt_) return;
  if (auto it = Lock.find(key); it != Lock.end()) lockHolders_[it->second].push_back(key);
}

base::Status applyModuleEntries(nativeBaseCollection& c, nativeGeneratedModule& module) {
  const std::string& name = c.name();
  Value* entries = nullptr;
  if (auto it = module.Data.find("entries"); it != module.Data.end()) entries = &it->second;
  if (entries == nullptr) return {};
  if (!entries->isObject()) {
    return base::Fail(base::Errorf("dataset %s: entries in %s must be an object", name, module.Name));
  }
  for (auto& [key, entry] : entries->object()) {
    if (!entry.isObject()) {
      return base::Fail(base::Errorf("dataset %s: entry %q in %s must be an object", name, key, module.Name));
    }
    if (auto held = c.KeyIndex.find(key); held != c.KeyIndex.end()) {
      if (auto st = patchCollectedRow(c, *held->second, entry.object(), rowPatchKind::Entry); !st) return st;
      continue;
    }
    const int64_t id = c.lockedOrAllocatedID(key);
    auto row = canonicalizeEntry(c.Shape, id, key, std::move(entry.object()), c.Dataset);
    if (!row) return base::Fail(base::Errorf("dataset %s: %w", name, row.error()));
    c.append(std::move(*row), kRowSourceEntries);
  }
  return {};
}

std::vector<Value::Object> dedupeCollectedRows(std::vector<Value::Object> rows) {
  if (rows.size() < 2) return rows;
  std::vector<Value::Object> out;
  out.reserve(rows.size());
  // Moving a row keeps its nodes, so the index can borrow the keys.
  std::unordered_map<nativeRowIdentityView, size_t, nativeRowIdentityHash, nativeRowIdentityEqual> places;
  places.reserve(rows.size());
  for (Value::Object& row : rows) {
    if (const std::string* key = nativeRowKey(row)) {
      auto [it, fresh] = places.try_emplace(nativeRowIdentityView{nativeRowID(row), *key}, out.size());
      if (!fresh) {
        // The replaced row stays alive in `rows`, so the borrowed key does too.
        std::swap(out[it->second], row);
        continue;
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

namespace {

// The files a base collection reads: base.json, the module files in path
// order and the global files.
struct baseSourceFiles {
  Value::Object base;
  std::vector<nativeGeneratedModule> modules;
  std::vector<nativeGeneratedModule> globals;
};

// Steps 1-2: reads base.json, the module files and the global files. A
// dataset collected on its own has its base and module files parsed side
// by side on the file workers first (a compile hands them over parsed
// already); each answer, and so the first error, is the same.
base::Result<baseSourceFiles> loadBaseSourceFiles(const nativeDataset& dataset, nativeSourceDocuments* docs) {
  auto modulePaths = collectModulePaths(dataset.ModulesDir);
  nativeSourceDocuments readAhead;
  nativeSourceDocuments* documents = docs;
  if (documents == nullptr) {
    std::vector<std::string> paths{dataset.BasePath};
    if (modulePaths) paths.insert(paths.end(), modulePaths->begin(), modulePaths->end());
    readAhead.load(paths, base::FileWorkers());
    documents = &readAhead;
  }
  auto baseFile = loadDatasetDocument(dataset.BasePath, documents);
  if (!baseFile) return base::Fail(baseFile.error());
  if (!modulePaths) return base::Fail(modulePaths.error());
  auto modules = loadModuleFiles(std::move(*modulePaths), documents);
  if (!modules) return base::Fail(modules.error());
  auto globals = loadGlobalModules(dataset.GlobalPaths);
  if (!globals) return base::Fail(globals.error());
  return baseSourceFiles{std::move(*baseFile), std::move(*modules), std::move(*globals)};
}

// Step 3: the columns of base.json extended with those of each module file,
// then of each global file.
base::Status setBaseColumns(nativeBaseCollection& c, const baseSourceFiles& files) {
  const std::string& name = c.name();
  auto columns = parseColumns(files.base, name);
  if (!columns) return base::Fail(columns.error());
  for (const auto* list : {&files.modules, &files.globals}) {
    for (const auto& m : *list) {
      auto extended = extendColumns(*columns, m.Data, name, m.Name);
      if (!extended) return base::Fail(extended.error());
      *columns = std::move(*extended);
    }
  }
  c.setColumns(std::move(*columns));
  return {};
}

// Steps 6-8: the lock data, the ids the module and global files state, and
// for the feat dataset its family aliases.
base::Status loadLockAndStatedIDs(nativeBaseCollection& c, const baseSourceFiles& files, nativeSourceDocuments* docs) {
  const nativeDataset& dataset = c.Dataset;
  const std::string& name = c.name();
  auto lock = loadDatasetLockfile(dataset.LockPath, docs);
  if (!lock) return base::Fail(base::Errorf("dataset %s: %w", name, lock.error()));
  c.Lock = std::move(*lock);
  for (const auto* list : {&files.modules, &files.globals}) {
    for (const auto& m : *list) {
      auto ids = collectExplicitModuleIDs(name, m.Name, m.Data);
      if (!ids) return base::Fail(ids.error());
      for (auto& [key, id] : *ids) c.ExplicitIDs.insert_or_assign(key, id);
    }
  }
  if (c.isFeat()) {
    auto aliases = collectGeneratedFamilyAliases(dataset.GeneratedDir);
    if (!aliases) return base::Fail(aliases.error());
    c.Aliases = std::move(*aliases);
  }
  return {};
}

// Steps 12-13: builds the generated modules from the lock data as it now
// stands, extends the columns with theirs, and applies every module: the
// generated ones that go first, the module files, the generated ones that
// go after them, then the global files.
base::Status applyAllModules(nativeBaseCollection& c, baseSourceFiles& files, nativeReferencedKeysCache* cache) {
  const nativeDataset& dataset = c.Dataset;
  // The feat generation context reads the authored feat files: it borrows
  // them as parsed above.
  parsedFeatFiles parsed{dataset.BasePath, dataset.ModulesDir, &files.base, {}};
  if (c.isFeat()) {
    parsed.modules.reserve(files.modules.size());
    for (const auto& m : files.modules) parsed.modules.emplace_back(m.Name, &m.Data);
  }
  auto generated = collectGeneratedModules(c.Lock, dataset, cache, c.isFeat() ? &parsed : nullptr);
  if (!generated) return base::Fail(generated.error());
  if (auto st = extendCollectedColumns(c, *generated); !st) return st;
  for (auto& m : *generated) {
    if (m.ApplyAfterModules) continue;
    if (auto st = applyModule(c, m, false); !st) return st;
  }
  for (auto& m : files.modules) {
    if (auto st = applyModule(c, m, false); !st) return st;
  }
  for (auto& m : *generated) {
    if (!m.ApplyAfterModules) continue;
    if (auto st = applyModule(c, m, false); !st) return st;
  }
  for (auto& m : files.globals) {
    if (auto st = applyModule(c, m, true); !st) return st;
  }
  return {};
}

// Step 14: the final lock pruning, against the keys the data tree refers
// to. The scan reads every file of the data tree: on the file workers.
base::Status pruneLockAfterCollection(nativeBaseCollection& c, const std::vector<Value::Object>& collected,
                                      nativeReferencedKeysCache* cache) {
  const std::string& name = c.name();
  const std::string sourceDir = nativeDatasetSourceDir(c.Dataset);
  referencedKeySet scanned;
  const referencedKeySet* referenced = &scanned;
  if (cache != nullptr) {
    auto keys = cache->keys(sourceDir, base::FileWorkers());
    if (!keys) return base::Fail(base::Errorf("dataset %s: collect referenced keys: %w", name, keys.error()));
    referenced = *keys;
  } else {
    auto keys = collectReferencedLockKeys(sourceDir, base::FileWorkers());
    if (!keys) return base::Fail(base::Errorf("dataset %s: collect referenced keys: %w", name, keys.error()));
    scanned = std::move(*keys);
  }
  auto [pruned, updated] = pruneLockDataToActiveRows(c.Lock, collected, *referenced, c.Retired);
  if (pruned > 0 || updated > 0) c.LockModified = true;
  c.LockPruned += pruned;
  return {};
}

// Step 16: the collected dataset, its rows sorted by id.
nativeCollectedDataset finishedBaseDataset(nativeBaseCollection& c, std::vector<Value::Object> collected,
                                           int64_t denseRowMax) {
  nativeCollectedDataset out;
  out.Dataset = c.Dataset;
  out.Columns = std::move(c.Columns);
  out.Rows = sortedRowsByID(std::move(collected));
  out.LockData = std::move(c.Lock);
  out.RetiredKeys = std::move(c.Retired);
  out.DenseRowMax = denseRowMax;
  out.LockAdded = c.LockAdded;
  out.LockPruned = c.LockPruned;
  out.LockModified = c.LockModified;
  return out;
}

}  // namespace

base::Result<nativeCollectedDataset> collectBaseDataset(const nativeDataset& dataset, nativeReferencedKeysCache* cache,
                                                        nativeSourceDocuments* docs, nativeLockPruning pruning) {
  const std::string& name = dataset.Name;
  // 1-3. The source files and the columns.
  auto files = loadBaseSourceFiles(dataset, docs);
  if (!files) return base::Fail(files.error());
  nativeBaseCollection c(dataset);
  if (auto st = setBaseColumns(c, *files); !st) return base::Fail(st.error());

  // 4-5. The rows of base.json, pre-scanned.
  auto rowsMember = files->base.find("rows");
  Value* rawRows = rowsMember == files->base.end() ? nullptr : &rowsMember->second;
  if (rawRows == nullptr || !rawRows->isList()) return base::Fail(base::Errorf("dataset %s: rows must be an array", name));
  Value::List& rows = rawRows->list();
  auto prescanned = prescanBaseRows(dataset, rows);
  if (!prescanned) return base::Fail(prescanned.error());
  const basePrescan pre = std::move(*prescanned);

  // 6-8. The lock data and the stated ids.
  if (auto st = loadLockAndStatedIDs(c, *files, docs); !st) return base::Fail(st.error());
  c.reserve(rows.size() + authoredRowCount(files->modules) + authoredRowCount(files->globals));

  // 9-11. The initial pruning, the base rows and the used ids.
  const bool nullRowMode = dataset.RowGeneration == kRowGenerationFirstNullRow;
  pruneLockBeforeCollection(c, pre, nullRowMode);
  // The feat generation context reads the authored base rows; other
  // datasets read them only here.
  if (auto st = collectBaseRows(c, rows, nullRowMode, !c.isFeat()); !st) return base::Fail(st.error());
  if (!nullRowMode) c.Used.addDense(pre.DenseRowMax);
  for (const auto& [key, id] : c.ExplicitIDs) c.Used.add(id);

  // 12-13. The generated modules, then every module applied in order.
  if (auto st = applyAllModules(c, *files, cache); !st) return base::Fail(st.error());

  // 14. The final pruning.
  std::vector<Value::Object> collected(std::make_move_iterator(c.Rows.begin()), std::make_move_iterator(c.Rows.end()));
  c.Rows.clear();
  if (pruning == nativeLockPruning::Final) {
    if (auto st = pruneLockAfterCollection(c, collected, cache); !st) return base::Fail(st.error());
  }

  // 15-16. De-duplicated, checked and sorted by id.
  collected = dedupeCollectedRows(std::move(collected));
  if (auto st = refuseSharedRowIDs(name, collected); !st) return base::Fail(st.error());
  return finishedBaseDataset(c, std::move(collected), pre.DenseRowMax);
}

base::Result<nativeCollectedDataset> collectNativeDataset(const nativeDataset& dataset, nativeReferencedKeysCache* cache,
                                                          nativeSourceDocuments* docs) {
  if (dataset.Kind == kNativeDatasetBase) return collectBaseDataset(dataset, cache, docs);
  if (dataset.Kind == kNativeDatasetPlain) return collectPlainDataset(dataset, docs);
  return base::Fail(base::Errorf("unsupported native dataset kind %q", dataset.Kind));
}

base::Result<nativeCollectedDataset> collectNativeDatasetRows(const nativeDataset& dataset,
                                                              nativeReferencedKeysCache* cache,
                                                              nativeSourceDocuments* docs) {
  if (dataset.Kind == kNativeDatasetBase) return collectBaseDataset(dataset, cache, docs, nativeLockPruning::None);
  return collectNativeDataset(dataset, cache, docs);
}

}  // namespace kilncraft::topdata
