// Project commands: extract, compare and apply-hak-manifest (validate lives in
// validate_command.cpp).
#include "app/command_console.hpp"
#include "app/commands.hpp"
#include "app/load_project.hpp"
#include "base/paths.hpp"
#include "console/console.hpp"
#include "console/phases.hpp"
#include "pipeline/pipeline.hpp"

namespace kilncraft::app {

base::Status runExtract(CommandContext ctx) { return notAvailable(ctx); }

base::Status runCompare(CommandContext ctx) { return notAvailable(ctx); }

base::Status runApplyHAKManifest(CommandContext ctx) {
  auto proj = loadProject(ctx);
  if (!proj) return base::Fail(proj.error());
  console::Console c = newCommandConsole(*proj, ctx, "apply-hak-manifest",
                                         console::projectCommandLabel("apply-hak-manifest"),
                                         console::consoleKind::Project, ctx.Level);
  // A manifest named on the command line is taken from the working
  // directory, as any command-line path.
  std::string manifest;
  if (ctx.Args.size() > 1) {
    manifest = ctx.Args[1];
    if (!manifest.empty() && !base::path::IsAbs(manifest)) manifest = base::path::Join(ctx.WorkDir, manifest);
  }
  auto r = pipeline::ApplyHAKManifest(*proj, manifest);
  if (!r) return base::Fail(r.error());
  console::BlockWriter w = c.block(c.commandLabel);
  w.Field("project", c.projectName);
  w.Path("manifest", r->ManifestPath);
  w.Path("module source", r->ModuleSourcePath);
  w.Int("hak entries", r->HAKEntries);
  c.out->flush();
  return {};
}

}  // namespace kilncraft::app
