// The steps of the configured dataset settings (topdata/core/settings.hpp):
// the row extension of one collected dataset. For the files of
// src/topdata/core and their tests. The entries are those the run reads
// (project::NormalizedRowExtension).
#pragma once

#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "project/config_topdata_datasets.hpp"
#include "topdata/core/dataset.hpp"

namespace kilncraft::topdata {

// The first entry whose dataset pattern (shell style: "*", "?", "[...]",
// "\" quoting; "*" and "?" never match "/") matches the whole name; null
// when none does. Errors: "topdata row extension pattern %q is invalid: %w".
base::Result<const project::TopDataRowExtensionConfig*> topDataRowExtensionForDataset(
    std::string_view dataset, const std::vector<project::TopDataRowExtensionConfig>& entries);

// Adds one row per level above the highest authored level up to the target
// level, each a copy of the first row of the highest level (its columns
// only), with the next ids; then sorts the rows by id.
base::Result<nativeCollectedDataset> extendCollectedRowsByRepeatingLastLevel(
    const project::TopDataRowExtensionConfig& entry, nativeCollectedDataset dataset);

}  // namespace kilncraft::topdata
