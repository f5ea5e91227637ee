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
#include "topdata/collect/collect.hpp"
#include "topdata/core/dataset.hpp"
#include "topdata/core/generated.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/output_guards.hpp"
#include "topdata/core/report.hpp"
#include "topdata/core/resolve.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/core/value.hpp"
#include "topdata/wiki/wiki.hpp"

namespace kilncraft::topdata {

// The options of both compile entries (the wiki flag first, the force flag
// second). A missing progress callback reports nothing.
struct NativeBuildOptions {
  bool IncludeWiki = false;  // build or reuse the wiki pages
  bool Force = false;        // handed to the wiki build
  ProgressFunc Progress;
  // What a validation of the unchanged tree read already: dataset and
  // module files parsed ahead (the compile takes them over) and the scan of
  // the data tree's referenced keys.
  nativeSourceDocuments* Documents = nullptr;
  nativeReferencedKeysCache* ReferencedKeys = nullptr;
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
// (ValidateProject) and the wiki build. The phases of a compile are told
// to compilePhaseHook (core/generated.hpp).
struct NativeBuildHooks {
  std::function<ValidationReport(const project::Project&)> ValidateProject;
  std::function<base::Result<WikiBuildResult>(const project::Project&, bool force, const ProgressFunc&)> BuildWiki;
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
