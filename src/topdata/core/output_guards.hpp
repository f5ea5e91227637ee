// The guards a build runs before it reads a tree or removes an output
// directory: no symbolic link out of the project, and the path forms by
// which an output directory is compared with the sources it must not hold.
//
//   if (auto st = refuseLinksOutOfProject(proj, {proj.TopDataSourceDir()}); !st) return st;
//   pathWithin(absoluteClean("out/2da"), absoluteClean("."));   // true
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

// What a compile checks before it removes an output directory.
// `path` made absolute against the working directory and cleaned.
std::string absoluteClean(const std::string& path);
// The absolute clean form of `path` and, when it differs, its real form:
// the real path of its deepest existing part joined with the rest.
std::vector<std::string> pathForms(const std::string& path);
// Whether `child` is `parent` or lies below it (both clean and absolute).
bool pathWithin(std::string_view child, std::string_view parent);

}  // namespace kilncraft::topdata
