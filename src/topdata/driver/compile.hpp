// The topdata compile: the one place where discovery, collection, lockfile
// saving, value resolution, the 2DA and sidecar tables, the TLK and the wiki
// pages are put together, in a fixed order.
//
//   NativeBuildOptions opts{.IncludeWiki = false, .Force = false, .Progress = print};
//   auto result = BuildNativeWithOptions(proj, opts);   // validates first
//   // result->Compiled2DADir holds one table per dataset plus the sidecars
//
// Three entries: the validated compile (`BuildNativeWithOptions`), which
// refuses to compile when validation finds an error and may reuse wiki
// pages that are still current; the unchecked compile
// (`buildNativeUnchecked`), which the validation's trial compile and the
// self-compare run directly; and the wiki-only build
// (`BuildWikiWithOptions`) over outputs compiled earlier.
//
// A compile writes, in this order: registry lockfiles with new ids; the
// compiled 2DA directory, removed and created again; the TLK directory when
// missing; every dataset lockfile whose bytes change; `.tlk_state.json`
// (every table is resolved in memory first); one 2DA table per dataset and
// the sidecar tables; the binary TLK; the wiki pages when asked. So no
// source the compile itself saves is newer than its outputs. The first error
// ends the compile and nothing is rolled back. The progress callback is
// called on the caller's thread, once per line, and values resolve there in
// dataset order; reading and parsing the dataset files, collecting the
// datasets, working out lockfiles and writing the 2DA tables use helper
// threads (parallel.hpp) without changing a byte of the outputs or
// which error comes first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "project/project_fwd.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/resolve.hpp"
#include "topdata/core/generated.hpp"
#include "topdata/validate/validation.hpp"
#include "topdata/core/value.hpp"
#include "topdata/wiki/build.hpp"

