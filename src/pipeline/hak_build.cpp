// The HAK build driver: sequences collection, planning, reuse, writing,
// clean-up and the manifest.
#include "pipeline/hak_build.hpp"

#include <algorithm>
#include <set>

#include "base/filelock.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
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

base::Status writeAutogenManifestOutputs(const base::HeldDir& build, const ProgressFunc& progress,
                                         const std::vector<topdata::ProducedAutogenManifest>& manifests) {
  for (const auto& m : manifests) {
    if (progress) progress(base::Sprintf("Writing autogen manifest %s...", fp::Base(m.OutputPath)));
    auto folder = build.FolderOf(m.OutputPath, true);
    if (!folder) return Fail(Errorf("create autogen manifest dir: %w", folder.error()));
    if (auto st = base::WriteFileAtomicIfChangedIn(folder->first.fd(), m.OutputPath, m.Payload,
                                                   topdata::autogenManifestFileOptions("autogen manifest"));
        !st) {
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
base::Status writeBuildManifest(const project::Project& proj, const base::HeldDir& build,
                                const BuildManifest& manifest, BuildResult& res) {
  const std::string path = proj.HAKManifestPath();
  if (auto st = writeManifestFile(build, path, encodeBuildManifest(manifest)); !st) return st;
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

void sayStep(const ProgressFunc& progress, std::string_view line) {
  if (progress) progress(line);
}

// Steps 4-8: the source manifest's asset set, the generated 2DA assets, the
// collected assets, the autogen manifests and the previous manifest. The
// previous manifest is read beside the collection; their errors keep their
// order.
base::Result<hakBuildInputs> collectHAKBuildInputs(const project::Project& proj, const base::HeldDir& build,
                                                   const ProgressFunc& progress, bool write, bool selective,
                                                   const BuildHAKsOptions& opts) {
  sayStep(progress, "Collecting asset resources...");
  auto plain = loadSourceManifestAssetSet(opts.SourceManifest);
  if (!plain) return Fail(plain.error());
  if (plain->Manifest) {
    if (auto st = checkSourceManifestOutputs(proj, *plain->Manifest); !st) return Fail(st.error());
    auto st = checkSourceManifestSelection(opts.SourceManifest, plain->Manifest->HAKs, opts.HAKs, opts.Archives);
    if (!st) return Fail(st.error());
  }

  auto generated = topdata::BuildGenerated2DAAssets(proj, progress, opts.GeneratedPhases);
  if (!generated) return Fail(generated.error());

  const bool wantPrevious = write || !plain->Manifest || selective;
  base::Result<std::vector<assetResource>> assets;
  base::Result<std::optional<BuildManifest>> prev;
  base::RunPool(wantPrevious ? 2 : 1, 2, [&](size_t i) {
    if (i == 0) {
      assets = collectAssetResources(proj, false, plain->Paths, *generated, write, opts.AssetGit);
    } else {
      prev = loadPreviousBuildManifest(proj.HAKManifestPath(), &build, opts.Warn);
    }
  });
  if (!assets) return Fail(assets.error());

  auto produced = topdata::ProduceAutogenManifests(proj);
  if (!produced) return Fail(produced.error());

  hakBuildInputs in{std::move(*plain), std::move(*assets), std::move(*produced), std::nullopt};
  if (wantPrevious) {
    if (!prev) return Fail(prev.error());
    in.previous = std::move(*prev);
  }
  return in;
}

// Step 11: a run that collected no asset. A selective one keeps every
// archive (nothing is planned, so nothing can be selected); any other
// records its (empty) plan (the module build reads the manifest, and needs
// one when told not to fetch it) and then, in removeStaleHAKs, removes the
// archives the manifest it replaced named. A plan-only run removes them
// first, as it always does.
base::Result<BuildResult> finishWithoutAssets(const project::Project& proj, const base::HeldDir& build,
                                              const ProgressFunc& progress, const BuildHAKsOptions& opts,
                                              plannedHAKBuild& plan) {
  BuildResult res = std::move(plan.res);
  if (plan.selective) {
    if (auto none = selectHAKChunks({}, opts.HAKs, opts.Archives); !none) return Fail(none.error());
    return res;
  }
  if (!plan.write) {
    sayStep(progress, "Cleaning previous generated HAKs...");
    if (auto st = cleanupGeneratedHAKs(proj, build, plan.in.previous, opts.Removed, opts.Warn); !st) {
      return Fail(st.error());
    }
    if (auto st = removeHAKTemporaries(proj, build); !st) return Fail(st.error());
  }
  BuildManifest manifest;
  manifest.ModuleHAKs = recordedModuleHAKs(proj, plan.in.plain.Manifest, {});
  if (plan.write) {
    // The archives the clean-up then removes stay recorded until they are gone.
    if (auto st = rememberStaleGeneratedHAKs(proj, build, plan.in.previous, {}, opts.Warn); !st) {
      return Fail(st.error());
    }
  }
  sayStep(progress, "Writing HAK manifest...");
  if (auto st = writeBuildManifest(proj, build, manifest, res); !st) return Fail(st.error());
  return res;
}

// The chunks a run builds and, for a selective run, the layout of the
// whole plan (the chunks without their assets).
struct keptHAKChunks {
  std::vector<hakChunk> chunks;
  std::vector<hakChunk> layout;
};

// Steps 12-13: the planned chunks (from the plain source manifest, else
// planned anew against the previous manifest), the selection, and the
// checks on the archive names and paths.
base::Result<keptHAKChunks> planKeptHAKChunks(const project::Project& proj, bool selective,
                                              const BuildHAKsOptions& opts, hakBuildInputs& in) {
  auto planned = in.plain.Manifest ? chunksFromManifest(in.assets, in.plain.Manifest->HAKs)
                                   : planHAKChunksWithPrevious(proj, std::move(in.assets), in.previous);
  if (!planned) return Fail(planned.error());
  // A selective build records the module's HAK order over every archive its
  // manifest lists, so the layout of the whole plan is kept.
  keptHAKChunks out;
  if (selective) {
    for (const auto& c : *planned) out.layout.push_back(hakChunk{c.Config, c.Index, c.Name, {}, c.Size});
  }
  auto kept = selectHAKChunks(std::move(*planned), opts.HAKs, opts.Archives);
  if (!kept) return Fail(kept.error());
  out.chunks = std::move(*kept);
  // Chunk names become file names; configured group names included.
  for (const auto& c : out.chunks) {
    if (auto st = checkHAKName(c.Name); !st) return Fail(st.error());
  }
  if (auto st = checkDistinctArchivePaths(proj, out.chunks); !st) return Fail(st.error());
  return out;
}

// Large files were not hashed during collection. An archive that might be
// reused needs its content hash now, so its assets are hashed here; the
// others' are hashed while their archives are written.
base::Status hashReuseCandidates(const std::optional<BuildManifest>& previous, std::vector<hakChunk>& chunks,
                                 BuildManifest& manifest) {
  std::vector<size_t> candidates;
  std::vector<assetResource*> unhashed;
  for (size_t k = 0; k < chunks.size(); ++k) {
    if (!mayReuseHAK(previous, manifest.HAKs[k])) continue;
    candidates.push_back(k);
    for (auto& a : chunks[k].Assets) {
      if (a.ContentID.empty()) unhashed.push_back(&a);
    }
  }
  if (auto st = resolveContentIDs(unhashed); !st) return st;
  base::RunPool(candidates.size(), base::FileWorkers(), [&](size_t i) {
    manifest.HAKs[candidates[i]].ContentHash = chunkContentHash(chunks[candidates[i]]);
  });
  return {};
}

// Step 18.2: each chunk's archive is reused when it matches the previous
// manifest, else written; `onDisk` hears of each archive published.
base::Status reuseOrWriteHAKs(const project::Project& proj, const base::HeldDir& build, const ProgressFunc& progress,
                              const WarnFunc& warn, const std::optional<BuildManifest>& previous,
                              std::vector<hakChunk>& chunks, BuildManifest& manifest, ManifestDuringWrites& onDisk,
                              BuildResult& res) {
  const size_t n = chunks.size();
  std::vector<std::string> paths(n);
  std::vector<char> reused(n);
  std::set<std::string> rewritten;
  for (size_t k = 0; k < n; ++k) {
    paths[k] = proj.HAKArchivePath(chunks[k].Name);
    if (!manifest.HAKs[k].ContentHash.empty()) {
      auto reuse = reuseExistingHAK(previous, paths[k], manifest.HAKs[k], &build);
      if (!reuse) return Fail(reuse.error());
      reused[k] = *reuse;
    }
    if (!reused[k]) rewritten.insert(fp::Clean(paths[k]));
  }
  onDisk.willRewrite(std::move(rewritten));
  for (size_t k = 0; k < n; ++k) {
    hakChunk& c = chunks[k];
    const std::string& path = paths[k];
    if (reused[k]) {
      // The archive writer clears a leftover temporary file itself.
      if (auto st = removeLeftoverTemporary(build, path, warn); !st) return st;
      ++res.ReusedHAKs;
      sayStep(progress, base::Sprintf("Reusing HAK %d/%d: %s (%d assets)", k + 1, n, c.Name, c.Assets.size()));
    } else {
      ++res.WrittenHAKs;
      sayStep(progress, base::Sprintf("Writing HAK %d/%d: %s (%d assets)", k + 1, n, c.Name, c.Assets.size()));
      if (auto st = writeChunkArchive(build, path, c, onDisk.beforePublish(path)); !st) return st;
      if (manifest.HAKs[k].ContentHash.empty()) manifest.HAKs[k].ContentHash = chunkContentHash(c);
      if (auto st = onDisk.published(path, manifest.HAKs[k]); !st) return st;
    }
    res.HAKActions.push_back({c.Name, static_cast<int64_t>(c.Assets.size()), reused[k] != 0, path});
    res.HAKArchives.push_back(path);
  }
  return {};
}

// Step 19: a plan-only run removes the archives it would build (a
// selective run only the selected ones) or every generated one.
base::Status cleanPlannedHAKs(const project::Project& proj, const base::HeldDir& build, const ProgressFunc& progress,
                              const plannedHAKBuild& plan, const BuildHAKsOptions& opts) {
  sayStep(progress, "Cleaning previous generated HAKs...");
  if (plan.selective) {
    std::vector<std::string> selected(plan.names.begin(), plan.names.end());
    return removeGeneratedHAKArchives(proj, build, selected, opts.Removed, opts.Warn);
  }
  if (auto st = cleanupGeneratedHAKs(proj, build, plan.in.previous, opts.Removed, opts.Warn); !st) return st;
  return removeHAKTemporaries(proj, build);
}

}  // namespace

base::Result<BuildResult> planOrBuildHAKs(const project::Project& proj, const ProgressFunc& progress, bool write,
                                          const BuildHAKsOptions& opts) {
  // 1. The switches: settled with the project (the keep-existing switch is
  // read where the clean-up runs, finishHAKBuild).

  // 2. Validation; one run at a time reads and writes the build directory.
  sayStep(progress, "Validating project...");
  if (!opts.Validated) {
    if (auto st = validateForBuild(proj); !st) return Fail(st.error());
  }
  // Every write and removal of the step goes through the build directory
  // held here, and its lock is taken in it.
  auto build = holdBuildDir(proj);
  if (!build) return Fail(build.error());
  auto ownLock = base::LockBuildDirInUnlessHeld(*build, opts.BuildLock);
  if (!ownLock) return Fail(ownLock.error());
  if (auto st = checkHAKArchiveFolders(proj, *build); !st) return Fail(st.error());

  // 3. A direct source manifest hands the whole build on.
  auto direct = loadDirectSourceManifest(opts.SourceManifest);
  if (!direct) return Fail(direct.error());
  if (*direct) {
    if (auto st = checkSourceManifestOutputs(proj, **direct); !st) return Fail(st.error());
    return buildDirectHAKs(proj, *build, progress, write, **direct, opts);
  }
  if (!base::IsBlank(opts.ContentAddressedRoot) && opts.Warn) {
    opts.Warn("warning: --content-addressed-root is used only with a direct source manifest; ignored");
  }

  // 4-20.
  auto plan = planHAKBuild(proj, *build, progress, write, opts, true);
  if (!plan) return Fail(plan.error());
  auto res = publishHAKBuild(proj, *build, progress, opts, *plan);
  if (!res) return Fail(res.error());
  if (auto st = removeStaleHAKs(proj, *build, progress, opts, *plan); !st) return Fail(st.error());
  return res;
}

base::Result<plannedHAKBuild> planHAKBuild(const project::Project& proj, const base::HeldDir& build,
                                           const ProgressFunc& progress, bool write, const BuildHAKsOptions& opts,
                                           bool autogenFirst) {
  plannedHAKBuild plan;
  plan.write = write;
  plan.selective = isSelectiveHAKBuild(opts.HAKs, opts.Archives);
  const bool selective = plan.selective;

  // 4-8. Collection.
  auto in = collectHAKBuildInputs(proj, build, progress, write, selective, opts);
  if (!in) return Fail(in.error());
  plan.in = std::move(*in);

  // 9-10. The result, and the autogen manifests.
  BuildResult& res = plan.res;
  res.HAKAssets = static_cast<int64_t>(plan.in.assets.size());
  if (autogenFirst) {
    if (auto st = writeAutogenManifestOutputs(build, progress, plan.in.produced); !st) return Fail(st.error());
    plan.autogenWritten = true;
  }
  for (const auto& m : plan.in.produced) res.AutogenManifests.push_back(m.OutputPath);

  // 11. No asset. A plain source manifest that lists assets is not such a
  // run: its planning names the first listed asset that is missing, where
  // this would remove the previous archives and report success.
  const auto& given = plan.in.plain.Manifest;
  const bool listsAssets = given && std::any_of(given->HAKs.begin(), given->HAKs.end(),
                                                [](const auto& e) { return !e.Assets.empty(); });
  if (plan.in.assets.empty() && !listsAssets) {
    plan.noAssets = true;
    plan.moduleHAKs = recordedModuleHAKs(proj, given, {});
    return plan;
  }

  // 12-14. The plan, the selection and, to write, the Git LFS objects.
  sayStep(progress, "Planning HAK chunks...");
  auto kept = planKeptHAKChunks(proj, selective, opts, plan.in);
  if (!kept) return Fail(kept.error());
  plan.layout = std::move(kept->layout);
  plan.chunks = std::move(kept->chunks);
  if (write) {
    auto hydrated = hydrateHAKChunks(proj, std::move(plan.chunks));
    if (!hydrated) return Fail(hydrated.error());
    plan.chunks = std::move(*hydrated);
  }

  // 15-17. The module's HAK order and the new manifest.
  sayStep(progress, "Resolving module HAK order...");
  BuildManifest& manifest = plan.manifest;
  manifest.ModuleHAKs = recordedModuleHAKs(proj, given, plan.chunks);
  manifest.HAKs.reserve(plan.chunks.size());
  for (const auto& c : plan.chunks) {
    manifest.HAKs.push_back(write ? manifestEntryLayout(c) : buildManifestEntry(c));
    plan.names.insert(c.Name);
  }
  res.PlannedHAKs = static_cast<int64_t>(plan.chunks.size());
  plan.moduleHAKs = manifest.ModuleHAKs;
  return plan;
}

base::Result<BuildResult> publishHAKBuild(const project::Project& proj, const base::HeldDir& build,
                                          const ProgressFunc& progress, const BuildHAKsOptions& opts,
                                          plannedHAKBuild& plan) {
  const hakBuildInputs& in = plan.in;
  if (!plan.autogenWritten) {
    if (auto st = writeAutogenManifestOutputs(build, progress, in.produced); !st) return Fail(st.error());
    plan.autogenWritten = true;
  }
  if (plan.noAssets) return finishWithoutAssets(proj, build, progress, opts, plan);

  // 18. The archives reused or written (a plan-only run removes them).
  // Until the new manifest is written, the one on disk describes the
  // archives there.
  std::vector<hakChunk>& chunks = plan.chunks;
  BuildManifest& manifest = plan.manifest;
  BuildResult res = plan.res;
  // Each archive written is recorded before it is published, until the
  // new manifest names it: a run that stops in between leaves it to the
  // next clean-up.
  ManifestDuringWrites onDisk(proj, build, in.previous, opts.Warn);
  if (plan.write) {
    sayStep(progress, "Reusing unchanged generated HAKs where possible...");
    if (auto st = hashReuseCandidates(in.previous, chunks, manifest); !st) return Fail(st.error());
    if (auto st = reuseOrWriteHAKs(proj, build, progress, opts.Warn, in.previous, chunks, manifest, onDisk, res); !st) {
      return Fail(onDisk.restoreAfter(st.error()));
    }
  } else if (auto st = cleanPlannedHAKs(proj, build, progress, plan, opts); !st) {
    return Fail(st.error());
  }
  if (plan.selective) recordSelectiveManifest(proj, in.plain.Manifest, in.previous, plan.layout, manifest);

  // 20. The manifest, naming the archives now on disk; the archives it
  // stops naming, which the clean-up then removes, are recorded first.
  if (plan.write && !plan.selective && !proj.Settings.KeepExistingHAKs) {
    if (auto st = rememberStaleGeneratedHAKs(proj, build, in.previous, plan.names, opts.Warn); !st) {
      return Fail(onDisk.restoreAfter(st.error()));
    }
  }
  sayStep(progress, "Writing HAK manifest...");
  if (auto st = onDisk.writeFinal(encodeBuildManifest(manifest)); !st) return Fail(onDisk.restoreAfter(st.error()));
  res.HAKManifest = proj.HAKManifestPath();
  return res;
}

base::Status removeStaleHAKs(const project::Project& proj, const base::HeldDir& build, const ProgressFunc& progress,
                             const BuildHAKsOptions& opts, const plannedHAKBuild& plan) {
  if (!plan.write || plan.selective) return {};
  sayStep(progress, plan.noAssets ? "Cleaning previous generated HAKs..." : "Cleaning stale generated HAKs...");
  // What stopped runs left of the step's own temporaries goes whatever the
  // plan: they are no archives a switch keeps.
  if (auto st = removeHAKTemporaries(proj, build); !st) return st;
  if (proj.Settings.KeepExistingHAKs && !plan.noAssets) return {};
  // The manifest just written names none of them; the one it replaced (as
  // read before the run: a run without one considers the archives this
  // configuration makes) names them.
  return cleanupStaleGeneratedHAKs(proj, build, plan.in.previous, plan.noAssets ? std::set<std::string>{} : plan.names,
                                   opts.Removed, opts.Warn);
}

base::Result<BuildResult> finishHAKBuild(const project::Project& proj, const base::HeldDir& build,
                                         const ProgressFunc& progress, const BuildHAKsOptions& opts,
                                         plannedHAKBuild plan) {
  auto res = publishHAKBuild(proj, build, progress, opts, plan);
  if (!res) return Fail(res.error());
  if (auto st = removeStaleHAKs(proj, build, progress, opts, plan); !st) return Fail(st.error());
  return res;
}

base::Result<BuildResult> BuildHAKs(const project::Project& proj) {
  return planOrBuildHAKs(proj, nullptr, true, BuildHAKsOptions{});
}

}  // namespace kilncraft::pipeline
