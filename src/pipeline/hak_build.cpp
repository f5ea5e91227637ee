// The HAK build driver: sequences collection, planning, reuse, writing,
// clean-up and the manifest.
#include "pipeline/hak_build.hpp"

#include <set>

#include "base/filelock.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/workpool.hpp"
#include "pipeline/assets.hpp"
#include "pipeline/hak_write.hpp"
#include "pipeline/internal.hpp"
#include "pipeline/manifest.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/plan.hpp"
#include "pipeline/source_manifest.hpp"
#include "project/effective.hpp"
#include "project/project.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

base::Status writeAutogenManifestOutputs(const ProgressFunc& progress,
                                         const std::vector<topdata::ProducedAutogenManifest>& manifests) {
  for (const auto& m : manifests) {
    if (progress) progress(base::Sprintf("Writing autogen manifest %s...", fp::Base(m.OutputPath)));
    if (auto st = base::MkdirAll(fp::Dir(m.OutputPath), 0755); !st) {
      return Fail(Errorf("create autogen manifest dir: %w", st.error()));
    }
    if (auto st = base::WriteFileAtomicIfChanged(m.OutputPath, m.Payload, 0644); !st) {
      return Fail(Errorf("write autogen manifest %s: %w", m.AssetName, st.error()));
    }
  }
  return {};
}

base::Result<std::vector<hakChunk>> hydrateHAKChunks(const project::Project& proj, std::vector<hakChunk> chunks) {
  bool anyLFS = false;
  for (const auto& c : chunks) {
    for (const auto& a : c.Assets) anyLFS = anyLFS || a.ContentID.starts_with("lfs:");
  }
  // Without a Git LFS asset among the planned archives there is nothing to
  // resolve (pointer files were already read during collection).
  if (!anyLFS) return chunks;

  auto infos = collectLFSAssetInfo(proj);
  if (!infos) return Fail(infos.error());
  const std::string assetsDir = proj.AssetsDir();
  for (auto& c : chunks) {
    for (auto& a : c.Assets) {
      if (!a.ContentID.starts_with("lfs:")) continue;
      auto it = infos->find(base::path::Slashed(a.Rel));
      if (it == infos->end()) return Fail(Errorf("missing LFS metadata for %s", a.Rel));
      auto r = lfsPathResource(fp::Join(assetsDir, a.Rel), it->second.OID, it->second.Size, it->second.ObjectPath,
                               true);
      if (!r) return Fail(r.error());
      a.Resource = std::move(*r);
    }
  }
  return chunks;
}

namespace {

// The module's HAK list a manifest records: a plain source manifest's as it
// is (an absent one as an empty list), else module.hak_order resolved over
// the planned chunks, none when that resolves to nothing.
std::optional<std::vector<std::string>> recordedModuleHAKs(const project::Project& proj,
                                                           const std::optional<BuildManifest>& given,
                                                           const std::vector<hakChunk>& chunks) {
  if (given) return given->ModuleHAKs.value_or(std::vector<std::string>{});
  auto order = resolveModuleHAKOrder(proj, chunks);
  if (order.empty()) return std::nullopt;
  return order;
}

// Writes the project's HAK manifest and names it in the result.
base::Status writeBuildManifest(const project::Project& proj, const BuildManifest& manifest, BuildResult& res) {
  const std::string path = proj.HAKManifestPath();
  if (auto st = writeManifestFile(path, encodeBuildManifest(manifest)); !st) return st;
  res.HAKManifest = path;
  return {};
}

// Turns the manifest of a selective build (its selected archives only)
// into the project's: every other entry of the previous manifest stays as
// it was, and the module's HAK order is resolved over the archives listed.
void recordSelectiveManifest(const project::Project& proj, const std::optional<BuildManifest>& given,
                             const std::optional<BuildManifest>& previous, const std::vector<hakChunk>& layout,
                             BuildManifest& manifest) {
  manifest.HAKs = mergeSelectedManifestEntries(previous, std::move(manifest.HAKs));
  std::set<std::string> listed;
  for (const auto& e : manifest.HAKs) listed.insert(e.Name);
  std::vector<hakChunk> chunks;
  for (const auto& c : layout) {
    if (listed.contains(c.Name)) chunks.push_back(c);
  }
  manifest.ModuleHAKs = recordedModuleHAKs(proj, given, chunks);
}

}  // namespace

