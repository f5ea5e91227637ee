// The steps of HAK planning behind pipeline/plan.hpp, for the planner itself
// and its tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/plan.hpp"

namespace kilncraft::pipeline {

// Earlier CreatedAt first, then resource key, then Rel.
int compareAssetBuildOrder(const assetResource& a, const assetResource& b);

base::Result<std::vector<hakChunk>> splitHAKGroupWithPrevious(const project::HAKConfig& cfg,
                                                              std::vector<assetResource> assets,
                                                              const std::optional<BuildManifest>& previous);
base::Result<std::vector<hakChunk>> splitHAKGroup(const project::HAKConfig& cfg, std::vector<assetResource> assets);
// The chunk with the asset appended when it still fits and adds no
// duplicate resource; nothing otherwise.
std::optional<hakChunk> chunkWithAppendedAsset(int64_t maxBytes, const hakChunk& chunk, const assetResource& asset);
// The first "<group>_NN" from the chunk count plus one upward that no chunk uses.
std::string nextChunkName(std::string_view group, const std::vector<hakChunk>& chunks);

}  // namespace kilncraft::pipeline
