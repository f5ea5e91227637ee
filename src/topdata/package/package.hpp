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
// ends in "run kilncraft topdata build first".
//
// Both package files are replaced through "<path>.tmp", synced and renamed:
// a failed write leaves the previous file as it was. Everything runs on the
// caller's thread. Both entries hold the build directory's lock (as `hak
// build` does) to their end once they are to write anything (the source
// tree's lockfiles and TLK state, the build directory): `topdata package`
// from its start, `topdata build` after finding the package not current,
// or current with what a stopped run left of the build's own to finish
// (its temporaries, a missing tables record) ("another build is running in
// DIR" when another run keeps it).
//
// This is the folder's public header; its steps and checks are internal
// (internal/steps.hpp, for this folder's files and tests).
#pragma once

#include <cstdint>
#include <string>

#include "base/errors.hpp"
#include "base/filelock.hpp"
#include "base/held_dir.hpp"
#include "project/project_fwd.hpp"
#include "topdata/core/progress.hpp"

namespace kilncraft::topdata {

struct TopDataPackageOptions {
  bool Force = false;  // skip both checks, always compile
  bool Wiki = false;   // ask the compile for wiki pages (only when it runs)
  ProgressFunc Progress;
  // The build directory's lock when the caller holds it (a full build);
  // without it the entry takes the lock itself.
  const base::FileLock* BuildLock = nullptr;
  // The build folder (paths.build) held by the caller; without it the entry
  // holds it itself, once. The package is looked at and written through it,
  // and the compile's folders below it are opened through it.
  const base::HeldDir* Build = nullptr;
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

// What the topdata builds refuse at the names of the records they keep:
// the top package record in the build folder, the compiled tables record
// in the 2DA folder, and the wiki page index and state (checkWikiRecordPlaces)
// that are no regular file, each said as the build that reads or writes it
// says it, with the record's hint line. Only a look through the folders
// held as the builds hold them; a folder not made yet holds none. Nothing
// when the project has no topdata. For config validate.
base::Status CheckTopDataRecordPlaces(const project::Project& proj);

base::Result<TopDataPackageResult> BuildAndPackageWithOptions(const project::Project& proj,
                                                              const TopDataPackageOptions& opts);
base::Result<TopDataPackageResult> BuildPackage(const project::Project& proj, const ProgressFunc& progress);

}  // namespace kilncraft::topdata
