// Configured dataset settings: the project's topdata value encodings, value
// defaults and row generation, stored on the dataset descriptors right after
// discovery, and the row extensions carried out on the collected datasets.
// Each takes the entries as the run reads them (project::Settings: texts
// trimmed, dataset names with "/" separators, defaults applied).
//
//   auto ds = applyTopDataValueEncodings(std::move(datasets), proj.Settings.TopDataValueEncodings);
//   ds = applyTopDataValueDefaults(std::move(ds), proj.Settings.TopDataValueDefaults);
//   ds = applyTopDataRowGeneration(std::move(ds), proj.Settings.TopDataRowGeneration);
//   ...
//   auto extended = applyTopDataRowExtensions(std::move(collected), proj.Settings.TopDataRowExtensions);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "project/config_topdata_datasets.hpp"
#include "project/project_fwd.hpp"
#include "topdata/core/dataset.hpp"

namespace kilncraft::topdata {

// The refusal of the topdata commands in a project without topdata.
inline constexpr std::string_view kTopDataNotConfigured = "topdata is not configured for this project";

// The end of every refusal of compiled topdata outputs that are missing or
// not current: the command that makes them. The package check takes an
// error holding it as "not current".
inline constexpr std::string_view kRunTopDataBuildFirst = "run kilncraft topdata build first";

// The refusal of compiled outputs that are missing, `text` (ending in
// kRunTopDataBuildFirst), unless the topdata tree the builds read holds a
// link that leads out of the project, or a file they read that is none:
// that build refuses it, so it is what is refused here, as
// project::Project::RequireReadable says it.
base::Error compiledOutputsMissing(const project::Project& proj, std::string text);

// Per dataset: every entry of dataset "*", then every entry naming the
// dataset, each stored under its lower-cased column (a later one replacing
// an earlier). The resolver compares their mode as it stands.
std::vector<nativeDataset> applyTopDataValueEncodings(std::vector<nativeDataset> datasets,
                                                      const std::vector<project::TopDataValueEncodingConfig>& entries);

// Per dataset: the value of every entry naming it, under its lower-cased
// column, the last one winning.
std::vector<nativeDataset> applyTopDataValueDefaults(std::vector<nativeDataset> datasets,
                                                     const std::vector<project::TopDataValueDefaultConfig>& entries);

// Per dataset: the last entry whose dataset names it sets the mode and the
// minimum row.
std::vector<nativeDataset> applyTopDataRowGeneration(std::vector<nativeDataset> datasets,
                                                     const std::vector<project::TopDataRowGenerationConfig>& entries);

// Extends every collected dataset that a row-extension entry matches. On an
// error nothing is returned.
base::Result<std::vector<nativeCollectedDataset>> applyTopDataRowExtensions(
    std::vector<nativeCollectedDataset> datasets, const std::vector<project::TopDataRowExtensionConfig>& entries);

}  // namespace kilncraft::topdata
