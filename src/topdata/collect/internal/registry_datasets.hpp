// The generated registry datasets: the tables compiled from the item
// property, damage type and racial type registries under the data
// directory, and the small rules the three registries share.
//
//   data/itemprops/registry/    lock.json, properties.json, cost_models.json,
//                               param_models.json, subtype_models.json
//   data/damagetypes/registry/  lock.json, types.json
//   data/racialtypes/registry/  lock.json, base.json, races/**/*.json
//
//   auto ds = collectGeneratedRegistryDatasets(dataDir, true);   // saves new ids
//   // itemprops.2da, itempropdef.2da, ..., damagetypes.2da, ..., racialtypes.2da
//
// Each registry keeps one lock of stable ids ("lock.json" beside its
// sources), numbered per key family (the key's prefix, "itemprop:",
// "cost_models:", ...), and compiles into ordinary plain datasets without a
// lock path or table key, which the compile then resolves and writes like
// any other. A registry never removes a lock entry: an id once given stays
// with its key.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/value.hpp"
#include "topdata/collect/row_rules.hpp"

namespace kilncraft::topdata {

// A plain dataset named `name`, written to `output`, with the text fields of
// its name and a new empty lock; the lists are taken over.
nativeCollectedDataset newGeneratedDataset(std::string name, std::string output, std::vector<std::string> columns,
                                           std::vector<Value::Object> rows);

// A registry directory and its lock.
struct registryLocation {
  std::string RootPath;  // `dataDir`/<name>/registry
  std::string LockPath;  // its lock.json
  lockData LockData;     // empty when the file is missing
};

// The registry `name` ("itemprops", ...) of `dataDir` with its lock read;
// nothing when the directory does not exist. Errors: "%s registry root must
// be a directory: %s" (`name`, the path), the file system's when the path
// cannot be examined, loadLockfile's.
base::Result<std::optional<registryLocation>> openRegistry(const std::string& dataDir, std::string_view name);

// The ids of one key family: key -> id for the keys of the rows, and whether
// the lock gained an entry.
struct registryIDAssignment {
  std::map<std::string, int64_t> IDs;
  bool Changed = false;
};

// Gives every row's "key" (which must begin with `prefix`) its locked id, or
// the lowest id that no key of the family holds in the lock (and no id of
// `alsoReserved`); new keys are added to `lock`. A key on several rows gets
// one id. Errors: "registry row is missing key", "registry key %q must use
// prefix %q".
base::Result<registryIDAssignment> assignRegistryIDs(const std::vector<Value::Object>& rows, lockData& lock,
                                                     std::string_view prefix,
                                                     const std::set<int64_t>& alsoReserved = {});

// The steps of assignRegistryIDs, for its variants. The "key" of a row,
// checked against `prefix` (errors as assignRegistryIDs').
base::Result<std::string> registryRowKey(const Value::Object& row, std::string_view prefix);
// Gives each key of `keys` (in order) that `out` lacks the lowest id that
// `reserved` lacks, writing it to `lock`, `out` and `reserved`.
void giveFreeRegistryIDs(const std::vector<std::string>& keys, lockData& lock, std::set<int64_t>& reserved,
                         registryIDAssignment& out);

// The objects of a registry rows file's "rows", in file order. Errors:
// loadJSONObject's, "%s: rows must be an array", "%s: row %d must be an
// object".
base::Result<std::vector<Value::Object>> loadRegistryRows(const std::string& path);

// A "ref" reference: the untrimmed text of an object's "ref" member, present
// when it is not blank.
struct registryRef {
  std::string Text;
  bool Present = false;
};
registryRef refField(const Value* value);

// deepCopyValue of the member when it is present, not null and not a blank
// text; else the null cell "****".
Value nullableRegistryField(const Value::Object& row, std::string_view field);

// The cell text of a scalar: "****" for null, absent or a blank text; a text
// untrimmed; integers and floats as stringField writes them; "true"/"false";
// a list or object in its generic display form ("[a b]", "map[a:1]").
std::string formatRegistryScalar(const Value* value);

// deepCopyValue of `*value`, or null when there is none.
inline Value copyOrNull(const Value* value) { return value != nullptr ? deepCopyValue(*value) : Value(); }

}  // namespace kilncraft::topdata
