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

namespace kilncraft::topdata {

// The kind of a finding: "error" fails validation, "warning" is reported
// only. Compared exactly.
using Severity = std::string;
inline constexpr std::string_view kSeverityError = "error";
inline constexpr std::string_view kSeverityWarning = "warning";

// One finding: the file or directory it concerns, as the check built it.
struct Diagnostic {
  topdata::Severity Severity;
  std::string Path;
  std::string Message;
};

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

  // One line per distinct (severity, message): errors first, then by
  // message in byte order; each lists its distinct paths in byte order, at
  // most `limit` of them (0 or less: 3). The report is not changed.
  std::vector<std::string> SummaryLines(int limit) const;
};

// "%s: %s [%s]" with the first `limit` paths joined by ", " and ", and %d
// more" for the rest; "%s: %s" without paths. A limit of 0 or less is 3.
std::string formatDiagnosticSummaryLine(std::string_view severity, std::string_view message,
                                        const std::vector<std::string>& paths, int limit);

}  // namespace kilncraft::topdata
