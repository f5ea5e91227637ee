#include "topdata/autogen/internal/generated_assets.hpp"

#include <algorithm>
#include <set>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "project/config.hpp"
#include "project/outputs.hpp"
#include "project/project.hpp"
#include "topdata/autogen/internal/manifest.hpp"
#include "topdata/autogen/internal/consumers.hpp"
#include "topdata/autogen/internal/rows.hpp"
#include "topdata/autogen/internal/parts_discovery.hpp"
#include "topdata/core/output_guards.hpp"
#include "topdata/collect/dataset_discovery.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/table_writer.hpp"
#include "topdata/collect/table_registry.hpp"
#include "topdata/core/progress.hpp"
#include "topdata/core/table_2da.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/state_files.hpp"
#include "topdata/core/resolve.hpp"
#include "topdata/generation/generation.hpp"
#include "topdata/core/tlk_compiler.hpp"

namespace kilncraft::topdata {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

namespace {

// A group's source or output joined to the project root (an absolute
// value stays inside the project).
std::string groupPath(const project::Project& proj, std::string_view setting) { return fp::Join(proj.Root, setting); }

std::string trimmedSlashed(std::string_view s) { return base::path::Slashed(base::TrimSpace(s)); }

}  // namespace

// ---------------------------------------------------------------- entry

base::Result<std::vector<Generated2DAAsset>> BuildGenerated2DAAssets(const project::Project& proj,
                                                                    const ProgressFunc& progress,
                                                                    const StepObserver& phases) {
  std::vector<Generated2DAAsset> out;
  const auto& groups = proj.Settings.Generated2DAGroups;
  for (size_t i = 0; i < groups.size(); ++i) {
    sayProgress(progress, base::Sprintf("Building generated 2DA assets for %s...", groups[i].ID));
    auto built = buildGenerated2DAAssetGroup(proj, progress, groups, i, phases);
    if (!built) return Fail(built.error());
    out.insert(out.end(), std::make_move_iterator(built->begin()), std::make_move_iterator(built->end()));
  }
  return out;
}

// ---------------------------------------------------------------- output check

base::Status refuseUnsafeGeneratedOutput(const project::Project& proj, size_t group, const std::string& output) {
  const auto refuse = [&](const std::string& why) {
    return Fail(Errorf("clean generated topdata 2DA output %s: refusing to remove it: %s", output, why));
  };
  const std::string key = base::Sprintf("generated_assets.topdata_2da[%d].output", group);
  if (const auto conflict = project::ClearedFolderConflict(proj, key, output)) {
    return refuse(base::Sprintf(conflict->Holds ? "it is or contains %s" : "it lies inside %s",
                                base::AbsoluteClean(conflict->Path)));
  }
  return {};
}

// ---------------------------------------------------------------- one group

namespace {

// The datasets of the group's source tree that its include list selects
// (`docs`, when set, keeps the files parsed). The tree is checked for links
// out of the project first.
base::Result<std::vector<nativeDataset>> selectGroupDatasets(const project::Project& proj,
                                                             const project::GeneratedTopData2DAConfig& group,
                                                             const std::string& sourceDir,
                                                             nativeSourceDocuments* docs) {
  const std::string dataDir = fp::Join(sourceDir, "data");
  if (auto st = proj.RequireReadInside(project::GeneratedGroupReadPlaces(sourceDir)); !st) return Fail(st.error());
  auto discovered = discoverNativeDatasets(dataDir, docs);
  if (!discovered) return Fail(Errorf("discover generated topdata 2DA datasets %s: %w", group.ID, discovered.error()));
  std::vector<nativeDataset> selected;
  for (nativeDataset& d : *discovered) {
    if (generatedDatasetIncluded(d.Name, group.IncludeDatasets)) selected.push_back(std::move(d));
  }
  if (selected.empty()) {
    return Fail(Errorf("generated topdata 2DA config %s matched no datasets under %s", group.ID, dataDir));
  }
  return selected;
}

// The group's datasets that its include list selects, after the output and
// source trees were found safe to use.
base::Result<std::vector<nativeDataset>> discoverGroupDatasets(
    const project::Project& proj, const std::vector<project::GeneratedTopData2DAConfig>& groups, size_t index,
    const std::string& sourceDir, const std::string& outputDir, nativeSourceDocuments* docs) {
  if (auto st = refuseUnsafeGeneratedOutput(proj, index, outputDir); !st) return Fail(st.error());
  waitForReleases();  // the last build's leftovers are gone first
  return selectGroupDatasets(proj, groups[index], sourceDir, docs);
}

// Where a table of the group lies among the assets.
std::string generatedRel(const project::GeneratedTopData2DAConfig& group, std::string_view outputName) {
  return fp::ToSlash(fp::Join(group.PackageRoot, outputName));
}

// The collected datasets with the group's autogen rows, the AC-bonus policy
// and the part overrides applied.
base::Result<std::vector<nativeCollectedDataset>> applyGroupRowsAndPartRules(
    const project::Project& proj, const project::GeneratedTopData2DAConfig& group, const std::string& sourceDir,
    std::vector<nativeCollectedDataset> collected, const ProgressFunc& progress) {
  project::AutogenConsumerConfig consumer = group.Autogen;
  // The group scans the project's own assets (the project root without an
  // assets directory, never the working directory).
  consumer.LocalOverrideRoot = proj.AssetsDir();
  if (consumer.LocalOverrideRoot.empty()) consumer.LocalOverrideRoot = proj.Root;
  auto withRows = applyAutogenConsumersForGeneratedAssets(std::move(collected), progress, consumer);
  if (!withRows) return Fail(withRows.error());
  auto withACBonus = normalizePartsRowsACBonus(std::move(*withRows), consumer.PartsRows);
  if (!withACBonus) return Fail(withACBonus.error());
  return applyPartOverridesWithConfig(sourceDir, std::move(*withACBonus), consumer.PartsRows);
}

// What saving the lockfiles and resolving the tables beside it leave: the
// save's outcome, the key maps (the lock entries first, then every keyed
// row; a later key replaces an earlier one), the registry, the tables
// resolved in dataset order and the first resolution failure.
struct groupResolution {
  base::Result<nativeLockCounts> saved;
  lockData keyToID;
  keyRowMap keyToRow;
  base::Result<resolvedTableRegistry> registry;
  std::vector<pending2DA> tables;
  base::Status resolved;
};

// The lockfiles are saved while the key maps are built and the tables
// resolved in memory beside them: neither reads a lockfile, and nothing
// goes to the output before the save has ended.
void saveLockfilesBesideResolution(const std::vector<nativeCollectedDataset>& datasets, groupResolution& out) {
  const auto racialRules = racialUsableFeatRules(datasets);
  const project::TopDataClassFeatInjectionConfig noInjections;
  base::RunPool(2, 2, [&](size_t task) {
    if (task == 0) {
      out.saved = saveNativeLockfiles(datasets);
      return;
    }
    out.registry = buildNativeKeyMapsAndRegistry(datasets, out.keyToID, out.keyToRow);
    if (!out.registry) return;
    out.tables.reserve(datasets.size());
    out.resolved =
        resolveNativeDatasetsTextInOrder(datasets,
                                         {.keyToID = out.keyToID,
                                          .keyToRow = out.keyToRow,
                                          .tableStems = out.registry->tableStems,
                                          .tablesByKey = out.registry->tablesByKey,
                                          .tlk = nullptr,
                                          .injections = noInjections,
                                          .racialRules = racialRules,
                                          .sidecars = nullptr},
                                         base::FileWorkers(),
                                         [&](size_t, pending2DA table) { out.tables.push_back(std::move(table)); });
  });
}

// Empties the group's output folder `held` of the tables a build wrote
// there (with `look_only` only looks): anything else there is refused
// before anything is removed, naming the setting. `progress`, when given,
// hears the warning about a record that does not decode.
base::Status clearGroupOutput(const base::HeldDir& held, size_t index, const std::string& outputDir,
                              const std::set<std::string>& tables, bool look_only,
                              const ProgressFunc* progress = nullptr) {
  std::string warning;
  auto refusal = clearTableFolder(held, tables, look_only, &warning);
  if (!warning.empty() && progress != nullptr) sayProgress(*progress, warning);
  if (!refusal) return Fail(Errorf("clean generated topdata 2DA output %s: %w", outputDir, refusal.error()));
  if (!refusal->empty()) {
    return Fail(Errorf("clean generated topdata 2DA output %s: refusing to remove it (%s): %s", outputDir,
                       base::Sprintf("generated_assets.topdata_2da[%d].output", index), *refusal));
  }
  return {};
}

// The group's output folder held once (made when missing) and looked at
// again where it really is, then what it holds looked at: everything after
// goes through it.
base::Result<base::HeldDir> holdGroupOutput(const project::Project& proj, size_t index, const std::string& outputDir,
                                            const std::vector<nativeDataset>& selected, const ProgressFunc& progress) {
  auto held = project::HoldOutputFolder(proj, outputDir, /*may_lead_outside=*/false);
  if (!held) return Fail(Errorf("create generated topdata 2DA output %s: %w", outputDir, held.error()));
  if (const std::string where = held->Where(); where != base::AbsoluteClean(outputDir)) {
    if (auto st = refuseUnsafeGeneratedOutput(proj, index, where); !st) return Fail(st.error());
  }
  std::set<std::string> names;
  for (const nativeDataset& d : selected) names.insert(d.OutputName);
  if (auto st = clearGroupOutput(*held, index, outputDir, names, /*look_only=*/true, &progress); !st) {
    return Fail(st.error());
  }
  return held;
}

// The output names of the datasets.
std::set<std::string> outputNames(const std::vector<nativeCollectedDataset>& datasets) {
  std::set<std::string> names;
  for (const nativeCollectedDataset& d : datasets) names.insert(d.Dataset.OutputName);
  return names;
}

// Clears the output directory and writes the resolved tables into it, in
// dataset order on the writer's thread, through the folder held: the tables
// before a dataset that failed to resolve, then its error; the first failure
// to write stops the rest.
base::Result<std::vector<Generated2DAAsset>> writeGroupTables(const base::HeldDir& held, size_t index,
                                                              const project::GeneratedTopData2DAConfig& group,
                                                              const std::string& outputDir,
                                                              const std::vector<nativeCollectedDataset>& datasets,
                                                              groupResolution& res) {
  const std::set<std::string> names = outputNames(datasets);
  if (auto st = clearGroupOutput(held, index, outputDir, names, /*look_only=*/false); !st) return Fail(st.error());
  // The record names every table before the first is written.
  if (auto st = writeTablesRecord(held, names); !st) return Fail(st.error());
  std::vector<Generated2DAAsset> out;
  out.reserve(res.tables.size());
  nativeTableWriter writer;
  for (size_t i = 0; i < res.tables.size(); ++i) {
    const nativeCollectedDataset& d = datasets[i];
    const std::string path = fp::Join(outputDir, d.Dataset.OutputName);
    // Gap-filled like every compiled table (no maximum): the game reads
    // rows by position.
    writer.write(std::move(res.tables[i]), fp::Join(held.path(), d.Dataset.OutputName), -1, d.Dataset.Name,
                 held.fd());
    out.push_back({generatedRel(group, d.Dataset.OutputName), path});
  }
  res.tables.clear();
  if (!res.resolved) return Fail(res.resolved.error());
  if (auto st = writer.wait(); !st) return Fail(st.error());
  return out;
}

}  // namespace

base::Result<std::vector<Generated2DAAsset>> buildGenerated2DAAssetGroup(
    const project::Project& proj, const ProgressFunc& progress,
    const std::vector<project::GeneratedTopData2DAConfig>& groups, size_t index, const StepObserver& phases) {
  const project::GeneratedTopData2DAConfig& group = groups[index];
  const std::string sourceDir = groupPath(proj, group.Source);
  const std::string outputDir = groupPath(proj, group.Output);
  const stageMarker phase(phases);
  phase("output check and discovery");
  nativeSourceDocuments docs;
  auto selected = discoverGroupDatasets(proj, groups, index, sourceDir, outputDir, &docs);
  if (!selected) return Fail(selected.error());
  // What the folder holds is refused before any work (and looked at again
  // when it is emptied).
  auto held = holdGroupOutput(proj, index, outputDir, *selected, progress);
  if (!held) return Fail(held.error());

  phase("collection");
  nativeReferencedKeysCache referenced;
  auto collected = collectNativeDatasets(*selected, &docs, 0, &referenced);
  if (!collected) return Fail(collected.error());

  phase("autogen rows and part rules");
  auto withOverrides = applyGroupRowsAndPartRules(proj, group, sourceDir, std::move(*collected), progress);
  if (!withOverrides) return Fail(withOverrides.error());
  const std::vector<nativeCollectedDataset>& datasets = *withOverrides;

  phase("TLK check");
  if (auto st = rejectGenerated2DATLKValues(group.ID, datasets); !st) return Fail(st.error());
  // The save's failure comes first, then the registry's; a table that fails
  // to resolve ends the writing of the tables in dataset order.
  phase("lockfile saving beside key maps and resolution");
  // Saved through folders held from the project root on (the source tree
  // was looked at for links leading out of it before it was read).
  const stateFilesWithin placed(sourceDir, proj.Root);
  groupResolution res;
  saveLockfilesBesideResolution(datasets, res);
  if (!res.saved) return Fail(Errorf("save generated topdata 2DA lockfiles %s: %w", group.ID, res.saved.error()));
  if (!res.registry) return Fail(res.registry.error());

  phase("2DA writing");
  auto out = writeGroupTables(*held, index, group, outputDir, datasets, res);
  if (!out) return Fail(out.error());
  // The rows and maps are no longer needed: taken apart on another thread,
  // as the compile does with its own.
  releaseInBackground(std::move(*withOverrides), std::move(res.keyToID), std::move(res.keyToRow),
                      std::move(*res.registry));
  return out;
}

base::Result<std::vector<Generated2DATable>> Generated2DATables(const project::Project& proj) {
  std::vector<Generated2DATable> out;
  for (const project::GeneratedTopData2DAConfig& group : proj.Settings.Generated2DAGroups) {
    auto selected = selectGroupDatasets(proj, group, groupPath(proj, group.Source), nullptr);
    if (!selected) return Fail(selected.error());
    for (const nativeDataset& d : *selected) out.push_back({group.ID, generatedRel(group, d.OutputName)});
  }
  return out;
}

// ---------------------------------------------------------------- autogen

base::Result<std::vector<nativeCollectedDataset>> applyAutogenConsumersForGeneratedAssets(
    std::vector<nativeCollectedDataset> datasets, const ProgressFunc& progress,
    const project::AutogenConsumerConfig& consumer) {
  // A consumer without a mode (or with one it does not know) targets nothing.
  if (!autogenConsumerTargetsCollectedDataset(datasets, consumer)) return datasets;
  const std::string& root = consumer.LocalOverrideRoot;
  sayProgress(progress, base::Sprintf("Scanning local generated 2DA autogen input for %s from %s...", consumer.ID, root));
  auto entries = scanLocalAutogenEntries(root, consumer);
  if (!entries) return Fail(entries.error());
  if (consumer.Mode == "parts_rows") {
    return augmentWithAutogeneratedPartsWithConfig(std::move(datasets), autogenPartsInventoryOf(*entries),
                                                   consumer.PartsRows);
  }
  if (consumer.Mode == "cachedmodels_rows") {
    auto named = autogenEntriesWithModelNames(
        std::move(*entries), consumer, [](const autogenManifestEntry& e) { return !base::IsBlank(e.ModelStem); },
        progress);
    if (!named) return Fail(named.error());
    return augmentWithAutogeneratedCachedModels(std::move(datasets), *named);
  }
  return Fail(Errorf("unsupported generated topdata 2DA autogen mode %q", consumer.Mode));
}

// ---------------------------------------------------------------- selection and checks

bool generatedDatasetIncluded(std::string_view name, const std::vector<std::string>& patterns) {
  const std::string n = trimmedSlashed(name);
  for (const std::string& raw : patterns) {
    const std::string p = trimmedSlashed(raw);
    if (p.empty()) continue;
    if (p == n) return true;
    if (p.ends_with("/**")) {
      const std::string_view dir = std::string_view(p).substr(0, p.size() - 3);
      if (n == dir || n.starts_with(std::string_view(p).substr(0, p.size() - 2))) return true;
    }
  }
  return false;
}

namespace {

// rejectGenerated2DATLKValues for one dataset.
base::Status rejectTLKValues(std::string_view group, const nativeCollectedDataset& d) {
  for (const Value::Object& row : d.Rows) {
    // The members in byte order (the row is an ordered map).
    for (const auto& [field, value] : row) {
      if (field == "id" || field == "key") continue;
      // Only an object can be a TLK payload.
      if (!value.isObject()) continue;
      auto payload = parseTLKPayload(value, columnMatchesSpec(d.Dataset.Spec, field));
      if (!payload) {
        return Fail(Errorf("generated topdata 2DA config %s dataset %s field %s has invalid TLK payload: %w", group,
                           d.Dataset.Name, field, payload.error()));
      }
      if (*payload) {
        return Fail(Errorf(
            "generated topdata 2DA config %s dataset %s field %s uses TLK-backed text; 2DA-only generated asset "
            "builds do not generate TLK output",
            group, d.Dataset.Name, field));
      }
    }
  }
  return {};
}

}  // namespace

base::Status rejectGenerated2DATLKValues(std::string_view group, const std::vector<nativeCollectedDataset>& datasets) {
  // The datasets side by side; the refusal told is the first in their order.
  return base::RunPoolFirstFailure(datasets.size(), base::FileWorkers(),
                                   [&](size_t i) { return rejectTLKValues(group, datasets[i]); });
}

}  // namespace kilncraft::topdata
