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

bool compiledTableEntry(std::string_view, const base::DirEntry& entry) {
  const std::string_view name = entry.name;
  return entry.is_regular() && name.size() > 4 && base::EqualFold(name.substr(name.size() - 4), ".2da");
}

base::Result<std::string> compiledTablesRefusal(const project::Project& proj, const std::string& dir) {
  auto held = base::HeldFolder::Open(dir, proj.Root, /*create_parent=*/false);
  if (!held) {
    if (base::IsNotExist(held.error())) return std::string();
    return base::Fail(held.error());
  }
  return held->Refusal(compiledTableEntry, kCompiledTableKind);
}

}  // namespace kilncraft::topdata
