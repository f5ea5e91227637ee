// The guard a build runs before it reads a tree: no symbolic link out of
// the project.
//
//   if (auto st = refuseLinksOutOfProject(proj, {proj.TopDataSourceDir()}); !st) return st;
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/fileio.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::topdata {

// Refuses a symbolic link that leads out of the project anywhere in the
// given trees or on a folder between the project root and one of them
// (base::ProjectLinkCheck: "PATH: link points outside the project
// (TARGET)"), before anything in them is read or written (the lockfiles and
// the TLK state kept in the topdata tree); blank entries, and trees inside
// one named earlier, are skipped.
base::Status refuseLinksOutOfProject(const project::Project& proj, const std::vector<std::string>& trees);

// What a build writes in a folder of compiled tables: regular ".2da" files
// (the extension in any case), nothing else.
bool compiledTableEntry(std::string_view rel, const base::DirEntry& entry);
// How a refusal names what compiledTableEntry takes.
inline constexpr std::string_view kCompiledTableKind = "a .2da file";

// Why the folder of compiled tables `dir` may not be emptied (held from the
// project root on, base::HeldFolder::Refusal), or "" when it may: it holds
// something a build does not write there. Only a look, for a refusal before
// the work; nothing there passes.
base::Result<std::string> compiledTablesRefusal(const project::Project& proj, const std::string& dir);

}  // namespace kilncraft::topdata