base::Result<BuildResult> planOrBuildHAKs(const project::Project& proj, const ProgressFunc& progress, bool write,
                                          const BuildHAKsOptions& opts) {
  auto say = [&](std::string_view line) {
    if (progress) progress(line);
  };

  const bool keepExisting = proj.Settings.KeepExistingHAKs;
  const bool selective = isSelectiveHAKBuild(opts.HAKs, opts.Archives);

  say("Validating project...");
  if (!opts.Validated) {
    if (auto st = validateForBuild(proj); !st) return Fail(st.error());
  }

  // One run at a time reads and writes the build directory.
  auto ownLock = base::LockBuildDirUnlessHeld(proj.BuildDir(), opts.BuildLock);
  if (!ownLock) return Fail(ownLock.error());

  auto direct = loadDirectSourceManifest(opts.SourceManifest);
  if (!direct) return Fail(direct.error());
  if (*direct) return buildDirectHAKs(proj, progress, write, **direct, opts);

  say("Collecting asset resources...");
  auto plain = loadSourceManifestAssetSet(opts.SourceManifest);
  if (!plain) return Fail(plain.error());

  auto generated = topdata::BuildGenerated2DAAssets(proj, progress, opts.GeneratedPhases);
  if (!generated) return Fail(generated.error());

  // The previous manifest is read beside the collection; their errors keep
  // their order.
  const bool wantPrevious = write || !plain->Manifest || selective;
  base::Result<std::vector<assetResource>> assets;
  base::Result<std::optional<BuildManifest>> prev;
  base::RunPool(wantPrevious ? 2 : 1, 2, [&](size_t i) {
    if (i == 0) {
      assets = collectAssetResources(proj, false, plain->Paths, *generated, write, opts.AssetGit);
    } else {
      prev = loadPreviousBuildManifest(proj.HAKManifestPath());
    }
  });
  if (!assets) return Fail(assets.error());

  auto produced = topdata::ProduceAutogenManifests(proj);
  if (!produced) return Fail(produced.error());

  std::optional<BuildManifest> previous;
  if (wantPrevious) {
    if (!prev) return Fail(prev.error());
    previous = std::move(*prev);
  }

  BuildResult res;
  res.HAKAssets = static_cast<int64_t>(assets->size());

  if (auto st = writeAutogenManifestOutputs(progress, *produced); !st) return Fail(st.error());
  for (const auto& m : *produced) res.AutogenManifests.push_back(m.OutputPath);

  if (assets->empty() && selective) {
    // Nothing is planned, so nothing can be selected; every archive stays.
    if (auto none = selectHAKChunks({}, opts.HAKs, opts.Archives); !none) return Fail(none.error());
    return res;
  }
  if (assets->empty()) {
    say("Cleaning previous generated HAKs...");
    if (auto st = cleanupGeneratedHAKs(proj, opts.Removed); !st) return Fail(st.error());
    // A project without assets still records its (empty) plan: the module
    // build reads the manifest, and needs one when told not to fetch it.
    BuildManifest manifest;
    manifest.ModuleHAKs = recordedModuleHAKs(proj, plain->Manifest, {});
    say("Writing HAK manifest...");
    if (auto st = writeBuildManifest(proj, manifest, res); !st) return Fail(st.error());
    return res;
  }

  say("Planning HAK chunks...");
  auto planned = plain->Manifest ? chunksFromManifest(*assets, plain->Manifest->HAKs)
                                 : planHAKChunksWithPrevious(proj, std::move(*assets), previous);
  if (!planned) return Fail(planned.error());
  // A selective build records the module's HAK order over every archive its
  // manifest lists, so the layout of the whole plan is kept.
  std::vector<hakChunk> layout;
  if (selective) {
    for (const auto& c : *planned) layout.push_back(hakChunk{c.Config, c.Index, c.Name, {}, c.Size});
  }
  auto kept = selectHAKChunks(std::move(*planned), opts.HAKs, opts.Archives);
  if (!kept) return Fail(kept.error());
  std::vector<hakChunk> chunks = std::move(*kept);
  // Chunk names become file names; configured group names included.
  for (const auto& c : chunks) {
    if (auto st = checkHAKName(c.Name); !st) return Fail(st.error());
  }
  if (auto st = checkDistinctArchivePaths(proj, chunks); !st) return Fail(st.error());

  if (write) {
    auto hydrated = hydrateHAKChunks(proj, std::move(chunks));
    if (!hydrated) return Fail(hydrated.error());
    chunks = std::move(*hydrated);
  }

  say("Resolving module HAK order...");
  BuildManifest manifest;
  manifest.ModuleHAKs = recordedModuleHAKs(proj, plain->Manifest, chunks);
  std::set<std::string> names;
  manifest.HAKs.reserve(chunks.size());
  for (const auto& c : chunks) {
    manifest.HAKs.push_back(write ? manifestEntryLayout(c) : buildManifestEntry(c));
    names.insert(c.Name);
  }
  res.PlannedHAKs = static_cast<int64_t>(chunks.size());

  if (write) {
    say("Reusing unchanged generated HAKs where possible...");
    const size_t n = chunks.size();
    // Large files were not hashed during collection. An archive that might
    // be reused needs its content hash now, so its assets are hashed here;
    // the others' are hashed while their archives are written.
    std::vector<size_t> candidates;
    std::vector<assetResource*> unhashed;
    for (size_t k = 0; k < n; ++k) {
      if (!mayReuseHAK(previous, manifest.HAKs[k])) continue;
      candidates.push_back(k);
      for (auto& a : chunks[k].Assets) {
        if (a.ContentID.empty()) unhashed.push_back(&a);
      }
    }
    if (auto st = resolveContentIDs(unhashed); !st) return Fail(st.error());
    base::RunPool(candidates.size(), base::FileWorkers(), [&](size_t i) {
      manifest.HAKs[candidates[i]].ContentHash = chunkContentHash(chunks[candidates[i]]);
    });
    std::vector<std::string> paths(n);
    std::vector<char> reused(n);
    std::set<std::string> rewritten;
    for (size_t k = 0; k < n; ++k) {
      paths[k] = proj.HAKArchivePath(chunks[k].Name);
      if (!manifest.HAKs[k].ContentHash.empty()) {
        auto reuse = reuseExistingHAK(previous, paths[k], manifest.HAKs[k]);
        if (!reuse) return Fail(reuse.error());
        reused[k] = *reuse;
      }
      if (!reused[k]) rewritten.insert(fp::Clean(paths[k]));
    }
    if (previous) {
      if (auto st = withdrawManifestEntries(proj, *previous, rewritten); !st) return Fail(st.error());
    }
    for (size_t k = 0; k < n; ++k) {
      hakChunk& c = chunks[k];
      const std::string& path = paths[k];
      if (reused[k]) {
        // The archive writer clears a leftover temporary file itself.
        if (auto st = removeLeftoverTemporary(path); !st) return Fail(st.error());
        ++res.ReusedHAKs;
        say(base::Sprintf("Reusing HAK %d/%d: %s (%d assets)", k + 1, n, c.Name, c.Assets.size()));
      } else {
        ++res.WrittenHAKs;
        say(base::Sprintf("Writing HAK %d/%d: %s (%d assets)", k + 1, n, c.Name, c.Assets.size()));
        if (auto st = writeChunkArchive(path, c); !st) return Fail(st.error());
        if (manifest.HAKs[k].ContentHash.empty()) manifest.HAKs[k].ContentHash = chunkContentHash(c);
      }
      res.HAKActions.push_back({c.Name, static_cast<int64_t>(c.Assets.size()), reused[k] != 0, path});
      res.HAKArchives.push_back(path);
    }
    say("Cleaning stale generated HAKs...");
    if (!keepExisting && !selective) {
      // The manifest on disk is the previous one, less the entries of
      // archives rewritten above: the same clean-up, without reading it.
      if (auto st = cleanupStaleGeneratedHAKs(proj, previous, names, opts.Removed); !st) return Fail(st.error());
    }
  } else if (selective) {
    say("Cleaning previous generated HAKs...");
    std::vector<std::string> selected(names.begin(), names.end());
    if (auto st = removeGeneratedHAKArchives(proj, selected, opts.Removed); !st) return Fail(st.error());
  } else {
    say("Cleaning previous generated HAKs...");
    if (auto st = cleanupGeneratedHAKs(proj, opts.Removed); !st) return Fail(st.error());
  }
  if (selective) recordSelectiveManifest(proj, plain->Manifest, previous, layout, manifest);

  say("Writing HAK manifest...");
  if (auto st = writeBuildManifest(proj, manifest, res); !st) return Fail(st.error());
  return res;
}

base::Result<BuildResult> BuildHAKs(const project::Project& proj) {
  return planOrBuildHAKs(proj, nullptr, true, BuildHAKsOptions{});
}

}  // namespace kilncraft::pipeline
