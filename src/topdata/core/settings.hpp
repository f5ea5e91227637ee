// Configured dataset settings: the project's topdata value encodings, value
// defaults and row generation, stored on the dataset descriptors right after
// discovery, and the row extensions carried out on the collected datasets.
//
//   auto ds = applyTopDataValueEncodings(std::move(datasets), proj.Settings.TopDataValueEncodings);
//   ds = applyTopDataValueDefaults(std::move(ds), cfg.TopData.ValueDefaults);
//   ds = applyTopDataRowGeneration(std::move(ds), cfg.TopData.RowGeneration);
//   ...
//   auto extended = applyTopDataRowExtensions(std::move(collected), eff.TopData.RowExtensions);
#pragma once

#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "project/config_topdata_datasets.hpp"
#include "topdata/core/dataset.hpp"

namespace kilncraft::topdata {

// The refusal of the topdata commands in a project without topdata.
inline constexpr std::string_view kTopDataNotConfigured = "topdata is not configured for this project";

// Per dataset: every entry of dataset "*", then every entry naming the
// dataset, each stored under its trimmed, lower-cased column (a later one
// replacing an earlier). The entries are those the run reads
// (project::Settings::TopDataValueEncodings): the resolver compares their
// mode as it stands.
std::vector<nativeDataset> applyTopDataValueEncodings(std::vector<nativeDataset> datasets,
                                                      const std::vector<project::TopDataValueEncodingConfig>& entries);

// Per dataset: the value of every entry naming it, under its trimmed,
// lower-cased column, the last one winning.
std::vector<nativeDataset> applyTopDataValueDefaults(std::vector<nativeDataset> datasets,
                                                     const std::vector<project::TopDataValueDefaultConfig>& entries);

// Per dataset: the last entry whose dataset (or, when that is blank, whose
// namespace) names it sets the mode ("after_base" when blank) and the
// minimum row.
std::vector<nativeDataset> applyTopDataRowGeneration(std::vector<nativeDataset> datasets,
                                                     const std::vector<project::TopDataRowGenerationConfig>& entries);

// Extends every collected dataset that a row-extension entry matches. The
// entries come from the effective configuration (trimmed, "/" separators).
// On an error nothing is returned.
base::Result<std::vector<nativeCollectedDataset>> applyTopDataRowExtensions(
    std::vector<nativeCollectedDataset> datasets, const std::vector<project::TopDataRowExtensionConfig>& entries);

}  // namespace kilncraft::topdata
