// Asset collection: inventory assets and generated 2DA files as resources.
#include <algorithm>

#include "base/digest.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/held_dir.hpp"
#include "base/paths.hpp"
#include "base/workpool.hpp"
#include "pipeline/assets.hpp"
#include "pipeline/internal.hpp"
#include "pipeline/resources.hpp"
#include "project/project.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

namespace {

// With digests deferred, files up to this size are still hashed during
// collection: reading a small file twice costs little beside hashing it on
// the one thread that writes the archive.
constexpr int64_t kDeferDigestBytes = 64 << 10;

// The per-file work of one inventory asset, done on a worker.
struct assetJob {
  const std::string* rel = nullptr;
  assetResource* asset = nullptr;  // filled in place
  bool wanted = false;             // passes the filter
  std::optional<base::Error> pointerErr;
  std::optional<base::Error> resourceErr;
  std::optional<lfsAssetInfo> pointer;
  int64_t mtimeNs = 0;
};

// assetResourceFromPath with the file's modification time (`mtimeNs`).
base::Result<assetResource> fromPathWithTime(const base::HeldTree* tree, const std::string& file,
                                             const std::string& rel, const std::string& oid, int64_t size,
                                             const std::string& objectPath, bool hydrate, int64_t& mtimeNs,
                                             const base::ProjectLinkCheck* links = nullptr) {
  base::FileInfo info;
  auto a = assetResourceFromPath(tree, file, rel, oid, size, objectPath, hydrate, &info, links);
  if (!a) return Fail(a.error());
  mtimeNs = info.mtime_ns;
  a->Size = detail::addSizes(erf::PayloadSize(a->Resource), erf::ArchiveOverhead(1));
  return a;
}

// An asset that is a plain regular file (not a link) is opened once, and
// its type, size, time, pointer check and digest all come from that one
// descriptor. False, with nothing recorded, for any other file (a link, a
// pipe, a directory, a missing or unreadable file) or a failed read: the
// general path then looks at it and reports what it finds. With `defer`,
// the digest of a large file is left to the caller (an empty content id).
bool plainFileJob(assetJob& job, const base::HeldTree* tree, const std::string& file, const std::string& store,
                  bool hydrate, bool defer) {
  base::FileInfo info;
  auto fd = base::OpenTreeFile(tree, file, &info, /*follow_link=*/false);
  if (!fd) return false;
  std::optional<std::string> bytes;  // the whole file, when it could be a pointer
  if (info.size <= kMaxLFSPointerSize) {
    auto data = base::ReadRest(fd->get(), file, info.size);
    if (!data) return false;
    auto p = parseLFSPointerText(file, *data, store);
    if (!p) {
      job.pointerErr = p.error();
      return true;
    }
    if (*p) job.pointer = std::move(**p);
    bytes = std::move(*data);
  }
  if (!job.wanted) return true;
  job.mtimeNs = info.mtime_ns;
  assetResource& a = *job.asset;
  if (job.pointer) {
    auto r = assetResourceFromPath(tree, file, *job.rel, job.pointer->OID, job.pointer->Size, job.pointer->ObjectPath,
                                   hydrate);
    if (!r) {
      job.resourceErr = r.error();
      return true;
    }
    a = std::move(*r);
  } else {
    auto r = pathResource(file, info.size);
    if (!r) {
      job.resourceErr = r.error();
      return true;
    }
    a.Rel = *job.rel;
    a.Resource = std::move(*r);
    a.Resource.SourceTree = tree;
    if (bytes) {
      a.ContentID = "file:" + base::SHA256Hex(*bytes);
    } else if (!defer || info.size <= kDeferDigestBytes) {
      auto sum = base::SHA256FdHex(fd->get(), file);
      if (!sum) {
        job.resourceErr = Errorf("read %s: %w", file, sum.error());
        return true;
      }
      a.ContentID = "file:" + *sum;
    }
  }
  a.Size = detail::addSizes(erf::PayloadSize(a.Resource), erf::ArchiveOverhead(1));
  return true;
}

// The generated tables, read and hashed a few at a time, appended in list
// order; the first failure in that order.
base::Status appendGeneratedTables(const std::vector<const topdata::Generated2DAAsset*>& made, bool hydrate,
                                   std::vector<assetResource>& out) {
  std::vector<base::Result<assetResource>> tables(made.size());
  base::RunPool(made.size(), base::FileWorkers(), [&](size_t i) {
    int64_t mtimeNs = 0;
    tables[i] = fromPathWithTime(nullptr, made[i]->SourcePath, made[i]->Rel, "", 0, "", hydrate, mtimeNs);
    if (tables[i]) tables[i]->CreatedAt = Time(std::chrono::nanoseconds(mtimeNs));
  });
  for (auto& a : tables) {
    if (!a) return Fail(a.error());
    out.push_back(std::move(*a));
  }
  return {};
}

}  // namespace

