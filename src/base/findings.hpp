// Findings: what a check reports about one file instead of stopping at the
// first problem, and the summary lines in which findings reach people. The
// topdata validation and the module validator both report in this form.
//
//   std::vector<base::Finding> fs = {{"error", "a.json", "bad"}, {"error", "b.json", "bad"}};
//   base::FindingSummaryLines(fs, 1);   // {"error: bad [a.json, and 1 more]"}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kilncraft::base {

// The kind of a finding: "error" fails a check, "warning" is reported
// only. Compared exactly.
using Severity = std::string;
inline constexpr std::string_view kSeverityError = "error";
inline constexpr std::string_view kSeverityWarning = "warning";

// Whether a line a step reports is a warning: it begins "warning: ". The
// steps that report through a progress callback send their warnings there
// too, as such lines; the console writes them to standard error as
// warnings, at every output level.
inline bool IsWarningLine(std::string_view line) { return line.starts_with("warning: "); }

// One finding: its severity, the file or directory it concerns (as the
// check built the path) and the message.
struct Finding {
  base::Severity Severity;
  std::string Path;
  std::string Message;
  bool operator==(const Finding&) const = default;
};

// One line per distinct (severity, message): errors first, then warnings,
// then any other severity (by its text), each severity ordered by message
// in byte order; each line lists the group's distinct paths in byte order,
// at most `limit` of them (0 or less: 3).
std::vector<std::string> FindingSummaryLines(const std::vector<Finding>& findings, int limit);

// "severity: message" without paths, else "severity: message [p1, p2, and
// N more]" with the first `limit` paths (0 or less: 3).
std::string FindingSummaryLine(std::string_view severity, std::string_view message,
                               const std::vector<std::string>& paths, int limit);

// The refusal of a check that counted `errors` errors among `findings`:
// "WHAT failed with N error(s): " and the first summary line
// (FindingSummaryLines with `limit`), then every further error line on a
// line of its own, so that each error counted is shown; "WHAT failed with
// N error(s)" when no line is an error's.
std::string FindingsFailureText(std::string_view what, int64_t errors, const std::vector<Finding>& findings,
                                int limit);

}  // namespace kilncraft::base
