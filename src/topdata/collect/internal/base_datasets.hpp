// Base datasets: a directory of the data tree with the vanilla table in
// base.json, module files under modules/ and a global.json beside them,
// merged into the rows of one 2DA table with their lock brought up to date.
//
//   data/spells/base.json        {"columns": ["Label"], "rows": [{"key": "spells:a", "Label": "A"}]}
//   data/spells/modules/x.json   {"entries": {"spells:b": {"label": "B"}},
//                                 "overrides": [{"id": 0, "Label": "A2"}]}
//   data/spells/global.json      {"defaults": [{"values": {"Label": {"format": "spell_{id}"}}}]}
//
//   auto collected = collectNativeDataset(dataset);   // rows sorted by id
//   // then saveLockfile(dataset.LockPath, collected->LockData)
//
// The order is fixed: base rows, module files by path (entries, then
// overrides), then each global file (entries, overrides, defaults). Keyed
// rows keep their ids through the lock; new keys get the next free id. A
// collection reads its files afresh and writes nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/registries.hpp"
#include "topdata/collect/feat_generation.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

class nativeSourceDocuments;

// Whether a collection ends with the final lock pruning (a compile's) or
// leaves it out (collectNativeDatasetRows).
enum class nativeLockPruning { Final, None };

// Collects a base dataset. Without `cache` the data tree is scanned for
// referenced keys by this call alone. Two rows left with one id are refused:
// "dataset %s: rows %s and %s share id %d" (row identities: the key, else
// "<dataset>:id:<id>").
base::Result<nativeCollectedDataset> collectBaseDataset(const nativeDataset& dataset,
                                                        nativeReferencedKeysCache* cache = nullptr,
                                                        nativeSourceDocuments* docs = nullptr,
                                                        nativeLockPruning pruning = nativeLockPruning::Final);

// Rows with a non-empty text key are one row per (id, key): the first takes
// the place, the last gives the content. Keyless rows all stay.
std::vector<Value::Object> dedupeCollectedRows(std::vector<Value::Object> rows);

// Where a collected row came from.
inline constexpr std::string_view kRowSourceBase = "base";
inline constexpr std::string_view kRowSourceEntries = "entries";
inline constexpr std::string_view kRowSourceOverrides = "overrides";

// A row's integer id with its key ("" for a keyless row).
struct nativeRowIdentity {
  int64_t ID = 0;
  std::string Key;
  friend bool operator==(const nativeRowIdentity&, const nativeRowIdentity&) = default;
};

// The same, borrowing the key (for lookups).
struct nativeRowIdentityView {
  int64_t ID = 0;
  std::string_view Key;
};

struct nativeRowIdentityHash {
  using is_transparent = void;
  size_t operator()(const nativeRowIdentityView& r) const {
    return std::hash<std::string_view>{}(r.Key) ^ (static_cast<size_t>(r.ID) * 0x9e3779b97f4a7c15ULL);
  }
  size_t operator()(const nativeRowIdentity& r) const { return (*this)(nativeRowIdentityView{r.ID, r.Key}); }
};

struct nativeRowIdentityEqual {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return a.ID == b.ID && std::string_view(a.Key) == std::string_view(b.Key);
  }
};

// The rows of a collection by id and by key. Rows live in a deque, so the
// pointers stay valid while rows are appended.
using nativeRowIDIndex = std::unordered_map<int64_t, Value::Object*>;
using nativeRowKeyIndex = std::unordered_map<std::string, Value::Object*>;

// The working state of one base collection.
struct nativeBaseCollection {
  const nativeDataset& Dataset;
  std::vector<std::string> Columns;  // set through setColumns, which keeps Shape in step
  canonicalRowShape Shape;
  std::deque<Value::Object> Rows;
  nativeRowIDIndex IDIndex;
  nativeRowKeyIndex KeyIndex;
  std::unordered_map<nativeRowIdentity, std::string_view, nativeRowIdentityHash, nativeRowIdentityEqual> Sources;
  lockData Lock;
  std::set<std::string> Retired;
  nativeUsedIDs Used;
  std::map<std::string, int64_t> ExplicitIDs;
  generatedFamilyAliases Aliases;
  int64_t LockAdded = 0;
  int64_t LockPruned = 0;
  bool LockModified = false;

  explicit nativeBaseCollection(const nativeDataset& d) : Dataset(d), Used(d.RowGenerationMinRow) {}
  const std::string& name() const { return Dataset.Name; }
  bool isFeat() const { return Dataset.Name == kFeatDatasetName; }
  void setColumns(std::vector<std::string> columns) {
    Shape = canonicalRowShape(columns);
    Columns = std::move(columns);
  }

  // Sizes the indexes for about `rows` rows.
  void reserve(size_t rows);
  // Appends `row`, records its source and registers it in the indexes.
  Value::Object& append(Value::Object row, std::string_view source);
  // The source recorded under the row's identity; "base" without one.
  std::string_view sourceOf(const Value::Object& row) const;
  // Moves the record of `before` to the row's present identity (keeping
  // the source, or setting `source` when given).
  void moveSource(const nativeRowIdentity& before, const Value::Object& row, std::string_view source = {});
  // The lock's id for `key`, or a new one that the lock then gives it.
  int64_t lockedOrAllocatedID(const std::string& key);

  // The keys the lock gives `id`, in byte order. The lookup by id is an
  // index made at the first call; whatever gives a key an id in the lock
  // afterwards tells it through noteLockEntry (keys removed or moved since
  // are passed over when read).
  std::vector<std::string> lockKeysHolding(int64_t id);
  // Records the lock's present id for `key` in that index, once it exists.
  void noteLockEntry(const std::string& key);

 private:
  std::unordered_map<int64_t, std::vector<std::string>> lockHolders_;
  bool lockHoldersBuilt_ = false;
};

// The row's identity (its id read as an integer, else 0).
nativeRowIdentity nativeIdentityOf(const Value::Object& row);
nativeRowIdentityView nativeIdentityViewOf(const Value::Object& row);

// Applies a module's "entries": a key the key index holds patches that row;
// any other key creates a row, taking the entry's values (moved out). Errors: "dataset %s: entries in %s must be an
// object", "dataset %s: entry %q in %s must be an object", the patch's and
// canonicalisation's.
base::Status applyModuleEntries(nativeBaseCollection& c, nativeGeneratedModule& module);

}  // namespace kilncraft::topdata
