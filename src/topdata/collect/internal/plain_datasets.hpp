// Plain datasets: a table authored in one JSON file, its columns and all its
// rows, plus the rows that the global.json files above it inject when their
// conditions hold.
//
//   data/global.json
//   {"position": "prepend",
//    "injections": [{"row": {"key": "feat:x", "LABEL": "X"},
//                    "unless_present": [{"field": "FeatIndex", "id": "feat:y"}]}]}
//
//   auto collected = collectPlainDataset(dataset);   // rows with ids, sorted
//
// Keyed rows keep their ids from one compile to the next through the
// dataset's lock data; keyless rows are numbered by their place.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/value.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/row_rules.hpp"

namespace kilncraft::topdata {

// Collects a plain dataset: its rows canonicalised, the global injections
// added, every row given its id (the lock's, its own, a new one for a new
// key, its place for a keyless row), sorted by id. Two rows with one id are
// refused: "dataset %s: rows %s and %s share id %d".
// `docs` (optional) holds the dataset file read ahead (nativeSourceDocuments).
class nativeSourceDocuments;
base::Result<nativeCollectedDataset> collectPlainDataset(const nativeDataset& dataset,
                                                         nativeSourceDocuments* docs = nullptr);

// Refuses the first row (in list order) whose integer "id" an earlier row
// has: "dataset %s: rows %s and %s share id %d", each row named by its key,
// else by "<dataset>:id:<id>".
base::Status refuseSharedRowIDs(const std::string& dataset, const std::vector<Value::Object>& rows);

// The refusal of a row key that an earlier row of the same dataset file
// carries: "dataset %s: %s: row %d repeats key %q already declared by row
// %d" (dataset name, file, positions counted from 0).
base::Error repeatedRowKeyError(const nativeDataset& dataset, size_t row, std::string_view key, size_t first);

// One module per path, in order, each read with loadJSONObject.
base::Result<std::vector<nativeGeneratedModule>> loadGlobalModules(const std::vector<std::string>& paths);

// The rows an injection condition is tested against: lists taken in order.
using globalRowContext = std::vector<std::span<const Value::Object>>;

// The rows after the injections: the prepended rows, `rows`, the appended
// rows, each with its explicit-id flag (the authored row has an "id").
struct plainInjectedRows {
  std::vector<Value::Object> Rows;
  std::vector<bool> ExplicitIDs;
  bool Injected = false;  // at least one row was added
};
base::Result<plainInjectedRows> applyPlainDatasetGlobalInjections(const std::vector<std::string>& columns,
                                                                  std::vector<Value::Object> rows,
                                                                  std::vector<bool> explicitIDs,
                                                                  const nativeDataset& dataset,
                                                                  const std::vector<nativeGeneratedModule>& modules);

// "append" or "prepend" (the module's "position", trimmed, any case; missing
// means "append"). Errors: "position in %s must be a string", "position in
// %s must be append or prepend".
base::Result<std::string> globalManifestPosition(const nativeGeneratedModule& module);

// One condition list. Errors: "%s must be an array", "%s must contain at
// least one condition", "%s[%d] must be an object", the unsupported-key
// error, "%s[%d].field is required", "%s[%d].id is required".
base::Result<std::vector<globalCondition>> parseGlobalConditionList(std::string_view label, const Value* value,
                                                                    bool nonEmpty);

// Whether an injection's conditions hold over the rows.
base::Result<bool> globalInjectionConditionsMatch(const Value::Object& injection, const globalRowContext& rows);
bool globalConditionGroupsMatch(const globalConditionGroups& groups, const globalRowContext& rows);

// Whether the authored row is already among the rows: by its key, or, for a
// row without one, by a reference it holds.
bool globalRowIdentityPresent(const Value::Object& row, const globalRowContext& rows);

// Whether some row's `column` holds a reference object whose "id" is `id`
// (compared by normalizeGlobalReferenceID).
bool globalReferencePresent(const globalRowContext& rows, std::string_view column, std::string_view id);

// Trimmed, lower-cased, "_" removed (after the first ":" when there is one):
// "Feat:Power_Attack" -> "feat:powerattack".
std::string normalizeGlobalReferenceID(std::string_view id);

// The members of `object` not in `allowed`, in byte order.
std::vector<std::string> unsupportedObjectKeys(const Value::Object* object, const std::vector<std::string_view>& allowed);

}  // namespace kilncraft::topdata
