// The topdata compile driver as the rest of the program calls it: the
// compile (discovery, collection, lockfile saving, value resolution, the 2DA
// and sidecar tables, the TLK and the wiki pages, put together in a fixed
// order), the wiki build over compiled outputs, and the trial compile that
// the validation and the self-compare run into a scratch directory.
//
//   NativeBuildOptions opts{.IncludeWiki = false, .Force = false, .Progress = print};
//   auto result = BuildNativeWithOptions(proj, opts);   // validates first
//   // result->Compiled2DADir holds one table per dataset plus the sidecars
//   ValidationReport report = ValidateProject(proj);   // the trial compile included
//   auto compared = Compare(proj, progress);            // a fresh compile against the outputs
//
// Three compile entries: the validated compile (`BuildNativeWithOptions`),
// which refuses to compile when validation finds an error and may reuse wiki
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
// threads (collect/table_writer.hpp) without changing a byte of the outputs or
// which error comes first.
//
// What the compile calls of other subsystems (the validation, the wiki
// build) and who hears its phases come in one record of services that the
// command builds (compileServices() is this build's) and hands down with
// the options; nothing the compile calls is process-wide. This is the
// folder's public header; the compile's progress-line groups are internal
// (internal/compile.hpp, for this folder's files and tests). The wiki result (WikiBuildResult) is the wiki
// folder's, the compare result and the trial build record
// (TopDataCompareResult, trialBuild) the validate folder's: include those
// headers to read them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/held_dir.hpp"
#include "project/project_fwd.hpp"
#include "topdata/core/progress.hpp"
#include "topdata/core/report.hpp"

namespace kilncraft::topdata {

class nativeSourceDocuments;
class nativeReferencedKeysCache;
class validationTree;
struct nativeCollectedDataset;
struct trialBuild;
struct TopDataCompareResult;
struct WikiBuildResult;

// ---------------------------------------------------------------- the services

// The services a command hands down the compile path: the validation ahead
// of a validated compile (which runs the trial compile, an unchecked compile
// into a scratch directory, with these same services), the wiki build, and
// the observers of the compile's phases, the validation's stages and the
// wiki build's phases. Every function but the observers must be set; tests
// replace what they fake.
struct CompileServices {
  std::function<ValidationReport(const project::Project&, const CompileServices&)> Validate;
  // The wiki build, handed WikiPhase as its observer and the build folder
  // the caller holds (nullptr: none).
  std::function<base::Result<WikiBuildResult>(const project::Project&, bool force, const ProgressFunc&,
                                              const StepObserver& phases, const base::HeldDir* build)>
      BuildWiki;
  StepObserver Phase;      // the compile's phases, a generated 2DA group's too
  StepObserver Stage;      // the validation's stages
  StepObserver WikiPhase;  // the wiki build's phases
};

// This build's services: ValidateProject(proj, services) below and the
// wiki build; no observer.
CompileServices compileServices();

// ---------------------------------------------------------------- the compile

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
  // Called, when set, with the collected datasets (in discovery order,
  // before the registry datasets join them and anything is merged in), so
  // that a validation examines the rows this compile collects instead of
  // collecting them again.
  std::function<void(const std::vector<nativeCollectedDataset>&)> Collected;
  CompileServices Services = compileServices();
  // The build folder (paths.build) the caller holds: the topdata build
  // folder and the compiled TLK's folder are opened through it where they
  // lie in it. Without it each is held on its own, once.
  const base::HeldDir* Build = nullptr;
};

// The folders of the compiled outputs, each opened once and held: the
// compiled 2DA folder and the folder of the compiled TLK. Every later look
// at the outputs, the top package's reads included, goes through them.
struct CompiledFolders {
  std::shared_ptr<const base::HeldDir> Tables;
  std::shared_ptr<const base::HeldDir> TLK;
};

// Holds the compiled output folders (made when missing): the topdata build
// folder through `build` (paths.build held by the caller; nullptr: held on
// its own) where it lies in it, the 2DA folder through that, the TLK's
// folder through whichever holds it. Errors "create 2da output dir: %w",
// "create tlk output dir: %w"; without `create` nothing is made, and a
// missing folder's error is IsNotExist.
base::Result<CompiledFolders> holdCompiledFolders(const project::Project& proj, const base::HeldDir* build,
                                                  bool create = true);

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
  CompiledFolders Folders;       // where the compile wrote; unset for outputs found compiled
};

struct WikiBuildOptions {
  bool Force = false;
  ProgressFunc Progress;
  CompileServices Services = compileServices();  // its BuildWiki builds the pages
};

// The validated compile. Errors: "topdata is not configured for this
// project", "topdata validation failed with %d error(s): %s" (or without the
// summary line; every further error line on a line of its own:
// base::FindingsFailureText), and the unchecked compile's.
base::Result<NativeBuildResult> BuildNativeWithOptions(const project::Project& proj, const NativeBuildOptions& opts);

// The compile without validation. `cachedWiki`, when given, is a wiki result
// the caller knows to be current; it is used instead of building pages.
base::Result<NativeBuildResult> buildNativeUnchecked(const project::Project& proj, const NativeBuildOptions& opts,
                                                     const WikiBuildResult* cachedWiki = nullptr);

// The wiki build over compiled outputs. Errors: "topdata is not configured
// for this project", "topdata build output missing: run kilncraft topdata
// build first", "topdata tlk output missing: run kilncraft topdata build
// first" (only when the directory is absent), then the build directory
// lock's ("another build is running in DIR"; held to the end), then the
// wiki build's result or error.
base::Result<WikiBuildResult> BuildWikiWithOptions(const project::Project& proj, const WikiBuildOptions& opts);

// ---------------------------------------------------------------- the trial compile

// An unchecked compile of the project (wiki off, force off, no progress)
// into `scratchDir`/"build", whose lockfile and TLK-state saves go to copies
// below `scratchDir`/"state" (stateFileCopies): the source tree is only
// read. `stage`, when given, hears "trial build"; `readAhead`, when given,
// hands the compile the documents and referenced-key scan of a validation
// of the same tree. The compile runs with this build's services.
trialBuild buildInScratch(const project::Project& proj, const std::string& scratchDir,
                          const std::function<void(std::string_view)>* stage = nullptr,
                          validationTree* readAhead = nullptr);

// The topdata validation with buildInScratch, under `services`, as its trial
// compile; services.Stage hears its stages, services.Phase the trial
// compile's phases.
ValidationReport ValidateProject(const project::Project& proj, const CompileServices& services = compileServices());

// The self-compare (validate/validate.hpp) with buildInScratch, under
// `services`, as its rebuild.
base::Result<TopDataCompareResult> Compare(const project::Project& proj, const ProgressFunc& progress,
                                           const CompileServices& services = compileServices());

}  // namespace kilncraft::topdata
