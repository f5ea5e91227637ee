/*
 * Turns a working directory into a loaded, checked project for the command handlers. loadProject
 * finds the root, loads the configuration, prints the notice and hands the project to
 * checkLoadedProject, whose scan works on that same object. The module and topdata loaders build
 * on it and add refusals of their own, so a handler gets either a project that passed them or an
 * error.
 */
#include "app/load_project.hpp"

#include <vector>

#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "pipeline/pipeline.hpp"
#include "project/config_source.hpp"
#include "project/project.hpp"
#include "topdata/package/package.hpp"

namespace kilncraft::app {

base::Result<project::Project> loadProject(const CommandContext& ctx) {
  auto root = project::FindRoot(ctx.WorkDir);
  if (!root) return base::Fail(root.error());
  auto loaded = project::Load(*root, ctx.Env);
  if (!loaded) return base::Fail(loaded.error());
  project::Project proj = std::move(*loaded);

  // Written before the checks, so a project that then fails them has still named the configuration
  // it came from.
  if (ctx.Level != logLevel::Quiet && ctx.Stderr != nullptr) {
    std::string notice = base::Sprintf("Loaded config: %s\n", proj.ConfigSource.Name);
    if (proj.ConfigSource.Legacy) {
      notice += base::Sprintf("Warning: %s is legacy repository configuration; migrate to %s.\n",
                              project::kConfigLegacyName, project::kConfigYAMLName);
    }
    *ctx.Stderr << notice;
    ctx.Stderr->flush();
  }

  if (auto st = checkLoadedProject(proj, false); !st) return base::Fail(st.error());
  return proj;
}

base::Status checkLoadedProject(project::Project& proj, bool whole_trees) {
  std::vector<base::Error> failures;
  if (auto st = proj.ValidateLayout(); !st) failures.push_back(st.error());
  // A failed scan skips the tree checks below, but the record checks still run, as they do not
  // hang on its result.
  if (auto st = proj.Scan(); !st) {
    failures.push_back(st.error());
  } else if (whole_trees) {
    if (auto read = proj.RequireTreesReadWhole(); !read) {
      failures.push_back(read.error());
    } else if (auto readable = proj.RequireReadable(proj.BuildReadPlaces()); !readable) {
      failures.push_back(readable.error());
    }
  }
  if (whole_trees) {
    if (auto records = pipeline::CheckBuildRecordPlaces(proj); !records) failures.push_back(records.error());
    if (auto records = topdata::CheckTopDataRecordPlaces(proj); !records) failures.push_back(records.error());
  }
  if (failures.empty()) return {};
  // A single failure is returned as it is; only two or more are joined.
  if (failures.size() == 1) return base::Fail(failures.front());
  return base::Fail(base::Join(failures));
}

base::Result<project::Project> loadModuleProject(const CommandContext& ctx) {
  auto proj = loadProject(ctx);
  if (!proj) return base::Fail(proj.error());
  // A linked folder is named as such first: the module information source
  // behind it is there, only not read.
  if (auto st = proj->RequireTreesReadWhole(); !st) return base::Fail(st.error());
  if (auto st = pipeline::RequireModuleSource(*proj); !st) return base::Fail(st.error());
  return proj;
}

base::Result<project::Project> loadTopDataProject(const CommandContext& ctx) {
  auto proj = loadProject(ctx);
  if (!proj) return base::Fail(proj.error());
  if (auto st = proj->RequireTopDataReadWhole(); !st) return base::Fail(st.error());
  // The topdata commands read neither module tree: their roots are let go.
  proj->SourceTree.reset();
  proj->AssetsTree.reset();
  return proj;
}

}  // namespace kilncraft::app
