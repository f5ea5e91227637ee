#include "topdata/core/output_guards.hpp"

#include <unistd.h>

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

std::string absoluteClean(const std::string& path) {
  if (base::path::IsAbs(path)) return base::path::Clean(path);
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return base::path::Clean(path);
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  return base::path::Join(cwd, path);
}

std::vector<std::string> pathForms(const std::string& path) {
  std::vector<std::string> forms{absoluteClean(path)};
  // The real path of the deepest part that exists, with the rest after it:
  // a link on the way counts even before the path itself is created.
  std::string head = forms.front();
  std::string rest;
  for (;;) {
    if (auto real = base::RealPath(head)) {
      std::string full = rest.empty() ? *real : base::path::Join(*real, rest);
      if (full != forms.front()) forms.push_back(std::move(full));
      break;
    }
    const std::string parent = base::path::Dir(head);
    if (parent == head) break;
    rest = rest.empty() ? base::path::Base(head) : base::path::Join(base::path::Base(head), rest);
    head = parent;
  }
  return forms;
}

bool pathWithin(std::string_view child, std::string_view parent) {
  if (child == parent || parent == "/") return true;
  return child.size() > parent.size() && child.starts_with(parent) && child[parent.size()] == '/';
}

}  // namespace kilncraft::topdata
