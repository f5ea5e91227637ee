// The validation report: every check appends findings to one report and
// never stops; the summary lines are the compact form in which the findings
// reach people.
//
//   ValidationReport r;
//   r.Add(kSeverityError, "data/feat/base.json", "rows must be an array");
//   r.Add(kSeverityError, "data/spells/base.json", "rows must be an array");
//   r.SummaryLines(1);   // {"error: rows must be an array [data/feat/base.json, and 1 more]"}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/findings.hpp"

namespace kilncraft::topdata {

// The kind of a finding and one finding: the file or directory it
// concerns, as the check built it (base/findings.hpp).
using Severity = base::Severity;
using base::kSeverityError;
using base::kSeverityWarning;
using Diagnostic = base::Finding;

struct ValidationReport {
  int64_t Files = 0;
  int64_t DataFiles = 0;
  int64_t TLKFiles = 0;
  std::vector<Diagnostic> Diagnostics;  // in the order the checks appended them

  // Appends one finding; appending is the only change a check makes.
  void Add(std::string_view severity, std::string path, std::string message);

  int64_t ErrorCount() const;
  int64_t WarningCount() const;
  bool HasErrors() const;

  // base::FindingSummaryLines of the findings: one line per distinct
  // (severity, message), errors first. The report is not changed.
  std::vector<std::string> SummaryLines(int limit) const;
};

}  // namespace kilncraft::topdata
