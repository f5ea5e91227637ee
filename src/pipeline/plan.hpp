// HAK planning: groups by include patterns, build order, size-limited
// splitting (keeping a previous manifest's layout where it still holds),
// manifest entries with their content hash, and the archive-name filter.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "pipeline/records.hpp"
#include "project/project.hpp"
#include "validator/pattern.hpp"

namespace kilncraft::pipeline {

// ---- include patterns (shared with the module validator)
using validator::matchPathPattern;
using validator::matchesAnyPattern;
using validator::matchSegments;

// ---- sizes and order
// The archive size of a list of assets: 160 + 32 per asset + payloads.
int64_t chunkArchiveSize(const std::vector<assetResource>& assets);
// Earlier CreatedAt first, then resource key, then Rel.
int compareAssetBuildOrder(const assetResource& a, const assetResource& b);

// ---- planning
base::Result<std::vector<hakChunk>> planHAKChunksWithPrevious(const project::Project& proj,
                                                              const std::vector<assetResource>& assets,
                                                              const std::optional<BuildManifest>& previous);
base::Result<std::vector<hakChunk>> splitHAKGroupWithPrevious(const project::HAKConfig& cfg,
                                                              const std::vector<assetResource>& assets,
                                                              const std::optional<BuildManifest>& previous);
base::Result<std::vector<hakChunk>> splitHAKGroup(const project::HAKConfig& cfg,
                                                  const std::vector<assetResource>& assets);
// The chunk with the asset appended when it still fits and adds no
// duplicate resource; nothing otherwise.
std::optional<hakChunk> chunkWithAppendedAsset(int64_t maxBytes, const hakChunk& chunk, const assetResource& asset);
// The first "<group>_NN" from the chunk count plus one upward that no chunk uses.
std::string nextChunkName(std::string_view group, const std::vector<hakChunk>& chunks);
// Refuses a second asset with the resref and type of an earlier one.
base::Status ensureUniqueChunkResources(const hakChunk& chunk);

// ---- manifest entries and the archive filter
BuildManifestHAK buildManifestEntry(const hakChunk& chunk);
std::string chunkContentHash(const hakChunk& chunk);
base::Result<std::vector<hakChunk>> filterHAKChunksByName(std::vector<hakChunk> chunks,
                                                          const std::vector<std::string>& names);

// ---- module HAK order
// The module's HAK list from module.hak_order and the planned chunks; empty
// when no order is configured.
std::vector<std::string> resolveModuleHAKOrder(const project::Project& proj, const std::vector<hakChunk>& chunks);

}  // namespace kilncraft::pipeline
