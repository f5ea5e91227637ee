// Source build manifests: a plain one (the HAK manifest's form) restricts a
// normal build to its archives; a direct one (with "asset_sources") builds
// its archives from a content-addressed blob store.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/held_dir.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/records.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::pipeline {

struct SourceAsset {
  std::string SHA256;  // sha256
  int64_t SizeBytes = 0;  // size_bytes
};

struct SourceManifestHAK {
  std::string Name;
  std::string Group;
  int64_t Priority = 0;
  int64_t MaxBytes = 0;
  bool Optional = false;
  std::vector<std::string> Assets;
  std::string BuildKey;  // read, not used
};

struct SourceBuildManifest {
  int64_t Schema = 0;
  std::string BuilderID;
  std::vector<std::string> ModuleHAKs;
  std::vector<SourceManifestHAK> HAKs;
  std::map<std::string, SourceAsset> AssetSources;
};

// True when the bytes are a JSON object whose asset_sources is an object.
bool hasAssetSources(std::string_view bytes);
// The direct manifest at `path`; nothing for a blank path or a plain manifest.
base::Result<std::optional<SourceBuildManifest>> loadDirectSourceManifest(const std::string& path);
base::Status validateDirectSourceManifest(const SourceBuildManifest& m);
bool validLogicalAssetPath(std::string_view path);
base::Result<std::string> contentAddressedBlobPath(std::string_view root, std::string_view digest);
base::Result<std::vector<assetResource>> collectDirectSourceResources(const SourceBuildManifest& m,
                                                                      std::string_view root);
base::Result<std::vector<hakChunk>> chunksFromSourceManifest(const std::vector<assetResource>& assets,
                                                             const std::vector<SourceManifestHAK>& haks);
// A source manifest's archives are held to the build's outputs as soon as
// the file is read, before anything is written: no two of them, and none
// with another output of the build (the top package HAK, the module
// archive, the HAK manifest, the autogen manifests), may write one file
// (checkArchiveOutputs, naming a "source manifest hak"). A blank or unsafe
// name is left to the manifest's own checks.
base::Status checkSourceManifestOutputs(const project::Project& proj, const SourceBuildManifest& m);
base::Status checkSourceManifestOutputs(const project::Project& proj, const BuildManifest& m);
// Every write goes through the held build directory `build`.
base::Result<BuildResult> buildDirectHAKs(const project::Project& proj, const base::HeldDir& build,
                                          const ProgressFunc& progress, bool write, const SourceBuildManifest& m,
                                          const BuildHAKsOptions& opts);

// The asset paths a plain source manifest lists, and the manifest; both
// nothing for a blank path.
struct sourceManifestAssetSet {
  std::optional<std::set<std::string>> Paths;
  std::optional<BuildManifest> Manifest;
};
base::Result<sourceManifestAssetSet> loadSourceManifestAssetSet(const std::string& path);
base::Result<std::vector<hakChunk>> chunksFromManifest(const std::vector<assetResource>& assets,
                                                       const std::vector<BuildManifestHAK>& entries);

// Refuses a --hak/--archive selection that selects none of the archives of
// the source manifest at `path` (read as `entries`), before anything is
// built: the error names the selection, and a hint line the file's groups
// and archive names. A selection that keeps some archives but names one
// the file lacks gets the selection's own error ("unknown hak
// archive(s)"). A run without a selection passes.
base::Status checkSourceManifestSelection(std::string_view path, const std::vector<BuildManifestHAK>& entries,
                                          const std::vector<std::string>& groups,
                                          const std::vector<std::string>& archives);
base::Status checkSourceManifestSelection(std::string_view path, const std::vector<SourceManifestHAK>& entries,
                                          const std::vector<std::string>& groups,
                                          const std::vector<std::string>& archives);

}  // namespace kilncraft::pipeline
