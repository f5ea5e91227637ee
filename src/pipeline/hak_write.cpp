#include "pipeline/hak_write.hpp"

#include <algorithm>
#include <map>
#include <numeric>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "pipeline/manifest.hpp"
#include "pipeline/resources.hpp"
#include "project/project.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;

base::Status writeChunkArchive(const std::string& path, hakChunk& chunk) {
  if (auto st = base::MkdirAll(base::path::Dir(path), 0755); !st) {
    return Fail(Errorf("create hak archive dir: %w", st.error()));
  }
  // The resources go in archive order already (the writer's sort then keeps
  // them in place), so that each payload digest finds its asset.
  const size_t n = chunk.Assets.size();
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return compareResourceKeys(chunk.Assets[a].Resource, chunk.Assets[b].Resource) < 0;
  });
  std::vector<erf::Resource> resources;
  resources.reserve(n);
  erf::PayloadDigests digests;
  digests.want.resize(n);
  bool pending = false;
  for (size_t k = 0; k < n; ++k) {
    const assetResource& a = chunk.Assets[order[k]];
    resources.push_back(a.Resource);
    digests.want[k] = a.ContentID.empty();
    pending = pending || a.ContentID.empty();
  }
  if (auto st = writeHAKArchive(path, std::move(resources), pending ? &digests : nullptr); !st) return st;
  if (pending) {
    for (size_t k = 0; k < n; ++k) {
      if (digests.want[k]) chunk.Assets[order[k]].ContentID = "file:" + digests.sums[k];
    }
  }
  return {};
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
  // A manifest that already holds these bytes stays: most builds plan what
  // the last one did.
  if (auto st = base::WriteFileAtomicIfChanged(path, bytes, 0644, ".tmp"); !st) {
    return Fail(Errorf("write hak manifest: %w", st.error()));
  }
  return {};
}

}  // namespace kilncraft::pipeline
