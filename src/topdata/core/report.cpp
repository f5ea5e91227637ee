#include "topdata/core/report.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "base/format.hpp"

namespace kilncraft::topdata {

void ValidationReport::Add(std::string_view severity, std::string path, std::string message) {
  Diagnostics.push_back(Diagnostic{std::string(severity), std::move(path), std::move(message)});
}

int64_t ValidationReport::ErrorCount() const {
  return std::count_if(Diagnostics.begin(), Diagnostics.end(),
                       [](const Diagnostic& d) { return d.Severity == kSeverityError; });
}

int64_t ValidationReport::WarningCount() const {
  return std::count_if(Diagnostics.begin(), Diagnostics.end(),
                       [](const Diagnostic& d) { return d.Severity == kSeverityWarning; });
}

bool ValidationReport::HasErrors() const { return ErrorCount() > 0; }

std::vector<std::string> ValidationReport::SummaryLines(int limit) const {
  // Group key: (not an error, message, severity): error groups sort first,
  // each block by message; two other severities with one message keep a
  // fixed order by their text.
  using groupKey = std::tuple<bool, std::string_view, std::string_view>;
  std::map<groupKey, std::vector<std::string>> groups;
  for (const Diagnostic& d : Diagnostics) {
    groups[groupKey{d.Severity != kSeverityError, d.Message, d.Severity}].push_back(d.Path);
  }
  std::vector<std::string> lines;
  lines.reserve(groups.size());
  for (auto& [key, paths] : groups) {
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    lines.push_back(formatDiagnosticSummaryLine(std::get<2>(key), std::get<1>(key), paths, limit));
  }
  return lines;
}

std::string formatDiagnosticSummaryLine(std::string_view severity, std::string_view message,
                                        const std::vector<std::string>& paths, int limit) {
  if (limit <= 0) limit = 3;
  if (paths.empty()) return base::Sprintf("%s: %s", severity, message);
  const size_t shown = std::min(static_cast<size_t>(limit), paths.size());
  std::string joined;
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) joined += ", ";
    joined += paths[i];
  }
  if (shown < paths.size()) joined += base::Sprintf(", and %d more", paths.size() - shown);
  return base::Sprintf("%s: %s [%s]", severity, message, joined);
}

}  // namespace kilncraft::topdata
