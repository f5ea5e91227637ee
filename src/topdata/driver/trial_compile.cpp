// The trial build: the whole compile run once into a scratch directory, as
// the last check of a validation that found no error. The lockfiles and the
// TLK state it saves go to copies in the scratch directory as well
// (stateFileCopies): the source tree is only read, so a validation that is
// killed, runs out of disk or overlaps a build never changes it.
#include <string>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "project/project.hpp"
#include "topdata/driver/compile.hpp"
#include "topdata/core/state_files.hpp"
#include "topdata/validate/tree_checks.hpp"

namespace kilncraft::topdata {

scratchDirGuard::~scratchDirGuard() {
  if (!path.empty()) (void)base::RemoveAll(path);
}

trialBuild buildInScratch(const project::Project& proj, const std::string& scratchDir,
                          const std::function<void(std::string_view)>* stage) {
  if (stage != nullptr && *stage) (*stage)("trial build");
  const stateFileCopies copies(proj.TopDataSourceDir(), base::path::Join(scratchDir, "state"));
  const project::Project trial = proj.WithTopDataBuildDir(base::path::Join(scratchDir, "build"));
  trialBuild out;
  auto built = buildNativeUnchecked(trial, NativeBuildOptions{.IncludeWiki = false, .Force = false, .Progress = {}});
  if (built) {
    out.Compiled2DADir = std::move(built->Compiled2DADir);
    out.CompiledTLKDir = std::move(built->CompiledTLKDir);
  } else {
    out.Build = base::Fail(built.error());
  }
  return out;
}

void validateNativeBuildability(const project::Project& proj, ValidationReport& report) {
  validationTree tree(base::path::Join(proj.TopDataSourceDir(), "data"));
  validateNativeBuildability(proj, tree, report);
}

void validateNativeBuildability(const project::Project& proj, validationTree& tree, ValidationReport& report) {
  const std::string sourceDir = proj.TopDataSourceDir();
  if (!tree.discoveredOrReported(report)) return;
  if (tree.datasets()->empty() && tree.registries()->empty()) return;
  auto dir = base::MkdirTemp("dkh-topdata-validate-*");
  if (!dir) {
    report.Add(kSeverityError, sourceDir, base::Sprintf("create validation temp dir: %s", dir.error().text()));
    return;
  }
  const scratchDirGuard scratch(*dir);
  const trialBuild built = buildInScratch(proj, *dir, &validationStageHook());
  if (!built.Build) {
    report.Add(kSeverityError, sourceDir,
               base::Sprintf("native topdata buildability check failed: %s", built.Build.error().text()));
  }
}

}  // namespace kilncraft::topdata
