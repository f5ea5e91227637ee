/*
 * Collects findings in one list and derives the rest from it: the counts are taken afresh on each
 * call, so they need no upkeep when a check appends.
 */
#include "topdata/core/report.hpp"

#include <algorithm>
#include <utility>

namespace kilncraft::topdata {

void ValidationReport::Add(std::string_view severity, std::string path, std::string message) {
  Diagnostics.push_back(Diagnostic{std::string(severity), std::move(path), std::move(message)});
}

int64_t ValidationReport::ErrorCount() const {
  // Severity is matched as exact text, so a finding with another spelling enters neither count.
  return std::count_if(Diagnostics.begin(), Diagnostics.end(),
                       [](const Diagnostic& d) { return d.Severity == kSeverityError; });
}

int64_t ValidationReport::WarningCount() const {
  return std::count_if(Diagnostics.begin(), Diagnostics.end(),
                       [](const Diagnostic& d) { return d.Severity == kSeverityWarning; });
}

bool ValidationReport::HasErrors() const { return ErrorCount() > 0; }

std::vector<std::string> ValidationReport::SummaryLines(int limit) const {
  return base::FindingSummaryLines(Diagnostics, limit);
}

}  // namespace kilncraft::topdata
