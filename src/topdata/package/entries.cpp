// The entries of topdata build and topdata package: skip, repackage, or
// compile and package.
#include "topdata/package/internal/steps.hpp"

#include "base/format.hpp"
#include "base/paths.hpp"
#include "project/outputs.hpp"
#include "project/project.hpp"
#include "topdata/autogen/autogen.hpp"

namespace kilncraft::topdata {

using base::Fail;
namespace fp = base::path;

base::Result<TopDataPackageResult> BuildAndPackageWithOptions(const project::Project& proj,
                                                              const TopDataPackageOptions& opts) {
  // The checks, the trial compile and the compile ask the release server
  // once per release.
  const autogenReleaseMemo memo;
  const ProgressFunc progress = progressOrNothing(opts.Progress);
  if (!opts.Force) {
    auto pkg = currentTopPackageResult(proj);
    if (!pkg) return Fail(pkg.error());
    if (pkg->Current) {
      progress("Topdata outputs are current; skipping native build and top package refresh.");
      return std::move(pkg->Result);
    }
  }
  // Something is written from here on: the lockfiles, the compiled outputs,
  // the package. A current package needs no lock (nor write access).
  auto lock = base::LockBuildDirUnlessHeld(proj.BuildDir(), opts.BuildLock);
  if (!lock) return Fail(lock.error());
  if (!opts.Force) {
    auto compiled = currentCompiledBuildResult(proj);
    if (!compiled) return Fail(compiled.error());
    if (compiled->Current) {
      progress(base::Sprintf("Compiled topdata outputs are current; refreshing %s and %s only.",
                             proj.TopDataPackageHAKName(), proj.TopDataPackageTLKName()));
      return packageBuiltTopData(proj, progress, compiled->Result);
    }
  }
  return buildAndPackageFull(proj, opts.Force, opts.Wiki, progress);
}

base::Result<TopDataPackageResult> buildAndPackageFull(const project::Project& proj, bool force, bool wiki,
                                                       const ProgressFunc& progress) {
  auto native = BuildNativeWithOptions(proj, NativeBuildOptions{.IncludeWiki = wiki, .Force = force, .Progress = progress});
  if (!native) return Fail(native.error());
  return packageBuiltTopData(proj, progress, *native);
}

base::Result<TopDataPackageResult> BuildPackage(const project::Project& proj, const ProgressFunc& progress) {
  const autogenReleaseMemo memo;
  auto lock = base::LockBuildDir(proj.BuildDir());
  if (!lock) return Fail(lock.error());
  auto cached = packagedBuildResult(proj);
  if (!cached) return Fail(cached.error());
  return packageBuiltTopData(proj, progress, *cached);
}

base::Result<TopDataPackageResult> packageBuiltTopData(const project::Project& proj, const ProgressFunc& progress,
                                                       const NativeBuildResult& native) {
  const ProgressFunc report = progressOrNothing(progress);
  if (auto st = materializeAssetLFS(proj, report); !st) return Fail(st.error());
  const std::string hakPath = proj.TopDataPackageHAKPath();
  const std::string tlkPath = proj.TopDataPackageTLKPath();
  // Both package files and their record go through the build folder, held
  // once.
  auto build = project::HoldOutputFolder(proj, proj.BuildDir(), /*may_lead_outside=*/true);
  if (!build) return Fail(base::Errorf("create top package hak: %w", build.error()));
  report(base::Sprintf("Packaging compiled topdata resources into %s...", fp::Base(hakPath)));
  auto resources = collectTopPackageResources(proj, native.Compiled2DADir);
  if (!resources) return Fail(resources.error());
  const auto count = static_cast<int64_t>(resources->Resources.size());
  if (auto st = writeHAK(*build, hakPath, std::move(resources->Resources)); !st) return Fail(st.error());
  report(base::Sprintf("Preparing compiled TLK release output %s...", fp::Base(tlkPath)));
  std::string tlkSource = proj.TopDataCompiledTLKPath();
  if (!native.CompiledTLKDir.empty()) {
    auto found = resolveCompiledTLKPath(native.CompiledTLKDir, fp::Base(tlkSource));
    if (!found) return Fail(found.error());
    tlkSource = std::move(*found);
  }
  if (auto st = copyFile(tlkPath, tlkSource, &*build); !st) return Fail(st.error());
  // Only the files recorded here count as the package when it is next
  // checked: a file left at either path by anything else is written over.
  if (auto st = recordTopPackage(proj, *build, hakPath, tlkPath); !st) return Fail(st.error());
  return TopDataPackageResult{
      .Mode = native.Mode,
      .Compiled2DADir = native.Compiled2DADir,
      .CompiledTLKDir = native.CompiledTLKDir,
      .PackageHAKPath = hakPath,
      .PackageTLKPath = tlkPath,
      .Compiled2DAFiles = native.Compiled2DAFiles,
      .CompiledTLKFiles = native.CompiledTLKFiles,
      .PackageResources = count,
      .PackageAssets = resources->Assets,
      .WikiOutputDir = native.WikiOutputDir,
      .WikiPages = native.WikiPages,
      .WikiStatus = native.WikiStatus,
  };
}

}  // namespace kilncraft::topdata
