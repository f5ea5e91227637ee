// Expansion data: a row field holding {"value": ..., "data": {...}} keeps the
// value and brings the rows under "data" into other datasets.
//
// This build injects no expansion rows yet. Datasets without expansion
// fields pass through unchanged; the first expansion field fails the
// compile with an error naming its dataset and field, so no injected row is
// silently left out.
#pragma once

#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/compiler/native_dataset.hpp"
#include "topdata/value.hpp"

namespace kilncraft::topdata {

// Whether `value` is an expansion: an object holding both "value" and
// "data".
bool isExpansionValue(const Value& value);

// The datasets with the expansion rows merged. Errors: "dataset %s: field
// %s: expansion data is not supported by this build" for the first
// expansion field (datasets and rows in order, fields by name).
base::Result<std::vector<nativeCollectedDataset>> mergeExpansionData(std::vector<nativeCollectedDataset> datasets);

}  // namespace kilncraft::topdata
