// The topdata build and package entries: up-to-date checks on file times,
// the top package HAK (compiled 2DA tables plus the topdata assets), the
// release TLK, and the Git LFS step that turns pointer stubs into the real
// assets before anything is packed.
//
//   TopDataPackageOptions opts{.Force = false, .Wiki = false, .Progress = print};
//   auto r = BuildAndPackageWithOptions(proj, opts);   // noop, repackage or compile + package
//   auto p = BuildPackage(proj, print);                // package what is compiled, refuse stale
//
// `BuildAndPackageWithOptions` does nothing when the package is current
// ("incremental-noop"), repackages when only the compiled outputs are, and
// otherwise compiles (BuildNativeWithOptions) and packages. `BuildPackage`
// refuses outputs that are missing or older than a source with an error that
// ends in "run build-topdata first".
//
// Both package files are replaced through "<path>.tmp", synced and renamed:
// a failed write leaves the previous file as it was. Everything runs on the
// caller's thread. Both entries hold the build directory's lock (as `hak
// build` does) to their end once they are to write anything (the source
// tree's lockfiles and TLK state, the build directory): `topdata package`
// from its start, `topdata build` after finding the package not current
// ("another build is running in DIR" when another run keeps it).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors.hpp"
#include "base/filelock.hpp"
#include "erf/erf.hpp"
#include "project/project_fwd.hpp"
#include "topdata/core/package_assets.hpp"
#include "topdata/driver/compile.hpp"
#include "topdata/core/generated.hpp"

