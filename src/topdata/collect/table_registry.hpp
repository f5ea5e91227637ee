// The resolved-table registry a compile resolves against (table key ->
// output stem and table), built with the key maps, the table key check and
// the duplicate 2DA output check.
//
//   auto registry = buildNativeKeyMapsAndRegistry(*collected, keyToID, keyToRow);
//
// One of the collect folder's public headers, by topic; the collection
// steps and their helpers are internal (internal/*.hpp).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/resolve.hpp"

namespace kilncraft::topdata {

// The resolved-table registry: table key -> output stem, and table key ->
// the dataset's table (its rows and lock data are views of the dataset's).
struct resolvedTableRegistry {
  std::map<std::string, std::string> tableStems;
  std::map<std::string, resolvedTable> tablesByKey;
};

// Registers every dataset with a table key, in order. Errors: "duplicate
// table key %q for %s (%s) conflicts with %s (%s)" (the key, the dataset and
// its output, then the registered ones).
base::Result<resolvedTableRegistry> newResolvedTableRegistry(const std::vector<nativeCollectedDataset>& datasets);

// The registry and, beside it, the key maps (buildNativeKeyMaps: lock
// entries, then keyed rows); the registry's error.
base::Result<resolvedTableRegistry> buildNativeKeyMapsAndRegistry(const std::vector<nativeCollectedDataset>& datasets,
                                                                  lockData& keyToID, keyRowMap& keyToRow);

// The same duplicate test without building the registry.
base::Status checkResolvedTableKeys(const std::vector<nativeCollectedDataset>& datasets);

// Refuses the first dataset whose output name an earlier one already
// produces, ignoring letter case (game resource names do): "dataset %s:
// duplicate 2da output %q also produced by %s".
base::Status refuseDuplicate2DAOutputs(const std::vector<std::pair<std::string, std::string>>& namesAndOutputs);

}  // namespace kilncraft::topdata
