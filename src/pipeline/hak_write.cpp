#include "pipeline/hak_write.hpp"

#include <map>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "pipeline/manifest.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;

base::Status writeChunkArchive(const std::string& path, const hakChunk& chunk) {
  if (auto st = base::MkdirAll(base::path::Dir(path), 0755); !st) {
    return Fail(Errorf("create hak archive dir: %w", st.error()));
  }
  std::vector<erf::Resource> resources;
  resources.reserve(chunk.Assets.size());
  for (const auto& a : chunk.Assets) resources.push_back(a.Resource);
  return writeHAKArchive(path, std::move(resources));
}

base::Status checkDistinctArchivePaths(const project::Project& proj, const std::vector<hakChunk>& chunks) {
  std::map<std::string, const std::string*> seen;
  for (const auto& c : chunks) {
    const std::string path = base::path::Clean(proj.HAKArchivePath(c.Name));
    auto [it, fresh] = seen.try_emplace(path, &c.Name);
    if (!fresh) {
      return Fail(Errorf("hak archive %s is planned for both %s and %s", proj.HAKArchivePath(c.Name), *it->second,
                         c.Name));
    }
  }
  return {};
}

base::Status withdrawManifestEntries(const project::Project& proj, const BuildManifest& previous,
                                     const std::set<std::string>& paths) {
  BuildManifest kept;
  kept.ModuleHAKs = previous.ModuleHAKs;
  for (const auto& e : previous.HAKs) {
    if (!paths.contains(base::path::Clean(proj.HAKArchivePath(e.Name)))) kept.HAKs.push_back(e);
  }
  if (kept.HAKs.size() == previous.HAKs.size()) return {};
  return writeManifestFile(proj.HAKManifestPath(), encodeBuildManifest(kept));
}

base::Status writeManifestFile(const std::string& path, std::string_view bytes) {
  if (auto st = base::MkdirAll(base::path::Dir(path), 0755); !st) {
    return Fail(Errorf("create hak manifest dir: %w", st.error()));
  }
  if (auto st = base::WriteFileAtomic(path, bytes, 0644, ".tmp"); !st) {
    return Fail(Errorf("write hak manifest: %w", st.error()));
  }
  return {};
}

}  // namespace kilncraft::pipeline
