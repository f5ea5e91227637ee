// The entries of topdata build and topdata package: skip, repackage, or
// compile and package.
#include "topdata/package/internal/steps.hpp"

#include "base/filelock.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "project/outputs.hpp"
#include "project/project.hpp"
#include "topdata/autogen/autogen.hpp"
#include "topdata/core/output_guards.hpp"

namespace kilncraft::topdata {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

namespace {

// The build folder the package and the build lock go in, held once.
base::Result<base::HeldDir> holdBuildFolder(const project::Project& proj) {
  auto build = project::HoldOutputFolder(proj, proj.BuildDir(), /*may_lead_outside=*/true);
  if (!build) return Fail(base::Errorf("open build directory: %w", build.error()));
  return build;
}

}  // namespace

base::Result<TopDataPackageResult> BuildAndPackageWithOptions(const project::Project& proj,
                                                              const TopDataPackageOptions& opts) {
  // The checks, the trial compile and the compile ask the release server
  // once per release.
  const autogenReleaseMemo memo;
  const ProgressFunc progress = progressOrNothing(opts.Progress);
  // What the package holds and what its currency is judged by come from
  // the topdata tree: nothing there may lead out of the project, nor be a
  // file the builds read that is none (a FIFO: the compile cannot read
  // it), current or not (the compile asks again).
  if (auto st = proj.RequireReadable(proj.TopDataReadPlaces()); !st) return Fail(st.error());
  // The build folder, held once: every look at the package and the
  // compiled outputs below it, and every write, goes through it.
  base::Result<base::HeldDir> own;
  if (opts.Build == nullptr) own = holdBuildFolder(proj);
  if (!own) return Fail(own.error());
  const base::HeldDir* build = opts.Build != nullptr ? opts.Build : &*own;
  if (!opts.Force) {
    auto pkg = currentTopPackageResult(proj, *build, progress);
    if (!pkg) return Fail(pkg.error());
    if (pkg->Current) {
      // Nothing is written then, unless a stopped run left something of
      // the build's to finish: that needs the lock.
      std::string warning;
      auto left = topdataLeftoversFound(proj, *build, pkg->Folders, &warning);
      if (!left) return Fail(left.error());
      if (*left) {
        auto lock = base::LockBuildDirInUnlessHeld(*build, opts.BuildLock);
        if (!lock) return Fail(lock.error());
        if (!warning.empty()) progress(warning);
        if (auto st = finishTopdataLeftovers(proj, *build, pkg->Folders, progress); !st) return Fail(st.error());
      }
      progress("Topdata outputs are current; skipping native build and top package refresh.");
      return std::move(pkg->Result);
    }
  }
  // Something is written from here on: the lockfiles, the compiled outputs,
  // the package. A current package needs no lock (nor write access),
  // unless a stopped run left something to finish (above).
  auto lock = base::LockBuildDirInUnlessHeld(*build, opts.BuildLock);
  if (!lock) return Fail(lock.error());
  if (!opts.Force) {
    auto compiled = currentCompiledBuildResult(proj, *build);
    if (!compiled) return Fail(compiled.error());
    if (compiled->Current) {
      progress(base::Sprintf("Compiled topdata outputs are current; refreshing %s and %s only.",
                             proj.TopDataPackageHAKName(), proj.TopDataPackageTLKName()));
      return packageBuiltTopData(proj, progress, compiled->Result, build);
    }
  }
  return buildAndPackageFull(proj, opts.Force, opts.Wiki, progress, build);
}

topdataLeftovers topdataTemporaries(const project::Project& proj, const CompiledFolders& folders) {
  return topdataLeftovers{
      .Build = {proj.TopDataPackageHAKPath() + ".tmp", proj.TopDataPackageTLKPath() + ".tmp",
                topPackageRecordPath(proj) + ".tmp"},
      .TLK = {fp::Join(folders.TLK->path(), fp::Base(proj.TopDataCompiledTLKPath())) + ".tmp"},
      .Tables = {fp::Join(folders.Tables->path(), kTablesRecordName) + ".tmp"},
  };
}

base::Result<bool> topdataLeftoversFound(const project::Project& proj, const base::HeldDir& build,
                                         const CompiledFolders& folders, std::string* warning) {
  const topdataLeftovers temporaries = topdataTemporaries(proj, folders);
  if (ownTemporariesLeft(build, temporaries.Build) || ownTemporariesLeft(*folders.TLK, temporaries.TLK) ||
      ownTemporariesLeft(*folders.Tables, temporaries.Tables)) {
    return true;
  }
  return tablesRecordLacking(*folders.Tables, warning);
}

base::Status finishTopdataLeftovers(const project::Project& proj, const base::HeldDir& build,
                                    const CompiledFolders& folders, const ProgressFunc& progress, bool packaging) {
  const topdataLeftovers temporaries = topdataTemporaries(proj, folders);
  if (auto st = removeOwnTemporaries(build, temporaries.Build, packaging ? ProgressFunc() : progress); !st) return st;
  for (const auto& [in, paths] :
       {std::pair{folders.TLK.get(), &temporaries.TLK}, std::pair{folders.Tables.get(), &temporaries.Tables}}) {
    if (auto st = removeOwnTemporaries(*in, *paths, progress); !st) return st;
  }
  auto lacking = tablesRecordLacking(*folders.Tables);
  if (!lacking) return Fail(lacking.error());
  if (*lacking) return recordPresentTables(*folders.Tables);
  return {};
}

base::Result<TopDataPackageResult> buildAndPackageFull(const project::Project& proj, bool force, bool wiki,
                                                       const ProgressFunc& progress, const base::HeldDir* build) {
  auto native = BuildNativeWithOptions(
      proj, NativeBuildOptions{.IncludeWiki = wiki, .Force = force, .Progress = progress, .Build = build});
  if (!native) return Fail(native.error());
  return packageBuiltTopData(proj, progress, *native, build);
}

base::Result<TopDataPackageResult> BuildPackage(const project::Project& proj, const ProgressFunc& progress) {
  const autogenReleaseMemo memo;
  // The package packs the topdata assets: nothing there may lead out of the
  // project; and outputs a compile cannot make current are not said to be
  // older than a file the builds cannot read: that file is named.
  if (auto st = proj.RequireReadable(proj.TopDataReadPlaces()); !st) return Fail(st.error());
  auto build = holdBuildFolder(proj);
  if (!build) return Fail(build.error());
  auto lock = base::LockBuildDirIn(*build);
  if (!lock) return Fail(lock.error());
  auto cached = packagedBuildResult(proj, *build);
  if (!cached) return Fail(cached.error());
  return packageBuiltTopData(proj, progress, *cached, &*build);
}

base::Result<TopDataPackageResult> packageBuiltTopData(const project::Project& proj, const ProgressFunc& progress,
                                                       const NativeBuildResult& native, const base::HeldDir* held) {
  const ProgressFunc report = progressOrNothing(progress);
  if (auto st = materializeAssetLFS(proj, report); !st) return Fail(st.error());
  const std::string hakPath = proj.TopDataPackageHAKPath();
  const std::string tlkPath = proj.TopDataPackageTLKPath();
  // Both package files and their record go through the build folder, held
  // once; the tables and the TLK are read through the folders the compile
  // held (held here, below the build folder, when it did not run).
  base::Result<base::HeldDir> own = held == nullptr ? holdBuildFolder(proj) : base::Result<base::HeldDir>();
  if (!own) return Fail(own.error());
  const base::HeldDir* build = held == nullptr ? &*own : held;
  auto folders = native.Folders.Tables != nullptr && native.Folders.TLK != nullptr
                     ? base::Result<CompiledFolders>(native.Folders)
                     : holdCompiledFolders(proj, build);
  if (!folders) return Fail(folders.error());
  // The record is written last: what stands at its place is looked at
  // before anything is.
  if (auto st = refuseIrregularRecord(*build, topPackageRecordPath(proj), topPackageRecordPlaceHint()); !st) {
    return Fail(Errorf("write top package record: %w", st.error()));
  }
  // What a stopped run left of the build's goes first (a compile left
  // nothing).
  std::string warning;
  auto left = topdataLeftoversFound(proj, *build, *folders, &warning);
  if (!left) return Fail(left.error());
  if (*left) {
    if (!warning.empty()) report(warning);
    if (auto st = finishTopdataLeftovers(proj, *build, *folders, report, /*packaging=*/true); !st) {
      return Fail(st.error());
    }
  }
  report(base::Sprintf("Packaging compiled topdata resources into %s...", fp::Base(hakPath)));
  auto resources = collectTopPackageResources(proj, *folders->Tables);
  if (!resources) return Fail(resources.error());
  const auto count = static_cast<int64_t>(resources->Resources.size());
  const int64_t assets = resources->Assets;
  if (auto st = writeHAK(*build, hakPath, std::move(resources->Resources)); !st) return Fail(st.error());
  report(base::Sprintf("Preparing compiled TLK release output %s...", fp::Base(tlkPath)));
  const std::string tlkName = fp::Base(proj.TopDataCompiledTLKPath());
  auto source = openCompiledTLK(*folders->TLK, tlkName);
  if (!source) return Fail(source.error());
  auto tlkSum = copyFile(*build, tlkPath, source->get(), fp::Join(folders->TLK->path(), tlkName));
  if (!tlkSum) return Fail(tlkSum.error());
  // Only the files recorded here count as the package when it is next
  // checked: a file left at either path by anything else is written over.
  // Each is read back as it is now.
  auto hak = packageFileIn(*build, hakPath, /*digest=*/false);
  if (!hak) return Fail(Errorf("stat top package hak %s: %w", hakPath, hak.error()));
  auto tlk = packageFileIn(*build, tlkPath, /*digest=*/true);
  if (!tlk) return Fail(Errorf("stat top package tlk %s: %w", tlkPath, tlk.error()));
  if (auto st = recordTopPackage(proj, *build, *hak, *tlk, packedDigest(resources->Tables, *tlkSum)); !st) {
    return Fail(st.error());
  }
  return TopDataPackageResult{
      .Mode = native.Mode,
      .Compiled2DADir = native.Compiled2DADir,
      .CompiledTLKDir = native.CompiledTLKDir,
      .PackageHAKPath = hakPath,
      .PackageTLKPath = tlkPath,
      .Compiled2DAFiles = native.Compiled2DAFiles,
      .CompiledTLKFiles = native.CompiledTLKFiles,
      .PackageResources = count,
      .PackageAssets = assets,
      .WikiOutputDir = native.WikiOutputDir,
      .WikiPages = native.WikiPages,
      .WikiStatus = native.WikiStatus,
  };
}

}  // namespace kilncraft::topdata
