// The HAK build driver's helpers (the entry points are in pipeline.hpp).
#pragma once

#include <vector>

#include "base/errors.hpp"
#include "pipeline/records.hpp"
#include "project/project_fwd.hpp"
#include "topdata/autogen/autogen.hpp"

namespace kilncraft::pipeline {

// Writes each produced autogen manifest to its output path; one that
// already holds its payload is left as it is.
base::Status writeAutogenManifestOutputs(const ProgressFunc& progress,
                                         const std::vector<topdata::ProducedAutogenManifest>& manifests);

// The chunks with every Git LFS asset's resource pointing at its downloaded
// object (checked against the pointer's size and object id when written).
base::Result<std::vector<hakChunk>> hydrateHAKChunks(const project::Project& proj, std::vector<hakChunk> chunks);

}  // namespace kilncraft::pipeline
