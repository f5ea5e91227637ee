// The validation gate ahead of every build.
#include "base/findings.hpp"
#include "pipeline/pipeline.hpp"
#include "validator/validator.hpp"

namespace kilncraft::pipeline {

base::Status validateForBuild(const project::Project& proj, const std::function<void(size_t, gff::Document&)>& consume) {
  // The gate looks at the diagnostics only: the text-model survey (a read
  // of every model file) is left to the validate command.
  const validator::Report report = validator::ValidateProject(proj, {.TextModels = false, .Consume = consume});
  int64_t errors = 0;
  for (const auto& d : report.Diagnostics) {
    if (d.Severity == base::kSeverityError) ++errors;
  }
  if (errors == 0) return {};
  return base::Fail(base::FindingsFailureText("validation", errors, report.Diagnostics, 3));
}

}  // namespace kilncraft::pipeline
