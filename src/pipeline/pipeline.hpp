// The HAK builder's entry points and the records it returns to commands.
//
//   pipeline::BuildHAKsOptions opts;            // --archive, --source-manifest, ...
//   auto res = pipeline::planOrBuildHAKs(proj, progress, /*write=*/true, opts);
//   res->WrittenHAKs, res->HAKManifest, ...
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/filelock.hpp"
#include "base/held_dir.hpp"
#include "gff/types.hpp"
#include "pipeline/records.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::pipeline {

// The outcome of one planned HAK archive in a write-mode build.
struct HAKArchiveAction {
  std::string Name;        // chunk name
  int64_t AssetCount = 0;  // assets in it
  bool Reused = false;     // the existing file was kept
  std::string OutputPath;  // archive path

  bool operator==(const HAKArchiveAction&) const = default;
};

// What module and HAK builds return.
struct BuildResult {
  std::string ModuleArchive;
  std::vector<std::string> HAKArchives;
  std::string HAKManifest;
  std::vector<std::string> AutogenManifests;
  int64_t PlannedHAKs = 0;
  int64_t ReusedHAKs = 0;
  int64_t WrittenHAKs = 0;
  std::vector<HAKArchiveAction> HAKActions;
  int64_t ModuleResources = 0;
  int64_t HAKAssets = 0;
  std::string TopPackageHAK;
  std::string TopPackageTLK;
  int64_t TopPackageResources = 0;
  // The archives of the previous build the HAK step left in place because
  // another output writes them: each path with that output's setting.
  std::vector<std::pair<std::string, std::string>> LeftArchives;
  // The module build found a HAK manifest it took as none (one cut short):
  // the module names the HAKs planned afresh.
  bool HAKManifestTakenAsNone = false;
};

// The options of one HAK build.
struct assetGitFacts;

struct BuildHAKsOptions {
  ProgressFunc Progress;
  // A selective build (--archive names, --hak groups; empty selects all)
  // plans and checks the whole configuration, builds only the selected
  // archives, and keeps every other archive and its manifest entry as they
  // were: it never removes an archive.
  std::vector<std::string> Archives;  // --archive names
  std::string SourceManifest;         // --source-manifest; blank means none
  std::string ContentAddressedRoot;   // --content-addressed-root (direct builds)
  std::vector<std::string> HAKs;      // --hak group names
  // Told every archive the clean-ups remove.
  RemovedFunc Removed;
  // The build directory's lock when the caller holds it already (a full
  // build takes it once for all its steps); without it the run takes the
  // lock itself, after validation.
  const base::FileLock* BuildLock = nullptr;
  // True when the caller has just passed validateForBuild on this same
  // project (the full build's module step): the gate's answer cannot differ,
  // so it is not asked again.
  bool Validated = false;
  // What the asset collection would ask git, when the caller looked it up
  // already (the full build does, beside its module step).
  const assetGitFacts* AssetGit = nullptr;
  // Hears the phases of each generated 2DA group's build, when set.
  std::function<void(std::string_view phase)> GeneratedPhases;
  // Told each warning line of the run (an option given that the run does
  // not use), when set.
  std::function<void(std::string_view line)> Warn;
};

// The hint line naming what the source manifest at `path` (either kind)
// offers --hak and --archive: its groups and archive names. For the errors
// of a selection made beside a source manifest.
base::Result<std::string> sourceManifestSelectionHint(const std::string& path);

// Runs the module content validator; its errors stop a build with
// "validation failed with %d error(s): %s", every further error line on a
// line of its own (base::FindingsFailureText).
// With `consume`, also hands on each decoded source (with its place in
// SourceFiles) for the build steps that follow, as the validator's
// ValidateOptions::Consume says.
base::Status validateForBuild(const project::Project& proj,
                              const std::function<void(size_t, gff::Document&)>& consume = nullptr);

// Builds (write) or plans (!write) the HAK archives and writes the manifest,
// holding the build directory's lock from after validation to the end
// ("another build is running in DIR" when another run keeps it).
base::Result<BuildResult> planOrBuildHAKs(const project::Project& proj, const ProgressFunc& progress, bool write,
                                          const BuildHAKsOptions& opts);
// planOrBuildHAKs without progress, in write mode, with no options.
base::Result<BuildResult> BuildHAKs(const project::Project& proj);

// The build directory of one command, held once (project::HoldOutputFolder,
// as holdBuildDir holds it) with its lock taken in it: the command's steps
// (the HAK-list refresh, the top package, the HAK step, the module write and
// the clean-ups) all look, read, write and remove there through it.
struct BuildHold {
  base::HeldDir Dir;
  base::FileLock Lock;
};
base::Result<BuildHold> HoldBuild(const project::Project& proj);

