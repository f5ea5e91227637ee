// Summary lines of validator diagnostics.
#include <algorithm>
#include <map>
#include <tuple>

#include "base/format.hpp"
#include "base/text.hpp"
#include "validator/validator.hpp"

namespace kilncraft::validator {
namespace {

// Errors first, then warnings, then any other severity.
int severityRank(std::string_view s) {
  if (s == kSeverityError) return 0;
  if (s == kSeverityWarning) return 1;
  return 2;
}

}  // namespace

std::string formatSummaryLine(std::string_view severity, std::string_view message,
                              const std::vector<std::string>& paths, int limit) {
  if (paths.empty()) return base::Sprintf("%s: %s", severity, message);
  // A limit of 0 or less means 3; capping at the path count keeps the range below within the list.
  size_t shown = limit <= 0 ? 3 : static_cast<size_t>(limit);
  shown = std::min(shown, paths.size());
  std::string list = base::JoinStrings(std::vector<std::string>(paths.begin(), paths.begin() + shown), ", ");
  // Five paths with a limit of 3 end in ", and 2 more".
  if (shown < paths.size()) list += base::Sprintf(", and %d more", paths.size() - shown);
  return base::Sprintf("%s: %s [%s]", severity, message, list);
}

std::vector<std::string> summarizeDiagnostics(const std::vector<Diagnostic>& diagnostics, int limit) {
  // (rank, severity, message) -> paths
  std::map<std::tuple<int, std::string, std::string>, std::vector<std::string>> groups;
  for (const auto& d : diagnostics) {
    // The map's key order sets the line order; the severity text in the key keeps different
    // severities of rank 2 in separate groups.
    groups[{severityRank(d.Severity), d.Severity, d.Message}].push_back(d.Path);
  }
  std::vector<std::string> lines;
  lines.reserve(groups.size());
  for (auto& [key, paths] : groups) {
    // Sorting brings equal paths together, which unique needs to drop the repeats, so a path
    // reported twice is listed and counted once.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    lines.push_back(formatSummaryLine(std::get<1>(key), std::get<2>(key), paths, limit));
  }
  return lines;
}

}  // namespace kilncraft::validator
