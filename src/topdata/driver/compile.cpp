#include "topdata/driver/driver.hpp"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "base/fileio.hpp"
#include "base/filelock.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "project/config.hpp"
#include "project/effective.hpp"
#include "project/outputs.hpp"
#include "project/project.hpp"
#include "topdata/autogen/autogen.hpp"
#include "topdata/core/table_2da.hpp"
#include "topdata/collect/dataset_discovery.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/table_writer.hpp"
#include "topdata/collect/table_registry.hpp"
#include "topdata/collect/registries.hpp"
#include "topdata/core/encodings.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/settings.hpp"
#include "topdata/core/state_files.hpp"
#include "topdata/core/sugar.hpp"
#include "topdata/core/tlk_compiler.hpp"
#include "topdata/core/tlk_sources.hpp"
#include "topdata/generation/generation.hpp"
#include "topdata/core/output_guards.hpp"
#include "topdata/core/resolve.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/core/value.hpp"
#include "topdata/driver/internal/compile.hpp"
#include "topdata/validate/validate.hpp"

namespace kilncraft::topdata {

namespace {


// Refuses to remove a 2DA directory that is or holds a place of the user's
// or another output, or that lies inside a tree of the user's or a folder
// another output clears (project::ClearedFolderConflict): a misconfigured
// output path must never delete sources.
base::Status refuseUnsafe2DAOutputRemoval(const std::string& dir, const project::Project& proj) {
  const auto conflict = project::ClearedFolderConflict(proj, "topdata.compiled_2da_dir", dir);
  if (!conflict) return {};
  return base::Fail(base::Errorf("refusing to remove %s: it is or %s %s", base::AbsoluteClean(dir),
                                 conflict->Holds ? "contains" : "lies inside", base::AbsoluteClean(conflict->Path)));
}

// The collected datasets through every step between collection and the
// expansion rows (autogen rows to the table key check).
base::Result<std::vector<nativeCollectedDataset>> completeCollectedDatasets(
    const project::Project& proj, const std::string& sourceDir,
    std::vector<nativeCollectedDataset> datasets, const ProgressFunc& progress) {
  auto withAutogen = applyAutogenConsumers(proj, std::move(datasets), progress);
  if (!withAutogen) return withAutogen;
  const project::PartsRowsConfig& partsRows = proj.Settings.PartsRows;
  auto withACBonus = normalizePartsRowsACBonus(std::move(*withAutogen), partsRows);
  if (!withACBonus) return withACBonus;
  auto withOverrides = applyPartOverridesWithConfig(sourceDir, std::move(*withACBonus), partsRows);
  if (!withOverrides) return withOverrides;
  auto withSpellbooks = applyClassSpellbooks(sourceDir, std::move(*withOverrides));
  if (!withSpellbooks) return withSpellbooks;
  auto extended = applyTopDataRowExtensions(std::move(*withSpellbooks), proj.Settings.TopDataRowExtensions);
  if (!extended) return extended;
  // Duplicate table keys fail before any expansion row is merged and any
  // lockfile is saved.
  if (auto st = checkResolvedTableKeys(*extended); !st) return base::Fail(st.error());
  return extended;
}

// The discovered datasets with the configured settings on them, and the
// registry datasets (already collected).
struct discoveredDatasets {
  std::vector<nativeDataset> descriptors;
  std::vector<nativeCollectedDataset> registries;
};

// Discovery, the configured value encodings, defaults and row generation on
// the descriptors, the registry datasets (their changed locks saved), and
// the check that no two datasets write one 2DA.
base::Result<discoveredDatasets> discoverConfiguredDatasets(const project::Project& proj, const std::string& dataDir,
                                                            nativeSourceDocuments& docs) {
  auto discovered = discoverNativeDatasets(dataDir, &docs);
  if (!discovered) return base::Fail(discovered.error());
  std::vector<nativeDataset> descriptors =
      applyTopDataValueEncodings(std::move(*discovered), proj.Settings.TopDataValueEncodings);
  descriptors = applyTopDataValueDefaults(std::move(descriptors), proj.Settings.TopDataValueDefaults);
  descriptors = applyTopDataRowGeneration(std::move(descriptors), proj.Settings.TopDataRowGeneration);
  auto registries = collectGeneratedRegistryDatasets(dataDir, true);
  if (!registries) return base::Fail(registries.error());
  if (descriptors.empty() && registries->empty()) {
    return base::Fail("no canonical topdata datasets were found in topdata/data");
  }
  std::vector<std::pair<std::string, std::string>> outputs;
  outputs.reserve(descriptors.size() + registries->size());
  for (const auto& d : descriptors) outputs.emplace_back(d.Name, d.OutputName);
  for (const auto& r : *registries) outputs.emplace_back(r.Dataset.Name, r.Dataset.OutputName);
  if (auto st = refuseDuplicate2DAOutputs(outputs); !st) return base::Fail(st.error());
  return discoveredDatasets{std::move(descriptors), std::move(*registries)};
}

// The TLK compiler of the source tree with the standalone strings loaded.
base::Result<tlkCompiler> openTLKCompiler(const std::string& sourceDir) {
  auto tlk = newTLKCompiler(sourceDir);
  if (!tlk) return tlk;
  if (auto st = loadStandaloneTLKStrings(sourceDir, *tlk); !st) return base::Fail(st.error());
  return tlk;
}

// The tables this compile writes: one per dataset, and the sidecar tables
// the configured encodings name.
std::set<std::string> compiledTableNames(const std::vector<nativeDataset>& descriptors,
                                         const std::vector<nativeCollectedDataset>& registries) {
  std::set<std::string> names;
  for (const nativeDataset& d : descriptors) {
    names.insert(d.OutputName);
    for (const auto& [_, e] : d.ValueEncodings) {
      if (e.Mode == "external_hex_list") names.insert(sidecarOutputName(d.OutputName, e.Column));
    }
  }
  for (const nativeCollectedDataset& r : registries) names.insert(r.Dataset.OutputName);
  return names;
}

// Holds the output folders (holdCompiledFolders), then empties the
// compiled 2DA folder of the tables a build wrote there (never one that
// holds sources, nor one that holds anything else: that is refused before
// anything is removed).
base::Result<CompiledFolders> prepareOutputDirs(const project::Project& proj, const base::HeldDir* build,
                                                const std::set<std::string>& tables, const ProgressFunc& progress) {
  const std::string dir2DA = proj.TopDataCompiled2DADir();
  const auto clean = [](const base::Error& e) { return base::Fail(base::Errorf("clean topdata 2da output dir: %w", e)); };
  if (auto st = refuseUnsafe2DAOutputRemoval(dir2DA, proj); !st) return clean(st.error());
  auto folders = holdCompiledFolders(proj, build);
  if (!folders) return folders;
  // The look above went by name: the place held is looked at again when a
  // link on the way leads it elsewhere now.
  if (const std::string where = folders->Tables->Where(); where != base::AbsoluteClean(dir2DA)) {
    if (auto st = refuseUnsafe2DAOutputRemoval(where, proj); !st) return clean(st.error());
  }
  std::string warning;
  auto refusal = clearTableFolder(*folders->Tables, tables, /*look_only=*/false, &warning);
  if (!warning.empty()) progress(warning);
  if (!refusal) return clean(refusal.error());
  if (!refusal->empty()) {
    return clean(base::Errorf("refusing to remove %s (topdata.compiled_2da_dir): %s", base::AbsoluteClean(dir2DA),
                              *refusal));
  }
  return folders;
}

// Collects every dataset in discovery order, appends the registry datasets,
// takes them through the steps up to the table key check and merges the
// expansion rows.
base::Result<std::vector<nativeCollectedDataset>> collectAndMergeDatasets(
    const project::Project& proj, const NativeBuildOptions& opts, const std::string& sourceDir,
    discoveredDatasets discovered, nativeSourceDocuments& docs, const stageMarker& phase,
    const ProgressFunc& progress) {
  phase("collection");
  // One scan of the data tree's referenced keys serves every base
  // collection and the expansion merge: no data file changes in between.
  auto ownReferenced = std::make_unique<nativeReferencedKeysCache>();
  nativeReferencedKeysCache& referenced = opts.ReferencedKeys != nullptr ? *opts.ReferencedKeys : *ownReferenced;
  auto collectedOrError = collectNativeDatasets(discovered.descriptors, &docs, 0, &referenced);
  if (!collectedOrError) return base::Fail(collectedOrError.error());
  if (opts.Collected) opts.Collected(*collectedOrError);
  std::vector<nativeCollectedDataset> collected = std::move(*collectedOrError);
  collected.reserve(discovered.descriptors.size() + discovered.registries.size());
  for (auto& r : discovered.registries) collected.push_back(std::move(r));
  auto completed = completeCollectedDatasets(proj, sourceDir, std::move(collected), progress);
  if (!completed) return base::Fail(completed.error());
  phase("expansion rows");
  auto merged = mergeExpansionData(std::move(*completed), &referenced);
  if (!merged) return base::Fail(merged.error());
  // The scan's keys are read for the last time by the merge.
  releaseInBackground(std::move(ownReferenced));
  return merged;
}

// Saves every dataset's lockfile and reports the ids it added or pruned.
base::Status saveLockfiles(const std::vector<nativeCollectedDataset>& datasets, const ProgressFunc& progress) {
  auto counts = saveNativeLockfiles(datasets);
  if (!counts) return base::Fail(counts.error());
  if (counts->Added > 0 || counts->Pruned > 0) {
    progress(base::Sprintf("Updated native lockfiles (%d new IDs, %d stale IDs pruned)", counts->Added, counts->Pruned));
  }
  return {};
}

// The key maps and the resolved-table registry every table resolves
// against.
struct compileKeyMaps {
  lockData keyToID;
  keyRowMap keyToRow;
  resolvedTableRegistry registry;
};

// The key maps and registry of the datasets, then the supplemental lock ids
// for keys the maps lack.
base::Result<compileKeyMaps> buildCompileKeyMaps(const std::vector<nativeCollectedDataset>& datasets,
                                                 const std::string& sourceDir) {
  compileKeyMaps maps;
  auto registry = buildNativeKeyMapsAndRegistry(datasets, maps.keyToID, maps.keyToRow);
  if (!registry) return base::Fail(registry.error());
  maps.registry = std::move(*registry);
  auto supplemental = collectSupplementalLockIDs(sourceDir);
  if (!supplemental) return base::Fail(supplemental.error());
  for (const auto& [key, id] : *supplemental) maps.keyToID.try_emplace(key, id);
  return maps;
}

// Output name -> dataset name, for the sidecar tables.
std::map<std::string, std::string> outputDatasetNames(const std::vector<nativeCollectedDataset>& datasets) {
  std::map<std::string, std::string> outputs;
  for (const nativeCollectedDataset& d : datasets) outputs.emplace(d.Dataset.OutputName, d.Dataset.Name);
  return outputs;
}

// Resolves every dataset's table into memory, in order, reporting each
// compile group as it starts. The datasets' own lock data is freed first.
base::Result<std::vector<pending2DA>> resolveTables(const project::Project& proj,
                                                    std::vector<nativeCollectedDataset>& datasets,
                                                    const compileKeyMaps& maps, nativeSidecarCollector& sidecars,
                                                    tlkCompiler& tlk, const stageMarker& phase,
                                                    const ProgressFunc& progress) {
  const auto groups = nativeCompileGroupStats(datasets);
  const auto racialRules = racialUsableFeatRules(datasets);
  // The key maps are complete: every class feat table reads these indexes,
  // built once when there is one.
  std::optional<classFeatIndexes> classFeats;
  if (std::any_of(datasets.begin(), datasets.end(),
                  [](const nativeCollectedDataset& d) { return isClassFeatDataset(d.Dataset.Name); })) {
    classFeats.emplace(maps.keyToID, maps.keyToRow);
  }

  // keyToID holds every dataset's lock entries, and nothing from here on
  // reads a dataset's own: they are freed now, so that the resolution's
  // tables and memos take the memory they held.
  for (nativeCollectedDataset& d : datasets) d.LockData = datasetLockData();

  // Every table is resolved into memory before anything is written: the
  // lockfiles (saved above) and the TLK state are on disk before the first
  // output, so the outputs are never older than the state they came from.
  phase("resolution and 2DA writing");
  const std::string* previousGroup = nullptr;
  std::string group;
  return resolveNativeDatasetsText(
      datasets,
      {.keyToID = maps.keyToID,
       .keyToRow = maps.keyToRow,
       .tableStems = maps.registry.tableStems,
       .tablesByKey = maps.registry.tablesByKey,
       .injections = proj.Settings.ClassFeatInjections,
       .racialRules = racialRules,
       .sidecars = &sidecars,
       .classFeats = classFeats ? &*classFeats : nullptr},
      tlk, base::FileWorkers(), [&](size_t i) {
        group = nativeCompileGroup(datasets[i].Dataset.Name);
        auto stat = groups.find(group);
        if (previousGroup == nullptr || stat->first != *previousGroup) {
          progress(base::Sprintf("Compiling %s datasets (%d output tables from %d source fragments)...", group,
                                 stat->second.OutputTables, stat->second.SourceFragments));
        }
        previousGroup = &stat->first;
      });
}

// Writes the resolved tables in order on another thread (each freed there
// once written); the first failure stops the rest.
base::Status write2DATables(const std::vector<nativeCollectedDataset>& datasets, std::vector<pending2DA> tables,
                            const base::HeldDir& dir2DA) {
  nativeTableWriter writer;
  for (size_t i = 0; i < datasets.size(); ++i) {
    const nativeCollectedDataset& d = datasets[i];
    // Every table is written dense: the game reads rows by position, so a
    // skipped id must stay a null row. Base tables also run on to the last
    // row of their base file.
    const bool isBase = d.Dataset.Kind == kNativeDatasetBase;
    writer.write(std::move(tables[i]), base::path::Join(dir2DA.path(), d.Dataset.OutputName),
                 isBase ? d.DenseRowMax : -1, d.Dataset.Name, dir2DA.fd());
  }
  return writer.wait();
}

// The tables a compile writes: one per dataset and the sidecar tables.
std::set<std::string> writtenTableNames(const std::vector<nativeCollectedDataset>& datasets,
                                        const nativeSidecarCollector& sidecars) {
  std::set<std::string> names;
  for (const nativeCollectedDataset& d : datasets) names.insert(d.Dataset.OutputName);
  for (const auto& [name, _] : sidecars.tables()) names.insert(name);
  return names;
}

// The wiki of the compile: the cached pages when handed in, else a wiki
// build when asked for, else none ("skipped").
base::Result<WikiBuildResult> wikiResult(const project::Project& proj, const NativeBuildOptions& opts,
                                         const WikiBuildResult* cachedWiki, const ProgressFunc& progress) {
  if (cachedWiki != nullptr) return *cachedWiki;
  if (opts.IncludeWiki) return opts.Services.BuildWiki(proj, opts.Force, progress, opts.Services.WikiPhase, opts.Build);
  return WikiBuildResult{.Status = std::string(kWikiStatusSkipped)};
}

}  // namespace

base::Result<CompiledFolders> holdCompiledFolders(const project::Project& proj, const base::HeldDir* build,
                                                  bool create) {
  auto root = project::HoldOutputFolderIn(proj, build, proj.TopDataBuildDir(), /*may_lead_outside=*/true, create);
  if (!root) return base::Fail(base::Errorf("create 2da output dir: %w", root.error()));
  auto tables = project::HoldOutputFolderIn(proj, &*root, proj.TopDataCompiled2DADir(), false, create);
  if (!tables) return base::Fail(base::Errorf("create 2da output dir: %w", tables.error()));
  // The TLK goes into the topdata build folder, or into the build folder
  // when the topdata one is the cache.
  const std::string dirTLK = proj.TopDataCompiledTLKDir();
  const base::HeldDir* in = &*root;
  base::Result<base::HeldDir> own;
  if (!root->RelOf(dirTLK)) {
    if (build == nullptr) {
      own = project::HoldOutputFolder(proj, proj.BuildDir(), /*may_lead_outside=*/true);
      if (!own) return base::Fail(base::Errorf("create tlk output dir: %w", own.error()));
    }
    in = build != nullptr ? build : &*own;
  }
  auto tlk = project::HoldOutputFolderIn(proj, in, dirTLK, /*may_lead_outside=*/false, create);
  if (!tlk) return base::Fail(base::Errorf("create tlk output dir: %w", tlk.error()));
  return CompiledFolders{std::make_shared<const base::HeldDir>(std::move(*tables)),
                         std::make_shared<const base::HeldDir>(std::move(*tlk))};
}

CompileServices compileServices() {
  return CompileServices{
      .Validate = [](const project::Project& proj,
                     const CompileServices& services) { return ValidateProject(proj, services); },
      .BuildWiki = [](const project::Project& proj, bool force, const ProgressFunc& progress,
                      const StepObserver& phases,
                      const base::HeldDir* build) { return buildWiki(proj, force, progress, phases, build); },
      .Phase = {},
      .Stage = {},
      .WikiPhase = {},
  };
}

base::Result<NativeBuildResult> BuildNativeWithOptions(const project::Project& proj, const NativeBuildOptions& opts) {
  if (!proj.HasTopData()) return base::Fail(std::string(kTopDataNotConfigured));
  const ProgressFunc progress = progressOrNothing(opts.Progress);
  const ValidationReport report = opts.Services.Validate(proj, opts.Services);
  if (report.HasErrors()) {
    return base::Fail(base::FindingsFailureText("topdata validation", report.ErrorCount(), report.Diagnostics, 3));
  }
  if (const int64_t warnings = report.WarningCount(); warnings > 0) {
    progress(base::Sprintf("topdata validation warnings: %d", warnings));
    for (const std::string& line : report.SummaryLines(5)) {
      if (line.starts_with("warning:")) progress(line);
    }
  }
  std::optional<WikiBuildResult> cached;
  if (opts.IncludeWiki) cached = reusableWikiBuildResult(proj);
  NativeBuildOptions unchecked = opts;
  unchecked.Progress = progress;
  return buildNativeUnchecked(proj, unchecked, cached ? &*cached : nullptr);
}

std::optional<WikiBuildResult> reusableWikiBuildResult(const project::Project& proj) {
  auto newest = newestRelevantWikiSource(proj);
  if (!newest || newest->MTimeNS == 0) return std::nullopt;
  auto stateInfo = base::Lstat(proj.TopDataWikiStatePath());
  if (!stateInfo || newest->MTimeNS > stateInfo->mtime_ns) return std::nullopt;
  const std::string pagesDir = proj.TopDataWikiPagesDir();
  auto pagesInfo = base::Stat(pagesDir);
  if (!pagesInfo || !pagesInfo->is_dir()) return std::nullopt;
  auto state = loadWikiState(proj.TopDataWikiStatePath());
  if (!state) return std::nullopt;
  if (!wikiCachedPagesAreCurrent(pagesDir, state->Version, state->Digest, state->Pages)) return std::nullopt;
  return WikiBuildResult{pagesDir, state->Pages, std::string(kWikiStatusSkipped), state->Digest};
}

base::Result<NativeBuildResult> buildNativeUnchecked(const project::Project& proj, const NativeBuildOptions& opts,
                                                     const WikiBuildResult* cachedWiki) {
  const stageMarker phase(opts.Services.Phase);
  const ProgressFunc progress = progressOrNothing(opts.Progress);
  const std::string sourceDir = proj.TopDataSourceDir();
  const std::string dataDir = base::path::Join(sourceDir, "data");
  // Data, TLK sources, part overrides, assets, wiki sources: nothing the
  // topdata builds read may lead out of the project, nor be a file that is
  // none.
  if (auto st = proj.RequireReadable(proj.TopDataReadPlaces()); !st) return base::Fail(st.error());
  // The lockfiles and the TLK state saved there go through folders held
  // from the project root on: a link swapped in after that look leads them
  // nowhere else.
  const stateFilesWithin placed(sourceDir, proj.Root);

  phase("discovery and settings");
  waitForReleases();  // the last compile's leftovers are gone first
  // The dataset files, parsed once for discovery and collection.
  nativeSourceDocuments ownDocs;
  nativeSourceDocuments& docs = opts.Documents != nullptr ? *opts.Documents : ownDocs;
  auto discovered = discoverConfiguredDatasets(proj, dataDir, docs);
  if (!discovered) return base::Fail(discovered.error());
  auto tlk = openTLKCompiler(sourceDir);
  if (!tlk) return base::Fail(tlk.error());

  progress("Preparing native topdata build outputs...");
  const std::string dir2DA = proj.TopDataCompiled2DADir();
  const std::string dirTLK = proj.TopDataCompiledTLKDir();
  auto folders = prepareOutputDirs(proj, opts.Build, compiledTableNames(discovered->descriptors, discovered->registries),
                                   progress);
  if (!folders) return base::Fail(folders.error());

  progress("Building native topdata datasets...");
  auto merged = collectAndMergeDatasets(proj, opts, sourceDir, std::move(*discovered), docs, phase, progress);
  if (!merged) return base::Fail(merged.error());

  phase("lockfile saving");
  if (auto st = saveLockfiles(*merged, progress); !st) return base::Fail(st.error());

  phase("registry and key maps");
  auto maps = buildCompileKeyMaps(*merged, sourceDir);
  if (!maps) return base::Fail(maps.error());
  nativeSidecarCollector sidecars = newNativeSidecarCollector(outputDatasetNames(*merged));

  auto tables = resolveTables(proj, *merged, *maps, sidecars, *tlk, phase, progress);
  if (!tables) return base::Fail(tables.error());
  if (auto st = tlk->saveState(); !st) return base::Fail(st.error());
  // The record names every table before the first is written: at every
  // instant the folder holds only tables a record lists.
  if (auto st = writeTablesRecord(*folders->Tables, writtenTableNames(*merged, sidecars)); !st) {
    return base::Fail(st.error());
  }
  if (auto st = write2DATables(*merged, std::move(*tables), *folders->Tables); !st) return base::Fail(st.error());

  phase("sidecars");
  if (auto st = sidecars.writeAll(folders->Tables->path(), folders->Tables->fd()); !st) return base::Fail(st.error());

  phase("TLK");
  auto tlkFiles = tlk->writeTLK(dirTLK, base::path::Base(proj.TopDataCompiledTLKPath()), folders->TLK.get());
  if (!tlkFiles) return base::Fail(tlkFiles.error());

  phase("count and wiki");
  // The rows and maps are no longer needed: taken apart on another thread
  // (the merged datasets, which hold the rows the collection's went into).
  releaseInBackground(std::move(*merged), std::move(*maps), std::move(sidecars), std::move(*tlk));
  auto entries = base::ReadDirSortedIn(folders->Tables->fd(), dir2DA);
  if (!entries) return base::Fail(entries.error());
  // The record of the tables is none.
  const auto files = std::count_if(entries->begin(), entries->end(), [](const base::DirEntry& e) {
    return !e.is_dir() && e.name != kTablesRecordName;
  });
  auto wiki = wikiResult(proj, opts, cachedWiki, progress);
  if (!wiki) return base::Fail(wiki.error());
  return NativeBuildResult{
      .Mode = "native",
      .Compiled2DADir = dir2DA,
      .CompiledTLKDir = dirTLK,
      .Compiled2DAFiles = files,
      .CompiledTLKFiles = *tlkFiles,
      .WikiOutputDir = wiki->PagesDir,
      .WikiPages = wiki->Pages,
      .WikiStatus = wiki->Status,
      .Folders = std::move(*folders),
  };
}

base::Result<WikiBuildResult> BuildWikiWithOptions(const project::Project& proj, const WikiBuildOptions& opts) {
  if (!proj.HasTopData()) return base::Fail(std::string(kTopDataNotConfigured));
  // The pages and their state go below the build (or cache) directory: one
  // run at a time, as every command that writes there. The build folder is
  // held once: the look for the compiled outputs and the wiki build go
  // through it.
  // A build folder that is not there holds no compiled outputs.
  auto build = project::HoldOutputFolderIn(proj, nullptr, proj.BuildDir(), /*may_lead_outside=*/true,
                                           /*create=*/false);
  if (!build && base::IsNotExist(build.error())) {
    return base::Fail(compiledOutputsMissing(proj, base::Sprintf("topdata build output missing: %s", kRunTopDataBuildFirst)));
  }
  if (!build) return base::Fail(base::Errorf("open build directory: %w", build.error()));
  auto lock = base::LockBuildDirIn(*build);
  if (!lock) return base::Fail(lock.error());
  const std::pair<std::string, const char*> compiled[] = {
      {proj.TopDataCompiled2DADir(), "topdata build output missing: %s"},
      {proj.TopDataCompiledTLKDir(), "topdata tlk output missing: %s"},
  };
  for (const auto& [dir, missing] : compiled) {
    // Looked for through the hold when below it (a folder set apart from
    // the build folder is no output of this hold's).
    bool gone = false;
    if (build->RelOf(dir)) {
      auto held = build->Sub(dir, /*create=*/false);
      gone = !held && base::IsNotExist(held.error());
    } else {
      auto info = base::Stat(dir);
      gone = !info && base::IsNotExist(info.error());
    }
    if (gone) return base::Fail(compiledOutputsMissing(proj, base::Sprintf(missing, kRunTopDataBuildFirst)));
  }
  return opts.Services.BuildWiki(proj, opts.Force, progressOrNothing(opts.Progress), opts.Services.WikiPhase,
                                 &*build);
}

// ---------------------------------------------------------------- groups

std::string nativeCompileGroup(std::string_view datasetName) {
  return std::string(datasetName.substr(0, datasetName.find('/')));
}

int64_t countModuleFiles(const std::string& dir) {
  if (base::IsBlank(dir)) return 0;
  auto paths = collectModulePaths(dir);
  return paths ? static_cast<int64_t>(paths->size()) : 0;
}

int64_t nativeDatasetSourceFragments(const nativeDataset& dataset) {
  if (dataset.Kind != kNativeDatasetBase) return 1;
  return 1 + countModuleFiles(dataset.ModulesDir) + countModuleFiles(dataset.GeneratedDir);
}

std::map<std::string, nativeCompileGroupStat> nativeCompileGroupStats(
    const std::vector<nativeCollectedDataset>& datasets) {
  std::map<std::string, nativeCompileGroupStat> out;
  for (const nativeCollectedDataset& d : datasets) {
    nativeCompileGroupStat& s = out[nativeCompileGroup(d.Dataset.Name)];
    s.OutputTables += 1;
    s.SourceFragments += nativeDatasetSourceFragments(d.Dataset);
  }
  return out;
}

}  // namespace kilncraft::topdata
