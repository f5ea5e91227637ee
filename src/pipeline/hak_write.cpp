#include "pipeline/hak_write.hpp"

#include <algorithm>
#include <map>
#include <numeric>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "pipeline/manifest.hpp"
#include "pipeline/resources.hpp"
#include "project/outputs.hpp"
#include "project/project.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;

base::Status writeChunkArchive(const base::HeldDir& build, const std::string& path, hakChunk& chunk,
                               const PublishStep& before_publish) {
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
  if (auto st = writeHAKArchive(build, path, std::move(resources), pending ? &digests : nullptr, before_publish); !st) {
    return st;
  }
  if (pending) {
    for (size_t k = 0; k < n; ++k) {
      if (digests.want[k]) chunk.Assets[order[k]].ContentID = "file:" + digests.sums[k];
    }
  }
  return {};
}

base::Status checkArchiveOutputs(const project::Project& proj, const std::vector<std::string>& names,
                                 std::string_view what) {
  const std::vector<project::BuildOutput> others = project::OtherBuildOutputs(proj);
  std::map<std::string, const std::string*> seen;
  for (const auto& name : names) {
    const std::string path = proj.HAKArchivePath(name);
    auto [it, fresh] = seen.try_emplace(project::OutputPathKey(path), &name);
    if (!fresh) return Fail(Errorf("hak archive %s is planned for both %s and %s", path, *it->second, name));
    if (const auto* other = project::OutputAt(others, path)) {
      return Fail(project::BothWriteError(proj, base::Sprintf("%s %q", what, name), other->Producer, path));
    }
  }
  return {};
}

base::Status checkDistinctArchivePaths(const project::Project& proj, const std::vector<hakChunk>& chunks) {
  std::vector<std::string> names;
  names.reserve(chunks.size());
  for (const auto& c : chunks) names.push_back(c.Name);
  return checkArchiveOutputs(proj, names, "hak archive");
}

namespace {

// writeManifestFile; `finishWhenCancelled` makes the replacement and the
// removal of its temporary file run to their end on a cancelled run too.
base::Status replaceManifestFile(const base::HeldDir& build, const std::string& path, std::string_view bytes,
                                 bool finishWhenCancelled) {
  auto folder = build.FolderOf(path, true);
  if (!folder) return Fail(Errorf("create hak manifest dir: %w", folder.error()));
  // A manifest that already holds these bytes stays: most builds plan what
  // the last one did. A file there that is no HAK manifest is the user's.
  const ReplaceCheck only(base::ReplacesOnlyText("HAK manifest", checkOwnBuildManifest));
  const base::AtomicOptions options{.mode = 0644,
                                    .tmp_suffix = ".tmp",
                                    .finish_when_cancelled = finishWhenCancelled,
                                    .replaces_only = only.fn};
  if (auto st = base::WriteFileAtomicIfChangedIn(folder->first.fd(), path, bytes, options); !st) {
    if (*only.refused) return Fail(Errorf("%w\n%s", st.error(), buildManifestPlaceHint()));
    return Fail(Errorf("write hak manifest: %w", st.error()));
  }
  return {};
}

}  // namespace

ManifestDuringWrites::ManifestDuringWrites(const project::Project& proj, const base::HeldDir& build,
                                           const std::optional<BuildManifest>& previous, const WarnFunc& warn)
    : proj_(proj), build_(build), previous_(previous), warn_(warn), onStop_([this] { return putBack(); }) {}

ManifestDuringWrites::~ManifestDuringWrites() {
  // Given back before the stop action goes, which takes the lock.
  if (publishing_.owns_lock()) publishing_.unlock();
}

PublishStep ManifestDuringWrites::beforePublish(const std::string& path) {
  return [this, path](const HAKFileStamp& stamp) -> base::Status {
    if (!publishing_.owns_lock()) publishing_ = base::LockBookkeeping();
    if (auto st = withdraw(); !st) return st;
    if (auto st = rememberWrittenHAK(proj_, build_, path, stamp, warn_); !st) return st;
    recorded_.push_back(path);
    stamped_.insert_or_assign(path, stamp);
    base::HoldForTest("publishing " + path);
    return {};
  };
}

base::Status ManifestDuringWrites::withdraw() {
  if (!previous_ || withdrawnBytes_) return {};
  BuildManifest kept = *previous_;
  bool changed = false;
  for (auto& e : kept.HAKs) {
    if (!rewritten_.contains(base::path::Clean(proj_.HAKArchivePath(e.Name))) || e.ContentHash.empty()) continue;
    e.ContentHash.clear();
    changed = true;
  }
  if (!changed) return {};
  auto before = build_.Read(proj_.HAKManifestPath());
  std::string bytes = before ? std::move(*before) : encodeBuildManifest(*previous_);
  if (auto st = writeManifestFile(build_, proj_.HAKManifestPath(), encodeBuildManifest(kept)); !st) return st;
  withdrawnBytes_ = std::move(bytes);
  return {};
}

base::Status ManifestDuringWrites::published(const std::string& path, const BuildManifestHAK& entry) {
  published_.insert_or_assign(base::path::Clean(path), entry);
  // The rename gave the archive a new status-change time: it is stamped
  // again, still the file stamped before its publish (else that stamp
  // stays, and shows nothing).
  if (auto before = stamped_.find(path); before != stamped_.end()) {
    auto now = currentHAKStamp(build_, path);
    if (now && now->Device == before->second.Device && now->Inode == before->second.Inode &&
        now->Size == before->second.Size && now->Sample == before->second.Sample) {
      if (auto st = rememberWrittenHAK(proj_, build_, path, *now, warn_); !st) return st;
    }
    stamped_.erase(before);
  }
  if (publishing_.owns_lock()) publishing_.unlock();
  base::HoldForTest("published " + path);
  return {};
}

base::Status ManifestDuringWrites::writeFinal(std::string_view bytes) {
  {
    const auto lock = base::LockBookkeeping();
    if (auto st = writeManifestFile(build_, proj_.HAKManifestPath(), bytes); !st) return st;
    final_ = true;
  }
  // The manifest names them now.
  return forgetStaleHAKs(proj_, build_, recorded_, warn_);
}

base::Status ManifestDuringWrites::putBack() {
  if (final_ || !previous_ || !withdrawnBytes_) return {};
  BuildManifest now;
  now.ModuleHAKs = previous_->ModuleHAKs;
  bool changed = false;
  for (const auto& e : previous_->HAKs) {
    const std::string path = base::path::Clean(proj_.HAKArchivePath(e.Name));
    auto it = published_.find(path);
    if (it == published_.end()) {
      now.HAKs.push_back(e);
      continue;
    }
    changed = changed || !(it->second == e);
    now.HAKs.push_back(it->second);
  }
  // A cancelled run is no reason to leave the entries withdrawn: the
  // manifest goes back in line with the archives whatever stopped the run.
  return replaceManifestFile(build_, proj_.HAKManifestPath(), changed ? encodeBuildManifest(now) : *withdrawnBytes_, true);
}

base::Error ManifestDuringWrites::restoreAfter(base::Error err) {
  const auto lock = publishing_.owns_lock() ? std::move(publishing_) : base::LockBookkeeping();
  // A put-back that fails as the write did (the same folder in the way of
  // its temporary file) says nothing new: the error is told once.
  if (auto st = putBack(); !st && st.error().text() != err.text()) return base::Join({err, st.error()});
  return err;
}

base::Status writeManifestFile(const base::HeldDir& build, const std::string& path, std::string_view bytes) {
  return replaceManifestFile(build, path, bytes, false);
}

}  // namespace kilncraft::pipeline
