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
#include "topdata/core/state_files.hpp"
#include "topdata/driver/driver.hpp"
#include "topdata/validate/validate.hpp"

namespace kilncraft::topdata {

namespace {

// buildInScratch with the compile's services given.
trialBuild buildInScratchWith(const CompileServices& services, const project::Project& proj,
                              const std::string& scratchDir, const std::function<void(std::string_view)>* stage,
                              validationTree* readAhead) {
  if (stage != nullptr && *stage) (*stage)("trial build");
  const stateFileCopies copies(proj.TopDataSourceDir(), base::path::Join(scratchDir, "state"));
  const project::Project trial = proj.WithTopDataBuildDir(base::path::Join(scratchDir, "build"));
  trialBuild out;
  auto built = buildNativeUnchecked(
      trial, NativeBuildOptions{.IncludeWiki = false,
                                .Force = false,
                                .Progress = {},
                                .Documents = readAhead != nullptr ? readAhead->documents() : nullptr,
                                .ReferencedKeys = readAhead != nullptr ? readAhead->referencedKeys() : nullptr,
                                .Collected = readAhead != nullptr ? readAhead->collectionObserver() : nullptr,
                                .Services = services});
  if (built) {
    out.Compiled2DADir = std::move(built->Compiled2DADir);
    out.CompiledTLKDir = std::move(built->CompiledTLKDir);
  } else {
    out.Build = base::Fail(built.error());
  }
  return out;
}

// The trial compile into a scratch directory under `services`.
trialCompileFunc scratchTrialCompile(const CompileServices& services) {
  return [&services](const project::Project& proj, const std::string& scratchDir,
                     const std::function<void(std::string_view)>* stage, validationTree* readAhead) {
    return buildInScratchWith(services, proj, scratchDir, stage, readAhead);
  };
}

}  // namespace

trialBuild buildInScratch(const project::Project& proj, const std::string& scratchDir,
                          const std::function<void(std::string_view)>* stage, validationTree* readAhead) {
  return buildInScratchWith(compileServices(), proj, scratchDir, stage, readAhead);
}

ValidationReport ValidateProject(const project::Project& proj, const CompileServices& services) {
  return ValidateProject(proj, scratchTrialCompile(services), services.Stage);
}

base::Result<TopDataCompareResult> Compare(const project::Project& proj, const ProgressFunc& progress,
                                           const CompileServices& services) {
  return Compare(proj, progress, scratchTrialCompile(services));
}

}  // namespace kilncraft::topdata
