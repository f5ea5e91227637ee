// The guard a build runs before it reads a tree: no symbolic link out of
// the project.
//
//   if (auto st = refuseLinksOutOfProject(proj, {proj.TopDataSourceDir()}); !st) return st;
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::topdata {

// Refuses a symbolic link that leads out of the project anywhere in the
// given trees or on a folder between the project root and one of them
// (base::ProjectLinkCheck: "PATH: link points outside the project
// (TARGET)"), before anything in them is read or written (the lockfiles and
// the TLK state kept in the topdata tree); blank entries, and trees inside
// one named earlier, are skipped.
base::Status refuseLinksOutOfProject(const project::Project& proj, const std::vector<std::string>& trees);

}  // namespace kilncraft::topdata