base::Result<std::string> fileSHA256(const base::HeldTree* tree, const std::string& path) {
  auto fd = base::OpenTreeFile(tree, path, nullptr);
  if (!fd) return Fail(Errorf("read %s: %w", path, fd.error()));
  auto sum = base::SHA256FdHex(fd->get(), path);
  if (!sum) return Fail(Errorf("read %s: %w", path, sum.error()));
  return sum;
}

base::Result<assetResource> assetResourceFromPath(const base::HeldTree* tree, const std::string& file,
                                                  const std::string& rel, const std::string& oid, int64_t size,
                                                  const std::string& objectPath, bool hydrate, base::FileInfo* info,
                                                  const base::ProjectLinkCheck* links) {
  assetResource a;
  a.Rel = rel;
  if (!oid.empty()) {
    auto r = lfsPathResource(file, oid, size, objectPath, hydrate);
    if (!r) return Fail(r.error());
    if (info != nullptr) {
      auto st = tree != nullptr ? tree->Root().Stat(file, /*follow=*/true) : base::Stat(file);
      if (!st) return Fail(Errorf("stat %s: %w", file, st.error()));
      *info = *st;
    }
    a.Resource = std::move(*r);
    a.ContentID = "lfs:" + oid;
    return a;
  }
  // The name first: a file of an unsupported kind is refused unread.
  if (auto named = pathResource(file, 0); !named) return Fail(named.error());
  // One open for its size and its digest, a link at its name judged there.
  base::FileInfo got;
  bool refused = false;
  auto fd = base::OpenTreeFile(tree, file, &got, /*follow_link=*/true, links, &refused);
  if (!fd) return Fail(refused ? fd.error() : Errorf("read %s: %w", file, fd.error()));
  auto r = pathResource(file, got.size);
  if (!r) return Fail(r.error());
  auto sum = base::SHA256FdHex(fd->get(), file);
  if (!sum) return Fail(Errorf("read %s: %w", file, sum.error()));
  a.Resource = std::move(*r);
  a.Resource.SourceTree = tree;
  a.ContentID = "file:" + *sum;
  if (info != nullptr) *info = got;
  return a;
}

base::Status resolveContentIDs(const std::vector<assetResource*>& assets) {
  std::vector<std::optional<base::Error>> errs(assets.size());
  base::RunPool(assets.size(), base::FileWorkers(), [&](size_t i) {
    assetResource& a = *assets[i];
    if (!a.ContentID.empty()) return;
    auto sum = fileSHA256(a.Resource.SourceTree, a.Resource.SourcePath);
    if (!sum) {
      errs[i] = sum.error();
      return;
    }
    a.ContentID = "file:" + *sum;
  });
  for (auto& e : errs) {
    if (e) return Fail(std::move(*e));
  }
  return {};
}

assetGitFacts lookUpAssetGitFacts(const project::Project& proj) {
  auto times = collectGitAssetCreationTimes(proj);
  // The store is looked at only once the times are known, as the collection
  // itself does.
  std::string store = times ? resolveLFSObjectRoot(proj.Root, proj.Settings.GitDirSet) : std::string();
  return assetGitFacts{std::move(times), std::move(store)};
}

