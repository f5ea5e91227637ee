// The HAK build driver's helpers (the entry points are in pipeline.hpp).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/held_dir.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/records.hpp"
#include "pipeline/source_manifest.hpp"
#include "project/project_fwd.hpp"
#include "topdata/autogen/autogen.hpp"

namespace kilncraft::pipeline {

// Writes each produced autogen manifest to its output path, through the
// held build directory `build`; one that already holds its payload is left
// as it is.
base::Status writeAutogenManifestOutputs(const base::HeldDir& build, const ProgressFunc& progress,
                                         const std::vector<topdata::ProducedAutogenManifest>& manifests);

// The chunks with every Git LFS asset's resource pointing at its downloaded
// object (checked against the pointer's size and object id when written).
base::Result<std::vector<hakChunk>> hydrateHAKChunks(const project::Project& proj, std::vector<hakChunk> chunks);

// What a build works from once collection has ended: the plain source
// manifest (or nothing), the collected assets, the produced autogen
// manifests and the previous HAK manifest (none when not read or absent).
struct hakBuildInputs {
  sourceManifestAssetSet plain;
  std::vector<assetResource> assets;
  std::vector<topdata::ProducedAutogenManifest> produced;
  std::optional<BuildManifest> previous;
};

// A HAK build carried up to its new manifest (collection, planning, the
// selection and, to write, the Git LFS objects) with no archive and no
// manifest touched yet: what finishHAKBuild then reuses, writes, removes
// and records.
struct plannedHAKBuild {
  bool write = false;
  bool selective = false;
  hakBuildInputs in;
  std::vector<hakChunk> chunks;  // the archives to build, in plan order
  std::vector<hakChunk> layout;  // a selective run's whole plan, without assets
  BuildManifest manifest;        // the new manifest, its content hashes still to take
  std::set<std::string> names;   // the chunks' names
  bool noAssets = false;         // nothing collected: the previous archives go
  bool autogenWritten = false;   // the autogen manifests are on disk already
  // The module's HAK list the new manifest records (module_haks), the one a
  // module built beside these archives names; none when it records none.
  std::optional<std::vector<std::string>> moduleHAKs;
  BuildResult res;
};

// Steps 4-17 of a HAK build whose validation, lock and direct source
// manifest the caller has dealt with. With `autogenFirst` the autogen
// manifests are written before planning, as a HAK build does; without, the
// plan writes nothing to the build directory and publishHAKBuild writes
// them. Every write goes through the held build directory `build`.
base::Result<plannedHAKBuild> planHAKBuild(const project::Project& proj, const base::HeldDir& build,
                                           const ProgressFunc& progress, bool write, const BuildHAKsOptions& opts,
                                           bool autogenFirst);
// Steps 18-20 of a planned build: the archives reused or written, then the
// manifest that names them. Archives the new plan no longer makes stay on
// disk (named by a module built before) until removeStaleHAKs.
base::Result<BuildResult> publishHAKBuild(const project::Project& proj, const base::HeldDir& build,
                                          const ProgressFunc& progress, const BuildHAKsOptions& opts,
                                          plannedHAKBuild& plan);
// The clean-up of a published write run: the archives the manifest it
// replaced named and the new one does not (unless keep-existing is on).
base::Status removeStaleHAKs(const project::Project& proj, const base::HeldDir& build, const ProgressFunc& progress,
                             const BuildHAKsOptions& opts, const plannedHAKBuild& plan);
// publishHAKBuild, then removeStaleHAKs.
base::Result<BuildResult> finishHAKBuild(const project::Project& proj, const base::HeldDir& build,
                                         const ProgressFunc& progress, const BuildHAKsOptions& opts,
                                         plannedHAKBuild plan);

}  // namespace kilncraft::pipeline
