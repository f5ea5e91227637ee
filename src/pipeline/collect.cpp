// Asset collection: inventory assets and generated 2DA files as resources.
#include <algorithm>
#include <mutex>

#include "base/digest.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/workpool.hpp"
#include "pipeline/assets.hpp"
#include "pipeline/internal.hpp"
#include "pipeline/resources.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

namespace {

// The per-file work of one inventory asset, done on a worker.
struct assetJob {
  std::string rel;
  bool wanted = false;  // passes the filter
  std::optional<base::Error> pointerErr;
  std::optional<base::Error> resourceErr;
  std::optional<lfsAssetInfo> pointer;
  assetResource asset;
  int64_t mtimeNs = 0;
};

base::Result<assetResource> fromPathWithTime(const std::string& file, const std::string& rel, const std::string& oid,
                                             int64_t size, const std::string& objectPath, bool hydrate,
                                             int64_t& mtimeNs) {
  auto a = assetResourceFromPath(file, rel, oid, size, objectPath, hydrate);
  if (!a) return Fail(a.error());
  auto info = base::Stat(file);
  if (!info) return Fail(Errorf("stat %s: %w", file, info.error()));
  mtimeNs = info->mtime_ns;
  a->Size = detail::addSizes(erf::PayloadSize(a->Resource), erf::ArchiveOverhead(1));
  return a;
}

}  // namespace

base::Result<std::string> fileSHA256(const std::string& path) {
  auto sum = base::SHA256FileHex(path);
  if (!sum) return Fail(Errorf("read %s: %w", path, sum.error()));
  return sum;
}

base::Result<assetResource> assetResourceFromPath(const std::string& file, const std::string& rel,
                                                  const std::string& oid, int64_t size,
                                                  const std::string& objectPath, bool hydrate) {
  assetResource a;
  a.Rel = rel;
  if (!oid.empty()) {
    auto r = lfsPathResource(file, oid, size, objectPath, hydrate);
    if (!r) return Fail(r.error());
    a.Resource = std::move(*r);
    a.ContentID = "lfs:" + oid;
    return a;
  }
  auto r = pathResource(file);
  if (!r) return Fail(r.error());
  auto sum = fileSHA256(file);
  if (!sum) return Fail(sum.error());
  a.Resource = std::move(*r);
  a.ContentID = "file:" + *sum;
  return a;
}

base::Result<std::vector<assetResource>> collectAssetResources(const project::Project& proj, bool hydrate,
                                                               const std::optional<std::set<std::string>>& filter,
                                                               const std::vector<topdata::Generated2DAAsset>& generated) {
  auto times = collectGitAssetCreationTimes(proj);
  if (!times) return Fail(times.error());

  const std::string assetsDir = proj.AssetsDir();
  std::string relAssets;
  if (!assetsDir.empty()) {
    auto rel = fp::Rel(proj.Root, assetsDir);
    if (!rel) return Fail(Errorf("resolve assets dir relative path: %w", rel.error()));
    relAssets = fp::ToSlash(*rel);
  }
  const bool filtering = filter && !filter->empty();
  auto passes = [&](const std::string& rel) { return !filtering || filter->contains(detail::slashed(rel)); };

  // Pointer data of every inventory asset (as collectLFSAssetInfo reads it),
  // then resource, content id and status of each wanted one: independent
  // file work, spread over a few workers and gathered in inventory order.
  const std::string store = resolveLFSObjectRoot(proj.Root);
  // A link must stay inside the project: resolved once, when the first link
  // turns up.
  std::once_flag resolveRoot;
  base::Result<std::string> realRoot;
  const auto checkLink = [&](const std::string& file) -> base::Status {
    std::call_once(resolveRoot, [&] { realRoot = base::RealPath(proj.Root); });
    if (!realRoot) return Fail(Errorf("resolve project root: %w", realRoot.error()));
    return base::CheckLinkWithin(file, *realRoot);
  };
  const auto& files = proj.Inventory.AssetFiles;
  std::vector<assetJob> jobs(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    jobs[i].rel = files[i];
    jobs[i].wanted = passes(files[i]);
  }
  base::RunPool(jobs.size(), detail::fileWorkers(), [&](size_t i) {
    assetJob& job = jobs[i];
    const std::string file = fp::Join(assetsDir, job.rel);
    auto p = parseLFSPointerFile(file, store);
    if (!p) {
      job.pointerErr = p.error();
      return;
    }
    if (p->IsPointer) job.pointer = std::move(p->Info);
    if (!job.wanted) return;
    if (p->IsLink) {
      if (auto st = checkLink(file); !st) {
        job.resourceErr = st.error();
        return;
      }
    }
    const lfsAssetInfo none;
    const lfsAssetInfo& info = job.pointer ? *job.pointer : none;
    auto a = fromPathWithTime(file, job.rel, info.OID, info.Size, info.ObjectPath, hydrate, job.mtimeNs);
    if (!a) {
      job.resourceErr = a.error();
      return;
    }
    job.asset = std::move(*a);
  });
  for (const auto& job : jobs) {
    if (job.pointerErr) return Fail(*job.pointerErr);
  }

  std::vector<assetResource> out;
  out.reserve(jobs.size() + generated.size());
  for (auto& job : jobs) {
    if (!job.wanted) continue;
    if (job.resourceErr) return Fail(*job.resourceErr);
    auto it = times->find(fp::ToSlash(fp::Join(relAssets, job.rel)));
    job.asset.CreatedAt = it != times->end() ? it->second : Time(std::chrono::nanoseconds(job.mtimeNs));
    out.push_back(std::move(job.asset));
  }

  for (const auto& g : generated) {
    const std::string rel = detail::slashed(g.Rel);
    if (!passes(rel)) continue;
    int64_t mtimeNs = 0;
    auto a = fromPathWithTime(g.SourcePath, g.Rel, "", 0, "", hydrate, mtimeNs);
    if (!a) return Fail(a.error());
    a->CreatedAt = Time(std::chrono::nanoseconds(mtimeNs));
    out.push_back(std::move(*a));
  }

  std::stable_sort(out.begin(), out.end(), [](const assetResource& a, const assetResource& b) {
    return compareResourceKeys(a.Resource, b.Resource) < 0;
  });
  return out;
}

}  // namespace kilncraft::pipeline
