// The last check of a validation that found no error: the trial compile
// (handed in by the caller) run once into a scratch directory that goes
// away again on every way out.
#include <cerrno>
#include <string>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "project/project.hpp"
#include "topdata/validate/internal/tree_checks.hpp"

namespace kilncraft::topdata {

scratchDirGuard::~scratchDirGuard() {
  if (!path.empty()) (void)base::RemoveTemp(path);
}

base::Error trialCompileFailure(const base::Error& err) {
  if (err.sys_errno() != EMFILE) return err;
  return base::Error::Wrapping(base::ErrnoText(EMFILE), {err});
}

void validateNativeBuildability(const project::Project& proj, ValidationReport& report, const trialCompileFunc& trial) {
  validationTree tree(base::path::Join(proj.TopDataSourceDir(), "data"));
  validateNativeBuildability(proj, tree, report, trial);
}

void validateNativeBuildability(const project::Project& proj, validationTree& tree, ValidationReport& report,
                                const trialCompileFunc& trial, const StepObserver* stages) {
  const std::string sourceDir = proj.TopDataSourceDir();
  if (!tree.discoveredOrReported(report)) return;
  if (tree.datasets()->empty() && tree.registries()->empty()) return;
  auto dir = base::MkdirTemp("dkh-topdata-validate-*");
  if (!dir) {
    report.Add(kSeverityError, sourceDir, base::Sprintf("create validation temp dir: %s", dir.error().text()));
    return;
  }
  const scratchDirGuard scratch(*dir);
  const trialBuild built = trial(proj, *dir, stages, &tree);
  if (!built.Build) {
    // A finding is one line: what to do about the limit goes in it.
    const base::Error err = trialCompileFailure(built.Build.error());
    const std::string why = err.sys_errno() == EMFILE
                                ? base::Sprintf("%s (%s)", err.text(), base::OpenFilesLimitReason())
                                : err.text();
    report.Add(kSeverityError, sourceDir, base::Sprintf("native topdata buildability check failed: %s", why));
  }
}

}  // namespace kilncraft::topdata
