// Overrides: the "overrides" of a module or global file patch one row,
// create a row, turn a row into a null row, re-key a row or (global files
// only) patch every row.
//
//   {"id": 12, "null": true}            row 12 keeps only its id, "****" elsewhere
//   {"key": "spells:x", "Label": "X"}   patches the row keyed spells:x, or
//                                       creates it with the lock's or a new id
//   {"id": 5, "key": "spells:b"}        row 5 is keyed spells:b from now on
//   {"match": "all", "School": "V"}     every row (global.json only)
//
// When a row's key changes, the key rule keeps the key index, the lock and
// the retired keys consistent; it runs for entry patches too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/collect/internal/base_datasets.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// Applies a module's "overrides" array in order; `global` allows "match".
// Errors: "dataset %s: overrides in %s must be an array", and those of the
// steps below.
base::Status applyModuleOverrides(nativeBaseCollection& c, const nativeGeneratedModule& module, bool global);

// Applies override `index` of `module`. Errors: "dataset %s: override %d in
// %s must be an object", "dataset %s: override %d in %s has unsupported match
// value %v", "dataset %s: override %d in %s uses match, which is only
// supported in global.json", "dataset %s: override key %q id %d collides with
// an existing lockfile id", resolveOverrideTarget's when no row can be
// created, the patch's.
base::Status applyOverride(nativeBaseCollection& c, const Value& override, std::string_view module, size_t index,
                           bool global);

// The row the override targets: by "id" (whatever else it holds), else by
// "key". Errors: "dataset %s: override id %v is not numeric", "dataset %s:
// override target id %d was not found", "dataset %s: override target key %q
// was not found", "dataset %s: override key must be a string", "dataset %s:
// override must specify id or key".
base::Result<Value::Object*> resolveOverrideTarget(std::string_view dataset, const Value::Object& override,
                                                   const nativeRowIDIndex& ids, const nativeRowKeyIndex& keys);

// Leaves the row its "id" alone and "****" in every column; its key leaves
// the key index when the index holds it for this row's id.
void nullifyOverrideRow(Value::Object& row, const std::vector<std::string>& columns, nativeRowKeyIndex& keys);

// What the key rule did.
struct overrideKeyChange {
  bool LockChanged = false;
  std::string Retired;  // the key the row gave up, or ""
};

// The key rule for row `row` whose patched form is `expanded`: does nothing
// when `expanded` has no "key"; takes the key away when it is null, not a
// text, empty or "****"; keeps it when unchanged; otherwise re-keys the row,
// taking the key from the row that held it. The row, the key index and the
// lock change in place. Error: "dataset %s: key %q is locked to id %d and
// cannot be rewritten to id %d".
base::Result<overrideKeyChange> updateOverrideRowKey(std::string_view dataset, Value::Object& row,
                                                     const Value::Object& expanded, nativeRowKeyIndex& keys,
                                                     lockData& lock);

// Who patches a row: an entry (its "id" and "key" passed over, the row's
// source becomes "entries") or an override ("key" re-keys the row, "match"
// is passed over, the source stays).
enum class rowPatchKind { Entry, Override };

// Patches `row` with the authored fields: metadata first, then the others in
// byte order, each stored under its column's spelling (of two naming one
// column, the first wins); then the authoring shorthand and the key rule.
// Errors: "dataset %s: entry field %q is not a known column" / "dataset %s:
// override field %q is not a known column", metadata errors as "dataset %s:
// %w", the shorthand's and the key rule's.
base::Status patchCollectedRow(nativeBaseCollection& c, Value::Object& row, const Value::Object& authored,
                               rowPatchKind kind);

}  // namespace kilncraft::topdata
