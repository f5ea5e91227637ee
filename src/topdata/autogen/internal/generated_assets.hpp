// Generated 2DA asset groups: small topdata trees compiled into 2DA tables
// (no TLK) that the HAK build packs beside the asset files.
//
//   generated_assets:
//     topdata_2da:
//       - id: parts
//         source: gen                       # datasets under gen/data
//         include_datasets: ["parts/**"]
//         package_root: topdata/2da         # Rel: topdata/2da/belt.2da
//         autogen: {id: belt-scan, mode: parts_rows, root: part, include: ["**/*.mdl"],
//                   derive: {kind: trailing_numeric_suffix, group_from: first_path_segment}}
//
//   auto assets = BuildGenerated2DAAssets(proj, progress);   // autogen.hpp
//
// Each build compiles every group afresh: its lockfiles are saved in its
// source tree, and its output directory (default
// {paths.cache}/generated-assets/<id>) is removed and written again. That
// directory must belong to the group alone: before anything is read, an
// output that is or holds a project tree, lies inside a source tree, is not
// a directory, or holds anything but .2da files is refused. Every table is
// written gap-filled: the game reads rows by position.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "project/config_autogen.hpp"
#include "project/config_generated.hpp"
#include "project/project_fwd.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/autogen/autogen.hpp"

namespace kilncraft::topdata {

// One group, in this order: the output check, discovery, selection,
// collection, the group's autogen rows, the AC bonus policy and part
// overrides, the TLK refusal, the lockfiles, the registry, the output
// directory and the tables. Errors: "clean generated topdata 2DA output %s:
// refusing to remove it: ...", "discover generated topdata 2DA datasets %s:
// %w", "generated topdata 2DA config %s matched no datasets under %s", "save
// generated topdata 2DA lockfiles %s: %w", "clean generated topdata 2DA
// output %s: %w", "create generated topdata 2DA output %s: %w", and those of
// the steps.
// `groups` are the project's groups as the run reads them
// (proj.Settings.Generated2DAGroups: source and output trimmed).
base::Result<std::vector<Generated2DAAsset>> buildGenerated2DAAssetGroup(
    const project::Project& proj, const ProgressFunc& progress,
    const std::vector<project::GeneratedTopData2DAConfig>& groups, size_t group, const StepObserver& phases = {});

// Refuses an output directory the group (the project's generated group
// `group`) does not own alone (nothing is read or removed): "clean
// generated topdata 2DA output %s: refusing to remove it: " and "it is or
// contains %s" or "it lies inside %s" (project::ClearedFolderConflict).
// What the folder holds is looked at once it is held (clearTableFolder).
base::Status refuseUnsafeGeneratedOutput(const project::Project& proj, size_t group, const std::string& output);

// The consumer's rows for a group, scanning `consumer.LocalOverrideRoot`:
// cached-model rows for "cachedmodels_rows", part rows for "parts_rows".
// Errors: the scan's, the rows', "unsupported generated topdata 2DA autogen
// mode %q".
base::Result<std::vector<nativeCollectedDataset>> applyAutogenConsumersForGeneratedAssets(
    std::vector<nativeCollectedDataset> datasets, const ProgressFunc& progress,
    const project::AutogenConsumerConfig& consumer);

// Whether a pattern selects the dataset: the exact name, or "name/**" for
// the name and everything below it ("\" read as "/", blanks skipped).
bool generatedDatasetIncluded(std::string_view name, const std::vector<std::string>& patterns);

// Refuses inline TLK text: rows in order, members in byte order. Errors:
// "generated topdata 2DA config %s dataset %s field %s has invalid TLK
// payload: %w", "generated topdata 2DA config %s dataset %s field %s uses
// TLK-backed text; 2DA-only generated asset builds do not generate TLK
// output".
base::Status rejectGenerated2DATLKValues(std::string_view group, const std::vector<nativeCollectedDataset>& datasets);

}  // namespace kilncraft::topdata
