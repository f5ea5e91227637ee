#include "topdata/core/output_guards.hpp"

#include <algorithm>

#include "base/fileio.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "project/project.hpp"

namespace kilncraft::topdata {

base::Status refuseLinksOutOfProject(const project::Project& proj, const std::vector<std::string>& trees) {
  const base::ProjectLinkCheck links(proj.Root);
  std::vector<std::string> walked;
  for (const std::string& tree : trees) {
    if (base::IsBlank(tree)) continue;
    const std::string clean = base::path::Clean(tree);
    const bool inside = std::any_of(walked.begin(), walked.end(), [&](const std::string& w) {
      return clean == w || (clean.starts_with(w) && (w.ends_with('/') || clean[w.size()] == '/'));
    });
    if (inside) continue;
    if (auto st = links.CheckWay(clean); !st) return st;
    if (auto st = links.CheckTree(clean); !st) return st;
    walked.push_back(clean);
  }
  return {};
}

}  // namespace kilncraft::topdata
