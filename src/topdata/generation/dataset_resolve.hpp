// Resolving a whole dataset into the table the 2DA writer writes: the class
// feat tables expanded first (class_feat_rules.hpp), then every row through
// one value resolver (core/resolve.hpp).
//
//   auto table = resolveNativeDataset(collected, {.keyToID = keyToID, .keyToRow = keyToRow,
//                                                 .tableStems = stems, .tablesByKey = tables, .tlk = &tlk,
//                                                 .injections = injections, .racialRules = racialRules,
//                                                 .sidecars = &sidecars});
//   auto st = write2DA(*table, path, dense, denseMax);
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "project/config_topdata_datasets.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/resolve.hpp"
#include "topdata/generation/class_feat_rules.hpp"

namespace kilncraft::topdata {

// What resolving a dataset reads besides the dataset: the compile's key
// maps and table registry, the TLK compiler and sidecar collector (either
// may be absent), the class feat settings, and the class feat indexes
// when built once for the whole compile (absent: built per class feat table).
struct datasetResolveInputs {
  const lockData& keyToID;
  const keyRowMap& keyToRow;
  const std::map<std::string, std::string>& tableStems;
  const std::map<std::string, resolvedTable>& tablesByKey;
  tlkCompiler* tlk = nullptr;
  const project::TopDataClassFeatInjectionConfig& injections;
  const std::vector<project::TopDataClassFeatGlobalRule>& racialRules;
  nativeSidecarCollector* sidecars = nullptr;
  const classFeatIndexes* classFeats = nullptr;
};

// Whether the dataset of this name is a class feat table (a name under
// "classes/feats/", either slash), which resolving expands first.
bool isClassFeatDataset(std::string_view datasetName);

// Resolves every row of `dataset`, in order, into {"columns", "rows"}. A
// class feat table (a name under "classes/feats/") is expanded first, with
// `in.classFeats` when given (built once over keyToID and keyToRow), else
// with indexes built for this call. Errors: "dataset %s: %w" around every
// failure of the expansion or of a row.
base::Result<table2DA> resolveNativeDataset(const nativeCollectedDataset& dataset, const datasetResolveInputs& in);

// resolveNativeDataset in column order, made into its 2DA text as each row
// is resolved (dense, as the compile writes every table): pending2DA::write
// gives what write2DA of resolveNativeDataset's table gives (the same text
// and errors), with the same TLK strings, sidecar rows and errors on the
// way; the rows' cells are not kept.
base::Result<pending2DA> resolveNativeDatasetText(const nativeCollectedDataset& dataset,
                                                  const datasetResolveInputs& in);

}  // namespace kilncraft::topdata