// Builds the module archive alone: validation, the module HAK list, the
// resources, then the archive, written through "<archive>.tmp" and a rename
// so that a failed write leaves the previous archive as it was. `hold` is
// the build directory and its lock when the caller holds them; without it
// the build holds them itself.
base::Result<BuildResult> buildModule(const project::Project& proj, const ProgressFunc& progress,
                                      const BuildHold* hold = nullptr);

// The full build: topdata (when configured), the HAKs planned, the module
// naming the archives of that plan (the list the new HAK manifest records),
// then the HAKs written, under one hold of the build directory and its lock
// (`hold` when the caller holds them). A failing module step leaves the HAK
// archives and manifest as they were.
// Each warning of the HAK step (a file its clean-up keeps, a record that
// does not decode) goes to `warn`.
base::Result<BuildResult> Build(const project::Project& proj, const BuildHold* hold = nullptr,
                                const WarnFunc& warn = nullptr);

// Refuses a project whose source tree holds no module information source,
// module/module.ifo.json under the source directory: a module without it is
// one the game cannot load. The error names the path looked for and
// paths.source (or that the source directory does not exist, or that
// paths.source is not configured), with a hint on a line of its own. A
// linked folder on the way, which the inventory does not walk, is named by
// project::Project::RequireTreesReadWhole, which the module commands
// (validate, build, build-module, compare) ask first, before they read or
// write anything else.
base::Status RequireModuleSource(const project::Project& proj);

// The build's records in the build folder as every build that reads them
// finds them: something at the HAK manifest's name (outputs.hak_manifest)
// or at the stale HAK record's that is no file (a link, a FIFO, a folder)
// is refused with the builds' words and hint ("read previous hak manifest:
// PATH: not a regular file (a symbolic link)", "read stale hak record:
// ..."). Read through the build folder as the builds read them; nothing is
// made or written (a missing build folder passes), and a record that does
// not decode passes: that is no layout, a build takes it as none or plans
// afresh. For config validate.
base::Status CheckBuildRecordPlaces(const project::Project& proj);

// What ApplyHAKManifest did.
struct ApplyHAKManifestResult {
  std::string ManifestPath;
  std::string ModuleSourcePath;
  int64_t HAKEntries = 0;
  // The manifest names no HAKs (module_haks missing, null or empty): the
  // source's Mod_HakList was kept and the file left unwritten.
  bool KeptSourceList = false;
};

// Copies a HAK manifest's module_haks into the module's module.ifo.json
// (empty `manifestPath`: the project's HAK manifest). The source is replaced
// through a temporary sibling and a rename, only when its bytes change. A
// manifest that names no HAKs leaves the source's list as it is: a project
// without module.hak_order records none, and its module keeps the list it
// came with.
// A manifest in the held build directory `build` is read through it.
base::Result<ApplyHAKManifestResult> ApplyHAKManifest(const project::Project& proj, const std::string& manifestPath,
                                                      const base::HeldDir* build = nullptr);

// The HAK-list refresh replaces the build's own HAK manifest. Before its
// script runs, every archive that manifest names is recorded as the build's
// (the record rememberStaleHAKs keeps), so that a refresh that fails or is
// stopped once the script wrote its manifest leaves them to the next HAK
// step's clean-up, which removes those it does not plan. Returns the paths
// recorded: none when `manifestPath` is not the build's manifest, or there
// is none, or it does not decode (the HAK step says why). A manifest that is
// no file is refused by name, with a hint, before the script runs.
base::Result<std::vector<std::string>> RecordManifestHAKsBeforeRefresh(const project::Project& proj,
                                                                       const BuildHold& hold,
                                                                       const std::string& manifestPath,
                                                                       const WarnFunc& warn = nullptr);
// Once the refresh succeeded, those of `recorded` that the refreshed
// manifest names again are taken off the record: the manifest names them.
base::Status ForgetRefreshedHAKs(const project::Project& proj, const BuildHold& hold,
                                 const std::vector<std::string>& recorded, const WarnFunc& warn = nullptr);
// Refuses when paths.build no longer leads to the folder `hold` holds (a
// project script that moved, removed or replaced it while it ran, `during`
// naming the script): "refusing to build: the build folder DIR was moved or
// replaced while DURING ran (the folder this build held WHERE)", with a
// hint on a line of its own.
base::Status RequireBuildFolderStillHeld(const project::Project& proj, const BuildHold& hold,
                                         std::string_view during);

}  // namespace kilncraft::pipeline
