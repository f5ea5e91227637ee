// Project loading for the legacy commands that work on the project.
//
//   auto proj = loadProject(ctx);           // search, load, report, check, scan
//   if (!proj) return base::Fail(proj.error());
//
// Every project command calls it first (config, convert-topdata and
// build-changelog excepted).
#pragma once

#include <string>
#include <vector>

#include "app/context.hpp"
#include "base/errors.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::app {

// Finds the project root upward from ctx.WorkDir and strictly loads it with
// the settings read through ctx.Env (errors unchanged); unless ctx.Level is
// quiet writes "Loaded config: NAME" to ctx.Stderr, plus the migration
// warning for the legacy JSON file; then runs the layout validation and the
// inventory scan, both always. Returns
// the scanned project, or one error joining the layout and scan failures in
// that order (one text per line).
base::Result<project::Project> loadProject(const CommandContext& ctx);

// The checks of a loaded project: the layout validation and the inventory
// scan, both always, and with `whole_trees` (once the scan succeeded) the
// refusal of links to folders in the source and asset trees and where the
// topdata builds read, which the module, HAK and topdata commands add
// (project::Project::RequireTreesReadWhole), then the refusal of a link
// leading out of the project from what those builds read
// (project::Project::BuildReadPlaces, the list each build asks before it
// reads), and of a file the builds read there that is no regular file
// (project::Project::RequireReadable); and with `whole_trees` the
// refusal of what stands at the build's records' names in the build folder
// that is no file (pipeline::CheckBuildRecordPlaces, and the topdata
// records: topdata::CheckTopDataRecordPlaces). One error joining the
// failures in that order.
base::Status checkLoadedProject(project::Project& proj, bool whole_trees);

// loadProject for the commands that work on the module (validate, build,
// build-module, compare): also refuses, before anything is read or
// written, a project whose source tree holds no module information source
// (pipeline::RequireModuleSource), or whose source or asset tree is or
// holds a link to a folder, which the inventory does not read through
// (project::Project::RequireTreesReadWhole; with topdata configured, the
// topdata tree too: the full build compiles it).
base::Result<project::Project> loadModuleProject(const CommandContext& ctx);

// loadProject for the topdata commands (validate, build, build-top-package,
// compare): also refuses, before anything is read or written, a topdata
// tree that holds a link to a folder, which its readers do not follow
// (project::Project::RequireTopDataReadWhole).
base::Result<project::Project> loadTopDataProject(const CommandContext& ctx);

}  // namespace kilncraft::app
