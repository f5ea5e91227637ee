// Row ids of base datasets: which ids are taken, how a new keyed row gets
// the next free one, and how the lock is pruned once the rows are known.
//
//   nativeUsedIDs used(100);              // new ids start at the minimum row
//   used.add(100); used.add(101);
//   used.allocate();                       // 102
//   auto refs = collectReferencedLockKeys("src");   // keys the data tree mentions
//   auto [pruned, updated] = pruneLockDataToActiveRows(lock, rows, *refs, retired);
//
// A lock entry whose key no row carries any more stays while some JSON file
// of the data tree still mentions the key, unless the collection retired it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// The ids allocation skips. Used ids only grow within a collection, so the
// lowest free id never moves back and allocation keeps a cursor.
class nativeUsedIDs {
 public:
  explicit nativeUsedIDs(int64_t minRow = 0) : next_(minRow) {}
  void add(int64_t id);
  // Every id from 0 to `upTo` (after-base mode: the base table's range).
  void addDense(int64_t upTo) { denseUpTo_ = std::max(denseUpTo_, upTo); }
  void reserve(size_t n);
  bool contains(int64_t id) const;
  // The smallest id at or above the minimum row that is not used, now used.
  int64_t allocate();

 private:
  // Row ids are mostly small: those below kFlatLimit are bits, the others
  // go to the set.
  static constexpr int64_t kFlatLimit = int64_t{1} << 22;
  std::vector<bool> flat_;
  std::unordered_set<int64_t> ids_;
  int64_t denseUpTo_ = -1;
  int64_t next_;
};

// Key-like texts (holding ":") that the data tree mentions.
using referencedKeySet = std::unordered_set<std::string>;

// The topdata source directory of a dataset: the parent of the nearest
// directory named "data" at or above its RootPath; without one, the parent
// of RootPath's parent ("src/data/classes/feats" -> "src", "a/b/c" -> "a").
std::string nativeDatasetSourceDir(const nativeDataset& dataset);

// Every key mentioned by the JSON files (".json" in any case, except files
// named exactly "lock.json") under `sourceDir`/data, walked in lexical order:
// member names holding ":", texts holding ":", and the "key" texts of rows
// inside expansion data. A missing data directory gives an empty set.
// Errors: examining the directory, the walk's, loadJSONObject's (the first
// in walk order). The files are read on `workers` threads.
base::Result<referencedKeySet> collectReferencedLockKeys(const std::string& sourceDir, int workers = 1);

// The referenced keys of each source directory, gathered once for one
// compile: every base collection given the cache shares one scan, and an
// error of that scan is returned to each of them. Valid while no data file
// changes, which holds until a compile saves its lockfiles (and lock.json
// files are not scanned). Safe on several threads at once; a scan runs on
// `workers` threads.
class nativeReferencedKeysCache {
 public:
  base::Result<const referencedKeySet*> keys(const std::string& sourceDir, int workers = 1);

 private:
  std::mutex mu_;
  std::map<std::string, base::Result<std::unique_ptr<referencedKeySet>>> scans_;
};

// The final lock pruning: every keyed row's key gets its id (a later row
// wins), and every other key leaves the lock when it is retired or not
// referenced. An empty lock stays empty. Returns (pruned, updated).
std::pair<int64_t, int64_t> pruneLockDataToActiveRows(lockData& lock, const std::vector<Value::Object>& rows,
                                                      const referencedKeySet& referenced,
                                                      const std::set<std::string>& retired);

// The member `name` of a canonical row (findMember's answer). Rows keep
// "id" and "key" among their last members in byte order (upper-case column
// names sort before them), so these are looked for from the end first.
const Value* nativeRowMember(const Value::Object& row, std::string_view name);

// The row's "key" when it is a text that is not empty, else null.
const std::string* nativeRowKey(const Value::Object& row);

// The row's "id" when it is an integer, else 0.
int64_t nativeRowID(const Value::Object& row);

}  // namespace kilncraft::topdata
