// The trial compile: the whole compile run once into a scratch directory,
// which the validation runs as its last check and the self-compare runs to
// compare the outputs with; and the two entries that hand it in.
//
//   ValidationReport report = ValidateProject(proj);   // the trial compile included
//   auto compared = Compare(proj, progress);            // a fresh compile against the outputs
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "project/project_fwd.hpp"
#include "topdata/core/generated.hpp"
#include "topdata/core/report.hpp"
#include "topdata/validate/validation.hpp"

namespace kilncraft::topdata {

// An unchecked compile of the project (wiki off, force off, no progress)
// into `scratchDir`/"build", whose lockfile and TLK-state saves go to copies
// below `scratchDir`/"state" (stateFileCopies): the source tree is only
// read. `stage`, when given, hears "trial build"; `readAhead`, when given,
// hands the compile the documents and referenced-key scan of a validation
// of the same tree.
trialBuild buildInScratch(const project::Project& proj, const std::string& scratchDir,
                          const std::function<void(std::string_view)>* stage = nullptr,
                          validationTree* readAhead = nullptr);

// The topdata validation with buildInScratch as its trial compile.
ValidationReport ValidateProject(const project::Project& proj);

// The self-compare (validation.hpp) with buildInScratch as its rebuild.
base::Result<TopDataCompareResult> Compare(const project::Project& proj, const ProgressFunc& progress);

}  // namespace kilncraft::topdata