namespace kilncraft::topdata {

struct TopDataPackageOptions {
  bool Force = false;  // skip both checks, always compile
  bool Wiki = false;   // ask the compile for wiki pages (only when it runs)
  ProgressFunc Progress;
  // The build directory's lock when the caller holds it (a full build);
  // without it the entry takes the lock itself.
  const base::FileLock* BuildLock = nullptr;
};

// What both entries return; zero on failure.
struct TopDataPackageResult {
  std::string Mode;  // "incremental-noop" or the compile's mode ("native")
  std::string Compiled2DADir;
  std::string CompiledTLKDir;
  std::string PackageHAKPath;
  std::string PackageTLKPath;
  int64_t Compiled2DAFiles = 0;
  int64_t CompiledTLKFiles = 0;
  int64_t PackageResources = 0;  // 2DA tables and assets in the HAK
  int64_t PackageAssets = 0;     // of those, from the asset tree
  std::string WikiOutputDir;
  int64_t WikiPages = 0;
  std::string WikiStatus;
};

// ---------------------------------------------------------------- flow

base::Result<TopDataPackageResult> BuildAndPackageWithOptions(const project::Project& proj,
                                                              const TopDataPackageOptions& opts);
base::Result<TopDataPackageResult> BuildPackage(const project::Project& proj, const ProgressFunc& progress);
base::Result<TopDataPackageResult> buildAndPackageFull(const project::Project& proj, bool force, bool wiki,
                                                       const ProgressFunc& progress);
// Materialises LFS assets, writes the HAK, then copies the compiled TLK.
base::Result<TopDataPackageResult> packageBuiltTopData(const project::Project& proj, const ProgressFunc& progress,
                                                       const NativeBuildResult& native);

// ---------------------------------------------------------------- checks

// A modification time (nanoseconds since the epoch; 0: none found) and the
// path that carries it.
struct newestInput {
  int64_t Time = 0;
  std::string Path;
};

// The compiled outputs as a cached compile result, or an error; the errors
// that mean "not current" contain "run build-topdata first".
base::Result<NativeBuildResult> packagedBuildResult(const project::Project& proj);

struct currentCompiled {
  NativeBuildResult Result;
  bool Current = false;
};
// packagedBuildResult with its "run build-topdata first" errors as not current.
base::Result<currentCompiled> currentCompiledBuildResult(const project::Project& proj);

struct currentPackage {
  TopDataPackageResult Result;
  bool Current = false;
};
base::Result<currentPackage> currentTopPackageResult(const project::Project& proj);

// The names a complete compile leaves in the compiled 2DA directory: every
// discovered dataset's and every registry dataset's output name.
base::Result<std::set<std::string>> expectedCompiled2DAOutputs(const project::Project& proj);
// The sidecar tables the compile may write: sidecarOutputName(output,
// column) for every column an "external_hex_list" encoding applies to.
base::Result<std::set<std::string>> allowedSidecar2DAOutputs(const project::Project& proj);
// The ".2da" names (any case) of the directory's non-directory entries.
base::Result<std::set<std::string>> compiled2DAOutputNames(const std::string& dir);
// Missing names first, then stale ones (sidecar tables accepted).
base::Status validateCompiled2DAOutputCatalog(const project::Project& proj, const std::string& dir2DA);

struct compiledFileCount {
  int64_t Count = 0;
  int64_t Oldest = 0;
};
base::Result<compiledFileCount> countCompiledFiles(const std::string& dir, std::string_view ext);
base::Result<int64_t> newestFileModTime(const std::string& dir, std::string_view ext);

// The sizes of the regular files a source scan met, by path: the package
// check hands them to collectTopPackageResources instead of asking again.
using scannedFileSizes = std::unordered_map<std::string, int64_t>;

base::Result<newestInput> newestTopDataInput(const project::Project& proj, int64_t now,
                                             scannedFileSizes* sizes = nullptr);
base::Result<newestInput> newestTopDataSource(const project::Project& proj, scannedFileSizes* sizes = nullptr);
// The newest autogen input over every consumer, seen at `now`: a manifest
// file's time (`now` when it is missing), the newest matching file of a
// local override tree, or the released manifest's input
// (newestReleasedAutogenManifestInput).
base::Result<newestInput> newestAutogenInput(const project::Project& proj, int64_t now);
// The newest file below `dir` that an include pattern accepts; a missing
// directory gives none. Errors: "stat autogen override root %s: %w",
// "autogen override root %s is not a directory", "scan autogen override %s:
// %w".
base::Result<newestInput> newestMatchingAutogenOverrideInput(const std::string& dir,
                                                            const std::vector<std::string>& include);

// ---------------------------------------------------------------- contents

// True when `name` ends in `ext` ("." included) in any letter case.
bool hasExtensionFold(std::string_view name, std::string_view ext);

struct topPackageResources {
  std::vector<erf::Resource> Resources;  // in key order
  int64_t Assets = 0;
};

// `known`, when given, holds the sizes of regular files as a scan just
// found them; others are examined.
base::Result<topPackageResources> collectTopPackageResources(const project::Project& proj,
                                                             const std::string& compiled2DADir,
                                                             const scannedFileSizes* known = nullptr);
std::string legacyCompiled2DAOutputDir(const project::Project& proj);
std::string legacyWikiOutputRootDir(const project::Project& proj);
base::Result<erf::Resource> topPackageResourceFromPath(const std::string& path, const scannedFileSizes* known = nullptr);
base::Result<erf::Resource> topPackageITPResourceFromJSON(const std::string& path);
std::string topPackageResourceKey(const erf::Resource& r);
// Writes the HAK through "<path>.tmp". Errors: "create top package hak: %w",
// "write top package hak: %w".
base::Status writeHAK(const std::string& path, std::vector<erf::Resource> resources);
// The compiled TLK `name` (the configured file name) in the directory.
// Errors: "compiled tlk output: %w" (the stat), "compiled tlk output %s is a
// directory".
base::Result<std::string> resolveCompiledTLKPath(const std::string& dir, std::string_view name);
// Replaces `dst` with a copy of `src` through "<dst>.tmp"; nothing when both
// name one file. Errors: "open %s: %w", "create %s: %w", "copy %s to %s: %w".
base::Status copyFile(const std::string& dst, const std::string& src);
// The same absolute text, or the same existing file (device and inode).
bool samePath(const std::string& a, const std::string& b);

// ---------------------------------------------------------------- Git LFS

// Pulls the LFS objects when the asset tree holds pointer stubs.
base::Status materializeAssetLFS(const project::Project& proj, const ProgressFunc& progress);
// True when a regular file (or a link to one) below `dir` of 1 to 1024
// bytes holds the LFS pointer identifier in its first 256 bytes.
bool hasLFSPointerStubs(const std::string& dir);
bool isTruthyEnv(std::string_view value);

}  // namespace kilncraft::topdata
