// HAK planning: groups by include patterns, build order, size-limited
// splitting (keeping a previous manifest's layout where it still holds),
// manifest entries with their content hash, and the archive-name filter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "pipeline/records.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::pipeline {

// ---- sizes
// The archive size of a list of assets: 160 + 32 per asset + payloads.
int64_t chunkArchiveSize(const std::vector<assetResource>& assets);

// ---- planning
base::Result<std::vector<hakChunk>> planHAKChunksWithPrevious(const project::Project& proj,
                                                              std::vector<assetResource> assets,
                                                              const std::optional<BuildManifest>& previous);
// Refuses a second asset with the resref and type of an earlier one.
base::Status ensureUniqueChunkResources(const hakChunk& chunk);

// ---- manifest entries and the archive filter
BuildManifestHAK buildManifestEntry(const hakChunk& chunk);
// The entry without its content hash, which needs every asset's ContentID.
BuildManifestHAK manifestEntryLayout(const hakChunk& chunk);
// The entry's content hash: SHA-256 over the chunk's settings and size and
// each asset's path, resource key, size and ContentID.
std::string chunkContentHash(const hakChunk& chunk);
base::Result<std::vector<hakChunk>> filterHAKChunksByName(std::vector<hakChunk> chunks,
                                                          const std::vector<std::string>& names);

// ---- selective builds (--hak groups, --archive names)
// Whether any group or archive name is given (blank names count as none).
bool isSelectiveHAKBuild(const std::vector<std::string>& groups, const std::vector<std::string>& archives);
// The chunks of the named groups (compared trimmed, ignoring case; no name
// keeps every group), then filterHAKChunksByName over the archive names.
base::Result<std::vector<hakChunk>> selectHAKChunks(std::vector<hakChunk> chunks, const std::vector<std::string>& groups,
                                                    const std::vector<std::string>& archives);
// The HAK list a selective build records: the previous entries in their
// order, each replaced by the built entry of the same name; built entries
// of archives the previous manifest lacks follow in their order.
std::vector<BuildManifestHAK> mergeSelectedManifestEntries(const std::optional<BuildManifest>& previous,
                                                           std::vector<BuildManifestHAK> built);

// ---- module HAK order
// The module's HAK list from module.hak_order and the planned chunks; empty
// when no order is configured.
std::vector<std::string> resolveModuleHAKOrder(const project::Project& proj, const std::vector<hakChunk>& chunks);

}  // namespace kilncraft::pipeline
