// Asset collection: asset files and generated 2DA files as HAK resources,
// Git LFS pointer files and the local object store, and creation times from
// the git history (cached in the repository's .git directory).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "pipeline/records.hpp"
#include "project/project_fwd.hpp"
#include "topdata/autogen/autogen.hpp"

namespace kilncraft::pipeline {

// ---- collection
// What the collection asks git (the asset creation times and the local
// Git LFS object store), which a caller may look up ahead of time, beside
// other work.
struct assetGitFacts {
  base::Result<std::map<std::string, Time>> CreationTimes;
  std::string LFSObjectRoot;
};
assetGitFacts lookUpAssetGitFacts(const project::Project& proj);

// Every inventory asset that passes the filter (none or an empty set passes
// everything) and every generated 2DA file, sorted by resource key. With
// `deferDigests`, an inventory file larger than 64 KiB gets an empty
// ContentID: its digest is taken later, by resolveContentIDs or while its
// archive is written (so that writing does not read it a second time).
// With `git`, its facts are used instead of asking git again.
base::Result<std::vector<assetResource>> collectAssetResources(const project::Project& proj, bool hydrate,
                                                               const std::optional<std::set<std::string>>& filter,
                                                               const std::vector<topdata::Generated2DAAsset>& generated,
                                                               bool deferDigests = false,
                                                               const assetGitFacts* git = nullptr);
// Gives every asset without a ContentID its "file:<sha256>" (its source file
// hashed, a few at a time); the first failure in list order, as collection
// would have reported it.
base::Status resolveContentIDs(const std::vector<assetResource*>& assets);

// One asset: an LFS pointer (oid not empty) is named by its object id, an
// ordinary file by the SHA-256 of its bytes, read through `tree` when given
// (base::OpenTreeFile; without it by the path, a link at its name judged by
// `links`): the resource then streams it through the tree. `info`, when
// given, gets the file's facts.
base::Result<assetResource> assetResourceFromPath(const base::HeldTree* tree, const std::string& file,
                                                  const std::string& rel, const std::string& oid, int64_t size,
                                                  const std::string& objectPath, bool hydrate,
                                                  base::FileInfo* info = nullptr,
                                                  const base::ProjectLinkCheck* links = nullptr);

// The resource of a Git LFS asset; with hydrate on, streamed from the local
// object and checked against the pointer's size and object id.
base::Result<erf::Resource> lfsPathResource(const std::string& file, const std::string& oid, int64_t size,
                                            const std::string& objectPath, bool hydrate);

// 64 lower-case hex digits of the file's SHA-256, read in a stream (through
// `tree` when given).
base::Result<std::string> fileSHA256(const base::HeldTree* tree, const std::string& path);

// ---- Git LFS
// Pointer data of every inventory asset that is a Git LFS pointer file.
base::Result<std::map<std::string, lfsAssetInfo>> collectLFSAssetInfo(const project::Project& proj);
// The local object store ("<git common dir>/lfs/objects"); never fails.
// `gitDirSet`: the run's GIT_DIR is set (Settings.GitDirSet), see
// mayBeInGitRepository.
std::string resolveLFSObjectRoot(const std::string& root, bool gitDirSet);
struct lfsPointer {
  lfsAssetInfo Info;
  bool IsPointer = false;
  bool IsLink = false;  // the file itself is a symbolic link (never read as a pointer)
};
// The largest file read as a possible pointer, in bytes.
inline constexpr int64_t kMaxLFSPointerSize = 1024;
// Reads a file of at most 1024 bytes as a Git LFS pointer. One that begins
// with the pointer's version line must be a valid pointer: an object id of
// 64 lower-case hex digits ("invalid LFS object id in %s: %q") and a size
// from 1 to 4 GiB - 1 ("invalid LFS pointer in %s: <reason>").
// The file is looked at and read through `tree` when given.
base::Result<lfsPointer> parseLFSPointerFile(const base::HeldTree* tree, const std::string& path,
                                             const std::string& objectRoot);
// The pointer data in the bytes `data` of the file `path` (read by the
// caller), with the checks and errors of parseLFSPointerFile; nothing when
// the bytes do not begin with the version line.
base::Result<std::optional<lfsAssetInfo>> parseLFSPointerText(const std::string& path, std::string_view data,
                                                              const std::string& objectRoot);
// True for 64 lower-case hexadecimal digits.
bool isSHA256Hex(std::string_view s);

// ---- creation times
// Root-relative asset path -> time its newest addition was committed.
base::Result<std::map<std::string, Time>> collectGitAssetCreationTimes(const project::Project& proj);
base::Result<std::map<std::string, Time>> loadCreationTimeCache(const std::string& cachePath,
                                                                const std::string& root);
base::Status saveCreationTimeCache(const std::string& cachePath, const std::string& root,
                                   const std::map<std::string, Time>& times);
// git's combined output; "git <args>: <failure>: <output>" on failure.
base::Result<std::string> gitOutput(const std::string& dir, const std::vector<std::string>& args);
// False when no git repository can hold `dir`: GIT_DIR is not set (the
// run's Settings.GitDirSet, given as `gitDirSet`), and neither `dir` (its
// links resolved, as git sees it) nor a directory above it has a .git entry
// or the layout of a bare repository. A question git could only fail is
// then not asked (a process costs more than the answer).
bool mayBeInGitRepository(const std::string& dir, bool gitDirSet);

}  // namespace kilncraft::pipeline