namespace kilncraft::topdata {

// The options of both compile entries (the wiki flag first, the force flag
// second). A missing progress callback reports nothing.
struct NativeBuildOptions {
  bool IncludeWiki = false;  // build or reuse the wiki pages
  bool Force = false;        // handed to the wiki build
  ProgressFunc Progress;
};

// The result of a compile; every field empty or zero on failure.
struct NativeBuildResult {
  std::string Mode;            // "native"
  std::string Compiled2DADir;
  std::string CompiledTLKDir;
  int64_t Compiled2DAFiles = 0;  // files in the 2DA directory, sidecars included
  int64_t CompiledTLKFiles = 0;  // 1 after a successful compile
  std::string WikiOutputDir;     // empty when no wiki was asked for
  int64_t WikiPages = 0;
  std::string WikiStatus;        // "generated" or "skipped"
};

struct WikiBuildOptions {
  bool Force = false;
  ProgressFunc Progress;
};

// The services of other subsystems that the compile calls through this
// record, so that tests (and a subsystem that arrives later) can replace
// them. The defaults are this build's: the topdata validation
// (ValidateProject) and the wiki build.
struct NativeBuildHooks {
  std::function<ValidationReport(const project::Project&)> ValidateProject;
  std::function<base::Result<WikiBuildResult>(const project::Project&, bool force, const ProgressFunc&)> BuildWiki;
  // Optional: called with a phase name as each phase of a compile begins
  // ("discovery and settings", "collection", "expansion rows", "lockfile
  // saving", "registry and key maps", "resolution and 2DA writing",
  // "sidecars", "TLK", "count and wiki") and with "" at its end, on every
  // way out. A generated 2DA group's build marks its own phases through it
  // ("output check and discovery", "collection", "autogen rows and part
  // rules", "TLK check", "lockfile saving", "registry and key maps",
  // "resolution and 2DA writing").
  std::function<void(std::string_view phase)> Phase;
};

// The record every entry uses.
NativeBuildHooks& nativeBuildHooks();

// The validated compile. Errors: "topdata is not configured for this
// project", "topdata validation failed with %d error(s): %s" (or without the
// summary line), and the unchecked compile's.
base::Result<NativeBuildResult> BuildNativeWithOptions(const project::Project& proj, const NativeBuildOptions& opts);

// The compile without validation. `cachedWiki`, when given, is a wiki result
// the caller knows to be current; it is used instead of building pages.
base::Result<NativeBuildResult> buildNativeUnchecked(const project::Project& proj, const NativeBuildOptions& opts,
                                                     const WikiBuildResult* cachedWiki = nullptr);

// Refuses a symbolic link that leads out of the project anywhere in the
// given trees (base::ProjectLinkCheck: "PATH: link points outside the
// project (TARGET)"), before anything in them is read; blank entries, and
// trees inside one named earlier, are skipped.
base::Status refuseLinksOutOfProject(const project::Project& proj, const std::vector<std::string>& trees);

// The wiki build over compiled outputs. Errors: "topdata is not configured
// for this project", "topdata build output missing: run build-topdata
// first", "topdata tlk output missing: run build-topdata first" (only when
// the directory is absent), then the build directory lock's ("another build
// is running in DIR"; held to the end), then the wiki build's result or
// error.
base::Result<WikiBuildResult> BuildWikiWithOptions(const project::Project& proj, const WikiBuildOptions& opts);

// The stored wiki pages as a "skipped" result when they can be reused: some
// relevant source exists and none is newer than the wiki state file, the
// pages directory is a directory, the state reads and the pages match it.
// Any failed test gives nothing; none is an error.
std::optional<WikiBuildResult> reusableWikiBuildResult(const project::Project& proj);

// ---------------------------------------------------------------- output guards

// What a compile checks before it removes an output directory.
// `path` made absolute against the working directory and cleaned.
std::string absoluteClean(const std::string& path);
// The absolute clean form of `path` and, when it differs, its real form:
// the real path of its deepest existing part joined with the rest.
std::vector<std::string> pathForms(const std::string& path);
// Whether `child` is `parent` or lies below it (both clean and absolute).
bool pathWithin(std::string_view child, std::string_view parent);

// ---------------------------------------------------------------- tables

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

// A deep copy of a row (values copy deeply).
Value::Object cloneRowMap(const Value::Object& row);

// Refuses the first dataset whose output name an earlier one already
// produces, ignoring letter case (game resource names do): "dataset %s:
// duplicate 2da output %q also produced by %s".
base::Status refuseDuplicate2DAOutputs(const std::vector<std::pair<std::string, std::string>>& namesAndOutputs);

// ---------------------------------------------------------------- lockfiles

// The new and pruned id counts of a lockfile save.
struct nativeLockCounts {
  int64_t Added = 0;
  int64_t Pruned = 0;
};

// Saves the lock data of every dataset with a lock path, in order, each
// file once. A file that several datasets share is the file on disk with
// every dataset's additions, changes and removals applied in dataset order.
// Counts the entries the saved data has that the file lacked or held with
// another id (new) and the reverse (pruned). Errors: "dataset %s: %w".
base::Result<nativeLockCounts> saveNativeLockfiles(const std::vector<nativeCollectedDataset>& datasets);

// The entries of `next` that `base` lacks or holds with another id.
int64_t countAddedLockEntries(const lockData& base, const lockData& next);

// ---------------------------------------------------------------- groups

// The progress-line counts of one compile group.
struct nativeCompileGroupStat {
  int64_t OutputTables = 0;
  int64_t SourceFragments = 0;
};

// The text before the first "/" of a dataset name, or the whole name.
std::string nativeCompileGroup(std::string_view datasetName);

std::map<std::string, nativeCompileGroupStat> nativeCompileGroupStats(
    const std::vector<nativeCollectedDataset>& datasets);

// 1 for a plain dataset; 1 plus the module files of its modules and
// generated directories for a base dataset.
int64_t nativeDatasetSourceFragments(const nativeDataset& dataset);

// The JSON files below `dir` (collectModulePaths); 0 for a blank name or a
// failed walk.
int64_t countModuleFiles(const std::string& dir);

}  // namespace kilncraft::topdata