base::Result<std::vector<assetResource>> collectAssetResources(const project::Project& proj, bool hydrate,
                                                               const std::optional<std::set<std::string>>& filter,
                                                               const std::vector<topdata::Generated2DAAsset>& generated,
                                                               bool deferDigests, const assetGitFacts* git) {
  std::optional<assetGitFacts> own;
  if (git == nullptr) git = &own.emplace(lookUpAssetGitFacts(proj));
  const auto& times = git->CreationTimes;
  if (!times) return Fail(times.error());

  const std::string assetsDir = proj.AssetsDir();
  std::string relAssets;
  if (!assetsDir.empty()) {
    auto rel = fp::Rel(proj.Root, assetsDir);
    if (!rel) return Fail(Errorf("resolve assets dir relative path: %w", rel.error()));
    relAssets = fp::ToSlash(*rel);
  }
  const bool filtering = filter && !filter->empty();
  auto passes = [&](const std::string& rel) { return !filtering || filter->contains(base::path::Slashed(rel)); };

  // Pointer data of every inventory asset (as collectLFSAssetInfo reads it),
  // then resource, content id and status of each wanted one: independent
  // file work, spread over a few workers and gathered in inventory order.
  const std::string& store = git->LFSObjectRoot;
  // Every file is reached through the tree's root held by the scan; a link
  // at a file's name must stay inside the project.
  const base::HeldTree* tree = proj.AssetsTree.get();
  const base::ProjectLinkCheck links(proj.Root);
  const auto& files = proj.Inventory.AssetFiles;
  // Each job fills its own place; the unwanted ones are squeezed out after.
  std::vector<assetResource> out;
  out.reserve(files.size() + generated.size());
  out.resize(files.size());
  std::vector<assetJob> jobs(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    jobs[i].rel = &files[i];
    jobs[i].asset = &out[i];
    jobs[i].wanted = passes(files[i]);
  }
  // The creation time from the history, else the file's modification time.
  const auto creationTime = [&](assetJob& job) {
    auto it = times->find(fp::ToSlash(fp::Join(relAssets, *job.rel)));
    job.asset->CreatedAt = it != times->end() ? it->second : Time(std::chrono::nanoseconds(job.mtimeNs));
  };
  base::RunPool(jobs.size(), base::FileWorkers(), [&](size_t i) {
    assetJob& job = jobs[i];
    const std::string file = fp::Join(assetsDir, *job.rel);
    if (plainFileJob(job, tree, file, store, hydrate, deferDigests)) {
      if (job.wanted && !job.pointerErr && !job.resourceErr) creationTime(job);
      return;
    }
    auto p = parseLFSPointerFile(tree, file, store);
    if (!p) {
      job.pointerErr = p.error();
      return;
    }
    if (p->IsPointer) job.pointer = std::move(p->Info);
    if (!job.wanted) return;
    const lfsAssetInfo none;
    const lfsAssetInfo& info = job.pointer ? *job.pointer : none;
    auto a = fromPathWithTime(tree, file, *job.rel, info.OID, info.Size, info.ObjectPath, hydrate, job.mtimeNs, &links);
    if (!a) {
      job.resourceErr = a.error();
      return;
    }
    *job.asset = std::move(*a);
    creationTime(job);
  });
  for (const auto& job : jobs) {
    if (job.pointerErr) return Fail(*job.pointerErr);
  }

  size_t kept = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!jobs[i].wanted) continue;
    if (jobs[i].resourceErr) return Fail(*jobs[i].resourceErr);
    if (kept != i) out[kept] = std::move(out[i]);
    ++kept;
  }
  out.resize(kept);

  std::vector<const topdata::Generated2DAAsset*> made;
  for (const auto& g : generated) {
    if (passes(base::path::Slashed(g.Rel))) made.push_back(&g);
  }
  if (auto st = appendGeneratedTables(made, hydrate, out); !st) return Fail(st.error());

  detail::stableSortByKey(out, [](const assetResource& a) { return resourceKeyOf(a.Resource); });
  return out;
}

}  // namespace kilncraft::pipeline
