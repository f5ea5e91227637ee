// Expansion data: a row field holding {"value": ..., "data": {...}} keeps the
// value as its cell and brings the rows under "data" into other datasets,
// named by dataset name, output name, or output name without ".2da".
//
//   spells row:  "ImpactScript": {"value": "nw_s0_fire",
//                                 "data": {"iprp_spells": [{"key": "iprp_spells:fire", "Label": "Fire"}]}}
//   after the merge: "ImpactScript": "nw_s0_fire", and iprp_spells holds the
//   row {"id": <locked or next free id>, "key": "iprp_spells:fire", "Label": "Fire"}
//
// Injected rows get their ids like any keyed row: the target's lock first,
// else the id its lockfile on disk still holds, else the lowest free id at
// or above the target's minimum row; the lock data gains the new keys and
// the driver saves them with the other lockfiles.
//
// The merge itself (mergeExpansionData) is declared in generation.hpp;
// these are its parts.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// Whether `value` is an expansion: an object holding both "value" and
// "data".
bool isExpansionValue(const Value& value);

// The rows of one target name of an expansion.
struct expansionTarget {
  std::string_view Name;             // as written
  std::vector<Value::Object*> Rows;  // in order
};

// One expansion field taken apart. Names and rows point into the field's
// value, which must outlive this record; the merge moves the rows out.
struct expansionData {
  Value CellValue;  // what the field keeps: text, number or boolean as authored, null as "****"
  std::vector<expansionTarget> Targets;  // by name in ascending byte order
};

// The parts of an expansion value: "data" members that are objects give one
// row, arrays their object elements, anything else nothing. Errors:
// "expansion value must be text, a number, a boolean or null".
base::Result<expansionData> extractExpansionData(Value& expansion);

// The names of the row's expansion fields, in ascending byte order.
std::vector<std::string> expansionFields(const Value::Object& row);

}  // namespace kilncraft::topdata
