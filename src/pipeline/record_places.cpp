// The places of the build's records, looked at as config validate asks
// (pipeline.hpp).
#include "base/paths.hpp"
#include "pipeline/manifest.hpp"
#include "pipeline/pipeline.hpp"
#include "project/outputs.hpp"
#include "project/project.hpp"

namespace kilncraft::pipeline {

base::Status CheckBuildRecordPlaces(const project::Project& proj) {
  auto build = project::HoldOutputFolderIn(proj, nullptr, base::path::Clean(proj.BuildDir()),
                                           /*may_lead_outside=*/true, /*create=*/false);
  if (!build) {
    // Nothing built yet; a folder that cannot be held is the builds' own
    // refusal (open build directory), asked of the layout elsewhere.
    return {};
  }
  if (auto manifest = loadPreviousBuildManifest(proj.HAKManifestPath(), &*build);
      !manifest && buildManifestUnreadable(manifest.error())) {
    return base::Fail(manifest.error());
  }
  if (auto st = checkStaleHAKRecordReadable(proj, *build); !st) return st;
  // The archives' folders, as the builds refuse them.
  return checkHAKArchiveFolders(proj, *build);
}

}  // namespace kilncraft::pipeline
