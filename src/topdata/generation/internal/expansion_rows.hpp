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

// The parts of an expansion value: returns the cell value the field keeps
// (text, number or boolean as authored, null as "****"), and moves the
// "data" members that are objects (one row) or arrays (their object
// elements are rows) out of `expansion` onto the end of `targets`, by name
// in ascending byte order; other members stay. Errors: "expansion value must
// be text, a number, a boolean or null" (nothing is moved then).
base::Result<Value> takeExpansionApart(Value& expansion, std::vector<Value::Object::node_type>& targets);

}  // namespace kilncraft::topdata
