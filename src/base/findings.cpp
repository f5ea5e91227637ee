/*
 * Turns lists of findings into the text people read. FindingSummaryLines groups findings by
 * severity and message and has FindingSummaryLine format each group with a shortened path list;
 * FindingsFailureText keeps only the error lines of that summary and joins them behind its
 * heading.
 */
#include "base/findings.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "base/format.hpp"

namespace kilncraft::base {
namespace {

// Errors first, then warnings, then any other severity.
int severityRank(std::string_view s) {
  if (s == kSeverityError) return 0;
  if (s == kSeverityWarning) return 1;
  return 2;
}

}  // namespace

std::vector<std::string> FindingSummaryLines(const std::vector<Finding>& findings, int limit) {
  using groupKey = std::tuple<int, std::string_view, std::string_view>;  // rank, severity, message
  // The key order is the output order, so the rank comes first: by text alone "note" would sort
  // before "warning". The keys view strings inside `findings`, which must outlive the map.
  std::map<groupKey, std::vector<std::string>> groups;
  for (const Finding& f : findings) groups[groupKey{severityRank(f.Severity), f.Severity, f.Message}].push_back(f.Path);
  std::vector<std::string> lines;
  lines.reserve(groups.size());
  for (auto& [key, paths] : groups) {
    std::sort(paths.begin(), paths.end());
    // std::unique drops only neighbouring duplicates, hence the sort before it.
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    lines.push_back(FindingSummaryLine(std::get<1>(key), std::get<2>(key), paths, limit));
  }
  return lines;
}

std::string FindingSummaryLine(std::string_view severity, std::string_view message,
                               const std::vector<std::string>& paths, int limit) {
  if (paths.empty()) return Sprintf("%s: %s", severity, message);
  // Five paths with limit 2 show two, then "and 3 more".
  const size_t shown = std::min(limit <= 0 ? size_t{3} : static_cast<size_t>(limit), paths.size());
  std::string joined;
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) joined += ", ";
    joined += paths[i];
  }
  if (shown < paths.size()) joined += Sprintf(", and %d more", paths.size() - shown);
  return Sprintf("%s: %s [%s]", severity, message, joined);
}

std::string FindingsFailureText(std::string_view what, int64_t errors, const std::vector<Finding>& findings,
                                int limit) {
  // `errors` is the caller's count; it is not compared with `findings`.
  std::string out = Sprintf("%s failed with %d error(s)", what, errors);
  const std::string errorPrefix = std::string(kSeverityError) + ": ";
  bool first = true;
  for (const std::string& line : FindingSummaryLines(findings, limit)) {
    if (!line.starts_with(errorPrefix)) continue;  // errors come first
    out += first ? ": " : "\n";
    out += line;
    first = false;
  }
  return out;
}

}  // namespace kilncraft::base
