// The canonical row: the one form every authored row of a dataset takes,
// whatever file it came from, and the column lists it is built against.
//
//   auto cols = parseColumns(file, "feat");               // {"LABEL", "NAME"}
//   auto row = canonicalizeBaseRow(*cols, raw, 3, dataset);
//   // raw {"key": "feat:x", "label": "X"} -> {"id": 3, "key": "feat:x",
//   //                                          "LABEL": "X", "NAME": "****"}
//
// A canonical row holds an integer "id", the "key" when it has one, one
// member per column (the column list's spelling; "****" when not authored),
// and "meta" and "inherit" when the row carries them. Column and field names
// match ignoring case; the column list's spelling is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// The 2DA null text.
inline constexpr std::string_view kNullCell = "****";

// The member `name` of `row`: the exact name first, else the first member in
// byte order that equals it ignoring case; null when there is none. A member
// holding JSON null is found.
const Value* lookupField(const Value::Object& row, std::string_view name);

// The index in `columns` of the first column equal to `name` ignoring case.
std::optional<size_t> canonicalColumnIndex(const std::vector<std::string>& columns, std::string_view name);
// That column's spelling.
std::optional<std::string> canonicalColumn(const std::vector<std::string>& columns, std::string_view name);

// The dataset file's "columns", without metadata and deprecated wiki
// fields. Errors: "dataset %s: columns must be an array", "dataset %s:
// columns must contain strings".
base::Result<std::vector<std::string>> parseColumns(const Value::Object& file, std::string_view dataset);

// `columns` with each new name of the module's "columns" appended (names
// already there in any letter case are passed over). No "columns": the list
// unchanged. Errors: "dataset %s: columns in %s must be an array", "dataset
// %s: columns in %s must contain strings".
base::Result<std::vector<std::string>> extendColumns(const std::vector<std::string>& columns,
                                                     const Value::Object& module, std::string_view dataset,
                                                     std::string_view modulePath);

// A column list prepared for canonicalising many rows against it: the blank
// row each starts from, and the column of each exact column name.
//
//   canonicalRowShape shape(columns);
//   for (...) auto row = canonicalizeBaseRow(shape, raw, position, dataset);
class canonicalRowShape {
 public:
  canonicalRowShape() : canonicalRowShape(std::vector<std::string>{}) {}
  explicit canonicalRowShape(std::vector<std::string> columns);
  canonicalRowShape(const canonicalRowShape& other) : canonicalRowShape(other.columns_) {}
  canonicalRowShape& operator=(const canonicalRowShape& other);
  // Moving keeps the column texts in place, so the names stay valid.
  canonicalRowShape(canonicalRowShape&&) = default;
  canonicalRowShape& operator=(canonicalRowShape&&) = default;

  const std::vector<std::string>& columns() const { return columns_; }
  // canonicalColumnIndex(columns(), name).
  std::optional<size_t> columnIndex(std::string_view name) const;
  // A row with the integer `id` and "****" in every column.
  Value::Object blankRow(int64_t id) const;
  // Adds to `row` each member of blankRow(id) that it lacks.
  void fillBlanks(Value::Object& row, int64_t id) const;

 private:
  std::vector<std::string> columns_;
  std::unordered_map<std::string_view, size_t> exact_;  // a column's name -> the first column equal to it ignoring case
  Value::Object blank_;
};

// A row of a base.json or plain dataset file in canonical form; `fallbackID`
// (its position) stands in for a missing "id". Metadata fields are applied
// first, then every other field in byte order; of two fields naming one
// column, the first in byte order wins. Errors (no dataset prefix): "row id
// %v is not numeric", "row key must be a string", "unknown column %q", the
// metadata errors, the authoring sugar's.
base::Result<Value::Object> canonicalizeBaseRow(const std::vector<std::string>& columns, const Value::Object& raw,
                                                int64_t fallbackID, const nativeDataset& dataset);

base::Result<Value::Object> canonicalizeBaseRow(const canonicalRowShape& shape, const Value::Object& raw,
                                                int64_t fallbackID, const nativeDataset& dataset);
// The same, taking the column values out of `raw` instead of copying them:
// afterwards `raw` keeps its member names and its other members ("id",
// "key", "_tlk", "inherit", metadata), its column values are left empty.
base::Result<Value::Object> canonicalizeBaseRow(const canonicalRowShape& shape, Value::Object&& raw,
                                                int64_t fallbackID, const nativeDataset& dataset);

// A module entry in canonical form, its id and key already settled; "id" and
// "key" are ordinary fields here. Errors as canonicalizeBaseRow's, an unknown
// field as "entry %q references unknown column %q".
base::Result<Value::Object> canonicalizeEntry(const std::vector<std::string>& columns, int64_t id,
                                              std::string_view key, const Value::Object& raw,
                                              const nativeDataset& dataset);
base::Result<Value::Object> canonicalizeEntry(const canonicalRowShape& shape, int64_t id, std::string_view key,
                                              const Value::Object& raw, const nativeDataset& dataset);
// The same, taking the column values out of `raw` (as canonicalizeBaseRow's).
base::Result<Value::Object> canonicalizeEntry(const canonicalRowShape& shape, int64_t id, std::string_view key,
                                              Value::Object&& raw, const nativeDataset& dataset);

// A row that only holds a slot for id allocation: no key (or a blank or
// "****" key), and every column null-like (isNullLikeValue).
bool isNativeAllocationNullRow(const Value::Object& row, const std::vector<std::string>& columns);

// Field-name classes; names are trimmed first.
bool isMetadataField(std::string_view name);          // "meta", any case
bool isAuthoringOnlyField(std::string_view name);     // begins with "WIKI", any case
bool isDeprecatedAuthoringOnlyField(std::string_view dataset, std::string_view name);

// Missing (null pointer), JSON null, or a text that trims to nothing or to
// "****". Numbers, booleans, lists and objects are never null-like.
bool isNullLikeValue(const Value* value);

// The null test of dataset defaults: the same test.
inline bool isTopDataNullLike(const Value* value) { return isNullLikeValue(value); }

// A deep copy of a row (values copy deeply).
Value::Object cloneRowMap(const Value::Object& row);

}  // namespace kilncraft::topdata
